// The git settings a commit is made and pushed under: who makes it, which hooks run on it, where
// its branch is pushed; read when a run records where it stands, and compared before its commit.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

#include "brivane/hearthkit.hpp"
#include "support/git.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit {

namespace {

// A key as git lists it: the section and the name lower-cased, the subsection (which may hold
// dots) as written.
struct Key {
  std::string_view section;
  std::string_view subsection;
  std::string_view name;
};

Key split_key(std::string_view key) {
  const std::size_t first = key.find('.');
  const std::size_t last = key.rfind('.');
  if (first == std::string_view::npos) return {key, {}, {}};
  if (first == last) return {key.substr(0, first), {}, key.substr(last + 1)};
  return {key.substr(0, first), key.substr(first + 1, last - first - 1), key.substr(last + 1)};
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The settings without a subsection that decide who commits (and signs), which hooks run, and
// which program carries a push over ssh.
bool plain_setting(const Key& k) {
  if (k.section == "user") return one_of(k.name, {"name", "email", "signingkey"});
  if (k.section == "author" || k.section == "committer") return one_of(k.name, {"name", "email"});
  if (k.section == "commit") return k.name == "gpgsign";
  if (k.section == "gpg") return one_of(k.name, {"format", "program"});
  if (k.section == "core") return one_of(k.name, {"hookspath", "sshcommand"});
  if (k.section == "remote") return k.name == "pushdefault";
  return false;
}

using Values = std::vector<std::pair<std::string, std::string>>;

// Each (key, value) of `git config -z --list` output: "key\nvalue", or "key" alone for a
// setting written without a value.
Values listed(std::string_view listing) {
  Values values;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\0', start);
    if (end == std::string_view::npos) end = listing.size();
    const std::string_view entry = listing.substr(start, end - start);
    const std::size_t nl = entry.find('\n');
    values.emplace_back(std::string(entry.substr(0, nl)),
                        nl == std::string_view::npos ? std::string() : std::string(entry.substr(nl + 1)));
    start = end + 1;
  }
  return values;
}

// The last value of a single-valued key ("" when it is not set), as git takes it.
std::string last_value(const Values& values, const std::string& key) {
  std::string value;
  for (const auto& [k, v] : values)
    if (k == key) value = v;
  return value;
}

// What an entry of the hooks folder is, so that any change to what would run shows: a file with
// its mode and content, a link with where it leads and what is there.
std::string hook_entry(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::string("(") + std::strerror(errno) + ")";
  std::string err;
  if (S_ISREG(st.st_mode)) {
    const auto bytes = support::paths::read_bytes(path, &err);
    return "file " + std::to_string(st.st_mode & 07777) + "\n" + bytes.value_or("(" + err + ")");
  }
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    target.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    struct stat to;
    const std::string mode = ::stat(path.c_str(), &to) == 0 ? std::to_string(to.st_mode & 07777) : "";
    const auto bytes = support::paths::read_bytes(path, &err);
    return "link " + target + " " + mode + "\n" + bytes.value_or("(" + err + ")");
  }
  return S_ISDIR(st.st_mode) ? "folder" : "other";
}

// The entries of the folder git takes its hooks from (core.hooksPath, else the git folder's
// hooks), by name. A folder that cannot be read is one entry saying why, never "no hooks".
Values hook_entries() {
  // One path, whole: core.hooksPath names it as the user wrote it, not ending in "hooks".
  std::string folder = support::git::checked({"rev-parse", "--git-path", "hooks"}).out;
  if (folder.ends_with('\n')) folder.pop_back();
  Values entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return entries;  // git runs no hook from there
    return {{"", std::string("(") + std::strerror(errno) + ")"}};
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // The examples git puts there run under no name git calls.
    if (name == "." || name == ".." || name.ends_with(".sample")) continue;
    entries.emplace_back(name, hook_entry(folder + "/" + name));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string values_named(const std::vector<std::string>& values) {
  return values.empty() ? "(未設定)" : support::join(values, ", ");
}

}  // namespace

std::vector<std::pair<std::string, std::string>> commit_setting_values(std::string_view listing,
                                                                       const std::string& branch) {
  const Values all = listed(listing);
  const std::string branch_key = "branch." + branch + ".";
  // The remote the branch is pushed to: the push remote git would take, else its upstream's,
  // else origin, where a branch without one is pushed.
  std::string push_remote;
  if (!branch.empty()) push_remote = last_value(all, branch_key + "pushremote");
  if (push_remote.empty()) push_remote = last_value(all, "remote.pushdefault");
  if (push_remote.empty() && !branch.empty()) push_remote = last_value(all, branch_key + "remote");
  if (push_remote.empty()) push_remote = "origin";
  Values kept;
  for (const auto& [key, value] : all) {
    const Key k = split_key(key);
    bool wanted = false;
    if (k.subsection.empty()) {
      wanted = plain_setting(k);
    } else if (k.section == "gpg") {
      wanted = k.name == "program";
    } else if (k.section == "url") {
      wanted = one_of(k.name, {"insteadof", "pushinsteadof"});
    } else if (k.section == "branch") {
      wanted = !branch.empty() && k.subsection == branch &&
               one_of(k.name, {"remote", "merge", "pushremote"});
    } else if (k.section == "remote") {
      wanted = k.subsection == push_remote && one_of(k.name, {"url", "pushurl", "receivepack"});
    }
    if (!wanted) continue;
    // git takes the last value of a setting that holds one, from whichever file gives it last:
    // one set again to what it was changes nothing. A list (several addresses, rewrites, merge
    // branches) is taken whole.
    if (!one_of(k.name, {"url", "pushurl", "insteadof", "pushinsteadof", "merge"}))
      std::erase_if(kept, [&](const auto& entry) { return entry.first == key; });
    kept.emplace_back(key, value);
  }
  return kept;
}

CommitSettings commit_settings(const std::string& branch) {
  CommitSettings settings;
  settings.values = commit_setting_values(
      support::git::checked({"config", "-z", "--list"}).out, branch);
  settings.hooks = hook_entries();
  return settings;
}

std::vector<std::string> settings_moves(const CommitSettings& then, const CommitSettings& now) {
  std::vector<std::string> lines;
  if (then.values != now.values) {
    std::vector<std::string> keys;
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> by_key;
    for (const auto& [key, value] : then.values) {
      if (!by_key.count(key)) keys.push_back(key);
      by_key[key].first.push_back(value);
    }
    for (const auto& [key, value] : now.values) {
      if (!by_key.count(key)) keys.push_back(key);
      by_key[key].second.push_back(value);
    }
    for (const std::string& key : keys) {
      const auto& [before, after] = by_key[key];
      if (before != after)
        lines.push_back("git 設定 " + key + ": " + values_named(before) + " → " + values_named(after));
    }
  }
  const std::map<std::string, std::string> before(then.hooks.begin(), then.hooks.end());
  const std::map<std::string, std::string> after(now.hooks.begin(), now.hooks.end());
  std::map<std::string, std::string> changed;
  for (const auto& [name, what] : before) {
    const auto it = after.find(name);
    if (it == after.end()) changed[name] = "已移除";
    else if (it->second != what) changed[name] = "已變更";
  }
  for (const auto& [name, what] : after)
    if (!before.count(name)) changed[name] = "已新增";
  for (const auto& [name, how] : changed)
    lines.push_back(name.empty() ? "hooks 資料夾: " + how : "hook " + name + ": " + how);
  return lines;
}

}  // namespace brivane::hearthkit

// The git settings a commit is made and pushed under: who makes it, which programs git runs on it
// and on its push (hooks, an fsmonitor, filters, remote helpers, credential helpers), where its
// branch is pushed (the remotes as git knows them, from its configuration and from the git
// folder's own remotes and branches files); read when a run records where it stands, and compared
// before its commit and again before its push.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>

#include "brivane/hearthkit/settings.hpp"
#include "support/git.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit {

namespace {

using Values = SettingValues;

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

// The settings without a subsection that decide who commits (and signs), which programs git runs
// on the commit and the push, and where and how the branch is pushed.
bool plain_setting(const Key& k) {
  if (k.section == "user") return one_of(k.name, {"name", "email", "signingkey"});
  if (k.section == "author" || k.section == "committer") return one_of(k.name, {"name", "email"});
  if (k.section == "commit") return k.name == "gpgsign";
  if (k.section == "gpg") return one_of(k.name, {"format", "program"});
  if (k.section == "core")
    return one_of(k.name, {"hookspath", "sshcommand", "fsmonitor", "attributesfile", "askpass"});
  if (k.section == "credential") return k.name == "helper";
  if (k.section == "remote") return k.name == "pushdefault";
  if (k.section == "push")
    return one_of(k.name, {"default", "autosetupremote", "recursesubmodules", "followtags"});
  if (k.section == "submodule") return k.name == "recurse";
  if (k.section == "branch") return k.name == "autosetuprebase";
  // the branch a remote of the git folder's branches files is pushed to when it names none
  if (k.section == "init") return k.name == "defaultbranch";
  return false;
}

// The settings of a remote that decide where a push to it goes and which program carries it.
// Every remote's are kept: the push remote depends on the branch's settings, and the fallback push
// goes to origin whatever the branch's own remote. (How many remotes there are, which decides
// where a branch without one is pushed, is counted from every key of the section:
// configured_remotes.)
bool remote_setting(std::string_view name) {
  return one_of(name, {"url", "pushurl", "receivepack", "vcs", "push", "mirror"});
}

// The settings that are lists: git takes every value, in order.
bool list_setting(std::string_view name) {
  return one_of(name, {"url", "pushurl", "insteadof", "pushinsteadof", "merge", "push", "helper"});
}

// The yes-or-no settings, kept as git reads them: a key written without a value is true.
bool bool_setting(const Key& k) {
  return (k.section == "push" && one_of(k.name, {"autosetupremote", "followtags"})) ||
         (k.section == "remote" && k.name == "mirror") ||
         (k.section == "submodule" && k.subsection.empty() && k.name == "recurse");
}

struct Listed {
  std::string key;
  std::string value;
  bool has_value;
};

// Each (key, value) of `git config -z --list` output: "key\nvalue", or "key" alone for a
// setting written without a value.
std::vector<Listed> listed(std::string_view listing) {
  std::vector<Listed> values;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\0', start);
    if (end == std::string_view::npos) end = listing.size();
    const std::string_view entry = listing.substr(start, end - start);
    const std::size_t nl = entry.find('\n');
    values.push_back({std::string(entry.substr(0, nl)),
                      nl == std::string_view::npos ? std::string() : std::string(entry.substr(nl + 1)),
                      nl != std::string_view::npos});
    start = end + 1;
  }
  return values;
}

// The names git runs a hook under (githooks(5)); anything else in the hooks folder (an editor's
// backup, a note, the samples) is never run.
constexpr std::string_view kHookNames[] = {
    "applypatch-msg", "pre-applypatch", "post-applypatch", "pre-commit", "pre-merge-commit",
    "prepare-commit-msg", "commit-msg", "post-commit", "pre-rebase", "post-checkout",
    "post-merge", "pre-push", "pre-receive", "update", "proc-receive", "post-receive",
    "post-update", "reference-transaction", "push-to-checkout", "pre-auto-gc", "post-rewrite",
    "sendemail-validate", "fsmonitor-watchman", "p4-changelist", "p4-prepare-changelist",
    "p4-post-changelist", "p4-pre-submit", "post-index-change"};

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

// The hooks git would run from the folder it takes them from (core.hooksPath, else the git
// folder's hooks): each entry under a hook's name that git may execute, as git itself finds it
// (a hook it may not execute, git skips). A folder that cannot be read is one entry saying why,
// never "no hooks".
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
    if (std::find(std::begin(kHookNames), std::end(kHookNames), name) == std::end(kHookNames))
      continue;
    const std::string path = folder + "/" + name;
    if (::access(path.c_str(), X_OK) != 0) continue;
    entries.emplace_back(name, hook_entry(path));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A path as git takes it from a setting: "~/" is the home folder.
std::string expanded(const std::string& path) {
  if (!path.starts_with("~/")) return path;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + path.substr(1);
}

// The attributes files that name the filters git runs on what it stages: the repository's own
// (info/attributes) and the user's (core.attributesFile, by default under the XDG folder), each
// with what it holds. The work tree's .gitattributes are part of what the run shows.
Values attribute_files(const Values& values) {
  std::string user = last_value(values, "core.attributesfile");
  if (user.empty()) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg) user = std::string(xdg) + "/git/attributes";
    else if (home && *home) user = std::string(home) + "/.config/git/attributes";
  }
  std::vector<std::string> files = support::git::git_paths({"info/attributes"});
  if (!user.empty()) files.push_back(expanded(user));
  Values found;
  for (const std::string& file : files) {
    std::string err;
    const std::optional<std::string> bytes = support::paths::read_bytes(file, &err);
    if (bytes) found.emplace_back(file, *bytes);
    else if (support::paths::lexists(file)) found.emplace_back(file, "(" + err + ")");
  }
  return found;
}

// The remotes the git folder describes in files of its own, each with what it holds: git reads
// remotes/<name>, else branches/<name>, for a remote its configuration gives no address. Only a
// regular file is read (git would wait on a pipe); a folder that cannot be listed is one entry
// saying why.
std::vector<RemoteFile> remote_files() {
  const std::vector<std::string> folders = support::git::git_paths({"remotes", "branches"});
  const std::string kinds[] = {"remotes/", "branches/"};
  std::vector<RemoteFile> found;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    DIR* dir = ::opendir(folders[i].c_str());
    if (dir == nullptr) {
      if (errno != ENOENT && errno != ENOTDIR)
        found.push_back({.name = kinds[i], .error = std::strerror(errno)});
      continue;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      RemoteFile file{.name = kinds[i] + name};
      file.content = support::paths::read_bytes(folders[i] + "/" + name, &file.error);
      if (file.content) file.error.clear();
      found.push_back(std::move(file));
    }
    ::closedir(dir);
  }
  std::sort(found.begin(), found.end(),
            [](const RemoteFile& a, const RemoteFile& b) { return a.name < b.name; });
  return found;
}

std::string values_named(const std::vector<std::string>& values) {
  return values.empty() ? "(未設定)" : support::join(values, ", ");
}

// What changed between two lists of named entries, one line each, in name order.
void entry_moves(const Values& then, const Values& now, std::vector<std::string>& lines,
                 const std::function<std::string(const std::string&, const std::string&)>& line) {
  const std::map<std::string, std::string> before(then.begin(), then.end());
  const std::map<std::string, std::string> after(now.begin(), now.end());
  std::map<std::string, std::string> changed;
  for (const auto& [name, what] : before) {
    const auto it = after.find(name);
    if (it == after.end()) changed[name] = "已移除";
    else if (it->second != what) changed[name] = "已變更";
  }
  for (const auto& [name, what] : after)
    if (!before.count(name)) changed[name] = "已新增";
  for (const auto& [name, how] : changed) lines.push_back(line(name, how));
}

}  // namespace

std::optional<std::string> value_if_set(const Values& values, const std::string& key) {
  std::optional<std::string> value;
  for (const auto& [k, v] : values)
    if (k == key) value = v;
  return value;
}

std::string last_value(const Values& values, const std::string& key) {
  return value_if_set(values, key).value_or("");
}

std::vector<std::string> all_values(const Values& values, const std::string& key) {
  std::vector<std::string> all;
  for (const auto& [k, v] : values)
    if (k == key) all.push_back(v);
  return all;
}

std::vector<std::string> configured_remotes(std::string_view listing) {
  std::vector<std::string> names;
  for (const Listed& entry : listed(listing)) {
    const std::string_view key = entry.key;
    const std::size_t first = key.find('.');
    const std::size_t last = key.rfind('.');
    // remote.pushdefault has no subsection; git makes no remote of a name beginning with "/" (it
    // warns), but does of an empty one.
    if (first == std::string_view::npos || first == last || key.substr(0, first) != "remote") continue;
    const std::string name(key.substr(first + 1, last - first - 1));
    if (name.starts_with('/')) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

Values commit_setting_values(std::string_view listing, const std::string& branch) {
  Values kept;
  for (const auto& [key, raw, has_value] : listed(listing)) {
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
      wanted = remote_setting(k.name);
    } else if (k.section == "filter") {
      wanted = true;  // the programs that clean and smudge what git stages and checks out
    } else if (k.section == "credential") {
      wanted = k.name == "helper";
    }
    if (!wanted) continue;
    const std::string value = !has_value && bool_setting(k) ? "true" : raw;
    // git takes the last value of a setting that holds one, from whichever file gives it last:
    // one set again to what it was changes nothing. A list (several addresses, rewrites, merge
    // branches, refspecs, helpers) is taken whole.
    if (!list_setting(k.name))
      std::erase_if(kept, [&](const auto& entry) { return entry.first == key; });
    kept.emplace_back(key, value);
  }
  return kept;
}

CommitSettings commit_settings(const std::string& branch) {
  CommitSettings settings;
  const std::string listing = support::git::checked({"config", "-z", "--list"}).out;
  settings.values = commit_setting_values(listing, branch);
  settings.remotes = configured_remotes(listing);
  settings.hooks = hook_entries();
  settings.files = attribute_files(settings.values);
  settings.remote_files = remote_files();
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
  entry_moves(then.hooks, now.hooks, lines, [](const std::string& name, const std::string& how) {
    return name.empty() ? "hooks 資料夾: " + how : "hook " + name + ": " + how;
  });
  entry_moves(then.files, now.files, lines, [](const std::string& file, const std::string& how) {
    return "attributes 檔案 " + file + ": " + how;
  });
  if (then.remotes != now.remotes)
    lines.push_back("git 設定中的遠端: " + values_named(then.remotes) + " → " + values_named(now.remotes));
  const auto remote_entries = [](const std::vector<RemoteFile>& files) {
    Values entries;
    for (const RemoteFile& file : files)
      entries.emplace_back(file.name, file.content ? "=" + *file.content : "(" + file.error + ")");
    return entries;
  };
  entry_moves(remote_entries(then.remote_files), remote_entries(now.remote_files), lines,
              [](const std::string& file, const std::string& how) {
                return "遠端檔案 " + file + ": " + how;
              });
  return lines;
}

}  // namespace brivane::hearthkit

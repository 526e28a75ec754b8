// The push of a run's commit: where the user's own `git push` would send its branch, worked out
// from the settings the diff was taken under, and made explicitly, so that no push setting adds,
// moves or deletes any other ref. git's rules are followed for the branch alone: which remote (as
// git knows remotes, the git folder's remotes and branches files included), that remote's push
// refspecs (each destination forced only by its own "+", exclusions applied to what is pushed),
// push.default and the upstream. Whether the remote has a branch, which decides a matching push,
// only the remote can say: it is asked by a dry run of the push. What a push refspec does to other
// branches, and refspecs that make git refuse the whole push (a source that names nothing, two
// sources for one destination), are not looked at. The scenarios hold each rule against git.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "brivane/hearthkit.hpp"
#include "brivane/hearthkit/revisions.hpp"
#include "support/git.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit {

namespace {

constexpr std::string_view kHeads = "refs/heads/";

// A yes-or-no setting as git reads it; one git cannot read counts as no.
bool config_bool(std::string value) {
  value = support::lower(value);
  if (value == "true" || value == "yes" || value == "on") return true;
  if (value.empty() || value.find_first_not_of("0123456789-") != std::string::npos) return false;
  return value.find_first_not_of("0-") != std::string::npos;
}

bool has_key(const SettingValues& values, const std::string& key) {
  return std::any_of(values.begin(), values.end(), [&](const auto& entry) { return entry.first == key; });
}

// One push refspec as git parses it: "+" forces, "^" excludes, ":" alone pushes the branches the
// remote has, a "*" makes a pattern; the last ":" splits source from destination.
struct Refspec {
  bool force = false;
  bool negative = false;
  bool matching = false;
  bool pattern = false;
  std::string src;
  std::optional<std::string> dst;
};

Refspec parse_refspec(std::string_view text) {
  Refspec refspec;
  if (text.starts_with('+')) {
    refspec.force = true;
    text.remove_prefix(1);
  } else if (text.starts_with('^')) {
    refspec.negative = true;
    text.remove_prefix(1);
  }
  if (text == ":") {
    refspec.matching = true;
    return refspec;
  }
  const std::size_t colon = text.rfind(':');
  refspec.src = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos) refspec.dst = std::string(text.substr(colon + 1));
  refspec.pattern = refspec.src.find('*') != std::string::npos;
  return refspec;
}

std::vector<Refspec> parsed(const std::vector<std::string>& texts) {
  std::vector<Refspec> refspecs;
  for (const std::string& text : texts) refspecs.push_back(parse_refspec(text));
  return refspecs;
}

// git's match of a name against a pattern with one "*": the part the "*" stands for; none when
// the name does not match.
std::optional<std::string> star_part(const std::string& key, const std::string& name) {
  const std::size_t star = key.find('*');
  if (star == std::string::npos) return std::nullopt;
  const std::string prefix = key.substr(0, star);
  const std::string suffix = key.substr(star + 1);
  if (!name.starts_with(prefix) || name.size() < prefix.size() + suffix.size() ||
      !name.ends_with(suffix))
    return std::nullopt;
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// The name matched by `key` with the part the "*" stands for put into `value`.
std::optional<std::string> pattern_match(const std::string& key, const std::string& name,
                                         const std::string& value) {
  const std::optional<std::string> middle = star_part(key, name);
  const std::size_t vstar = value.find('*');
  if (!middle || vstar == std::string::npos) return std::nullopt;
  return value.substr(0, vstar) + *middle + value.substr(vstar + 1);
}

// Whether an exclusion ("^") names `name`, by its full name or as a pattern.
const Refspec* excluded_by(const std::vector<Refspec>& refspecs, const std::string& name) {
  for (const Refspec& refspec : refspecs) {
    if (!refspec.negative) continue;
    if (refspec.pattern ? star_part(refspec.src, name).has_value() : refspec.src == name)
      return &refspec;
  }
  return nullptr;
}

// A destination as git completes it for a branch pushed there: a name outside refs/ is a branch.
std::string qualified(const std::string& dst, const std::string& ref) {
  if (dst.empty()) return ref;
  return dst.starts_with("refs/") ? dst : std::string(kHeads) + dst;
}

// Whether a refspec's source is what is pushed: HEAD, or the branch as git completes a short name
// (main, heads/main, refs/heads/main); a detached HEAD (`ref` "") only as HEAD.
bool names_branch(const std::string& src, const std::string& ref) {
  if (src == "HEAD") return true;
  return !ref.empty() && (src == ref || "refs/" + src == ref || std::string(kHeads) + src == ref);
}

struct Mapped {
  std::vector<PushRef> destinations;
  std::string why;  // why a rule of its own left the branch out, "" when none did

  bool sends(const std::string& dst) const {
    return std::any_of(destinations.begin(), destinations.end(),
                       [&](const PushRef& d) { return d.ref == dst; });
  }
};

// Where a push without arguments takes the branch (`ref`; "" for a detached HEAD) through the
// remote's push refspecs, as git matches them: every refspec whose source names it; then the first
// pattern that matches the branch (else the last ":", a forced one first), unless a refspec above
// already sends something to that destination; each destination forced as its own refspec says.
// ":" updates the branch of the same name only where the remote has one (a mirror remote takes it
// anyway). Last, an exclusion ("^") takes out any destination it names.
Mapped by_refspecs(const std::vector<Refspec>& refspecs, const std::string& ref, bool mirror,
                   const std::string& remote, const std::function<std::optional<bool>()>& has_branch) {
  Mapped mapped;
  for (const Refspec& refspec : refspecs) {
    if (refspec.negative || refspec.matching || refspec.pattern) continue;
    if (refspec.src.empty() || !names_branch(refspec.src, ref)) continue;
    const std::string dst = qualified(refspec.dst.value_or(""), ref);
    if (!dst.empty() && !mapped.sends(dst)) mapped.destinations.push_back({dst, refspec.force});
  }
  // A detached HEAD is no ref: only a refspec that names HEAD takes it.
  const Refspec* rest = nullptr;
  if (!ref.empty()) {
    for (const Refspec& refspec : refspecs) {
      if (refspec.negative) continue;
      if (refspec.matching) {
        if (!rest || refspec.force) rest = &refspec;
      } else if (refspec.pattern && pattern_match(refspec.src, ref, refspec.dst.value_or(refspec.src))) {
        rest = &refspec;
        break;
      }
    }
  }
  if (rest && rest->matching && !mapped.sends(ref)) {
    const std::optional<bool> has = mirror ? true : has_branch();
    if (!has) mapped.why = "無法確認 " + remote + " 是否已有此分支";
    else if (!*has) mapped.why = "push refspec \":\" 只更新 " + remote + " 已有的分支";
    else mapped.destinations.push_back({ref, rest->force});
  } else if (rest && !rest->matching) {
    const std::string dst = *pattern_match(rest->src, ref, rest->dst.value_or(rest->src));
    if (!mapped.sends(dst)) mapped.destinations.push_back({dst, rest->force});
  }
  std::erase_if(mapped.destinations, [&](const PushRef& dst) {
    const Refspec* exclusion = excluded_by(refspecs, dst.ref);
    if (exclusion) mapped.why = "push refspec ^" + exclusion->src + " 排除了 " + dst.ref;
    return exclusion != nullptr;
  });
  return mapped;
}

// Where `git push origin <branch>` maps the branch through origin's push refspecs (git's query of
// them): none when an exclusion names the branch as one of them would take it back; else the first
// refspec with a destination whose source is the branch's full name or a pattern matching it.
std::optional<PushRef> mapped_by_refspec(const std::vector<Refspec>& refspecs, const std::string& ref) {
  for (const Refspec& refspec : refspecs) {
    if (refspec.negative) continue;
    std::optional<std::string> source;
    if (refspec.matching) source = ref;
    else if (refspec.pattern) source = pattern_match(refspec.dst.value_or(refspec.src), ref, refspec.src);
    else if (refspec.src == ref) source = ref;
    if (source && excluded_by(refspecs, *source)) return std::nullopt;
  }
  for (const Refspec& refspec : refspecs) {
    if (refspec.negative || refspec.matching || !refspec.dst) continue;
    std::optional<std::string> dst;
    if (refspec.pattern) dst = pattern_match(refspec.src, ref, *refspec.dst);
    else if (refspec.src == ref) dst = *refspec.dst;
    if (dst) return PushRef{qualified(*dst, ref), refspec.force};
  }
  return std::nullopt;
}

// The submodule push the user's settings ask for: push.recurseSubmodules and submodule.recurse,
// whichever git reads last.
SubmodulePush submodule_push(const SettingValues& values) {
  SubmodulePush mode = SubmodulePush::No;
  for (const auto& [key, value] : values) {
    if (key == "push.recursesubmodules") {
      if (value == "check") mode = SubmodulePush::Check;
      else if (value == "on-demand") mode = SubmodulePush::OnDemand;
      else if (value == "only") mode = SubmodulePush::Only;
      else mode = SubmodulePush::No;
    } else if (key == "submodule.recurse") {
      mode = config_bool(value) ? SubmodulePush::OnDemand : SubmodulePush::No;
    }
  }
  return mode;
}

// A remote as git reads it for a push: from the configuration; for a name the configuration gives
// no address (nor a helper), from the git folder's remotes/<name> file (its URL: lines, and its
// Push: lines after the configured refspecs), else from its branches/<name> file (an address and
// "#<branch>": HEAD is pushed to that branch, by default init.defaultBranch).
struct Remote {
  bool known = false;  // git has an address or a helper for it
  std::vector<std::string> push{};
};

const RemoteFile* remote_file(const CommitSettings& settings, const std::string& name) {
  for (const RemoteFile& file : settings.remote_files)
    if (file.name == name && file.content) return &file;
  return nullptr;  // none, or unreadable: git warns and reads nothing
}

Remote remote_as_read(const CommitSettings& settings, const std::string& name) {
  const SettingValues& values = settings.values;
  const std::string key = "remote." + name + ".";
  Remote remote{.known = has_key(values, key + "url") || has_key(values, key + "vcs"),
                .push = all_values(values, key + "push")};
  // git looks in the git folder only for a name that can be a file there.
  if (remote.known || name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos)
    return remote;
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  if (const RemoteFile* file = remote_file(settings, "remotes/" + name)) {
    for (std::string line : support::split(*file->content, "\n")) {
      line.erase(line.find_last_not_of(kBlank) + 1);
      if (line.starts_with("URL:")) {
        remote.known = true;
      } else if (line.starts_with("Push:")) {
        const std::size_t start = line.find_first_not_of(kBlank, 5);
        remote.push.push_back(start == std::string::npos ? "" : line.substr(start));
      }
    }
  }
  if (remote.known) return remote;
  if (const RemoteFile* file = remote_file(settings, "branches/" + name)) {
    std::string line = file->content->substr(0, file->content->find('\n'));
    line.erase(line.find_last_not_of(kBlank) + 1);
    line.erase(0, line.find_first_not_of(kBlank));
    if (line.empty()) return remote;
    remote.known = true;
    const std::size_t hash = line.find('#');
    std::string branch = hash == std::string::npos ? last_value(values, "init.defaultbranch")
                                                   : line.substr(hash + 1);
    if (hash == std::string::npos && branch.empty()) branch = "master";
    remote.push.push_back("HEAD:" + std::string(kHeads) + branch);
  }
  return remote;
}

// `git push --set-upstream origin <branch>`: the branch under its own name (or where origin's push
// refspecs, or an upstream push setting, map it), tracked from then on when it lands on a branch.
PushTarget fallback(const CommitSettings& settings, const std::string& branch,
                    const std::string& ref, const std::string& why) {
  const SettingValues& values = settings.values;
  PushTarget target{.remote = "origin", .refused = why};
  const std::vector<std::string> merges = all_values(values, "branch." + branch + ".merge");
  if (auto by_refspec = mapped_by_refspec(parsed(remote_as_read(settings, "origin").push), ref)) {
    target.destinations = {*by_refspec};
  } else if (const std::string mode = last_value(values, "push.default");
             (mode == "upstream" || mode == "tracking") && merges.size() == 1 &&
             !last_value(values, "branch." + branch + ".remote").empty()) {
    target.destinations = {{qualified(merges.front(), ref), false}};
  } else {
    target.destinations = {{ref, false}};
  }
  target.set_upstream = target.destinations.front().ref.starts_with(kHeads);
  return target;
}

}  // namespace

std::optional<bool> remote_has_branch(const std::string& remote, const std::string& branch) {
  const std::string ref = std::string(kHeads) + branch;
  if (revisions::commit_of(ref).empty()) return false;
  // The branch itself pushed to its own name, as a dry run: each of the remote's push addresses
  // says whether it would be a new branch there ("*") or an update of the one it has.
  const support::ProcResult r = support::git::run(
      {"push", "--dry-run", "--porcelain", "--no-verify", "--no-follow-tags",
       "--recurse-submodules=no", "--end-of-options", remote, ref + ":" + ref},
      support::Stdin::Inherit);
  std::optional<bool> has;
  for (const std::string& line : support::splitlines(r.out)) {
    const std::vector<std::string> fields = support::split(line, "\t");
    if (fields.size() < 2 || fields[0].size() != 1 || !fields[1].ends_with(":" + ref)) continue;
    has = has.value_or(false) || fields[0] != "*";
  }
  return has;
}

PushTarget push_target(const CommitSettings& settings, const std::string& branch,
                       const RemoteHasBranch& has_branch) {
  const SettingValues& values = settings.values;
  const std::string key = "branch." + branch + ".";
  const std::string ref = branch.empty() ? std::string() : std::string(kHeads) + branch;
  const auto of_branch = [&](const std::string& name) {
    return branch.empty() ? std::string() : last_value(values, key + name);
  };
  // The remote: the branch's push remote, the default push remote, the branch's own remote; else
  // the only remote the configuration names, else origin.
  const std::string implicit = settings.remotes.size() == 1 ? settings.remotes.front() : "origin";
  const std::string branch_remote = of_branch("remote");
  const std::string fetched_from = branch_remote.empty() ? implicit : branch_remote;
  std::string remote = of_branch("pushremote");
  if (remote.empty()) remote = last_value(values, "remote.pushdefault");
  if (remote.empty()) remote = branch_remote;
  const bool named = !remote.empty();
  if (remote.empty()) remote = fetched_from;

  PushTarget target{.remote = remote};
  // What any push of the branch takes with it: the submodule push the user's settings ask for,
  // and the rebase setting git gives a branch it sets up to track a remote's. A push of the
  // submodules alone sets up no upstream.
  const std::string rebase = last_value(values, "branch.autosetuprebase");
  const auto finished = [&](PushTarget t) {
    t.submodules = submodule_push(values);
    if (t.submodules == SubmodulePush::Only) t.set_upstream = false;
    t.upstream_rebases = t.set_upstream && (rebase == "always" || rebase == "remote");
    return t;
  };
  const auto refused = [&](const std::string& why) {
    // No branch to push under its name: nothing at all.
    if (branch.empty()) return PushTarget{.refused = "HEAD 不在任何分支上 (detached HEAD)"};
    return finished(fallback(settings, branch, ref, why));
  };

  const Remote read = remote_as_read(settings, remote);
  // A remote chosen by default that git knows nothing of: no configured push destination.
  if (!named && !read.known) return refused("沒有設定 push 的遠端 (" + remote + " 沒有網址)");

  // The remote's push refspecs decide, when it has any; a mirror remote takes every branch under
  // its own name, forced.
  const bool mirror = config_bool(last_value(values, "remote." + remote + ".mirror"));
  if (!read.push.empty()) {
    Mapped mapped = by_refspecs(parsed(read.push), ref, mirror, remote,
                                [&] { return has_branch(remote, branch); });
    if (mapped.destinations.empty())
      return refused(mapped.why.empty() ? remote + " 的 push refspec 不包含此分支" : mapped.why);
    target.destinations = std::move(mapped.destinations);
    for (PushRef& dst : target.destinations) dst.force = dst.force || mirror;
    return finished(target);
  }
  // A detached HEAD is no ref a mirror or push.default could name.
  if (branch.empty()) return refused("");
  if (mirror) {
    target.destinations = {{ref, true}};
    return finished(target);
  }

  // Then push.default (simple when unset).
  std::string mode = last_value(values, "push.default");
  if (mode.empty()) mode = "simple";
  if (mode == "nothing") return refused("push.default 為 nothing");
  if (mode == "matching") {
    // A matching push updates the branches the remote has and creates none.
    const std::optional<bool> has = has_branch(remote, branch);
    if (!has) return refused("無法確認 " + remote + " 是否已有此分支");
    if (!*has) return refused("push.default 為 matching，只更新 " + remote + " 已有的分支");
    target.destinations = {{ref, false}};
    return finished(target);
  }
  // git takes no upstream from a merge setting without the branch's remote.
  const std::vector<std::string> merges =
      branch_remote.empty() ? std::vector<std::string>{} : all_values(values, key + "merge");
  const bool auto_upstream = config_bool(last_value(values, "push.autosetupremote"));
  const bool same_remote = remote == fetched_from;
  // The upstream's branch as the branch's merge setting writes it, which "upstream" pushes to (a
  // short name completed as a branch) and "simple" requires to be the branch's own full name; a
  // branch without one takes its own name when the upstream is set up by the push.
  std::string why;
  const auto upstream = [&]() -> std::string {
    if (merges.empty() && auto_upstream) return ref;
    if (merges.empty()) why = "分支沒有 upstream";
    else if (merges.size() != 1) why = "分支有多個 upstream";
    else return merges.front();
    return {};
  };
  std::string dst = ref;
  if (mode == "upstream" || mode == "tracking") {
    if (!same_remote) return refused("push 遠端 " + remote + " 不是分支 upstream 的遠端 " + fetched_from);
    dst = upstream();
    if (dst.empty()) return refused(why);
    dst = qualified(dst, ref);
  } else if (mode == "simple") {
    // Pushed where it is fetched from, only to its own name; to another remote (a fork), under
    // its own name.
    if (same_remote) {
      const std::string up = upstream();
      if (up.empty()) return refused(why);
      if (up != ref) return refused("upstream 分支 " + up + " 與分支名稱不同");
    }
  } else if (mode != "current") {
    return refused("push.default 的值無法辨識: " + mode);
  }
  target.destinations = {{dst, false}};
  target.set_upstream = auto_upstream && merges.empty();
  return finished(target);
}

std::string push_named(const PushTarget& target) {
  std::vector<std::string> names;
  for (const PushRef& dst : target.destinations)
    names.push_back(dst.ref.starts_with(kHeads) ? dst.ref.substr(kHeads.size()) : dst.ref);
  const std::string remote = target.remote == "." ? ". (本機儲存庫)" : target.remote;
  return support::visible_controls(remote + " → " + support::join(names, ", "));
}

namespace {

// `remote.<name>.mirror` set to false for this push alone, after whatever settings the user's
// environment already gives git that way: a mirror remote refuses a refspec, and a push without
// one would make the remote a copy of every local ref, deleting what it lacks.
support::ChildEnv no_mirror(const std::string& remote) {
  std::size_t count = 0;
  if (const char* given = std::getenv("GIT_CONFIG_COUNT"); given && *given)
    count = std::strtoul(given, nullptr, 10);
  const std::string n = std::to_string(count);
  return {{"GIT_CONFIG_KEY_" + n, "remote." + remote + ".mirror"},
          {"GIT_CONFIG_VALUE_" + n, "false"},
          {"GIT_CONFIG_COUNT", std::to_string(count + 1)}};
}

// One push: on the terminal for the fallback, whose output the user reads (a server's message, a
// link to open a review); else captured, and git's explanation is part of a failure.
void push_step(const PushTarget& target, const std::vector<std::string>& args,
               const support::ChildEnv& env) {
  if (!target.refused.empty()) {
    support::git::on_terminal_checked(args);
    return;
  }
  // Standard input stays the user's: a credential helper or ssh may ask for a password.
  support::git::checked(args, support::Stdin::Inherit, env);
}

}  // namespace

void push_commit(const std::string& commit, const std::string& branch, const PushTarget& target) {
  // The fallback is `git push --set-upstream origin <branch>` itself, which a mirror origin
  // refuses as it refuses any refspec.
  const support::ChildEnv env =
      target.refused.empty() ? no_mirror(target.remote) : support::ChildEnv{};
  if (target.submodules == SubmodulePush::OnDemand || target.submodules == SubmodulePush::Only) {
    // The submodules first, pushed as the user's own push pushes them: git hands the refspec on
    // to each submodule's push, which a commit id could not name there.
    const std::string source = branch.empty() ? "HEAD" : std::string(kHeads) + branch;
    std::vector<std::string> only{"push", "--recurse-submodules=only", "--no-follow-tags",
                                  "--end-of-options", target.remote};
    for (const PushRef& dst : target.destinations)
      only.push_back((dst.force ? "+" : "") + source + ":" + dst.ref);
    push_step(target, only, env);
    // The user's own push pushes the submodules alone.
    if (target.submodules == SubmodulePush::Only) return;
  }
  // The run's commit, never whatever the branch holds by the time the push starts; its submodules
  // must then be on their remotes when the user's settings ask for it.
  std::vector<std::string> args{"push", "--no-follow-tags",
                                target.submodules == SubmodulePush::No
                                    ? "--recurse-submodules=no"
                                    : "--recurse-submodules=check",
                                "--end-of-options", target.remote};
  for (const PushRef& dst : target.destinations)
    args.push_back((dst.force ? "+" : "") + commit + ":" + dst.ref);
  push_step(target, args, env);
  if (!target.set_upstream) return;
  // What `push --set-upstream` records, which it does only for a local branch pushed by name, in
  // git's order: the remote, then the merge setting written anew.
  const std::string key = "branch." + branch + ".";
  support::git::checked({"config", "--", key + "remote", target.remote});
  if (support::git::run({"config", "--get-all", "--", key + "merge"}).status == 0)
    support::git::checked({"config", "--unset-all", "--", key + "merge"});
  support::git::checked({"config", "--add", "--", key + "merge", target.destinations.front().ref});
  if (target.upstream_rebases) support::git::checked({"config", "--", key + "rebase", "true"});
}

}  // namespace brivane::hearthkit

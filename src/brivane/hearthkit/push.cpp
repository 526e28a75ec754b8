// The push of a run's commit: where the user's own `git push` would send its branch, worked out
// from the settings the diff was taken under as git itself works it out, and made explicitly, so
// that no push setting adds, moves or deletes any other ref.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "brivane/hearthkit.hpp"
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

// git's match of a name against a pattern with one "*": the name with the part the "*" stands for
// put into `value`; none when the name does not match.
std::optional<std::string> pattern_match(const std::string& key, const std::string& name,
                                         const std::string& value) {
  const std::size_t star = key.find('*');
  const std::string prefix = key.substr(0, star);
  const std::string suffix = key.substr(star + 1);
  if (!name.starts_with(prefix) || name.size() < prefix.size() + suffix.size() ||
      !name.ends_with(suffix))
    return std::nullopt;
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::size_t vstar = value.find('*');
  if (vstar == std::string::npos) return std::nullopt;
  return value.substr(0, vstar) + middle + value.substr(vstar + 1);
}

// A destination as git completes it for a branch pushed there: a name outside refs/ is a branch.
std::string qualified(const std::string& dst, const std::string& ref) {
  if (dst.empty()) return ref;
  return dst.starts_with("refs/") ? dst : std::string(kHeads) + dst;
}

// Whether a refspec's source names the current branch: HEAD, or the branch as git completes a
// short name (main, heads/main, refs/heads/main).
bool names_branch(const std::string& src, const std::string& ref) {
  return src == "HEAD" || src == ref || "refs/" + src == ref || std::string(kHeads) + src == ref;
}

struct Mapped {
  std::vector<std::string> destinations;
  bool force = false;

  void add(const std::string& dst, bool forced) {
    if (std::find(destinations.begin(), destinations.end(), dst) != destinations.end()) return;
    destinations.push_back(dst);
    force = force || forced;
  }
};

// Where a push without arguments takes the branch through the remote's push refspecs: every
// refspec that names it, then the first pattern that matches it (else ":", the branch of the same
// name). git's push does not apply exclusions ("^") to what it pushes.
Mapped by_refspecs(const std::vector<std::string>& refspecs, const std::string& ref) {
  Mapped mapped;
  std::optional<Refspec> pattern;
  for (const std::string& text : refspecs) {
    const Refspec refspec = parse_refspec(text);
    if (refspec.negative) continue;
    if (refspec.matching) {
      if (!pattern || (refspec.force && pattern->matching)) pattern = refspec;
      continue;
    }
    if (refspec.pattern) {
      if (pattern && !pattern->matching) continue;
      if (pattern_match(refspec.src, ref, refspec.dst.value_or(refspec.src))) pattern = refspec;
      continue;
    }
    if (!refspec.src.empty() && names_branch(refspec.src, ref))
      mapped.add(qualified(refspec.dst.value_or(""), ref), refspec.force);
  }
  if (pattern && pattern->matching) mapped.add(ref, pattern->force);
  else if (pattern)
    mapped.add(*pattern_match(pattern->src, ref, pattern->dst.value_or(pattern->src)), pattern->force);
  return mapped;
}

// Where `git push origin <branch>` maps the branch through origin's push refspecs: the first
// refspec with a destination whose source is the branch's full name or a pattern matching it.
std::optional<Mapped> mapped_by_refspec(const std::vector<std::string>& refspecs,
                                        const std::string& ref) {
  for (const std::string& text : refspecs) {
    const Refspec refspec = parse_refspec(text);
    if (refspec.negative || refspec.matching || !refspec.dst) continue;
    std::optional<std::string> dst;
    if (refspec.pattern) dst = pattern_match(refspec.src, ref, *refspec.dst);
    else if (refspec.src == ref) dst = *refspec.dst;
    if (!dst) continue;
    Mapped mapped;
    mapped.add(qualified(*dst, ref), refspec.force);
    return mapped;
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
      else if (value == "on-demand" || value == "only") mode = SubmodulePush::OnDemand;
      else mode = SubmodulePush::No;
    } else if (key == "submodule.recurse") {
      mode = config_bool(value) ? SubmodulePush::OnDemand : SubmodulePush::No;
    }
  }
  return mode;
}

// `git push --set-upstream origin <branch>`: the branch under its own name (or where origin's push
// refspecs, or an upstream push setting, map it), tracked from then on when it lands on a branch.
PushTarget fallback(const SettingValues& values, const std::string& branch, const std::string& ref,
                    const std::string& why) {
  PushTarget target{.remote = "origin", .refused = why};
  Mapped mapped;
  const std::vector<std::string> merges = all_values(values, "branch." + branch + ".merge");
  if (auto by_refspec = mapped_by_refspec(all_values(values, "remote.origin.push"), ref)) {
    mapped = *by_refspec;
  } else if (const std::string mode = last_value(values, "push.default");
             (mode == "upstream" || mode == "tracking") && merges.size() == 1 &&
             !last_value(values, "branch." + branch + ".remote").empty()) {
    mapped.add(qualified(merges.front(), ref), false);
  } else {
    mapped.add(ref, false);
  }
  target.destinations = mapped.destinations;
  target.force = mapped.force;
  target.set_upstream = target.destinations.front().starts_with(kHeads);
  return target;
}

}  // namespace

PushTarget push_target(const CommitSettings& settings, const std::string& branch) {
  const SettingValues& values = settings.values;
  const std::string key = "branch." + branch + ".";
  const std::string ref = std::string(kHeads) + branch;
  // The remote: the branch's push remote, the default push remote, the branch's own remote, else
  // the only remote there is, else origin.
  const std::vector<std::string> remotes = remote_names(values);
  const std::string implicit = remotes.size() == 1 ? remotes.front() : "origin";
  const std::string branch_remote = last_value(values, key + "remote");
  const std::string fetched_from = branch_remote.empty() ? implicit : branch_remote;
  std::string remote = last_value(values, key + "pushremote");
  if (remote.empty()) remote = last_value(values, "remote.pushdefault");
  if (remote.empty()) remote = fetched_from;

  PushTarget target{.remote = remote};
  // What any push of the branch takes with it: the submodule push the user's settings ask for,
  // and the rebase setting git gives a branch it sets up to track a remote's.
  const std::string rebase = last_value(values, "branch.autosetuprebase");
  const auto finished = [&](PushTarget t) {
    t.submodules = submodule_push(values);
    t.upstream_rebases = t.set_upstream && (rebase == "always" || rebase == "remote");
    return t;
  };
  const auto refused = [&](const std::string& why) {
    return finished(fallback(values, branch, ref, why));
  };

  // The remote's push refspecs decide, when it has any; a mirror remote takes every branch under
  // its own name, forced.
  const std::vector<std::string> refspecs = all_values(values, "remote." + remote + ".push");
  if (!refspecs.empty()) {
    const Mapped mapped = by_refspecs(refspecs, ref);
    if (mapped.destinations.empty()) return refused("remote." + remote + ".push 不包含此分支");
    target.destinations = mapped.destinations;
    target.force = mapped.force || config_bool(last_value(values, "remote." + remote + ".mirror"));
    return finished(target);
  }
  if (config_bool(last_value(values, "remote." + remote + ".mirror"))) {
    target.destinations = {ref};
    target.force = true;
    return finished(target);
  }

  // Then push.default (simple when unset).
  std::string mode = last_value(values, "push.default");
  if (mode.empty()) mode = "simple";
  if (mode == "nothing") return refused("push.default 為 nothing");
  if (mode == "matching") {
    // Under its own name, as git's own answer for the branch (`%(push)`) names it. (That push
    // takes a branch only where the remote has one of its name already, which only the remote
    // can say.)
    target.destinations = {ref};
    return finished(target);
  }
  const std::vector<std::string> merges = all_values(values, key + "merge");
  const bool auto_upstream = config_bool(last_value(values, "push.autosetupremote"));
  const bool same_remote = remote == fetched_from;
  // The upstream's branch, which "upstream" pushes to and "simple" requires to be the branch's own
  // name; a branch without one takes its own name when the upstream is set up by the push.
  std::string why;
  const auto upstream = [&]() -> std::string {
    if (merges.empty() && auto_upstream) return ref;
    if (merges.empty() || branch_remote.empty()) why = "分支沒有 upstream";
    else if (merges.size() != 1) why = "分支有多個 upstream";
    else return merges.front();
    return {};
  };
  std::string dst = ref;
  if (mode == "upstream" || mode == "tracking") {
    if (!same_remote) return refused("push 遠端 " + remote + " 不是分支 upstream 的遠端 " + fetched_from);
    dst = upstream();
    if (dst.empty()) return refused(why);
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
  target.destinations = {dst};
  target.set_upstream = auto_upstream && merges.empty();
  return finished(target);
}

std::string push_named(const PushTarget& target) {
  std::vector<std::string> names;
  for (const std::string& dst : target.destinations)
    names.push_back(dst.starts_with(kHeads) ? dst.substr(kHeads.size()) : dst);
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
  const std::string plus = target.force ? "+" : "";
  // The fallback is `git push --set-upstream origin <branch>` itself, which a mirror origin
  // refuses as it refuses any refspec.
  const support::ChildEnv env =
      target.refused.empty() ? no_mirror(target.remote) : support::ChildEnv{};
  if (target.submodules == SubmodulePush::OnDemand) {
    // The submodules first, pushed as the user's own push pushes them: git hands the branch's
    // refspec on to each submodule's push, which a commit id could not name there.
    std::vector<std::string> only{"push", "--recurse-submodules=only", "--no-follow-tags",
                                  "--end-of-options", target.remote};
    for (const std::string& dst : target.destinations)
      only.push_back(plus + std::string(kHeads) + branch + ":" + dst);
    push_step(target, only, env);
  }
  // The run's commit, never whatever the branch holds by the time the push starts; its submodules
  // must then be on their remotes when the user's settings ask for it.
  std::vector<std::string> args{"push", "--no-follow-tags",
                                target.submodules == SubmodulePush::No
                                    ? "--recurse-submodules=no"
                                    : "--recurse-submodules=check",
                                "--end-of-options", target.remote};
  for (const std::string& dst : target.destinations) args.push_back(plus + commit + ":" + dst);
  push_step(target, args, env);
  if (!target.set_upstream) return;
  // What `push --set-upstream` records, which it does only for a local branch pushed by name.
  const std::string key = "branch." + branch + ".";
  support::git::checked({"config", "--", key + "remote", target.remote});
  support::git::checked({"config", "--replace-all", "--", key + "merge", target.destinations.front()});
  if (target.upstream_rebases) support::git::checked({"config", "--", key + "rebase", "true"});
}

}  // namespace brivane::hearthkit

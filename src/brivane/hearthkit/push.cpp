// The push of a run's commit: to where its branch goes by git's own default, named explicitly, so
// that no push setting adds, moves or deletes anything else.
#include <cstdlib>

#include "brivane/hearthkit.hpp"
#include "support/git.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit {

namespace {

std::string last_of(const CommitSettings& settings, const std::string& key) {
  std::string value;
  for (const auto& [k, v] : settings.values)
    if (k == key) value = v;
  return value;
}

// The upstream's branch is the first merge value, as git takes it.
std::string first_of(const CommitSettings& settings, const std::string& key) {
  for (const auto& [k, v] : settings.values)
    if (k == key) return v;
  return {};
}

// `remote.<name>.mirror` set to false for this push alone, after whatever settings the user's
// environment already gives git that way: a mirror remote would refuse a refspec, and a push
// without one would make the remote a copy of every local ref, deleting what it lacks.
support::ChildEnv no_mirror(const std::string& remote) {
  std::size_t count = 0;
  if (const char* given = std::getenv("GIT_CONFIG_COUNT"); given && *given)
    count = std::strtoul(given, nullptr, 10);
  const std::string n = std::to_string(count);
  return {{"GIT_CONFIG_KEY_" + n, "remote." + remote + ".mirror"},
          {"GIT_CONFIG_VALUE_" + n, "false"},
          {"GIT_CONFIG_COUNT", std::to_string(count + 1)}};
}

}  // namespace

PushTarget push_target(const CommitSettings& settings, const std::string& branch) {
  const std::string key = "branch." + branch + ".";
  const std::string upstream_remote = last_of(settings, key + "remote");
  const std::string upstream_branch = first_of(settings, key + "merge");
  std::string push_remote = last_of(settings, key + "pushremote");
  if (push_remote.empty()) push_remote = last_of(settings, "remote.pushdefault");
  const bool has_upstream = !upstream_remote.empty() && !upstream_branch.empty();
  if (push_remote.empty() && !has_upstream) return {"origin", "refs/heads/" + branch, true};
  if (push_remote.empty()) push_remote = upstream_remote;
  // Pushed back where it is fetched from, it goes to its upstream; to a remote of its own (a
  // fork), under its own name.
  if (has_upstream && push_remote == upstream_remote) return {push_remote, upstream_branch, false};
  return {push_remote, "refs/heads/" + branch, false};
}

void push_commit(const std::string& commit, const std::string& branch, const PushTarget& target) {
  // Standard input stays the user's: a credential helper or ssh may ask for a password.
  support::git::checked({"push", "--no-follow-tags", "--recurse-submodules=no", "--end-of-options",
                         target.remote, commit + ":" + target.destination},
                        support::Stdin::Inherit, no_mirror(target.remote));
  if (!target.set_upstream) return;
  // What `push --set-upstream` records, which it does only for a local branch pushed by name: the
  // run pushes its commit, never whatever the branch holds by the time the push starts.
  const std::string key = "branch." + branch + ".";
  support::git::checked({"config", key + "remote", target.remote});
  support::git::checked({"config", key + "merge", target.destination});
}

}  // namespace brivane::hearthkit

// The git settings a commit is made and pushed under: who makes it, which programs git runs on it
// and on its push, and where its branch is pushed; read when a run records where it stands, and
// compared before its commit and again before its push.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivane::hearthkit {

// Settings as git lists them: (key, value) in git's order, a key as `git config --list` names it.
using SettingValues = std::vector<std::pair<std::string, std::string>>;
// The last value of a single-valued key ("" when it is not set), as git takes it.
std::string last_value(const SettingValues& values, const std::string& key);
// The same, telling a key set to "" from one not set at all (none).
std::optional<std::string> value_if_set(const SettingValues& values, const std::string& key);
// Every value of a key that is a list, in order.
std::vector<std::string> all_values(const SettingValues& values, const std::string& key);

// A file of the git folder that describes a remote the old way (remotes/<name> with its URL: and
// Push: lines, branches/<name> with an address): what it holds, or why it could not be read, in
// which case git takes the remote as described nowhere.
struct RemoteFile {
  std::string name;                      // "remotes/origin", "branches/origin"
  std::optional<std::string> content{};  // none: not readable, `error` says why
  std::string error{};
  bool operator==(const RemoteFile&) const = default;
};

// The git settings that decide who makes a commit (name, e-mail, signature), which programs git
// runs on it and on its push (core.hooksPath and the hooks it holds, an fsmonitor, filter drivers
// and the attributes files that name them, remote helpers, credential helpers, ssh) and where its
// branch is pushed (the branch's remote, upstream and push remote, which remotes there are, each
// remote's addresses, refspecs and mirror setting, the git folder's remotes and branches files,
// push.default, push.autoSetupRemote, push.followTags, the submodule push). What else git reads
// at a commit or a push leaves the commit and the destination as they are, or is overridden by
// the push itself (push_commit).
struct CommitSettings {
  SettingValues values;
  SettingValues hooks;  // (hook name, what it holds): each hook git would run
  SettingValues files;  // (attributes file, what it holds)
  // The remotes the configuration names, in the order git meets them: a branch with no remote of
  // its own is pushed to the only one.
  std::vector<std::string> remotes{};
  std::vector<RemoteFile> remote_files{};
  bool operator==(const CommitSettings&) const = default;
};
// The values of `git config -z --list` output that concern a commit on `branch` (its own name;
// "" when HEAD is detached) and its push; a yes-or-no setting written without a value is "true".
SettingValues commit_setting_values(std::string_view listing, const std::string& branch);
// The remotes `git config -z --list` output names, as git counts them: any remote.<name>.<key>
// makes one (a fetch setting, `prune` set in the user's own file), whatever else it has.
std::vector<std::string> configured_remotes(std::string_view listing);
CommitSettings commit_settings(const std::string& branch);
// What changed from `then` to `now`, one line each: a setting with its values before and after,
// the remotes named, a hook, an attributes file or a remote's file added, changed or removed.
std::vector<std::string> settings_moves(const CommitSettings& then, const CommitSettings& now);

}  // namespace brivane::hearthkit

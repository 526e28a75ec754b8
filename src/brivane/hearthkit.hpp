// Shared command utilities: README field lines, latest git tag, commit log, the commit of what a
// run showed (on the HEAD it showed it on), and the user's shell aliases run through an
// interactive bash.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "support/git.hpp"
#include "support/result.hpp"

namespace brivane::hearthkit {

struct ReadmeInfo {
  std::optional<std::string> author;
  std::optional<std::string> project_name;
  std::optional<std::string> version;
};

// 從現有的 README.md 內容中解析出 Author, ProjectName, Version。
// 若讀取或解析失敗，對應欄位回傳 None。
ReadmeInfo parse_readme_info(const std::string& readme_path,
                             const kelmtools::Logger* logger = nullptr);

// 使用 git 抓取目前最新的版本 (local tag information)。
// 若偵測成功，回傳去掉 'v' 開頭的版本號字串；否則回傳 None。
// `tag_name`, when given, gets the tag's own name as git gave it.
std::optional<std::string> get_latest_git_tag(const kelmtools::Logger* logger = nullptr,
                                              std::string* tag_name = nullptr);

// 使用 git log 抓取特定 tag (compare_target) 以來或是所有的 commit 訊息。
std::string get_git_commit_log(const std::optional<std::string>& compare_target = std::nullopt);

// The arguments of `git status --porcelain` that list every untracked file, an untracked folder
// as one entry ("docs/"), whatever the user's status.showUntrackedFiles says: a file that git
// leaves unlisted would still be taken by a later `git add -A` without the user having seen it.
std::vector<std::string> status_porcelain_args();

// Lists what a question is about, one "  - " line per entry (a status line, a path), with its
// control characters made visible.
void list_paths(const std::vector<std::string>& entries);

// The index as a run found it, for a run that stages and may then make no commit. Once the run
// has staged, the copy is put back byte for byte on every way out that made no commit (a
// declined message, a failure before the commit or of the commit itself, end of input, Ctrl-C at
// a question), but only while the index still holds what the run staged: when anyone else
// staged, unstaged or committed meanwhile (the user in another terminal, the agent, a hook), it
// is left as it stands and the log says so in one line.
class IndexGuard {
 public:
  // Copies the index file (nothing outside a work tree; an index not yet made is remembered as
  // absent).
  explicit IndexGuard(const kelmtools::Logger* logger);
  ~IndexGuard();
  IndexGuard(const IndexGuard&) = delete;
  IndexGuard& operator=(const IndexGuard&) = delete;

  // Runs one step of the run that stages (its failure passes on).
  void staging(const std::function<void()>& step);
  // The staged changes are in a commit now: the index stays as it is.
  void committed() { touched_ = false; }
  // Puts the copy back now if the run staged anything and nobody else changed the index since
  // (under git's own index.lock, so that a git run at the same moment is never overwritten);
  // false, with a warning, when it leaves the index as it stands.
  bool restore();

 private:
  std::optional<std::string> state() const;

  const kelmtools::Logger* logger_;
  std::string path_;                  // the index file, as git names it from here
  std::optional<std::string> bytes_;  // its content; none when there was no index file
  unsigned mode_ = 0644;
  std::string copy_error_;  // why no copy could be taken
  // What the index holds as the run last left it (none: unknown), and whether anyone else
  // changed it before one of the run's steps.
  std::optional<std::string> expected_;
  bool changed_by_others_ = false;
  bool touched_ = false;
};

// ---- commits of what a run showed ----
// A run shows what it will commit (a diff handed to the agent, changes listed to the user), then
// waits for the agent and the user while the world moves on. Its commit takes what was shown,
// and lands only on the HEAD and branch it was shown on.

// A git operation in progress in the work tree (a merge, cherry-pick, revert, rebase, am or
// bisect), as git's own markers in the git folder record it. While one is in progress, git commit
// ends it in the commit it makes: a merge's commit gets the merged commits as further parents.
struct Operation {
  std::string kind{};                  // git's own word for it: "merge", "cherry-pick", ...
  std::vector<std::string> commits{};  // the commits it merges, picks or reverts
  std::string branch{};                // the branch a rebase rewrites
  std::string state{};                 // what else its markers hold: where it is, how far it got
  bool operator==(const Operation&) const = default;
};
// Every operation in progress in this work tree (a linked one has its own), in git's order of
// naming them.
std::vector<Operation> operations_in_progress();
// The operations as a moves line names them: each kind with the commits it is on (short hash and
// subject), "(無)" for none.
std::string operations_named(const std::vector<Operation>& operations);

// Where HEAD stands: its commit ("" before the first), its branch ("refs/heads/<name>"; "" when
// HEAD is detached) and the operations in progress, which the next commit would end.
struct HeadState {
  std::string commit;
  std::string branch;
  std::vector<Operation> operations;

  // The branch's own name ("main"), or "" when HEAD is detached or names a ref outside
  // refs/heads.
  std::string branch_name() const;
  bool operator==(const HeadState&) const = default;
};
HeadState head_state();

// What moved from `then` to `now`, one line each: the branch, the operations in progress (one
// begun, ended or changed), HEAD's commit, and each commit that appeared (its short hash and
// subject; a long run of them ends with how many more there are). None when nothing moved.
std::vector<std::string> head_moves(const HeadState& then, const HeadState& now);

// Settings as git lists them: (key, value) in git's order, a key as `git config --list` names it.
using SettingValues = std::vector<std::pair<std::string, std::string>>;
// The last value of a single-valued key ("" when it is not set), as git takes it.
std::string last_value(const SettingValues& values, const std::string& key);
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
// push.default, push.autoSetupRemote, the submodule push). What else git reads at a commit or a
// push leaves the commit and the destination as they are, or is overridden by the push itself
// (push_commit).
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

// How a push takes the submodules of what it pushes: not at all, only when their commits are on
// their remotes already (check), pushing them first (on-demand), or pushing them alone and not
// the commit itself (only).
enum class SubmodulePush { No, Check, OnDemand, Only };

// One ref a push updates on the remote, and whether it is forced there (its own refspec has a
// "+", or the remote is a mirror): a "+" forces only the destination it belongs to.
struct PushRef {
  std::string ref;
  bool force = false;
  bool operator==(const PushRef&) const = default;
};

// Where the run's commit is pushed: where the user's own `git push` would send it (the push
// remote, the remote's push refspecs or mirror setting, push.default, push.autoSetupRemote), the
// branch (or a detached HEAD) alone. Where that push would refuse or leave the branch out, the
// fallback `git push --set-upstream origin <branch>`: origin, the branch's own name (or where
// origin's push refspecs map it), tracked from then on. A detached HEAD has no fallback: when
// no `HEAD:` refspec of the push remote takes it, nothing can be pushed (no destinations).
struct PushTarget {
  std::string remote{};                 // as git names it; "." is the repository itself
  std::vector<PushRef> destinations{};  // the refs it updates there; none: nothing is pushed
  bool set_upstream = false;            // the branch tracks what it is pushed to afterwards
  bool upstream_rebases = false;        // and rebases onto it (branch.autoSetupRebase)
  SubmodulePush submodules = SubmodulePush::No;
  // Why the user's own push would not push the branch, "" when it would: the target is the
  // fallback (or, for a detached HEAD, nothing).
  std::string refused{};
  bool operator==(const PushTarget&) const = default;
};
// Whether `remote` has the branch `branch` (its own name), which only the remote can say: a
// matching push updates a branch there and creates none. None when the remote could not be asked.
using RemoteHasBranch =
    std::function<std::optional<bool>(const std::string& remote, const std::string& branch)>;
// Asks the remote by a dry run of the push (the addresses, helpers and credentials of the push
// itself; no hook runs). Before the branch's first commit there is nothing to ask with: false.
std::optional<bool> remote_has_branch(const std::string& remote, const std::string& branch);
// `branch` is the branch's own name, "" for a detached HEAD; `has_branch` is asked only where
// push.default=matching or a ":" refspec would take the branch.
PushTarget push_target(const CommitSettings& settings, const std::string& branch,
                       const RemoteHasBranch& has_branch = remote_has_branch);
// "origin → fix-login": the remote and the refs there, a branch by its own name.
std::string push_named(const PushTarget& target);
// Pushes `commit` to the target, and nothing else whatever the push settings say (the remote's
// other refspecs, push.default matching, a mirror remote, tags that follow), the submodules as
// the target says (with `only`, the submodules alone); with set_upstream, `branch` then tracks
// what it was pushed to. The fallback's push is on the terminal, where the user reads what the
// server says; any other is captured. A push git refuses raises support::git::Failure (with git's
// explanation when captured).
void push_commit(const std::string& commit, const std::string& branch, const PushTarget& target);

// Where a run stands: HEAD, the settings a commit is made and pushed under, and the refs the run
// read and relies on (a tag whose version it offers), each with its object id ("" when absent).
struct GitState {
  HeadState head;
  CommitSettings settings;
  std::vector<std::pair<std::string, std::string>> refs;
};
GitState git_state();
// The state now, read as `then` was: the settings of then's branch, the refs then watched.
GitState git_state_as(const GitState& then);
// Adds `ref` to the refs `state` watches, as it stands now.
void watch_ref(GitState& state, const std::string& ref);

// What moved, and the kind a command names it by: HEAD or its branch or a watched ref moved
// (Head), else an operation began, ended or changed (Operation), else only settings changed.
enum class MoveKind { None, Settings, Operation, Head };
struct Moves {
  MoveKind kind = MoveKind::None;
  std::vector<std::string> lines;
  bool empty() const { return lines.empty(); }
};
Moves moves_between(const GitState& then, const GitState& now);
Moves moves_since(const GitState& then);

// The entries that name the paths of `late`: each path, but a folder that the shown tree did not
// hold is named once as "folder/", as git names an untracked folder.
std::vector<std::string> late_listing(const std::vector<support::git::PathChange>& late,
                                      const std::vector<std::string>& shown_folders);

// The work tree as a run showed it, and where the run stood then.
class ShownTree {
 public:
  // The work tree as `git add -A` (with_untracked) or `git add -u` stages it, taken through a
  // temporary index; what git says while staging (an embedded repository, line ends it will
  // convert) reaches the user's error stream, as it would from a `git add` on the terminal.
  explicit ShownTree(bool with_untracked);

  const GitState& state() const { return state_; }
  const HeadState& head() const { return state_.head; }
  // HEAD's commit then, or the empty tree before the first commit: the other side of the diff.
  const std::string& base() const { return base_; }
  const std::string& tree() const { return tree_; }
  // The tree the work tree gives now, taken the same way; of what git says, only what it has not
  // said before in this run is shown.
  std::string tree_now();
  // The entries naming what differs between the shown tree and `now` (late_listing); none when
  // nothing does.
  std::vector<std::string> late_entries(const std::string& now) const;
  // What moved since (moves_since).
  Moves moves() const { return moves_since(state_); }

 private:
  void show_messages(const std::string& messages);

  bool with_untracked_;
  GitState state_;
  std::string base_;
  std::string tree_;
  std::set<std::string> said_;
};

// How a command says one way its run ends: the error line logged and the run's result.
struct FailureText {
  std::string header;
  std::string result;
};
// How it names what moved before a commit, by kind (MoveKind): nothing is committed.
struct MoveTexts {
  FailureText head;
  FailureText operation;
  FailureText settings;
};

// How a command commits what it showed.
struct ShownCommit {
  const kelmtools::Logger& logger;
  // git commit on the terminal, where the repository's hooks speak to the user; else captured.
  bool on_terminal = false;
  MoveTexts moved;
  // It moved while git committed, and the commit git made cannot be told apart for sure: it stays
  // where git put it, and the run goes no further.
  FailureText unsure;
  // git committed where the state was recorded, and then (a post-commit hook) HEAD or its branch
  // moved on: the commit stays there, named, and the run goes no further.
  FailureText after;
  // git committed something else than the tree staged (a hook staged or amended): the commit
  // stays where git put it, the paths that differ are named, and the run goes no further.
  FailureText changed;
  // Runs between the staging and the commit.
  std::function<void()> before_commit{};
};
// The commit made, or the run's failure.
struct CommitOutcome {
  std::optional<support::Result> failure{};
  std::string commit{};  // the commit git made, on HEAD's branch (or HEAD itself when detached)
  HeadState head{};      // where HEAD stands once it is made
};
// Commits `tree` with `message` on git's standard input (whole), while HEAD, its branch, the
// operations in progress, the settings and the watched refs are as `recorded`; a commit git
// refuses raises support::git::Failure. With `index`, the index itself is made to hold the tree
// (`index` hears of it); without, the commit is made through an index of the run's own and
// afterwards the index entries of the paths the commit changed (and of `aside_paths`) take the
// commit's content, as git's own commit would leave them, whatever else the index holds staying
// as it is. Once git has committed, the commit it made must be HEAD's, on the recorded branch,
// holding `tree`: otherwise the run's failure names what moved or the paths that differ, and the
// commit stays where git put it, with the next step (log_next_steps). A commit that git placed
// on a branch switched to while it committed is taken back off it, so that nothing is committed
// then; a commit made where the state was recorded is never taken back. A message that git's
// hooks rewrote is shown as it was committed.
CommitOutcome commit_shown(const GitState& recorded, const std::string& tree,
                           const std::string& message, IndexGuard* index, const ShownCommit& how,
                           const std::vector<std::string>& aside_paths = {});

// The next step after a commit that stays where git made it, unpushed: how to look at it, push
// it or take it back; `branch` is the ref the commit was made on ("" when HEAD was detached).
void log_next_steps(const kelmtools::Logger& logger, const std::string& branch,
                    const std::string& commit);

// Logs `text`'s header as an error and names the lines below it, one "  - " line each; returns
// the run's failure with `text`'s result as its message.
support::Result moved_failure(const kelmtools::Logger& logger, const FailureText& text,
                              const std::vector<std::string>& lines);
// The same, with the header and result of the kind of move.
support::Result moved_failure(const kelmtools::Logger& logger, const MoveTexts& texts,
                              const Moves& moves);

// 使用 bash -i -c 執行別名指令，支援別名載入
support::Result run_alias_cmd_via_bash_interactive(
    const std::vector<std::string>& cmd_args, const std::string& label = "指令",
    const kelmtools::Logger* logger = nullptr);

}  // namespace brivane::hearthkit

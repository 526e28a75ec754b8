// Commits of what a run showed. A run shows what it will commit (a diff handed to the agent,
// changes listed to the user), then waits for the agent and the user while the world moves on.
// Its commit takes what was shown, and lands only on the HEAD and branch it was shown on.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brivane/hearthkit/index.hpp"
#include "brivane/hearthkit/state.hpp"
#include "kelmtools/app_logging.hpp"
#include "support/git.hpp"
#include "support/result.hpp"

namespace brivane::hearthkit {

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
  // The same between a tree taken later (`then`) and `now`.
  std::vector<std::string> late_entries(const std::string& then, const std::string& now) const;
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
// hooks rewrote is shown as it was committed. A stop once git made the commit raises
// StoppedAfterCommit.
CommitOutcome commit_shown(const GitState& recorded, const std::string& tree,
                           const std::string& message, IndexGuard* index, const ShownCommit& how,
                           const std::vector<std::string>& aside_paths = {});

// A stop that came once git had made the commit (while its post-commit hook ran, say): the commit
// stays where git made it, and the index with it; `commit` names it.
class StoppedAfterCommit : public support::Interrupted {
 public:
  StoppedAfterCommit(const support::Interrupted& stop, std::string commit)
      : support::Interrupted(stop), commit_(std::move(commit)) {}
  const std::string& commit() const { return commit_; }

 private:
  std::string commit_;
};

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

}  // namespace brivane::hearthkit

// The push of a run's commit as an act: the remote asked whether it has the branch (a dry run of
// a matching push), and git's own push of the branch run as the user's own push runs (its hooks,
// its words and the remote's on the terminal, nothing of git's held meanwhile), what it pushed
// read back from its report. Where the push goes is push.hpp's.
#pragma once

#include <stdexcept>
#include <string>

#include "brivane/hearthkit/push.hpp"
#include "brivane/hearthkit/settings.hpp"
#include "kelmtools/app_logging.hpp"
#include "support/git.hpp"

namespace brivane::hearthkit {

// How the remote is asked: before the question (and again right before a push that rests on its
// answer), bounded and never prompting (away from the terminal, no password asked, ssh in batch
// mode unless the user's own ssh command is set), the wait said through the logger; or at the
// push, on the terminal as the user's own push asks it.
enum class Probe { Bounded, OnTerminal };
// Asks `remote` by a dry run of a matching push (its addresses, helpers and credentials, as the
// push would; no hook runs). Before the branch's first commit there is nothing to ask with: false.
RemoteBranches probe_remote(const std::string& remote, const std::string& branch, Probe how,
                            const SettingValues& values, const kelmtools::Logger* logger);
// The repository's own facts, the remote asked as `how` says.
PushFacts repository_facts(const CommitSettings& settings, Probe how,
                           const kelmtools::Logger* logger);

// The commit was made, and nothing of it is pushed: the branch no longer holds it when the push
// would start, or the user's own push would fail as a whole.
class NotPushed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// git's push went, but what it carried for the branch cannot be taken for the run's commit:
// another commit (the branch moved between the run's look and git's read of it), or one its
// report does not name while the branch moved during the push. `pushed` is the commit git
// reported, "" where it names none.
class PushedOther : public std::runtime_error {
 public:
  PushedOther(const std::string& what, std::string pushed, std::string remote, std::string ref)
      : std::runtime_error(what), pushed_(std::move(pushed)), remote_(std::move(remote)),
        ref_(std::move(ref)) {}
  const std::string& pushed() const { return pushed_; }
  const std::string& remote() const { return remote_; }
  const std::string& ref() const { return ref_; }

 private:
  std::string pushed_;
  std::string remote_;
  std::string ref_;  // the destination as the remote names it
};

// git's push failed (the remote or a hook refused, the remote could not be reached): its argument
// list and status, and what its report says of each ref. `reached`: the run's commit went to at
// least one destination all the same.
class PushFailed : public support::git::Failure {
 public:
  PushFailed(const std::string& what, bool reached) : Failure(what), reached_(reached) {}
  bool reached() const { return reached_; }

 private:
  bool reached_;
};

// Pushes the branch (`branch`, "" for a detached HEAD) to the target by its name, as the user's
// own push does, and nothing else whatever the push settings say (the remote's other refspecs,
// push.default matching, a mirror remote, tags that follow), the submodules as the target says
// (with `only`, the submodules alone). Right before each push the branch must hold `commit` (and
// HEAD be on it, where a source is HEAD): NotPushed otherwise. Nothing is held across the push:
// a hook may do to the refs what it does under the user's own push. What git says shows on the
// terminal, its report of each ref as its own table; a push git fails raises PushFailed, one whose
// report shows another commit went raises PushedOther.
void push_commit(const std::string& commit, const std::string& branch, const PushTarget& target);

// What `push --set-upstream` records once the push went, which it does only for a local branch
// pushed by name: with set_upstream, `branch` then tracks what it was pushed to.
void record_upstream(const std::string& branch, const PushTarget& target);

}  // namespace brivane::hearthkit

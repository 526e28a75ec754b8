// The push of a run's commit as an act: the remote asked whether it has the branch (a dry run of
// a matching push), and git's own push of the branch run as the user's own push runs (its hooks,
// its words and the remote's on the terminal, nothing of git's held meanwhile), what it pushed
// read back from its report. Where the push goes is push.hpp's.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "brivane/hearthkit/push.hpp"
#include "brivane/hearthkit/settings.hpp"
#include "kelmtools/app_logging.hpp"
#include "support/git.hpp"
#include "support/process.hpp"

namespace brivane::hearthkit {

// How the remote is asked: before the question (and again right before a push that rests on its
// answer), bounded and never prompting (away from the terminal, no password asked, ssh in batch
// mode unless the user's own ssh command is set), the wait said through the logger; or at the
// push, on the terminal as the user's own push asks it.
enum class Probe { Bounded, OnTerminal };
// Asks `remote` by a dry run of a matching push (its addresses, helpers and credentials, as the
// push would; no hook runs) that names the branch by its full name besides, with the empty tree
// as what would go there, so that the question is the same before the branch's first commit as
// after it, and a remote with no refs at all answers it too ("no such branch"). Every push
// address must answer.
RemoteBranches probe_remote(const std::string& remote, const std::string& branch, Probe how,
                            const SettingValues& values, const kelmtools::Logger* logger);
// The repository's own facts, the remote asked as `how` says.
PushFacts repository_facts(const CommitSettings& settings, Probe how,
                           const kelmtools::Logger* logger);

// Where a commit is on a remote's push addresses: at each destination of the target, as each
// address answers a dry run of pushing the commit there (up to date: there; a new ref or a
// fast-forward: not there; anything else, or no answer: unknown). Asked the bounded,
// never-prompting way, once git's push has begun and the run cannot tell from git alone what
// went: after a stop, a failure, or a report that reads as if another commit went.
enum class Holding { There, NotThere, Unknown };
struct Place {
  std::string url;  // as git's report names the address
  std::string ref;  // as the remote names the destination
  Holding holding;
};
struct Whereabouts {
  std::vector<Place> places{};
  // Whether every push address answered for every destination.
  bool complete = false;
  std::string why{};  // why an address did not answer
  bool everywhere() const;
  bool nowhere() const;  // known to be at none of them
  bool somewhere() const;
};
Whereabouts commit_on_remote(const std::string& commit, const PushTarget& target,
                             const SettingValues& values, const kelmtools::Logger* logger);
// The commands that look at what `ref` holds where a push to `remote` goes: `git ls-remote` of
// each push address where the remote has its own (remote.<name>.pushurl), else of the remote.
std::vector<std::string> remote_checks(const std::string& remote, const std::string& ref,
                                       const SettingValues& values);

// The exclusions that make a matching push (":") take `ref` (a branch's full name) alone among
// `branches` (the repository's branches, full names): "^<prefix>*" for each prefix at which one
// of them leaves `ref`'s name (its name up to and with the first byte that differs), and
// "^<name>" for one that is a beginning of `ref`'s name. git matches them against the names the
// remote has, as a matching push pairs them with ours; none of them matches `ref`. There is at
// most one a beginning of `ref`'s name and byte that can follow it: however many branches there
// are, the list stays as short as `ref`'s name allows.
std::vector<std::string> others_excluded(const std::string& ref, const std::vector<std::string>& branches);

// The commit was made, and nothing of it is pushed: the branch no longer holds it when the push
// would start, or the user's own push would fail as a whole.
class NotPushed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// git's push went, but what it carried for the branch cannot be taken for the run's commit:
// another commit (the branch moved between the run's look and git's read of it), or one its
// report does not name while the branch moved during the push, and the remote, asked, does not
// say it holds the run's commit. `pushed` is the commit the report named, "" where it names
// none. `answered`: the remote said where the run's commit is not; else it could not be asked
// (it did not answer in time, or at all), and the report's line is all there is.
class PushedOther : public std::runtime_error {
 public:
  PushedOther(const std::string& what, std::string pushed, std::string remote, std::string ref,
              bool answered)
      : std::runtime_error(what), pushed_(std::move(pushed)), remote_(std::move(remote)),
        ref_(std::move(ref)), answered_(answered) {}
  const std::string& pushed() const { return pushed_; }
  const std::string& remote() const { return remote_; }
  const std::string& ref() const { return ref_; }
  bool answered() const { return answered_; }

 private:
  std::string pushed_;
  std::string remote_;
  std::string ref_;  // the destination as the remote names it
  bool answered_;
};

// git's push failed (the remote or a hook refused, the remote could not be reached): its argument
// list and status, and what its report says of each ref. `found`: where the remote holds the
// run's commit, asked once git had ended because its report said the commit went (which a hook's
// line can say too); none where the report said so nowhere. `reached`: the remote, so asked,
// holds it at a destination at least. `refused`: git ended by itself with status 1, its report
// refusing the branch wherever it names it and saying nowhere that it went.
class PushFailed : public support::git::Failure {
 public:
  PushFailed(const std::string& what, std::optional<Whereabouts> found, bool refused)
      : Failure(what), found_(std::move(found)), refused_(refused) {}
  bool reached() const { return found_ && found_->somewhere(); }
  const std::optional<Whereabouts>& found() const { return found_; }
  bool refused() const { return refused_; }

 private:
  std::optional<Whereabouts> found_;
  bool refused_;
};

// A stop (Ctrl-C, a signal) while the remote was asked where the run's commit is, once git's push
// had ended: the run ends by it as by any stop, and nothing is known of where the commit is.
class StoppedWhileAsking : public support::Interrupted {
 public:
  explicit StoppedWhileAsking(const support::Interrupted& stop) : support::Interrupted(stop) {}
};

// Pushes the branch (`branch`, "" for a detached HEAD) to the target by its name, as the user's
// own push does, and nothing else whatever the push settings say (the remote's other refspecs,
// push.default matching, a mirror remote, tags that follow), the submodules as the target says
// (with `only`, the submodules alone). Right before each push the branch must hold `commit` (and
// HEAD be on it, where a source is HEAD): NotPushed otherwise. Nothing is held across the push:
// a hook may do to the refs what it does under the user's own push. What git says shows on the
// terminal as git writes it, at once: a pre-push hook's words byte for byte, and git's report
// (which shares git's standard output with them) in git's own table, as the user's push shows it;
// the report is read beside for the verdict, until git ends. A push git
// fails raises PushFailed; one whose report reads as if another commit went raises PushedOther,
// but only once the remote, asked (commit_on_remote), does not hold the run's commit there: a
// line a hook wrote never decides. Where git's status and its report disagree (a failure whose
// report says the run's commit went), the remote is asked too before anything rests on either;
// the wait is said through `logger`, and a stop meanwhile raises StoppedWhileAsking. A push to
// addresses that differ on having the branch that fails, while every address that has it holds
// the run's commit there, failed only where it had nothing to do for the branch: it went.
void push_commit(const std::string& commit, const std::string& branch, const PushTarget& target,
                 const SettingValues& values, const kelmtools::Logger* logger = nullptr);

// What `push --set-upstream` records once the push went, which it does only for a local branch
// pushed by name: with set_upstream, `branch` then tracks what it was pushed to.
void record_upstream(const std::string& branch, const PushTarget& target);

}  // namespace brivane::hearthkit

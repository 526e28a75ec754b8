// Where a run's commit is pushed: where the user's own `git push` of the branch would send it,
// worked out from the settings the diff was taken under, in git's order, as refs named explicitly,
// so that no push setting adds, moves or deletes any other ref. The push itself is pushing.hpp's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brivane/hearthkit/settings.hpp"

namespace brivane::hearthkit {

// How a push takes the submodules of what it pushes: not at all, only when their commits are on
// their remotes already (check), pushing them first (on-demand), or pushing them alone and not
// the commit itself (only).
enum class SubmodulePush { No, Check, OnDemand, Only };

// One ref a push updates on the remote. `ref` is the destination as git is given it: a full name,
// or a short one as the user's setting wrote it, which only the remote resolves (a branch or tag
// of that name it has, else a new branch). `source` is what git is given to push there: the
// branch's full name, or HEAD where the user's refspec names HEAD, so that hooks see what git's
// own push gives them. A "+" forces only the destination it belongs to (or the remote is a
// mirror).
// `by_matching`: the remote's push addresses differ on whether they have the branch, and it goes
// as a matching push of the branch alone (":" with every other branch of ours excluded), which
// updates it on each address that has it and creates it on none, as git's own matching push
// does address by address.
struct PushRef {
  std::string ref;
  bool force = false;
  std::string source{};
  bool by_matching = false;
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
  // The branch as the fallback's command names it: its own name, or its full name where a tag (or
  // another ref) of that name would make git refuse the short one as naming more than one ref.
  std::string fallback_named{};
  // Why the user's own push would fail as a whole before it reaches the remote (an empty push
  // remote, a refspec git refuses), "" when it would not: the commit is made and nothing pushed.
  std::string fails{};
  // Why the remote could not say whether it has the branch, which decides a matching push, ""
  // when it could: it is asked again at the push, where the user's own push would ask it.
  std::string undecided{};
  // What the user's own push would also do that the run leaves aside (tags that follow, a
  // mirror's other updates, other branches a matching or pattern push takes), each named.
  std::vector<std::string> set_aside{};
  // The remote's answer a matching push was decided on (whether `remote` has the branch): where the
  // push goes holds only while the remote still answers so. None where nothing rests on it.
  struct Answer {
    std::string remote;
    bool has = false;
    // Each push address's own answer (as RemoteBranches::by_url).
    std::vector<std::pair<std::string, bool>> by_url{};
    bool operator==(const Answer&) const = default;
  };
  std::optional<Answer> rests_on{};
  // Where the push addresses differ on whether they have the branch (a matching push): each
  // address and its answer, which the 📤 line names; empty otherwise.
  std::vector<std::pair<std::string, bool>> by_url{};
  bool operator==(const PushTarget&) const = default;
};

// What a remote says of the branches a matching push updates there (a dry run of one): whether it
// has the run's branch, and which other branches of ours such a push would update.
struct RemoteBranches {
  std::optional<bool> has{};          // none: it could not tell
  std::vector<std::string> others{};  // their own names
  std::string why{};                  // why it could not tell
  // Each push address's own answer, where there are several: (the address as git names it,
  // whether it has the branch).
  std::vector<std::pair<std::string, bool>> by_url{};
};
using AskRemote =
    std::function<RemoteBranches(const std::string& remote, const std::string& branch)>;

// What push_target reads besides the settings: the repository's refs (full names), among which
// a refspec's source is looked up as git looks it up, whether a source that is no ref names an
// object (HEAD~1, an id), and the remote, asked only where a matching push would take the branch.
struct PushFacts {
  std::function<std::vector<std::string>()> refs;
  std::function<bool(const std::string& revision)> names_object;
  AskRemote ask;
};

// `branch` is the branch's own name, "" for a detached HEAD.
PushTarget push_target(const CommitSettings& settings, const std::string& branch,
                       const PushFacts& facts);
// "origin → fix-login": the remote and the refs there, a branch by its own name, a destination
// the remote resolves as written, a forced one marked "(強制)".
std::string push_named(const PushTarget& target);

}  // namespace brivane::hearthkit

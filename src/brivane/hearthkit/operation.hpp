// The git operations in progress in the work tree (a merge, cherry-pick, revert, rebase, am or
// bisect), read from git's own markers in the git folder, and how a moves line names them.
#pragma once

#include <string>
#include <vector>

namespace brivane::hearthkit {

// A git operation in progress in the work tree, as git's own markers in the git folder record it.
// While one is in progress, git commit ends it in the commit it makes: a merge's commit gets the
// merged commits as further parents.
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

}  // namespace brivane::hearthkit

// Where a run stands (HEAD, its branch, the operations in progress, the settings a commit is made
// and pushed under, the refs it relies on), and what moved since it was recorded.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "brivane/hearthkit/operation.hpp"
#include "brivane/hearthkit/settings.hpp"

namespace brivane::hearthkit {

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

}  // namespace brivane::hearthkit

// Where a run stands (HEAD, its branch, the operations in progress, the settings a commit is made
// and pushed under, the refs it relies on), and what moved since it was recorded.
#include <string_view>

#include "brivane/hearthkit/state.hpp"
#include "brivane/hearthkit/revisions.hpp"
#include "support/git.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit {

namespace {

using revisions::branch_named;
using revisions::short_commit;

// How many of the commits that appeared are named one by one; the rest are counted.
constexpr int kNamedCommits = 20;

// What a ref holds, as a moves line names it: the commit it leads to, with its subject.
std::string ref_named(const std::string& value) {
  if (value.empty()) return "(無)";
  if (const std::string commit = revisions::commit_of(value); !commit.empty())
    return revisions::commit_named(commit);
  return short_commit(value);
}

// A ref that moved: "tag v1.2.3: <then> → <now>".
std::string ref_move(const std::string& ref, const std::string& then, const std::string& now) {
  constexpr std::string_view kTags = "refs/tags/";
  const std::string name = ref.starts_with(kTags) ? "tag " + ref.substr(kTags.size()) : ref;
  std::string line = name + ": " + ref_named(then) + " → " + ref_named(now);
  // Made again at the same commit (an annotated tag written anew).
  if (ref_named(then) == ref_named(now)) line += " (狀態已改變)";
  return line;
}

}  // namespace

std::string HeadState::branch_name() const {
  constexpr std::string_view kHeads = "refs/heads/";
  return branch.starts_with(kHeads) ? branch.substr(kHeads.size()) : std::string();
}

HeadState head_state() {
  HeadState state;
  state.commit = support::git::head_commit();
  const support::ProcResult r = support::git::run({"symbolic-ref", "-q", "HEAD"});
  if (r.status == 0) state.branch = revisions::output_line(r);
  state.operations = operations_in_progress();
  return state;
}

std::vector<std::string> head_moves(const HeadState& then, const HeadState& now) {
  std::vector<std::string> lines;
  if (then.branch != now.branch)
    lines.push_back("分支: " + branch_named(then) + " → " + branch_named(now));
  if (then.operations != now.operations) {
    std::string named = operations_named(now.operations);
    const std::string before = operations_named(then.operations);
    // The same operation on the same commits that has gone on a step (a bisect marked).
    if (named == before) named += " (狀態已改變)";
    lines.push_back("進行中的 git 操作: " + before + " → " + named);
  }
  if (then.commit == now.commit) return lines;
  lines.push_back("HEAD: " + short_commit(then.commit) + " → " + short_commit(now.commit));
  if (now.commit.empty()) return lines;
  std::vector<std::string> range{now.commit};
  if (!then.commit.empty()) range.insert(range.end(), {"--not", then.commit});
  std::vector<std::string> log{"log", "-n", std::to_string(kNamedCommits), "--format=%h %s"};
  log.insert(log.end(), range.begin(), range.end());
  log.push_back("--");
  for (const std::string& line : support::splitlines(support::git::output(log)))
    lines.push_back("新的 commit: " + line);
  std::vector<std::string> count{"rev-list", "--count"};
  count.insert(count.end(), range.begin(), range.end());
  count.push_back("--");
  const long long appeared = std::stoll(support::strip(support::git::output(count)));
  if (appeared > kNamedCommits)
    lines.push_back("另有 " + std::to_string(appeared - kNamedCommits) + " 個新的 commit");
  return lines;
}

GitState git_state() {
  GitState state;
  state.head = head_state();
  state.settings = commit_settings(state.head.branch_name());
  return state;
}

GitState git_state_as(const GitState& then) {
  GitState now;
  now.head = head_state();
  now.settings = commit_settings(then.head.branch_name());
  for (const auto& [ref, value] : then.refs) now.refs.emplace_back(ref, revisions::ref_value(ref));
  return now;
}

void watch_ref(GitState& state, const std::string& ref) {
  state.refs.emplace_back(ref, revisions::ref_value(ref));
}

Moves moves_between(const GitState& then, const GitState& now) {
  Moves moves;
  moves.lines = head_moves(then.head, now.head);
  bool ref_moved = false;
  for (const auto& [ref, value] : then.refs) {
    for (const auto& [now_ref, now_value] : now.refs) {
      if (now_ref != ref || now_value == value) continue;
      moves.lines.push_back(ref_move(ref, value, now_value));
      ref_moved = true;
    }
  }
  const std::vector<std::string> settings = settings_moves(then.settings, now.settings);
  moves.lines.insert(moves.lines.end(), settings.begin(), settings.end());
  if (then.head.commit != now.head.commit || then.head.branch != now.head.branch || ref_moved)
    moves.kind = MoveKind::Head;
  else if (then.head.operations != now.head.operations)
    moves.kind = MoveKind::Operation;
  else if (!settings.empty())
    moves.kind = MoveKind::Settings;
  return moves;
}

Moves moves_since(const GitState& then) { return moves_between(then, git_state_as(then)); }

}  // namespace brivane::hearthkit

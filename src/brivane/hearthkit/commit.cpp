// Commits of what a run showed: the tree taken when it was shown, where HEAD stood then, what
// moved since, and a commit that lands only where the tree was shown.
#include <optional>
#include <set>
#include <string_view>

#include "brivane/hearthkit.hpp"
#include "support/console.hpp"
#include "support/git.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit {

namespace {

// How many of the commits that appeared are named one by one; the rest are counted.
constexpr int kNamedCommits = 20;

// Raw bytes, not text: a name that is not UTF-8 must still name its ref when it is given back.
std::string output_line(const support::ProcResult& r) {
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string branch_named(const HeadState& state) {
  if (state.branch.empty()) return "(detached HEAD)";
  const std::string name = state.branch_name();
  return name.empty() ? state.branch : name;
}

std::string short_commit(const std::string& commit) {
  if (commit.empty()) return "(尚無 commit)";
  return support::strip(support::git::output({"rev-parse", "--short", commit}));
}

// The commit `rev` names ("" when it names none).
std::string ref_commit(const std::string& rev) {
  const support::ProcResult r =
      support::git::run({"rev-parse", "-q", "--verify", "--end-of-options", rev + "^{commit}"});
  return r.status == 0 ? output_line(r) : std::string();
}

// Whether `commit` is a new commit made on `parent`: its first parent.
bool made_on(const std::string& commit, const std::string& parent) {
  return !commit.empty() && commit != parent && ref_commit(commit + "^1") == parent;
}

// A commit's short hash and subject.
std::string commit_named(const std::string& commit) {
  return support::strip(support::git::output({"log", "-1", "--format=%h %s", commit, "--"}));
}

// Moves `ref` (HEAD itself when it is detached) from `from` back to `to` ("": the branch had no
// commit yet), only while it still holds `from`.
bool move_back(const HeadState& now, const std::string& to) {
  const std::string ref = now.branch.empty() ? "HEAD" : now.branch;
  std::vector<std::string> args{"update-ref", "-m", "bri-vane: HEAD moved while committing"};
  if (now.branch.empty()) args.push_back("--no-deref");
  if (to.empty()) {
    args.insert(args.end(), {"-d", ref, now.commit});
  } else {
    args.insert(args.end(), {ref, to, now.commit});
  }
  return support::git::run(args).status == 0;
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
  if (r.status == 0) state.branch = output_line(r);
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

std::vector<std::string> late_listing(const std::vector<support::git::PathChange>& late,
                                      const std::vector<std::string>& shown_folders) {
  const std::set<std::string_view> folders(shown_folders.begin(), shown_folders.end());
  std::vector<std::string> entries;
  std::set<std::string> named;
  for (const auto& change : late) {
    std::string entry = change.path;
    if (change.status == 'A') {
      // The outermost folder on the path that is new names everything added inside it.
      for (std::size_t slash = change.path.find('/'); slash != std::string::npos;
           slash = change.path.find('/', slash + 1)) {
        if (!folders.count(std::string_view(change.path).substr(0, slash))) {
          entry = change.path.substr(0, slash + 1);
          break;
        }
      }
    }
    if (named.insert(entry).second) entries.push_back(entry);
  }
  return entries;
}

ShownTree::ShownTree(bool with_untracked) : with_untracked_(with_untracked) {
  head_ = head_state();
  base_ = head_.commit.empty() ? support::git::empty_tree() : head_.commit;
  std::string messages;
  tree_ = support::git::worktree_tree(with_untracked_, &messages);
  show_messages(messages);
}

std::string ShownTree::tree_now() {
  std::string messages;
  std::string tree = support::git::worktree_tree(with_untracked_, &messages);
  show_messages(messages);
  return tree;
}

void ShownTree::show_messages(const std::string& messages) {
  std::vector<std::string> unsaid;
  for (const std::string& line : support::splitlines(messages))
    if (!said_.count(line)) unsaid.push_back(line);
  for (const std::string& line : unsaid) {
    support::console::echo_err(support::visible_controls(line));
    said_.insert(line);
  }
}

std::vector<std::string> ShownTree::late_entries(const std::string& now) const {
  if (now == tree_) return {};
  return late_listing(support::git::tree_changes(tree_, now), support::git::tree_folders(tree_));
}

std::vector<std::string> ShownTree::moves() const { return head_moves(head_, head_state()); }

namespace {

enum class CommitEnd { Made, HeadMoved, MadeThenMoved, MovedUnsure };
struct CommitOutcome {
  CommitEnd end;
  std::vector<std::string> moves;  // as they stand at the end
};

// git commit reads HEAD once, before the hooks run, makes the commit on that parent and moves
// HEAD's branch only if it still holds that parent; but the branch is the one HEAD names when git
// moves it, which a hook or anyone meanwhile may have switched. So HEAD is looked at right before
// git starts, and where the commit landed is looked at once it is made. Building the commit with
// commit-tree and moving the branch with update-ref would leave no such gap, but would bypass
// the repository's hooks and what git commit does beyond them (a merge in progress, its
// message clean-up).
CommitOutcome commit_staged(const ShownTree& shown, const std::string& message, IndexGuard& index,
                            bool on_terminal) {
  const HeadState& then = shown.head();
  if (std::vector<std::string> moves = shown.moves(); !moves.empty())
    return {CommitEnd::HeadMoved, moves};
  try {
    if (on_terminal)
      support::git::on_terminal_checked_input({"commit", "-F", "-"}, message);
    else
      support::git::checked_input({"commit", "-F", "-"}, message);
  } catch (const support::git::Failure&) {
    // A branch moved while git committed makes git refuse to move it: say what moved.
    if (std::vector<std::string> moves = shown.moves(); !moves.empty())
      return {CommitEnd::HeadMoved, moves};
    throw;
  }
  const HeadState now = head_state();
  // The branch the tree was shown on holds a commit whose first parent is the shown HEAD: git put
  // the run's commit there (any later commit would have it as its parent). A hook that ran after
  // it (post-commit) may have moved HEAD on; the commit stays where it is and nothing else moves.
  if (!then.branch.empty()) {
    const std::string landed = ref_commit(then.branch);
    if (made_on(landed, then.commit)) {
      index.committed();
      if (now.branch == then.branch && now.commit == landed) return {CommitEnd::Made, {}};
      std::vector<std::string> lines{"commit 已落在 " + branch_named(then) + ": " +
                                     commit_named(landed)};
      const std::vector<std::string> after =
          head_moves({landed, then.branch, now.operations}, now);
      lines.insert(lines.end(), after.begin(), after.end());
      return {CommitEnd::MadeThenMoved, lines};
    }
  } else if (now.branch.empty() && made_on(now.commit, then.commit)) {
    index.committed();
    return {CommitEnd::Made, {}};
  }
  // Landed on a branch that a hook (pre-commit) switched HEAD to before git moved it: taken back
  // off it, the index then put back as well; but only when the branch's own log says that this
  // commit is what moved it from the shown HEAD. A branch a hook made at the commit afterwards
  // was never moved by the run and stays.
  if (!now.branch.empty() && now.branch != then.branch && made_on(now.commit, then.commit) &&
      ref_commit(now.branch + "@{1}") == then.commit && move_back(now, then.commit))
    return {CommitEnd::HeadMoved, shown.moves()};
  index.committed();
  return {CommitEnd::MovedUnsure, shown.moves()};
}

}  // namespace

std::optional<support::Result> commit_shown(const ShownTree& shown, const std::string& tree,
                                            const std::string& message, IndexGuard& index,
                                            const ShownCommit& how) {
  const auto moved = [&](const std::vector<std::string>& moves) {
    return moved_failure(*how.logger, how.moved_header, how.moved_result, moves);
  };
  if (const std::vector<std::string> moves = shown.moves(); !moves.empty()) return moved(moves);
  index.staging([&] { support::git::read_tree(tree); });
  if (how.before_commit) how.before_commit();
  const CommitOutcome made = commit_staged(shown, message, index, how.on_terminal);
  switch (made.end) {
    case CommitEnd::Made:
      return std::nullopt;
    case CommitEnd::HeadMoved:
      return moved(made.moves);
    case CommitEnd::MadeThenMoved:
      return moved_failure(*how.logger, how.after_header, how.after_result, made.moves);
    case CommitEnd::MovedUnsure:
      break;
  }
  return moved_failure(*how.logger, how.unsure_header, how.unsure_result, made.moves);
}

support::Result moved_failure(const kelmtools::Logger& logger, const std::string& header,
                              const std::string& result, const std::vector<std::string>& moves) {
  logger.error(header);
  list_paths(moves);
  return {false, result};
}

}  // namespace brivane::hearthkit

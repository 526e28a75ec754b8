// Commits of what a run showed: the tree taken when it was shown, a commit that lands only where
// the run stood then, and the check of what git actually made.
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "brivane/hearthkit/commit.hpp"
#include "brivane/hearthkit/git.hpp"
#include "brivane/hearthkit/revisions.hpp"
#include "support/console.hpp"
#include "support/git.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit {

using revisions::branch_named;
using revisions::commit_named;
using revisions::commit_of;
using revisions::made_on;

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
  state_ = git_state();
  base_ = state_.head.commit.empty() ? support::git::empty_tree() : state_.head.commit;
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
  return late_entries(tree_, now);
}

std::vector<std::string> ShownTree::late_entries(const std::string& then, const std::string& now) const {
  if (now == then) return {};
  return late_listing(support::git::tree_changes(then, now), support::git::tree_folders(then));
}

namespace {

// The log git keeps of a ref's moves, in the git folder's files: each entry holds the commit the
// ref moved from and the one it moved to, so the entries written while git committed say which
// commit git made, whatever a hook did after it.
class RefLog {
 public:
  explicit RefLog(const std::string& ref)
      : path_(support::git::git_paths({"logs/" + ref}).front()) {
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0) size_ = static_cast<std::size_t>(st.st_size);
  }

  // The commit that the first entry written since moved the ref to from `from` ("" for no commit
  // yet) when it is a new commit made on `from`; "" when the log records none (reflogs turned
  // off, or the log rewritten meanwhile).
  std::string made_from(const std::string& from) const {
    const std::optional<std::string> log = support::paths::read_bytes(path_);
    if (!log || log->size() < size_) return {};
    std::string_view rest = std::string_view(*log).substr(size_);
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const std::size_t first = line.find(' ');
      const std::size_t second = line.find(' ', first + 1);
      if (first == std::string_view::npos || second == std::string_view::npos) continue;
      const std::string_view old = line.substr(0, first);
      const std::string made(line.substr(first + 1, second - first - 1));
      const bool moved_from = from.empty() ? old.find_first_not_of('0') == std::string_view::npos
                                           : old == from;
      if (moved_from && made_on(made, from)) return made;
    }
    return {};
  }

 private:
  std::string path_;
  std::size_t size_ = 0;  // where the log ended: a log not yet made starts empty
};

enum class CommitEnd { Made, HeadMoved, MadeThenMoved, Changed, MovedUnsure };
struct Staged {
  CommitEnd end;
  Moves moves{};                    // what moved before git committed (HeadMoved)
  std::vector<std::string> lines{};  // what is named otherwise
  std::string commit{};              // the commit git made, when it is known
  HeadState head{};
};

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

// Whether git made `made` (with `tip` at the recorded branch's end now) as the run staged it: the
// commit holds the staged tree, and HEAD and its branch are still on it. The paths that differ
// are named, and what moved after it.
Staged verify_made(const HeadState& then, const std::string& tree, const std::string& made,
                   const std::string& tip, const HeadState& now) {
  std::vector<support::git::PathChange> changes =
      support::git::tree_changes(tree, support::git::tree_of(made));
  if (!tip.empty() && tip != made) {
    for (const auto& change : support::git::tree_changes(tree, support::git::tree_of(tip)))
      if (std::find(changes.begin(), changes.end(), change) == changes.end())
        changes.push_back(change);
  }
  if (changes.empty() && now.commit == made && now.branch == then.branch)
    return {.end = CommitEnd::Made, .commit = made, .head = now};
  std::vector<std::string> lines{"commit 已落在 " + branch_named(then) + ": " + commit_named(made)};
  const std::vector<std::string> after = head_moves({made, then.branch, now.operations}, now);
  lines.insert(lines.end(), after.begin(), after.end());
  if (changes.empty()) return {.end = CommitEnd::MadeThenMoved, .lines = lines, .commit = made};
  for (const std::string& entry :
       late_listing(changes, support::git::tree_folders(tree)))
    lines.push_back("不同的檔案: " + entry);
  return {.end = CommitEnd::Changed, .lines = lines, .commit = made};
}

// git commit reads HEAD once, before the hooks run, makes the commit on that parent and moves
// HEAD's branch only if it still holds that parent; but the branch is the one HEAD names when git
// moves it, which a hook or anyone meanwhile may have switched, and hooks may stage more or
// amend the commit once made. So the state is looked at right before git starts, and once the
// commit is made, what git made (the branch's log names it) and where it is. Building the commit
// with commit-tree and moving the branch with update-ref would leave no such gap, but would
// bypass the repository's hooks and what git commit does beyond them (a merge in progress, its
// message clean-up).
Staged commit_staged(const GitState& recorded, const std::string& tree, const std::string& message,
                     IndexGuard* index, bool on_terminal, const support::ChildEnv& env) {
  const HeadState& then = recorded.head;
  if (Moves moves = moves_since(recorded); !moves.empty())
    return {.end = CommitEnd::HeadMoved, .moves = moves};
  const RefLog log(then.branch.empty() ? "HEAD" : then.branch);
  try {
    if (on_terminal)
      support::git::on_terminal_checked_input({"commit", "-F", "-"}, message, env);
    else
      // Done when git is, whatever a hook left running with its output (a post-commit hook's job).
      support::git::checked_input({"commit", "-F", "-"}, message, env,
                                  support::ReadUntil::ChildEnds);
  } catch (const support::git::Failure&) {
    // A branch moved while git committed makes git refuse to move it: say what moved.
    if (Moves moves = moves_since(recorded); !moves.empty())
      return {.end = CommitEnd::HeadMoved, .moves = moves};
    throw;
  } catch (const support::Interrupted& stop) {
    // Stopped while git committed: where git had made the commit already (its post-commit hook
    // was running), it stays, the index with it, and the stop names it.
    const std::string tip = then.branch.empty() ? head_state().commit : commit_of(then.branch);
    std::string made = log.made_from(then.commit);
    if (made.empty() && made_on(tip, then.commit)) made = tip;
    if (made.empty()) throw;
    if (index) index->committed();
    throw StoppedAfterCommit(stop, made);
  }
  const HeadState now = head_state();
  // Where the state was recorded: the branch (HEAD itself when detached, and still so) holds the
  // commit git made, as its log says; any later commit there would have that one as its parent.
  // Without a log, a commit on the shown HEAD at the branch's end is taken for it.
  if (!then.branch.empty() || now.branch.empty()) {
    const std::string tip = then.branch.empty() ? now.commit : commit_of(then.branch);
    std::string made = log.made_from(then.commit);
    if (made.empty() && made_on(tip, then.commit)) made = tip;
    if (!made.empty()) {
      if (index) index->committed();
      return verify_made(then, tree, made, tip, now);
    }
  }
  // Landed on a branch that a hook (pre-commit) switched HEAD to before git moved it: taken back
  // off it, the index then put back as well; but only when the branch's own log says that this
  // commit is what moved it from the shown HEAD. A branch a hook made at the commit afterwards
  // was never moved by the run and stays.
  if (!now.branch.empty() && now.branch != then.branch && made_on(now.commit, then.commit) &&
      commit_of(now.branch + "@{1}") == then.commit && move_back(now, then.commit))
    return {.end = CommitEnd::HeadMoved, .moves = moves_since(recorded)};
  if (index) index->committed();
  return {.end = CommitEnd::MovedUnsure, .lines = moves_since(recorded).lines};
}

// The message as git keeps it in a commit: what follows the header.
std::string committed_message(const std::string& commit) {
  const std::string raw = support::git::checked({"cat-file", "commit", commit}).out;
  const std::size_t at = raw.find("\n\n");
  return at == std::string::npos ? std::string() : raw.substr(at + 2);
}

// A message that the repository's hooks (a sign-off line) or its clean-up setting made other than
// the one approved is shown as it was committed, before anything goes further with it.
void show_if_rewritten(const std::string& approved, const std::string& commit) {
  std::string committed = committed_message(commit);
  // git's own clean-up of a message given with -F, which changes nothing that matters.
  if (committed == support::git::checked_input({"stripspace"}, approved).out) return;
  while (!committed.empty() && committed.back() == '\n') committed.pop_back();
  support::console::echo("\n--- 📝 實際 commit 的訊息 (與確認的訊息不同) ---");
  support::console::echo(support::visible_controls(support::git::text(committed), true));
  support::console::echo(std::string(32, '-') + "\n");
}

}  // namespace

CommitOutcome commit_shown(const GitState& recorded, const std::string& tree,
                           const std::string& message, IndexGuard* index, const ShownCommit& how,
                           const std::vector<std::string>& aside_paths) {
  if (const Moves moves = moves_since(recorded); !moves.empty())
    return {moved_failure(how.logger, how.moved, moves)};
  std::optional<support::git::TemporaryIndex> own;
  support::ChildEnv env;
  if (index) {
    index->staging([&] { support::git::read_tree(tree); });
  } else {
    own.emplace(support::git::TemporaryIndex::Start::Empty);
    own->checked({"read-tree", tree});
    env = own->env();
  }
  if (how.before_commit) how.before_commit();
  const Staged made = commit_staged(recorded, tree, message, index, how.on_terminal, env);
  // The index itself is left as git's own commit would leave it: each path the commit changed
  // holds what the commit holds (a file a hook staged into the commit included), whatever else
  // the index holds staying as it is.
  if (!index && !made.commit.empty()) {
    std::vector<std::string> paths = aside_paths;
    const std::string& parent = recorded.head.commit;
    for (const auto& change : support::git::tree_changes(
             parent.empty() ? support::git::empty_tree() : parent, made.commit))
      if (std::find(paths.begin(), paths.end(), change.path) == paths.end())
        paths.push_back(change.path);
    support::git::reset_paths(made.commit, paths);
  }
  const auto committed = [&](const FailureText& text) {
    support::Result failure = moved_failure(how.logger, text, made.lines);
    log_next_steps(how.logger, recorded.head.branch, made.commit);
    return failure;
  };
  switch (made.end) {
    case CommitEnd::Made:
      show_if_rewritten(message, made.commit);
      return {std::nullopt, made.commit, made.head};
    case CommitEnd::HeadMoved:
      return {moved_failure(how.logger, how.moved, made.moves)};
    case CommitEnd::MadeThenMoved:
      return {committed(how.after)};
    case CommitEnd::Changed:
      return {committed(how.changed)};
    case CommitEnd::MovedUnsure:
      break;
  }
  return {moved_failure(how.logger, how.unsure, made.lines)};
}

void log_next_steps(const kelmtools::Logger& logger, const std::string& branch,
                    const std::string& commit) {
  const HeadState now = head_state();
  // What the branch holds now (an amended commit, when a hook amended it), which a push takes.
  std::string tip = branch.empty() ? commit : commit_of(branch);
  if (tip.empty()) tip = commit;
  const std::string hash = revisions::short_commit(tip);
  // A repository's first commit has no HEAD~1 to go back to: the branch itself is removed, which
  // leaves the index as it is.
  const std::string undo = revisions::commit_of(tip + "^1").empty()
                               ? "git update-ref -d HEAD 取消這個 commit (這是第一個 commit；"
                               : "git reset --soft HEAD~1 取消這個 commit (";
  if (now.branch == branch && now.commit == tip) {
    logger.info("💡 commit 保留在原處：可用 git show --stat " + hash +
                " 檢查內容，確認無誤後自行 git push；或用 " + undo + "變更保留在暫存區)。");
    return;
  }
  const std::string name = support::visible_controls(branch_named({tip, branch, {}}));
  logger.info("💡 commit 保留在 " + name + "：可用 git show --stat " + hash + " 檢查內容；切回 " + name +
              " 後，確認無誤再自行 git push，或用 " + undo + "變更保留在暫存區)。");
}

support::Result moved_failure(const kelmtools::Logger& logger, const FailureText& text,
                              const std::vector<std::string>& lines) {
  logger.error(text.header);
  list_paths(lines);
  return {false, text.result};
}

support::Result moved_failure(const kelmtools::Logger& logger, const MoveTexts& texts,
                              const Moves& moves) {
  switch (moves.kind) {
    case MoveKind::Operation:
      return moved_failure(logger, texts.operation, moves.lines);
    case MoveKind::Settings:
      return moved_failure(logger, texts.settings, moves.lines);
    case MoveKind::None:
    case MoveKind::Head:
      break;
  }
  return moved_failure(logger, texts.head, moves.lines);
}

}  // namespace brivane::hearthkit

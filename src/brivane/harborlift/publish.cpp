// The last stage of commit-push: staging, commit, push with the upstream fallback, and the
// closing git-log-status alias.
#include <exception>
#include <set>
#include <stdexcept>

#include "brivane/harborlift.hpp"
#include "brivane/hearthkit.hpp"
#include "support/console.hpp"
#include "support/git.hpp"
#include "support/text.hpp"

namespace brivane::harborlift {

namespace {

// Known before anything is staged, so that a detached HEAD ends the run with nothing committed.
std::string current_branch() {
  const std::string branch = support::strip(
      support::git::text(support::git::run({"branch", "--show-current"}).out));
  if (branch.empty()) throw std::runtime_error("無法取得當前分支名稱");
  return branch;
}

// The index made to hold what the commit takes. A late path left out keeps the state the diff
// showed when the diff showed it changed, and HEAD's otherwise: so a change made after the diff
// stays out, and so does whatever HEAD took meanwhile (a commit of the user's is never undone).
void stage(const CommitContent& content) {
  auto& lg = log();
  const bool leave_out = !content.late.empty() && !content.take_late;
  if (leave_out) {
    lg.info("✅ 正在將 diff 所顯示的變更加入暫存區 (不含之後才建立或變更的檔案)...");
  } else if (content.untracked_declined) {
    // The files the user chose not to track stay out of the commit.
    lg.info("✅ 正在將已追蹤檔案的變更加入暫存區 (git add -u)...");
  } else {
    lg.info("✅ 正在將所有變更加入暫存區 (git add -A)...");
  }
  support::git::read_tree(content.current);
  if (!leave_out) return;
  std::set<std::string> shown_changed;
  for (const auto& change : support::git::tree_changes(content.base, content.shown))
    shown_changed.insert(change.path);
  std::vector<std::string> as_shown, as_head;
  for (const auto& path : content.late)
    (shown_changed.count(path) ? as_shown : as_head).push_back(path);
  support::git::reset_paths(content.shown, as_shown);
  const std::string head = support::git::head_commit();
  support::git::reset_paths(head.empty() ? support::git::empty_tree() : head, as_head);
}

bool has_upstream() {
  return support::git::run({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"})
             .status == 0;
}

// A branch without an upstream is pushed to origin under its own name and tracks it from then
// on; any other refusal is reported as git gave it, the upstream left as it was.
void push(const std::string& branch) {
  try {
    support::git::checked({"push"}, support::Stdin::Inherit);
    return;
  } catch (const support::git::Failure&) {
    if (has_upstream()) throw;
  }
  log().warning("⚠️ git push 失敗，嘗試使用當前分支推送...");
  // The branch name is the repository's, not ours: it must never be read as an option.
  support::git::on_terminal_checked(
      {"push", "--set-upstream", "origin", "--end-of-options", branch});
}

}  // namespace

Result git_step_failed(const std::exception& e) {
  auto& lg = log();
  if (dynamic_cast<const support::git::Failure*>(&e)) {
    lg.error(std::string("❌ 執行 Git 指令失敗: ") + e.what());
    return {false, std::string("Git 指令執行失敗: ") + e.what()};
  }
  lg.error(std::string("❌ 發生未知錯誤: ") + e.what());
  return {false, e.what()};
}

Result commit_and_push(const std::string& commit_msg, const CommitContent& content,
                       hearthkit::IndexGuard& index) {
  auto& lg = log();
  try {
    const std::string branch = current_branch();
    index.staging([&] { stage(content); });
    lg.info("✅ 正在進行 git commit...");
    // On standard input the message reaches git whole, however long it is.
    support::git::checked_input({"commit", "-F", "-"}, commit_msg);
    index.committed();
    lg.info("🎉 git commit 成功！");
    lg.info("✅ 正在進行 git push...");
    push(branch);
    lg.info("🎉 git push 成功！");
  } catch (const std::exception& e) {
    return git_step_failed(e);
  }
  // Shown for the user's benefit only: its outcome does not change the run's.
  hearthkit::run_alias_cmd_via_bash_interactive({"git-log-status"}, "git-log-status", &lg);
  return {true, "Commit & Push 成功完成"};
}

}  // namespace brivane::harborlift

// The last stage of commit-push: staging, commit, push with the upstream fallback, and the
// closing git-log-status alias.
#include <exception>
#include <stdexcept>

#include "brivane/harborlift.hpp"
#include "brivane/hearthkit.hpp"
#include "support/console.hpp"
#include "support/git.hpp"
#include "support/text.hpp"

namespace brivane::harborlift {

namespace {

// Known before anything is staged, so that a detached HEAD ends the run with nothing committed.
std::string branch_of(const hearthkit::ShownTree& shown) {
  std::string branch = shown.head().branch_name();
  if (branch.empty()) throw std::runtime_error("無法取得當前分支名稱");
  return branch;
}

void log_staging(const CommitContent& content) {
  auto& lg = log();
  if (content.late && !content.take_late) {
    lg.info("✅ 正在將 diff 所顯示的變更加入暫存區 (不含之後才建立或變更的檔案)...");
  } else if (content.untracked_declined) {
    // The files the user chose not to track stay out of the commit.
    lg.info("✅ 正在將已追蹤檔案的變更加入暫存區 (git add -u)...");
  } else {
    lg.info("✅ 正在將所有變更加入暫存區 (git add -A)...");
  }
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
    const hearthkit::ShownTree& shown = *content.shown;
    const std::string branch = branch_of(shown);
    log_staging(content);
    const hearthkit::ShownCommit how{
        .logger = &lg,
        .on_terminal = false,
        .moved_header = kMovedHeader,
        .moved_result = kMovedResult,
        .unsure_header = kMovedWhileCommittingHeader,
        .unsure_result = kMovedWhileCommittingResult,
        .after_header = kMovedAfterCommitHeader,
        .after_result = kMovedAfterCommitResult,
        .before_commit = [&] { lg.info("✅ 正在進行 git commit..."); },
    };
    if (auto end = hearthkit::commit_shown(shown, content.tree(), commit_msg, index, how)) return *end;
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

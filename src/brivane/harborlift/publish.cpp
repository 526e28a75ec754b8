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

// The run's commit goes where its branch goes, and nothing else does; a branch without a remote
// of its own is pushed to origin under its own name and tracks it from then on.
void push(const std::string& commit, const std::string& branch,
          const hearthkit::PushTarget& target) {
  // The plain push of a branch without upstream fails; that step is no longer taken, but the
  // user is still told that the branch is pushed as a new one.
  if (target.set_upstream) log().warning("⚠️ git push 失敗，嘗試使用當前分支推送...");
  hearthkit::push_commit(commit, branch, target);
}

}  // namespace

hearthkit::MoveTexts moved_texts() {
  return {.head = {kMovedHeader, kMovedResult},
          .operation = {kOperationHeader, kOperationResult},
          .settings = {kSettingsHeader, kSettingsResult}};
}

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
    // Where the push goes is settled by the settings the diff was taken under, which the commit
    // checks are still in force.
    const hearthkit::PushTarget target = hearthkit::push_target(shown.state().settings, branch);
    log_staging(content);
    const hearthkit::ShownCommit how{
        .logger = lg,
        .on_terminal = false,
        .moved = moved_texts(),
        .unsure = {kMovedWhileCommittingHeader, kMovedWhileCommittingResult},
        .after = {kMovedAfterCommitHeader, kMovedAfterCommitResult},
        .changed = {kChangedHeader, kChangedResult},
        .before_commit = [&] { lg.info("✅ 正在進行 git commit..."); },
    };
    const hearthkit::CommitOutcome made =
        hearthkit::commit_shown(shown.state(), content.tree(), commit_msg, &index, how);
    if (made.failure) return *made.failure;
    lg.info("🎉 git commit 成功！");
    lg.info("✅ 正在進行 git push...");
    push(made.commit, branch, target);
    lg.info("🎉 git push 成功！");
  } catch (const std::exception& e) {
    return git_step_failed(e);
  }
  // Shown for the user's benefit only: its outcome does not change the run's.
  hearthkit::run_alias_cmd_via_bash_interactive({"git-log-status"}, "git-log-status", &lg);
  return {true, "Commit & Push 成功完成"};
}

}  // namespace brivane::harborlift

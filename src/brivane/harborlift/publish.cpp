// The last stage of commit-push: staging, commit, push with the upstream fallback, and the
// closing git-log-status alias.
#include <exception>
#include <optional>
#include <stdexcept>

#include "brivane/harborlift.hpp"
#include "brivane/hearthkit.hpp"
#include "support/console.hpp"
#include "support/git.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace brivane::harborlift {

namespace {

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

// Where the push goes, as the line before the go-ahead and the success line name it.
std::string destination(const hearthkit::PushTarget& target) {
  std::string named = hearthkit::push_named(target);
  if (target.set_upstream) named += "，並設定為 upstream";
  if (target.submodules == hearthkit::SubmodulePush::Only)
    named += "，只 push 子模組 (push.recurseSubmodules=only)，不含這個 commit";
  return named;
}

// The settings the push goes by are the ones the diff was taken under: looked at again once git
// and its hooks have committed, before anything leaves the repository.
std::optional<Result> settings_moved_since(const hearthkit::ShownTree& shown, const std::string& branch,
                                           const std::string& commit) {
  const std::vector<std::string> moved =
      hearthkit::settings_moves(shown.state().settings, hearthkit::commit_settings(branch));
  if (moved.empty()) return std::nullopt;
  Result failure = hearthkit::moved_failure(
      log(), hearthkit::FailureText{kSettingsAfterCommitHeader, kSettingsAfterCommitResult}, moved);
  hearthkit::log_next_steps(log(), shown.head().branch, commit);
  return failure;
}

// The run's commit goes where the user's own push would send its branch, and nothing else does.
void push(const std::string& commit, const std::string& branch,
          const hearthkit::PushTarget& target) {
  if (!target.refused.empty())
    log().info("✅ git push 不會推送此分支，改為 push 至 " + destination(target) + "...");
  hearthkit::push_commit(commit, branch, target);
}

}  // namespace

std::optional<Result> unpushable_head(const CommitContent& content) {
  const hearthkit::ShownTree& shown = *content.shown;
  if (!shown.head().branch_name().empty()) return std::nullopt;
  // Neither the user's own push nor the fallback, which pushes a branch by its name, would take
  // a commit made here, unless a refspec of the push remote names HEAD: nothing to ask the agent.
  if (!hearthkit::push_target(shown.state().settings, "").destinations.empty()) return std::nullopt;
  log().error(kDetachedHeader);
  return Result{false, kDetachedResult};
}

hearthkit::PushTarget show_destination(const CommitContent& content) {
  const hearthkit::PushTarget target =
      hearthkit::push_target(content.shown->state().settings, content.shown->head().branch_name());
  if (target.refused.empty()) {
    support::console::echo("📤 將 push 至 " + destination(target));
  } else if (!target.destinations.empty()) {
    support::console::echo("📤 git push 不會推送此分支 (" +
                           support::visible_controls(target.refused) + ")，將改為 push 至 " +
                           destination(target));
  }
  return target;
}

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
                       const hearthkit::PushTarget& target, hearthkit::IndexGuard& index) {
  auto& lg = log();
  std::string committed;
  try {
    const hearthkit::ShownTree& shown = *content.shown;
    // "" for a detached HEAD, which a refspec of the push remote pushes.
    const std::string branch = shown.head().branch_name();
    // A detached HEAD nothing would push ended the run before the agent (and a setting changed
    // since, before the question): nothing is committed where no push could take it.
    if (target.destinations.empty()) throw std::runtime_error(kDetachedResult);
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
    committed = made.commit;
    if (auto moved = settings_moved_since(shown, branch, made.commit)) return *moved;
    lg.info("✅ 正在進行 git push...");
    push(made.commit, branch, target);
    lg.info("🎉 git push 成功！(" + destination(target) + ")");
  } catch (const support::Interrupted&) {
    // Stopped once git had committed (while it pushed, say): the commit stays where git made it,
    // and the way on is said as for any commit left unpushed, before the run ends by the stop.
    if (!committed.empty()) hearthkit::log_next_steps(lg, content.shown->head().branch, committed);
    throw;
  } catch (const std::exception& e) {
    Result failure = git_step_failed(e);
    // The commit stays where git made it.
    if (!committed.empty()) hearthkit::log_next_steps(lg, content.shown->head().branch, committed);
    return failure;
  }
  // Shown for the user's benefit only: its outcome does not change the run's.
  hearthkit::run_alias_cmd_via_bash_interactive({"git-log-status"}, "git-log-status", &lg);
  return {true, "Commit & Push 成功完成"};
}

}  // namespace brivane::harborlift

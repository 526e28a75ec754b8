// The last stage of commit-push: staging, commit, push with the upstream fallback, and the
// closing git-log-status alias.
#include <exception>

#include "brivane/harborlift.hpp"
#include "brivane/hearthkit.hpp"
#include "support/console.hpp"
#include "support/text.hpp"

namespace brivane::harborlift {

namespace {

// Steps on the terminal: git has already shown its own explanation there.
void git_on_terminal(const std::vector<std::string>& argv) {
  const int status = support::run_inherit(argv);
  if (status != 0) throw GitFailure(support::describe_failure(argv, status));
}

// Known before anything is staged, so that a detached HEAD ends the run with nothing committed.
std::string current_branch() {
  const std::string branch = support::strip(
      captured_text(support::run_capture({"git", "branch", "--show-current"}).out));
  if (branch.empty()) throw std::runtime_error("無法取得當前分支名稱");
  return branch;
}

void stage(bool untracked_declined) {
  if (untracked_declined) {
    // The files the user chose not to track stay out of the commit.
    log().info("✅ 正在將已追蹤檔案的變更加入暫存區 (git add -u)...");
    git_on_terminal({"git", "add", "-u"});
    return;
  }
  log().info("✅ 正在將所有變更加入暫存區 (git add -A)...");
  git_on_terminal({"git", "add", "-A"});
}

bool has_upstream() {
  return support::run_capture({"git", "rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"})
             .status == 0;
}

// A branch without an upstream is pushed to origin under its own name and tracks it from then
// on; any other refusal is reported as git gave it, the upstream left as it was.
void push(const std::string& branch) {
  try {
    git_checked({"git", "push"});
    return;
  } catch (const GitFailure&) {
    if (has_upstream()) throw;
  }
  log().warning("⚠️ git push 失敗，嘗試使用當前分支推送...");
  // The branch name is the repository's, not ours: it must never be read as an option.
  git_on_terminal({"git", "push", "--set-upstream", "origin", "--end-of-options", branch});
}

}  // namespace

Result commit_and_push(const std::string& commit_msg, bool untracked_declined) {
  auto& lg = log();
  try {
    const std::string branch = current_branch();
    stage(untracked_declined);
    lg.info("✅ 正在進行 git commit...");
    git_checked({"git", "commit", "-m", commit_msg});
    lg.info("🎉 git commit 成功！");
    lg.info("✅ 正在進行 git push...");
    push(branch);
    lg.info("🎉 git push 成功！");
  } catch (const GitFailure& e) {
    lg.error(std::string("❌ 執行 Git 指令失敗: ") + e.what());
    return {false, std::string("Git 指令執行失敗: ") + e.what()};
  } catch (const support::console::Aborted&) {
    throw;
  } catch (const support::Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    lg.error(std::string("❌ 發生未知錯誤: ") + e.what());
    return {false, e.what()};
  }
  // Shown for the user's benefit only: its outcome does not change the run's.
  hearthkit::run_alias_cmd_via_bash_interactive({"git-log-status"}, "git-log-status", &lg);
  return {true, "Commit & Push 成功完成"};
}

}  // namespace brivane::harborlift

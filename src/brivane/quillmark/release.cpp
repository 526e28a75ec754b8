// readme-gen's release actions after the README is saved: the publishing commit and the wheel
// tool, or the version bump alone.
#include <optional>
#include <string>
#include <vector>

#include "brivane/hearthkit/alias.hpp"
#include "brivane/hearthkit/commit.hpp"
#include "brivane/hearthkit/git.hpp"
#include "brivane/quillmark.hpp"
#include "brivane/quillmark/release.hpp"
#include "kelmtools/files.hpp"
#include "kelmtools/menus.hpp"
#include "support/console.hpp"
#include "support/git.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace brivane::quillmark {

namespace {

namespace paths = support::paths;

const char* const SUCCESS_MSG = "成功更新 README.md";
// How the publishing commit names what moved since the changes were listed: before the commit
// (nothing committed or published), while git committed and once git had committed where the
// changes were listed (nothing published), and what git committed when it is not what was listed.
const char* const kMovedHeader =
    "❌ 列出變更之後 HEAD 或目前分支已經改變，未進行任何 commit，也未執行發布:";
const char* const kMovedResult = "HEAD 或分支在列出變更之後已改變，未 commit 也未發布";
const char* const kListedOperationHeader =
    "❌ 列出變更之後 git 開始或結束了 merge、rebase 等操作，未進行任何 commit，也未執行發布:";
const char* const kListedOperationResult = "git 操作在列出變更之後已改變，未 commit 也未發布";
const char* const kListedSettingsHeader =
    "❌ 列出變更之後 git 設定 (commit 身分、hooks 或 remote) 已經改變，未進行任何 commit，也未執行發布:";
const char* const kListedSettingsResult = "git 設定在列出變更之後已改變，未 commit 也未發布";
const char* const kMovedWhileCommittingHeader =
    "❌ git commit 期間 HEAD 或目前分支已經改變，無法確認 commit 是否落在原本的分支，未執行發布:";
const char* const kMovedWhileCommittingResult = "HEAD 或分支在 git commit 期間已改變，未發布";
const char* const kMovedAfterCommitHeader =
    "❌ git commit 之後 HEAD 或目前分支已經改變，commit 已留在原本的分支上，未執行發布:";
const char* const kMovedAfterCommitResult =
    "已 commit 於原本的分支，但 HEAD 或分支在 git commit 之後已改變，未發布";
const char* const kChangedHeader =
    "❌ git commit 所提交的內容與列出的變更不同 (hook 變更了 commit 的內容)，commit 保留原狀，未執行發布:";
const char* const kChangedResult = "git commit 的內容與列出的變更不同，已 commit 但未發布";
// What moved since the run began (the agent's commit or branch switch, a merge or other git
// operation begun or ended, a setting changed, the tag the version was read from moved), found
// before a commit is offered or made and before the wheel tool runs: nothing committed or
// published.
const char* const kRunMovedHeader =
    "❌ 執行期間 HEAD、目前分支或讀取的 tag 已經改變，未進行任何 commit，也未執行發布:";
const char* const kRunMovedResult = "HEAD、分支或 tag 在執行期間已改變，未 commit 也未發布";
const char* const kOperationHeader =
    "❌ 執行期間 git 開始或結束了 merge、rebase 等操作，未進行任何 commit，也未執行發布:";
const char* const kOperationResult = "git 操作在執行期間已改變，未 commit 也未發布";
const char* const kRunSettingsHeader =
    "❌ 執行期間 git 設定 (commit 身分、hooks 或 remote) 已經改變，未進行任何 commit，也未執行發布:";
const char* const kRunSettingsResult = "git 設定在執行期間已改變，未 commit 也未發布";
// The version bump's commit when git committed something else than the version change.
const char* const kBumpChangedHeader =
    "❌ git commit 所提交的內容與版本號的變更不同 (hook 變更了 commit 的內容)，commit 保留原狀:";
const char* const kBumpChangedResult = "git commit 的內容與版本號的變更不同";

const hearthkit::MoveTexts kListedMoves{
    .head = {kMovedHeader, kMovedResult},
    .operation = {kListedOperationHeader, kListedOperationResult},
    .settings = {kListedSettingsHeader, kListedSettingsResult}};
const hearthkit::MoveTexts kRunMoves{.head = {kRunMovedHeader, kRunMovedResult},
                                     .operation = {kOperationHeader, kOperationResult},
                                     .settings = {kRunSettingsHeader, kRunSettingsResult}};


// Commits what was listed, on the HEAD and branch it was listed on: a path changed after the
// listing is named and stays out, its content left on disk; when HEAD or its branch moved,
// nothing is committed and nothing is published. On the terminal, where the user sees what git
// and the repository's hooks say; a commit git refuses leaves the index as it was.
hearthkit::CommitOutcome commit_listed(hearthkit::ShownTree& listed, const std::string& message) {
  auto& lg = log();
  if (const hearthkit::Moves moves = listed.moves(); !moves.empty())
    return {hearthkit::moved_failure(lg, kListedMoves, moves)};
  if (const auto late = listed.late_entries(listed.tree_now()); !late.empty()) {
    support::console::echo(
        "⚠️ 以下檔案在列出變更之後才建立或變更，不會納入這次 commit，內容保留在工作目錄中:");
    hearthkit::list_paths(late);
  }
  hearthkit::IndexGuard index(&lg);
  const hearthkit::ShownCommit how{
      .logger = lg,
      .on_terminal = true,
      .moved = kListedMoves,
      .unsure = {kMovedWhileCommittingHeader, kMovedWhileCommittingResult},
      .after = {kMovedAfterCommitHeader, kMovedAfterCommitResult},
      .changed = {kChangedHeader, kChangedResult},
  };
  return hearthkit::commit_shown(listed.state(), listed.tree(), message, &index, how);
}

// The work tree's uncommitted entries, one status line each; none when it is clean.
std::vector<std::string> uncommitted() {
  return support::splitlines(support::git::output(hearthkit::status_porcelain_args()));
}

// The warning before a publish on a tree that is not clean, with what it holds.
void warn_uncommitted(const std::vector<std::string>& status) {
  log().warning("⚠️ 偵測到 Git 工作區有未提交的變更，wheel-tool 必須在 Clean 狀態下執行！");
  hearthkit::list_paths(status);
}

Result not_clean() {
  log().error("❌ Git 工作區非 Clean 狀態，拒絕執行發布！請先 commit 您的變更。");
  return {false, "Git 工作區非 Clean 狀態"};
}

Result publish(const std::vector<std::string>& flags, bool has_wheel_tool,
               const std::string& next_version, const hearthkit::GitState& start) {
  auto& lg = log();
  if (!has_wheel_tool) {
    lg.error(
        "❌ 系統中未偵測到 wheel-tool 別名設定，拒絕執行發布！請先在您的 Shell 設定檔（例如 "
        "~/.bashrc 或 ~/.bash_profile）中加入 `alias wheel-tool=...`。");
    return {false, "未設定 wheel-tool 別名"};
  }
  try {
    // The tree comes first: a change made before the listing but after the tree is listed and
    // then named as late, never committed unlisted.
    hearthkit::ShownTree listed(true);
    // A commit the agent made, a branch it switched to or a merge it began would be built on by
    // the commit and published, unseen.
    if (const hearthkit::Moves moves = hearthkit::moves_since(start); !moves.empty())
      return hearthkit::moved_failure(lg, kRunMoves, moves);
    // Where the wheel tool is to find the repository: as the run began, or on the run's commit.
    hearthkit::GitState expected = start;
    if (const std::vector<std::string> status = uncommitted(); !status.empty()) {
      // What the commit would take, before the user is asked to make it.
      warn_uncommitted(status);
      if (!support::console::confirm("💬 是否要立刻將所有變更進行 Git Commit？", true))
        return not_clean();
      std::string commit_msg = support::console::prompt(
          "💬 請輸入 Commit 訊息", "chore: bump version and update README for v" + next_version);
      const hearthkit::CommitOutcome made = commit_listed(listed, commit_msg);
      if (made.failure) return *made.failure;
      expected.head = made.head;
      lg.info("🎉 成功將變更提交至 Git！");
      // What changed after the listing stayed out of the commit, so the tree is still not clean:
      // the wheel tool would build what nobody committed.
      if (const std::vector<std::string> left = uncommitted(); !left.empty()) {
        warn_uncommitted(left);
        return not_clean();
      }
    }
    if (const hearthkit::Moves moves = hearthkit::moves_since(expected); !moves.empty())
      return hearthkit::moved_failure(lg, kRunMoves, moves);
  } catch (const support::ProcessError& git_err) {
    lg.error(std::string("❌ 檢查或提交 Git 變更時發生錯誤: ") + git_err.what());
    return {false, std::string("Git 處理失敗: ") + git_err.what()};
  }

  std::vector<std::string> cmd_args{"wheel-tool", "-v", next_version};
  cmd_args.insert(cmd_args.end(), flags.begin(), flags.end());
  auto [success_exec, exec_msg] =
      hearthkit::run_alias_cmd_via_bash_interactive(cmd_args, "wheel-tool", &lg);
  if (success_exec) return {true, SUCCESS_MSG};
  return {false, exec_msg};
}

// Commits the version change alone, on the HEAD and branch the run began on: the commit's
// setup.py is HEAD's with its version set, whatever else the file on disk holds by now (a line
// the agent added stays there, uncommitted); the index takes the committed file, and nothing
// else staged goes into the commit. None once it is made.
std::optional<Result> commit_version_bump(const std::string& setup_py_path,
                                          const std::string& next_version,
                                          const hearthkit::GitState& start) {
  auto& lg = log();
  const std::string& head = start.head.commit;
  const std::optional<support::git::TreeFile> file =
      head.empty() ? std::nullopt : support::git::file_in_tree(head, setup_py_path);
  if (!file) throw support::ProcessError("HEAD 中沒有 setup.py 檔案");
  const std::string tree = support::git::tree_with_file(
      head, *file, rewrite_setup_version(support::git::blob_bytes(file->object), next_version));
  const hearthkit::ShownCommit how{
      .logger = lg,
      .on_terminal = true,
      .moved = kRunMoves,
      .unsure = {kMovedWhileCommittingHeader, kMovedWhileCommittingResult},
      .after = {kMovedAfterCommitHeader, kMovedAfterCommitResult},
      .changed = {kBumpChangedHeader, kBumpChangedResult},
  };
  const hearthkit::CommitOutcome made = hearthkit::commit_shown(
      start, tree, "chore: bump version to " + next_version, nullptr, how, {file->path});
  if (made.failure) return made.failure;
  if (support::git::run({"diff", "--quiet", "--", setup_py_path}).status != 0)
    lg.warning("⚠️ setup.py 中版本號以外的變更不會納入這次 commit，內容保留在工作目錄中。");
  return std::nullopt;
}

Result bump_setup_version(const std::string& next_version, const hearthkit::GitState& start) {
  auto& lg = log();
  const std::string setup_py_path = "setup.py";
  if (!paths::exists(setup_py_path)) {
    lg.error("❌ 找不到 setup.py 檔案，無法修改版本資訊。");
    return {false, "找不到 setup.py 檔案"};
  }
  const std::string setup_content =
      kelmtools::load_local_file_content(setup_py_path, "setup.py 檔案", &lg);
  if (setup_content.empty()) {
    // An unreadable setup.py reads as empty; writing that back would wipe the file.
    lg.error("❌ setup.py 內容為空或無法讀取，未修改版本資訊。");
    return {false, "無法讀取 setup.py 檔案"};
  }
  const std::optional<std::string> current_setup_version = find_setup_version(setup_content);
  if (!current_setup_version) {
    // Without a literal version="..." there is nothing to change, and a commit of an unchanged
    // file would only fail.
    lg.error("❌ setup.py 中找不到可修改的版本號 (例如 version=\"1.2.3\")，未修改版本資訊。");
    return {false, "setup.py 中找不到版本號"};
  }
  if (current_setup_version == next_version) {
    lg.info("✅ setup.py 版本已是 " + next_version + "，無需修改。");
    return {true, SUCCESS_MSG};
  }
  // Only on the HEAD and branch the run began on, no operation begun meanwhile: nothing is
  // written or committed otherwise.
  if (const hearthkit::Moves moves = hearthkit::moves_since(start); !moves.empty())
    return hearthkit::moved_failure(lg, kRunMoves, moves);
  lg.info("✅ 正在將 setup.py 中的版本從 " + *current_setup_version + " 修改為 " + next_version +
          "...");
  const std::string new_content = rewrite_setup_version(setup_content, next_version);
  std::string err;
  if (!paths::write_atomic(setup_py_path, new_content, &err)) {
    lg.error("❌ 更新 setup.py 失敗: " + err);
    return {false, "更新 setup.py 失敗: " + err};
  }
  try {
    if (auto end = commit_version_bump(setup_py_path, next_version, start)) return *end;
  } catch (const support::ProcessError& e) {
    // setup.py is already rewritten: a commit that did not happen is still the run's failure.
    lg.warning(std::string("⚠️ git commit 失敗或沒有需要提交的變更: ") + e.what());
    return {false, std::string("Git 處理失敗: ") + e.what()};
  }
  lg.info("🎉 成功更新 setup.py 版本至 " + next_version + "，並完成 Git Commit。");
  return {true, SUCCESS_MSG};
}

}  // namespace

Result release_actions(bool is_c_mcu_project, const std::string& next_version,
                       const hearthkit::GitState& start) {
  auto& lg = log();
  if (is_c_mcu_project) {
    lg.info("✅ MCU C Project 不需要執行 wheel-tool 發布流程。");
    return {true, SUCCESS_MSG};
  }
  bool has_wheel_tool = false;
  try {
    const std::string bash_exe = support::which("bash").value_or("bash");
    has_wheel_tool = support::run_inherit({bash_exe, "-i", "-c", "type wheel-tool"},
                                          support::Stdio::Null) == 0;
  } catch (const support::ProcessError&) {
  }
  if (!has_wheel_tool) lg.warning("⚠️ 系統中尚未偵測到 wheel-tool 的別名 (alias) 設定！");

  const std::string choice = kelmtools::select_option(
      "💬 請選擇後續發布動作",
      {"1. 發布至github", "2. 發布至github 並安裝editable mode", "3. 發布至github 並執行CICD",
       "4. 發布至github 並執行Local Build", "5. 發布至github 並執行CICD + Local Build",
       "6. 僅修改 setup.py version 資訊", "7. 跳過發布流程"},
      "7", "發布與建置選項");
  if (auto flags = wheel_tool_flags(choice))
    return publish(*flags, has_wheel_tool, next_version, start);
  if (choice.find("6.") != std::string::npos) return bump_setup_version(next_version, start);
  lg.info("✅ 已選擇跳過發布流程，結束程式。");
  return {true, SUCCESS_MSG};
}

}  // namespace brivane::quillmark

// commit-push: work-tree checks and the diff against HEAD, an agent-written commit message with
// one backup model, the user's go-ahead, then staging, commit, push and the git-log-status alias.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brivane/hearthkit/commit.hpp"
#include "brivane/hearthkit/index.hpp"
#include "brivane/hearthkit/push.hpp"
#include "kelmtools/app_logging.hpp"
#include "support/git.hpp"
#include "support/result.hpp"
#include "support/yaml.hpp"

namespace brivane::harborlift {

using support::Result;

// The module logger, "CommitPush".
kelmtools::Logger& log();

// The built-in configuration record, also written by --generate-config.
extern const char* const DEFAULT_YAML_CONTENT;

// Scratch files: the agent's input and its answer.
inline constexpr const char* kDiffFile = "_agy/current-diff.txt";
inline constexpr const char* kAnswerFile = "_agy/generated-commit.txt";

// ---- git ----
// The names after "?? " in `git status --porcelain` output, as git prints them, in its order.
std::vector<std::string> parse_untracked(std::string_view porcelain);

// What the commit takes: the work tree as the diff showed it, on the HEAD and branch it was taken
// on. When the work tree has changed since (the agent runs with its permission prompts off, the
// user may work meanwhile), the paths that differ are named before the go-ahead and their later
// state stays out of the commit unless the user takes it; what changes while the go-ahead is
// asked is named after it, and stays out; when HEAD or its branch moved, nothing is committed.
struct CommitContent {
  bool untracked_declined = false;  // staged as `git add -u` would, else as `git add -A`
  std::optional<hearthkit::ShownTree> shown;  // the tree the diff was taken from
  std::string current;                        // the tree at the go-ahead
  bool late = false;                          // whether the two differ
  bool take_late = false;
  // Whether files changed again while the go-ahead was asked: named, and left out.
  bool changed_at_go_ahead = false;

  const std::string& tree() const { return take_late ? current : shown->tree(); }
};

// How the run names what moved: before the commit (nothing committed or pushed), while git
// committed (the commit not pushed), once git had committed on the branch the diff was taken on
// (the commit stays there, not pushed), and what git committed when it is not what was staged.
inline constexpr const char* kMovedHeader =
    "❌ 產生 diff 之後 HEAD 或目前分支已經改變，未進行任何 commit 或 push:";
inline constexpr const char* kMovedResult = "HEAD 或分支在產生 diff 之後已改變，未 commit 也未 push";
inline constexpr const char* kOperationHeader =
    "❌ 產生 diff 之後 git 開始或結束了 merge、rebase 等操作，未進行任何 commit 或 push:";
inline constexpr const char* kOperationResult = "git 操作在產生 diff 之後已改變，未 commit 也未 push";
inline constexpr const char* kSettingsHeader =
    "❌ 產生 diff 之後 git 設定 (commit 身分、hooks 或 push 目的地) 已經改變，未進行任何 commit 或 push:";
inline constexpr const char* kSettingsResult = "git 設定在產生 diff 之後已改變，未 commit 也未 push";
inline constexpr const char* kMovedWhileCommittingHeader =
    "❌ git commit 期間 HEAD 或目前分支已經改變，無法確認 commit 是否落在原本的分支，未進行 push:";
inline constexpr const char* kMovedWhileCommittingResult =
    "HEAD 或分支在 git commit 期間已改變，未 push";
inline constexpr const char* kMovedAfterCommitHeader =
    "❌ git commit 之後 HEAD 或目前分支已經改變，commit 已留在原本的分支上，未進行 push:";
inline constexpr const char* kMovedAfterCommitResult =
    "已 commit 於原本的分支，但 HEAD 或分支在 git commit 之後已改變，未 push";
inline constexpr const char* kChangedHeader =
    "❌ git commit 所提交的內容與 diff 所顯示的不同 (hook 變更了 commit 的內容)，commit 保留原狀，未進行 push:";
inline constexpr const char* kChangedResult = "git commit 的內容與 diff 所顯示的不同，已 commit 但未 push";
inline constexpr const char* kSettingsAfterCommitHeader =
    "❌ git commit 期間 git 設定 (commit 身分、hooks 或 push 目的地) 已經改變，commit 保留原狀，未進行 push:";
inline constexpr const char* kSettingsAfterCommitResult =
    "git 設定在 git commit 期間已改變，已 commit 但未 push";
inline constexpr const char* kSettingsWhileAskingHeader =
    "❌ 等待遠端回應期間 git 設定 (commit 身分、hooks 或 push 目的地) 已經改變，commit 保留原狀，未進行 push:";
inline constexpr const char* kSettingsWhileAskingResult =
    "git 設定在等待遠端回應期間已改變，已 commit 但未 push";
// The moves named before the commit, by kind.
hearthkit::MoveTexts moved_texts();

// An index with unmerged entries (a conflict not yet resolved): named, and the run stops before
// anything is staged or asked.
inline constexpr const char* kUnmergedHeader =
    "❌ 暫存區 (index) 中有尚未解決衝突的檔案 (unmerged)，請先解決衝突後再執行:";
inline constexpr const char* kUnmergedResult = "暫存區有尚未解決的衝突，未 commit 也未 push";

// ---- agent ----
// The four-line prompt naming the goal, skill, diff and answer files by absolute path.
std::string build_commit_prompt(const std::string& goal_path, const std::string& dozud_path);
// The second try's model: the backup's first entry (or the backup text), else the low flash
// model; when that equals the default, Low and Medium swap so a different model is tried.
std::string backup_candidate(const std::string& default_model, const support::Value& backup_model);

// ---- the last stage ----
// A detached HEAD that no push would take (no refspec of the push remote names HEAD, and the
// fallback pushes a branch by its name): known before the agent runs, and the run ends there with
// nothing committed.
inline constexpr const char* kDetachedHeader =
    "❌ 無法取得當前分支名稱：HEAD 不在任何分支上 (detached HEAD)，git push 不會推送在此建立的 "
    "commit，未執行 AI 也未 commit。請先切換到分支 (git switch <分支>) 再執行。";
inline constexpr const char* kDetachedResult = "無法取得當前分支名稱";
std::optional<Result> unpushable_head(const CommitContent& content);
// Where the push goes (the remote and the refs there, a forced one marked, what the user's own
// push would also push named as left out), named on the line before the go-ahead: where the
// user's own `git push` would send the branch, the fallback with git's reason for refusing, why
// git's push would fail as a whole, or, where the remote could not say whether it has the branch,
// where it goes either way. The commit is pushed there and nowhere else.
hearthkit::PushTarget show_destination(const CommitContent& content);
// Names what changed while the go-ahead was asked, which the commit leaves out.
void name_changes_at_go_ahead(CommitContent& content);
// Stages `content` (the tree shown, or the one at the go-ahead when the late changes are taken),
// commits with the message on git's standard input on the HEAD and branch the diff was taken on,
// pushes to `target` (as shown before the go-ahead; the remote asked again where it could not
// tell, or where the push rests on its answer) once the settings are found as they were, and
// shows git-log-status. Where git's push would fail as a whole, the branch no longer holds the
// commit or the remote answers otherwise, the commit stays unpushed with the next steps; where
// git's report shows it pushed another commit, that is said. `index` hears of the staging and of
// the commit.
Result commit_and_push(const std::string& commit_msg, const CommitContent& content,
                       const hearthkit::PushTarget& target, hearthkit::IndexGuard& index);
// A failed git step ends the run: "❌ 執行 Git 指令失敗: " for a step git refused, "❌ 發生未知錯誤: "
// for anything else.
Result git_step_failed(const std::exception& e);

// ---- application object ----
class CommitPushApp {
 public:
  explicit CommitPushApp(const support::Value& config_dict);
  Result run();

  support::Map config;
  std::string goal_path;
  std::string dozud_path;
  std::string default_model;
  support::Value backup_model;

 private:
  std::string generate_message(const std::string& prompt) const;
};

}  // namespace brivane::harborlift

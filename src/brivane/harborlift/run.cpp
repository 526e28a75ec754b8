// The commit-push run up to the user's go-ahead: instruction files, work-tree checks, untracked
// files, the diff against HEAD, the prompt, the agent's message with one backup model.
#include <algorithm>
#include <exception>
#include <optional>

#include "brivane/agentbridge.hpp"
#include "brivane/harborlift.hpp"
#include "brivane/hearthkit/git.hpp"
#include "support/console.hpp"
#include "support/git.hpp"
#include "support/text.hpp"

namespace brivane::harborlift {

namespace console = support::console;

namespace {

struct WorkTree {
  CommitContent content;
  std::string diff;
};

// Whether git works in a work tree here: none when it does, else git's own words (in the user's
// language) when it cannot read its settings (an invalid push.default stops every git command),
// else "". Only git's words tell the two apart, so they are read from a run in plain English.
std::optional<std::string> outside_work_tree() {
  const std::vector<std::string> args{"rev-parse", "--is-inside-work-tree"};
  const support::ProcResult r = support::git::run(args);
  if (r.status == 0 && support::strip(support::git::text(r.out)) == "true") return std::nullopt;
  if (r.status == 0) return "";
  const std::string plain = support::git::explanation(support::git::run_in_plain_english(args));
  if (plain.find("bad config") != std::string::npos || plain.find("malformed value") != std::string::npos)
    return support::visible_controls(support::git::explanation(r), true);
  return "";
}

// Lists the untracked files and asks whether to track them; false when the user declines.
bool offer_tracking(const std::vector<std::string>& untracked, hearthkit::IndexGuard& index) {
  console::echo("\n⚠️ 偵測到有未追蹤的檔案 (untracked files):");
  hearthkit::list_paths(untracked);
  if (!console::confirm("💬 是否要將這些檔案加入追蹤並進行處理 (git add .)?", true)) {
    // What came while the question waited was not listed: named, and left out like the rest.
    std::vector<std::string> later;
    for (std::string& path : parse_untracked(
             support::git::text(support::git::run(hearthkit::status_porcelain_args()).out)))
      if (std::find(untracked.begin(), untracked.end(), path) == untracked.end()) later.push_back(std::move(path));
    if (!later.empty()) {
      console::echo("⚠️ 以下未追蹤的檔案在詢問期間才建立，未列在上方，同樣不會納入此次 commit:");
      hearthkit::list_paths(later);
    }
    return false;
  }
  log().info("✅ 正在將檔案加入追蹤 (git add .) ...");
  // The whole tree, not the current folder: the question listed the repository's files.
  index.staging([] { support::git::on_terminal({"add", "-A"}); });
  return true;
}

// The work tree as the commit would take it, and its changes against HEAD; before the first
// commit, against the empty tree, so that the staged files of a first commit get a message too.
// The diff is taken from the tree itself, so what the agent reads is exactly what can be
// committed. A diff git refuses is an error, never "no changes".
void take_diff(WorkTree& tree) {
  CommitContent& content = tree.content;
  const hearthkit::ShownTree& shown = content.shown.emplace(!content.untracked_declined);
  content.current = shown.tree();
  tree.diff = support::strip(support::git::output({"diff", shown.base(), shown.tree(), "--"}));
}

// The checks before any agent runs; a value ends the run.
std::optional<Result> inspect_work_tree(WorkTree& tree, hearthkit::IndexGuard& index) {
  auto& lg = log();
  try {
    if (const std::optional<std::string> outside = outside_work_tree()) {
      if (!outside->empty()) {
        lg.error("❌ 錯誤：git 設定有誤，git 指令無法執行:\n" + *outside);
        return Result{false, "git 設定有誤: " + outside->substr(0, outside->find('\n'))};
      }
      lg.error("❌ 錯誤：當前目錄不是有效的 Git 工作區。");
      return Result{false, "當前目錄不是有效的 Git 工作區"};
    }
    // git commit refuses them, but staging would take each file as it stands, conflict markers
    // and all: nothing is staged or asked while a conflict waits.
    if (const std::vector<std::string> unmerged = support::git::unmerged_paths();
        !unmerged.empty()) {
      lg.error(kUnmergedHeader);
      hearthkit::list_paths(unmerged);
      return Result{false, kUnmergedResult};
    }
    // Every untracked file and folder, whatever the user's status settings: the commit takes
    // each one.
    const std::vector<std::string> untracked = parse_untracked(
        support::git::text(support::git::run(hearthkit::status_porcelain_args()).out));
    if (!untracked.empty()) tree.content.untracked_declined = !offer_tracking(untracked, index);
    lg.info("✅ 正在獲取 git diff 變更...");
    take_diff(tree);
    if (tree.diff.empty()) {
      lg.warning("⚠️ 偵測到目前沒有任何 git 變更 (git diff HEAD 為空)。");
      return Result{true, "沒有偵測到任何 git 變更"};
    }
  } catch (const std::exception& e) {
    lg.error(std::string("❌ 執行 git diff 時發生錯誤: ") + e.what());
    return Result{false, std::string("執行 git diff 失敗: ") + e.what()};
  }
  return std::nullopt;
}

std::optional<Result> scratch_failure(const agentbridge::Result& written) {
  if (written.ok) return std::nullopt;
  return Result{false, "寫入暫存檔案失敗: " + written.message};
}

// Whatever changed after the diff was taken is named, with the question whether the commit takes
// it too; by default it stays out. Only what is known here can be committed: a change made after
// this look is in neither tree.
void settle_late_changes(CommitContent& content) {
  content.current = content.shown->tree_now();
  const std::vector<std::string> late = content.shown->late_entries(content.current);
  if (late.empty()) return;
  content.late = true;
  console::echo("⚠️ 以下檔案在產生 diff 之後才建立或變更，不在 AI 所分析的 diff 中:");
  hearthkit::list_paths(late);
  content.take_late = console::confirm("💬 是否要將這些檔案的變更一併 commit & push？", false);
}

}  // namespace

void name_changes_at_go_ahead(CommitContent& content) {
  const std::vector<std::string> later =
      content.shown->late_entries(content.tree(), content.shown->tree_now());
  if (later.empty()) return;
  content.changed_at_go_ahead = true;
  console::echo("⚠️ 以下檔案在等待確認期間才建立或變更，不在所顯示的變更中，不會納入此次 commit:");
  hearthkit::list_paths(later);
}

namespace {

void show_message(const std::string& commit_msg) {
  console::echo("\n--- 📝 AI 生成的 Commit 訊息 ---");
  console::echo(support::visible_controls(commit_msg, true));
  console::echo(std::string(32, '-') + "\n");
}

// "y" or "n", in either case; Enter alone is "n"; anything else is refused and asked again.
bool confirm_commit() {
  while (true) {
    const std::string answer =
        console::prompt("💬 請輸入是否要進行 commit & push (y/n) (y, n)", std::string("n"));
    const std::string choice = support::lower(answer);
    if (choice == "y") return true;
    if (choice == "n") return false;
    console::echo("Error: " + support::py_repr(answer) + " is not one of 'y', 'n'.");
  }
}

// One try with one model: the agent's commit message, or "" when it failed or wrote none. What
// a try leaves is gone before the next, so an answer never passes for a later try's.
std::string ask_for_message(const CommitPushApp& app, const std::string& prompt,
                            const std::string& model) {
  auto& lg = log();
  std::string commit_msg;
  const auto no_message = [&] {
    lg.warning("⚠️ 無法取得 commit 訊息 (" + model + ")，準備 Retry...");
    return Result{false, ""};
  };
  agentbridge::run_agent_stage({
      .request = agentbridge::task_request(prompt, app.goal_path, app.dozud_path, model),
      .answer = {kAnswerFile, "AI 產出的 commit 訊息", &lg},
      .keep_after_failed_run = false,
      .run_failed =
          [&](const std::string& reason) {
            lg.warning("⚠️ AI 執行失敗 (" + model + "): " + reason);
            return Result{false, reason};
          },
      .no_answer = no_message,
      .save =
          [&](const agentbridge::Answer& answer) {
            std::string message = answer.text;
            // git takes no NUL in a message, and an argument would have ended at the first one:
            // what is shown and committed is the message without them.
            if (message.find('\0') != std::string::npos) {
              std::erase(message, '\0');
              message = support::strip(message);
              lg.warning("⚠️ AI 產出的 commit 訊息含有 NUL 字元，已將其移除。");
            }
            if (message.empty()) return no_message();
            commit_msg = message;
            lg.info("✅ 成功從 _agy/generated-commit.txt 讀取 Commit 訊息！(使用 Model: " + model +
                    ")");
            return Result{true, ""};
          },
  });
  return commit_msg;
}

}  // namespace

std::string CommitPushApp::generate_message(const std::string& prompt) const {
  auto& lg = log();
  const std::vector<std::string> models_to_try = {default_model,
                                                  backup_candidate(default_model, backup_model)};
  std::string commit_msg;
  for (std::size_t n = 0; n < models_to_try.size(); ++n) {
    const std::string& model = models_to_try[n];
    if (n > 0) lg.info("🔄 進行第 " + std::to_string(n) + " 次 Retry，切換 Model 為: " + model + "...");
    commit_msg = ask_for_message(*this, prompt, model);
    if (!commit_msg.empty()) break;
  }
  return commit_msg;
}

Result CommitPushApp::run() {
  auto& lg = log();
  lg.info("✅ 🚀 開始 CommitPush 產出程序。");
  if (!agentbridge::fetch_goal_and_dozud(goal_path, dozud_path, &lg))
    return {false, agentbridge::kMissingGoalDozud};

  // Taken before anything is staged; put back on every way out that commits nothing.
  hearthkit::IndexGuard index(&lg);
  WorkTree tree;
  if (auto end = inspect_work_tree(tree, index)) return *end;
  if (auto end = unpushable_head(tree.content)) return *end;

  lg.info("✅ 🤖 正在請求 AI 生成 commit 訊息 ⏳...");
  // A scratch folder that is a link is refused before anything is written or removed in it.
  if (auto end = scratch_failure(agentbridge::ensure_scratch_dir())) return *end;
  // The diff may hold secrets: it goes on every way out of the run (each try's stage clears its
  // own answer file).
  agentbridge::ScratchFiles scratch;
  // Never written through a link planted at its name, and removed from the folder it is made in.
  if (auto end = scratch_failure(scratch.write(kDiffFile, tree.diff))) return *end;
  const std::string prompt = build_commit_prompt(goal_path, dozud_path);
  lg.debug("🔍 Agy Prompt (已將 diff 寫入 " + std::string(kDiffFile) + ")");

  const std::string commit_msg = generate_message(prompt);
  scratch.remove_all();
  if (commit_msg.empty()) {
    lg.error("❌ 所有嘗試皆無法取得 commit 訊息，取消操作。");
    return {false, "無法取得 commit 訊息，已取消操作"};
  }

  show_message(commit_msg);
  hearthkit::PushTarget target;
  try {
    // A commit made, a branch switched or a setting changed while the agent ran: the message
    // describes a diff that no longer sits on HEAD, and nothing is asked about what came later.
    if (const hearthkit::Moves moves = tree.content.shown->moves(); !moves.empty())
      return hearthkit::moved_failure(lg, moved_texts(), moves);
    settle_late_changes(tree.content);
    target = show_destination(tree.content);
  } catch (const std::exception& e) {
    return git_step_failed(e);
  }
  if (!confirm_commit()) {
    lg.info("⚠️ 已取消 commit & push 操作。");
    return {true, "使用者已取消操作"};
  }
  try {
    name_changes_at_go_ahead(tree.content);
  } catch (const std::exception& e) {
    return git_step_failed(e);
  }
  return commit_and_push(commit_msg, tree.content, target, index);
}

}  // namespace brivane::harborlift

// The README run: clean-tree check, README kind and instruction files, version and identity,
// source folder and context files, prompt, agent call, README save, release action.
#include <exception>

#include "brivane/agentbridge.hpp"
#include "brivane/frame.hpp"
#include "brivane/hearthkit.hpp"
#include "brivane/quillmark.hpp"
#include "kelmtools/editor.hpp"
#include "kelmtools/file_scan.hpp"
#include "kelmtools/files.hpp"
#include "kelmtools/menus.hpp"
#include "kelmtools/package_info.hpp"
#include "support/console.hpp"
#include "support/git.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace brivane::quillmark {

namespace {

namespace paths = support::paths;

const char* const README_PATH = "README.md";
const char* const README_TMP = "_agy/current-readme.md";
const char* const DIFF_TMP = "_agy/current-diff.txt";
const char* const LOG_TMP = "_agy/current-log.txt";
const char* const OUTPUT_TMP = "_agy/generated-readme.md";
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

std::size_t char_count(const std::string& s) { return support::to_u32(s).size(); }

// Each level is looked at before anything is made in it (a link there is refused): the kind menu
// has just waited for the user.
void make_parent_dirs(const std::string& file) {
  const std::string parent = paths::parent(file);
  if (Result made = agentbridge::make_folders(parent); !made.ok)
    throw std::runtime_error("無法建立資料夾 " + parent + ": " + made.message);
}

Result save_scratch(agentbridge::ScratchFiles& scratch, const std::string& path,
                    const std::string& text) {
  Result written = scratch.write(path, text);
  if (!written.ok) written.message = "無法寫入 " + path + ": " + written.message;
  return written;
}

std::string today() { return support::local_time_text("%Y-%m-%d"); }

// A README.md this run created empty is removed again unless the run got as far as saving the
// agent's text: a failed run leaves the project as it found it.
class CreatedReadmeGuard {
 public:
  void created() { created_ = true; }
  void keep() { keep_ = true; }
  ~CreatedReadmeGuard() {
    if (!created_ || keep_) return;
    auto bytes = paths::read_bytes(README_PATH);
    if (bytes && bytes->empty() && !paths::is_symlink(README_PATH)) kelmtools::remove_file(README_PATH);
  }

 private:
  bool created_ = false;
  bool keep_ = false;
};

struct KindRow {
  std::string kind;
  std::string goal;
  std::string dozud;
  std::string templ;
};

Result release_actions(bool is_c_mcu_project, const std::string& next_version,
                       const hearthkit::GitState& start);

// One README run, stage by stage; each stage either moves the run on or ends it with its result.
class ReadmeRun {
 public:
  explicit ReadmeRun(ReadmeGen& app) : app_(app), lg_(log()) {}

  Result run() {
    if (auto stop = check_clean_tree()) return *stop;
    choose_readme_kind();
    if (auto stop = fetch_instruction_files()) return *stop;
    choose_next_version();
    read_identity();
    if (auto stop = choose_source_folder()) return *stop;
    if (auto stop = write_context_files()) return *stop;
    if (auto stop = confirm_generation()) return *stop;
    if (auto stop = generate_readme()) return *stop;
    return release_actions(is_c_mcu_project_, next_version_, start_);
  }

 private:
  using Stop = std::optional<Result>;

  Stop check_clean_tree() {
    try {
      std::string status = support::git::output(hearthkit::status_porcelain_args());
      if (!support::strip(status).empty()) {
        lg_.error("❌ Git 工作區非 Clean 狀態，無法執行 README 處理！請先提交或暫存 (stash) 變更。");
        return Result{false, "Git 工作區非 Clean 狀態"};
      }
      // Where the run begins, before the agent or anyone meanwhile could move it.
      start_ = hearthkit::git_state();
    } catch (const support::ProcessError& e) {
      lg_.error(std::string("❌ 偵測 Git 狀態失敗，請確認是否已安裝 Git 且目前目錄為 Git 專案根目錄: ") +
                e.what());
      return Result{false, "非有效的 Git 儲存庫或未安裝 Git"};
    }
    return std::nullopt;
  }

  void choose_readme_kind() {
    const auto& config = app_.config;
    const std::vector<KindRow> kinds = {
        {"Python Wheel Project",
         frame::get_text(config, "goal_path", "_agy/goal/vurud-readme-goal.yaml"),
         frame::get_text(config, "dozud_path", "_agy/dozud/vurud-readme-expert.yaml"),
         frame::get_text(config, "template_path", "template/vurud_readme_template.md")},
        {"C MCU Project", frame::get_text(config, "goal_path", "_agy/goal/c-mcu-readme-goal.yaml"),
         frame::get_text(config, "dozud_path", "_agy/dozud/c-mcu-readme-expert.yaml"),
         "template/c_mcu_project_readme_template.md"},
    };
    const std::string choice = kelmtools::select_option(
        "💬 請輸入編號", {kinds[0].kind, kinds[1].kind}, "1", "💬 請選擇要處理的 README 型態");
    const KindRow* selected_cfg = &kinds[0];
    for (const auto& row : kinds)
      if (row.kind == choice) selected_cfg = &row;
    app_.goal_path = selected_cfg->goal;
    app_.dozud_path = selected_cfg->dozud;
    app_.template_path = selected_cfg->templ;
    is_c_mcu_project_ = choice == "C MCU Project";
    is_python_wheel_project_ = choice == "Python Wheel Project";
    lg_.info("✅ 已選取 " + choice + " 模式");
    lg_.info("✅ 🚀 開始 ReadmeGen 生成程序。輸出目錄：" + app_.output_dir);
  }

  // A folder that cannot be made ends the run with its own error, before any download.
  Stop fetch_instruction_files() {
    make_parent_dirs(app_.goal_path);
    make_parent_dirs(app_.dozud_path);
    if (!agentbridge::fetch_goal_and_dozud(app_.goal_path, app_.dozud_path, &lg_))
      return Result{false, agentbridge::kMissingGoalDozud};
    auto& template_path = app_.template_path;
    make_parent_dirs(*template_path);
    if (!agentbridge::fetch_agent_file(*template_path, "template", "README 模板", &lg_)) {
      lg_.warning("⚠️ 無法取得範本檔案 " + paths::name(*template_path) +
                  "，將繼續執行但不套用範本。");
      template_path.reset();
      return std::nullopt;
    }
    template_ref_ = "- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：@[" +
                    paths::abspath_slashes(*template_path) + "]\n";
    lg_.info("✅ 已載入輸出範本：" + paths::name(*template_path));
    return std::nullopt;
  }

  void choose_next_version() {
    std::string tag;
    std::optional<std::string> current_version = hearthkit::get_latest_git_tag(&lg_, &tag);
    // The version offered follows from this tag: a tag moved meanwhile is named before anything
    // is published.
    if (current_version) hearthkit::watch_ref(start_, "refs/tags/" + tag);
    std::string next_release = "0.0.1";
    std::string next_rc = "0.0.1rc0";
    if (current_version && !current_version->empty()) {
      lg_.info("✅ 目前最新版本號為: " + *current_version);
      std::tie(next_release, next_rc) = get_next_versions(current_version);
    } else {
      lg_.info("⌛ 未偵測到 Git Tag 或 README 版本，使用 default: 0.0.1");
    }
    // On a branch whose nearest tag is not the newest (a maintenance branch), the next number
    // may already be released elsewhere: never offer a version that a tag already holds.
    const std::vector<std::string> tags = list_git_tags();
    next_release = free_version(next_release, tags);
    next_rc = free_version(next_rc, tags);
    const std::string choice = kelmtools::select_option(
        "💬 請選擇要發佈的版本類型", {"正式版: " + next_release, "RC 版本: " + next_rc}, "1",
        "計算出下一版預設選項");
    if (choice.find("正式版") != std::string::npos) {
      next_version_ = support::console::prompt("💬 請確認或輸入正式版號", next_release);
    } else {
      next_version_ = support::console::prompt("💬 請確認或輸入RC版號", next_rc);
    }
    lg_.info("✅ 已確定下一版版本號: " + next_version_);
  }

  std::string free_version(const std::string& version, const std::vector<std::string>& tags) {
    const FreeVersion free = next_free_version(version, tags);
    if (free.taken_by)
      lg_.warning("⚠️ 建議版本 " + version + " 與既有的 Git Tag " + *free.taken_by +
                  " 衝突，改為提供下一個可用版本: " + free.version);
    return free.version;
  }

  void read_identity() {
    if (paths::exists(README_PATH)) {
      is_refactor_ = true;
      lg_.info("✅ 偵測到現有 README.md，進入重構更新模式");
      // The agent gets the README byte for byte; the diff and the log see it as text.
      if (auto current = kelmtools::load_local_file(README_PATH, "現有Markdown 檔案內容", &lg_)) {
        current_bytes_ = std::move(current->bytes);
        current_content_ = std::move(current->text);
      }
      auto info = hearthkit::parse_readme_info(README_PATH, &lg_);
      if (info.author && !info.author->empty()) {
        author_ = info.author;
        lg_.info("✅ 從現有 README.md 解析出作者: " + *author_);
      }
      if (info.project_name && !info.project_name->empty()) {
        project_name_ = info.project_name;
        lg_.info("✅ 從現有 README.md 解析出專案名稱: " + *project_name_);
      }
    } else {
      lg_.info("✅ 找不到現有 README.md，進入全新生成模式");
    }
    if (is_python_wheel_project_) read_package_identity();
    if (!project_name_)
      project_name_ =
          support::strip(support::console::prompt("💬 請手動輸入專案名稱 (Project Name)"));
    if (!author_)
      author_ = support::strip(
          support::console::prompt("💬 請手動輸入作者 (Author)", std::string("Tovin Harl")));
    current_date_ = today();
    lg_.info("✅ 專案名稱: " + *project_name_ + ", 作者: " + *author_);
    lg_.info("✅ 版本號: " + next_version_ + ", 生成日期: " + current_date_);
  }

  void read_package_identity() {
    try {
      kelmtools::PackageInfo pkg_info = kelmtools::get_package_name_version();
      if (!project_name_ && !pkg_info.name.empty() && pkg_info.name != "unknown") {
        project_name_ = pkg_info.name;
        lg_.info("✅ 從 setup.py 偵測出專案名稱: " + *project_name_);
      }
      if (!author_ && !pkg_info.author.empty() && pkg_info.author != "unknown") {
        author_ = pkg_info.author;
        lg_.info("✅ 從 setup.py 偵測出作者: " + *author_);
      }
    } catch (const std::exception& e) {
      lg_.warning(std::string("⚠️ 偵測套件資訊時發生錯誤: ") + e.what());
    }
  }

  Stop choose_source_folder() {
    kelmtools::FileList folders = kelmtools::get_directory_list(
        ".", {".", "_"}, {"build", "docs-gen", "dist"}, {".egg-info"});
    if (folders.paths.empty()) {
      lg_.error("❌ 目前目錄下找不到任何符合條件的專案資料夾。");
      return Result{false, "找不到符合條件的專案資料夾。"};
    }
    if (!project_name_->empty()) {
      for (std::size_t i = 0; i < folders.paths.size() && i < folders.names.size(); ++i) {
        if (folder_matches_project(*project_name_, folders.names[i])) {
          source_dir_ = folders.paths[i];
          break;
        }
      }
    }
    if (!source_dir_.empty()) {
      lg_.info("✅ 根據專案名稱自動匹配到 Source 目錄: " + source_dir_);
      lg_.debug("path: " + paths::abspath_slashes(source_dir_));
      return std::nullopt;
    }
    lg_.info("✅ 💡 提示：請選取一個專案資料夾作為目標");
    auto selected = kelmtools::interactive_select_files(folders.paths, folders.names, " (資料夾)");
    if (selected.empty()) {
      lg_.warning("⚠️ 未選取目標資料夾，程序中斷。");
      return Result{false, "未選取目標資料夾。"};
    }
    source_dir_ = selected.front().first;
    lg_.info("✅ 已選擇 Source 目錄: " + source_dir_);
    return std::nullopt;
  }

  // Requirements from the editor; README, diff and commit log written for the agent.
  Stop write_context_files() {
    const std::string marker =
        "# 請在此輸入您對 README.md 的更新需求 (例如新增的功能描述、特別要說明的變更等，無特別需求可以不輸入)\n"
        "# 存檔並關閉編輯器以繼續。\n";
    user_req_ = kelmtools::get_user_input_via_editor(marker, "README 更新需求", &lg_);

    std::optional<std::string> compare_target;
    if (is_refactor_) {
      lg_.info("⌛ 正在獲取自最後一個 Git Tag 以來的程式碼變更 (Diff)...");
      std::tie(diff_content_, compare_target) = get_git_diff_since_last_tag(source_dir_);
      if (!diff_content_.empty()) {
        lg_.info("✅ 成功獲取自 " + compare_target.value_or("None") + " 以來的 Git Diff (共 " +
                 std::to_string(char_count(diff_content_)) + " 字元)");
      } else {
        lg_.warning("⚠️ 未獲取到任何 Git Diff 變更");
      }
      lg_.info("⌛ 正在將現有 README.md 與 Git Diff 內容寫入暫存檔以避免跳脫字元限制...");
      auto [ok_readme, msg_readme] = save_scratch(scratch_, README_TMP, current_bytes_);
      if (!ok_readme) return Result{false, "儲存現有 README 暫存失敗: " + msg_readme};
      auto [ok_diff, msg_diff] = save_scratch(scratch_, DIFF_TMP, diff_content_);
      if (!ok_diff) return Result{false, "儲存 Git Diff 暫存失敗: " + msg_diff};
    }
    lg_.info("⌛ 正在獲取 Git Commit 歷史紀錄並寫入暫存檔...");
    const std::string log_content =
        hearthkit::get_git_commit_log(is_refactor_ ? compare_target : std::nullopt);
    auto [ok_log, msg_log] = save_scratch(scratch_, LOG_TMP, log_content);
    if (!ok_log) return Result{false, "儲存 Git Commit Log 暫存失敗: " + msg_log};
    return std::nullopt;
  }

  Stop confirm_generation() {
    if (!support::console::confirm("💬 是否要立刻生成？", true))
      return Result{false, "使用者取消生成"};
    lg_.info("✅ 🤖 正在請求 AI 生成與更新 README.md 中 ⏳...");
    PromptInputs in;
    in.is_refactor = is_refactor_;
    in.is_c_mcu_project = is_c_mcu_project_;
    in.goal_path = app_.goal_path;
    in.dozud_path = app_.dozud_path;
    in.project_name = *project_name_;
    in.next_version = next_version_;
    in.current_date = current_date_;
    in.author = *author_;
    in.source_dir = source_dir_;
    in.template_ref = template_ref_;
    in.user_req = user_req_;
    prompt_ = build_readme_prompt(in);
    lg_.debug("🔍 Agy Prompt: " + mask_prompt_for_log(prompt_, diff_content_, current_content_));
    return std::nullopt;
  }

  // The agent call and the save of README.md.
  Stop generate_readme() {
    CreatedReadmeGuard readme_guard;
    if (!paths::exists(README_PATH)) {
      std::string err;
      if (paths::write_atomic(README_PATH, "", &err)) readme_guard.created();
    }
    std::string processed_content;
    bool save_failed = false;
    if (Result saved = agentbridge::run_agent_stage({
            .request = agentbridge::task_request(prompt_, app_.goal_path, app_.dozud_path,
                                                 app_.default_model,
                                                 paths::normpath(app_.output_dir),
                                                 app_.template_path),
            .answer = {OUTPUT_TMP, "AI 產出的 README", &lg_},
            .keep_after_failed_run = false,
            // The failure names where the agent's README is kept, so that the work is not lost.
            .kept_in_message = "AI 產出的 README 保留於 ",
            .run_failed =
                [&](const std::string& reason) {
                  const std::string msg = "❌ AI 執行失敗: " + reason;
                  lg_.error(msg);
                  return Result{false, msg};
                },
            .no_answer =
                [&] {
                  lg_.error("❌ AI 未產生任何 README 內容 (" + std::string(OUTPUT_TMP) +
                            " 不存在、無法讀取或為空)，README.md 保持不變。");
                  return Result{false, "AI 未產生任何 README 內容"};
                },
            .save =
                [&](const agentbridge::Answer& answer) {
                  // README.md gets the agent's bytes; the diff shows them as text.
                  processed_content = answer.text;
                  Result written = save_readme(answer.bytes, readme_guard);
                  save_failed = !written.ok;
                  return written;
                },
        });
        !saved.ok) {
      if (save_failed) lg_.error("❌ 儲存 README.md 失敗: " + saved.message);
      return saved;
    }
    if (is_refactor_) {
      // Compared with plain line ends: a README kept with CR LF would otherwise show every line
      // as changed against an answer with the same lines.
      agentbridge::display_content_diff(support::crlf_to_lf(current_content_),
                                        support::crlf_to_lf(processed_content),
                                        "README.md (Original)", "README.md (Updated)");
    }
    lg_.info("🎉 成功更新當前目錄下的 README.md！");
    return std::nullopt;
  }

  // Written whole through a rename: a failed save never leaves a half-written README.md.
  Result save_readme(const std::string& text, CreatedReadmeGuard& readme_guard) {
    std::string save_err;
    if (!paths::write_atomic(README_PATH, text, &save_err))
      return Result{false, "無法寫入 " + std::string(README_PATH) + ": " + save_err};
    readme_guard.keep();
    scratch_.remove_all();
    return Result{true, ""};
  }

  ReadmeGen& app_;
  kelmtools::Logger& lg_;
  // The run's scratch inputs: removed on every way out of the run, an interrupted one included
  // (they hold the project's diff).
  agentbridge::ScratchFiles scratch_;
  bool is_c_mcu_project_ = false;
  bool is_python_wheel_project_ = false;
  std::string template_ref_;
  std::string next_version_;
  bool is_refactor_ = false;
  std::string current_bytes_;    // the README as it stands, for the agent
  std::string current_content_;  // the same as text, for the diff and the log
  std::optional<std::string> project_name_;
  std::optional<std::string> author_;
  std::string current_date_;
  std::string source_dir_;
  std::string user_req_;
  std::string diff_content_;
  std::string prompt_;
  // Where the run began: HEAD, its branch and the operations in progress (the user's own; one
  // begun later, by the agent, is not), the settings a commit is made under, the tag read.
  hearthkit::GitState start_;
};

}  // namespace

Result ReadmeGen::run() { return ReadmeRun(*this).run(); }

namespace {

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

}  // namespace

}  // namespace brivane::quillmark

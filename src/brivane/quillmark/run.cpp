// The README run: clean-tree check, README kind and instruction files, version and identity,
// source folder and context files, prompt, agent call, README save; then the release action.
#include <exception>

#include "brivane/agentbridge.hpp"
#include "brivane/frame.hpp"
#include "brivane/hearthkit/fields.hpp"
#include "brivane/hearthkit/git.hpp"
#include "brivane/hearthkit/state.hpp"
#include "brivane/quillmark.hpp"
#include "brivane/quillmark/release.hpp"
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

std::size_t char_count(const std::string& s) { return support::to_u32(s).size(); }

// Each level is looked at before anything is made in it (a link there is refused): the kind menu
// has just waited for the user.
void make_parent_dirs(const std::string& file) {
  const std::string parent = paths::parent(file);
  if (Result made = agentbridge::make_folders(parent); !made.ok)
    throw std::runtime_error("無法建立資料夾 " + parent + ": " + made.message);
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
      auto [ok_readme, msg_readme] = scratch_.write(README_TMP, current_bytes_);
      if (!ok_readme) return Result{false, "儲存現有 README 暫存失敗: " + msg_readme};
      auto [ok_diff, msg_diff] = scratch_.write(DIFF_TMP, diff_content_);
      if (!ok_diff) return Result{false, "儲存 Git Diff 暫存失敗: " + msg_diff};
    }
    lg_.info("⌛ 正在獲取 Git Commit 歷史紀錄並寫入暫存檔...");
    const std::string log_content =
        hearthkit::get_git_commit_log(is_refactor_ ? compare_target : std::nullopt);
    auto [ok_log, msg_log] = scratch_.write(LOG_TMP, log_content);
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

}  // namespace brivane::quillmark

// The refactoring run: reference manuals and sources, target and reference choice, goal and skill
// files, the requirement, then the refactoring stage and the cli.py registration stage.
#include "brivane/agentbridge.hpp"
#include "brivane/agentbridge/helpers.hpp"
#include "brivane/moldwright.hpp"
#include "brivane/pycli.hpp"
#include "kelmtools/download.hpp"
#include "kelmtools/editor.hpp"
#include "kelmtools/file_scan.hpp"
#include "kelmtools/menus.hpp"
#include "kelmtools/output_paths.hpp"
#include "kelmtools/package_info.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::moldwright {

namespace {

namespace paths = support::paths;

const char* const CLI_FILE_NAME = "cli.py";
const char* const NONE_TEXT = "無";
const char* const FUNC_NAME_HINT =
    "（請從 target_file 中自行解析被 @click.command 或 @click.group 裝飾的進入點函式名稱，例如 "
    "cmd_xxxx 或 main）";

// Joins the target's parent folder with CLI_FILE_NAME, so the registration stage only ever looks
// for the entry file next to the target and never in a folder above it.
std::string cli_file_of(const std::string& target_path) {
  return paths::join(paths::parent(target_path), CLI_FILE_NAME);
}

}  // namespace

// A list of two maps, each holding a display label and a url made from the library repository
// location and the "manual" folder; offer_manuals hands this list to the download menu.
support::Value manual_registry() {
  const std::string location = kelmtools::lib_repo_location();
  auto entry = [&](const char* display, const char* file) {
    support::Map m;
    m.set("display", support::Value(display));
    m.set("url", support::Value(kelmtools::repo_file_url(location, "manual", file)));
    return support::Value(std::move(m));
  };
  return support::Value(support::List{
      entry("fileIO (檔案操作工具)", "Python_API_Manual_fileIO_ai.md"),
      entry("app_logging (日誌工具)", "ApiManual_app_logging_ai.md"),
  });
}

// An empty list gives NONE_TEXT rather than an empty string, so the prompt line still carries a
// value; otherwise each path passes through paths::file_ref and the results are joined with ", ".
std::string file_refs(const std::vector<std::string>& file_paths) {
  if (file_paths.empty()) return NONE_TEXT;
  std::vector<std::string> refs;
  for (const auto& p : file_paths) refs.push_back(paths::file_ref(p));
  return support::join(refs, ", ");
}

// Replaces every underscore of the stem with a hyphen, so a target stem "report_merge" becomes the
// subcommand name "report-merge".
std::string sub_cli_name_of(std::string_view target_path) {
  return support::replace_all(paths::stem(target_path), "_", "-");
}

// arch_path is optional and shows as NONE_TEXT when no reference was chosen. The closing
// requirement names REFACTOR_SCRATCH, and refactor_stage reads the agent's answer from that same
// location, so the two must stay in step.
std::string build_refactor_prompt(const RefactorInputs& in) {
  const std::string target_ref = paths::file_ref(in.target_path);
  const std::string arch_ref = in.arch_path ? paths::file_ref(*in.arch_path) : NONE_TEXT;
  return "根據 " + paths::file_ref(in.goal_path) + " 指示與 " + paths::file_ref(in.dozud_path) +
         " 技能，\n"
         "請根據指示與以下資源，將目標檔案 " + target_ref + " 進行程式碼重構：\n"
         "\n"
         "【可用資源清單】\n"
         "- API 手冊列表: " + file_refs(in.paths_md) + "\n"
         "- 參考原始碼列表: " + file_refs(in.paths_py_ref) + "\n"
         "\n"
         "【特定任務設定】\n"
         "- 目標重構檔案 (Target File): " + target_ref + "\n"
         "- 主要架構參考 (Reference Architecture): " + arch_ref + "\n"
         "- 主指令名稱 (CLI Name): " + in.cli_name + "\n"
         "- 具體重構需求: " + in.refactor_desc + "\n"
         "\n" +
         pycli::code_output_requirement(REFACTOR_SCRATCH);
}

// target_file holds only the file name, not the path, because this stage runs with the target's
// folder as project folder. An empty func_name is replaced by FUNC_NAME_HINT, so the agent finds
// the click entry point itself.
std::string build_registration_prompt(const std::string& goal_path, const std::string& dozud_path,
                                      const std::string& target_path,
                                      const std::string& func_name) {
  const std::string cli_ref = paths::file_ref(cli_file_of(target_path));
  return "根據 " + paths::file_ref(goal_path) + " 裡的 `vurud-refactor-cli` 指示與 " +
         paths::file_ref(dozud_path) + " 技能，\n" +
         "在主進入點檔案 " + cli_ref + " 中檢查並註冊子指令，變數如下：\n" +
         "- sub_cli_name: " + sub_cli_name_of(target_path) + "\n" +
         "- target_file: " + paths::name(target_path) + "\n" +
         "- func_name: " + (func_name.empty() ? std::string(FUNC_NAME_HINT) : func_name) + "\n" +
         "- cli_code: " + cli_ref + "\n" +
         "\n" + pycli::code_output_requirement(pycli::kRegistrationScratch);
}

// Each step may end the run early with a failed Result. Registration comes after the refactor
// because extract_function_name reads the target only after the refactored code has been saved to
// it.
Result VurudRefactorApp::run() {
  log().info("✅ 開始 Brivane pycli-refactor 程序。目標資料夾：" + output_dir);
  // The output folder is prepared first because the manual download and both reference scans work
  // inside it.
  kelmtools::setup_output_dir(output_dir, &log());
  offer_manuals();
  RefactorInputs in;
  // Scanning only after offer_manuals lets manuals downloaded a moment ago appear in the prompt
  // together with older ones.
  in.paths_md = reference_files(".md");
  in.paths_py_ref = reference_files(".py");

  const std::optional<std::string> target = choose_target();
  // With no target, the run stops before the scratch folder is made or any agent is called.
  if (!target) return {false, "未選取目標檔案，程序結束。"};
  in.target_path = *target;
  in.arch_path = choose_reference();
  // The scratch folder must exist before fetch_instructions runs, for the reason given on
  // make_scratch_dir.
  if (Result scratch = make_scratch_dir(); !scratch.ok) return scratch;
  if (!fetch_instructions()) return {false, agentbridge::kMissingGoalDozud};
  in.goal_path = goal_path;
  in.dozud_path = dozud_path;
  in.refactor_desc = ask_requirement();
  in.cli_name = kelmtools::get_cli_name("setup.py", "bri-vane");

  const std::string prompt = build_refactor_prompt(in);
  // The prompt is logged before the question below, so it stays in the debug log even when the
  // user cancels.
  log().debug("Prompt:\n" + prompt);
  // Declining returns before any agent call, so the target file is still as it was.
  if (!support::console::confirm("\n❓ 是否確認開始進行程式碼重構？", true)) {
    log().warning("⚠️ 使用者已取消重構程序。");
    return {false, "使用者已取消重構"};
  }
  // When the refactor fails, registration never runs and cli.py is left alone as well.
  if (Result refactored = refactor_stage(prompt, in.target_path); !refactored.ok)
    return refactored;
  // A skipped registration (no cli.py, or cli.py is the target) returns ok, so the run still ends
  // in success.
  if (Result registered = registration_stage(in.target_path); !registered.ok)
    return registered;
  log().info("🎉 成功完成重構！檔案已更新：" + in.target_path);
  return {true, "重構完成並已更新檔案: " + in.target_path};
}

// Whatever is chosen, even nothing, the run goes on with the manuals already in the folder.
void VurudRefactorApp::offer_manuals() {
  kelmtools::download_and_save_from_registry(
      manual_registry(), output_dir, "💬 請選擇需要下載的 API 參考手冊 (以供 AGY 參考)", "API手冊：");
}

// Every such file under the output folder, downloaded now, earlier or put there by the user.
std::vector<std::string> VurudRefactorApp::reference_files(const std::string& extension) {
  return kelmtools::find_files_with_extensions(output_dir, std::vector<std::string>{extension},
                                               true, {}, {kelmtools::SCRATCH_FOLDER}, &log())
      .paths;
}

// The target's path in normal form ("./" dropped), as prompts and messages show it.
std::optional<std::string> VurudRefactorApp::choose_target() {
  support::console::echo("\n--- 步驟 1: 💬 請選擇 [重構目標檔案 (Target File)] ---");
  // Scans from "./" but excludes __init__ files, the output folder itself and the scratch folder,
  // so downloaded manuals, reference sources and agent answers cannot be picked as a target. Only
  // the first selected file is used.
  const kelmtools::Selection chosen = kelmtools::scan_and_select_files(
      "./", {".py"}, {"__init__"},
      {kelmtools::exclude_exactly(output_dir), kelmtools::SCRATCH_FOLDER}, "重構目標檔案", &log());
  if (chosen.empty()) return std::nullopt;
  log().info("✅ 已選取重構目標：" + chosen.front().second + ".py");
  return paths::normpath(chosen.front().first);
}

// Unlike choose_target, it scans only the output folder and returns the path without normalising
// it.
std::optional<std::string> VurudRefactorApp::choose_reference() {
  support::console::echo("\n--- 步驟 2: 💬 請選擇 [主架構參考範例 (Reference Architecture)] ---");
  const kelmtools::Selection chosen = kelmtools::scan_and_select_files(
      output_dir, {".py"}, {"__init__"}, {kelmtools::SCRATCH_FOLDER}, "架構參考範例", &log());
  if (chosen.empty()) {
    log().warning("⚠️ 未選取架構參考，將採用一般重構模式。");
    return std::nullopt;
  }
  log().info("✅ 已選取架構參考: " + chosen.front().second + ".py");
  return chosen.front().first;
}

// The agent writes its answers under _agy/ even when the goal and skill files live elsewhere.
// Checked before the default goal folder below it is made, so nothing goes through a link.
Result VurudRefactorApp::make_scratch_dir() {
  // On failure the reason from ensure_scratch_dir is both logged and carried in the returned
  // Result.
  auto [ok, why] = agentbridge::ensure_scratch_dir();
  if (ok) return {true, ""};
  log().error("❌ 無法建立暫存資料夾 _agy: " + why);
  return {false, "無法建立暫存資料夾 _agy: " + why};
}

// The repository addresses are fixed: a configured path of another name that is missing gets
// the content of the default files.
bool VurudRefactorApp::fetch_instructions() {
  // The two yaml names are handed over as the file names for the goal and the skill files.
  return agentbridge::fetch_goal_and_dozud(goal_path, dozud_path, &log(), "vurud-refactor.yaml",
                                           "vurud-expert.yaml");
}

// The marker line opens the editor. An empty answer falls back to a general-purpose requirement,
// so the prompt never carries a blank requirement line.
std::string VurudRefactorApp::ask_requirement() {
  const std::string marker =
      "# 請在此輸入具體的重構需求（例如：優化錯誤處理、重構輸入為 editor、加上型別提示等）。"
      "存檔並關閉以繼續。\n";
  std::string desc = kelmtools::get_user_input_via_editor(marker, "重構需求描述", &log());
  if (!desc.empty()) return desc;
  log().warning("⚠️ 未輸入具體重構需求，將採用預設重構規則。");
  return "根據重構目標指示進行一般程式碼重構與優化。";
}

// The agent runs with output_dir as project folder. The no_answer lambda captures target_path by
// reference, which holds because run_agent_stage finishes within this call. Only when an answer
// exists does save_to overwrite the target.
Result VurudRefactorApp::refactor_stage(const std::string& prompt, const std::string& target_path) {
  return agentbridge::run_agent_stage({
      .request =
          agentbridge::task_request(prompt, goal_path, dozud_path, default_model, output_dir),
      .answer = {REFACTOR_SCRATCH, "AI 產出的重構碼", &log()},
      .no_answer =
          [&] {
            log().error("❌ AI 未產生任何重構程式碼，" + target_path + " 保持不變。");
            return Result{false, "AI 未產生任何重構程式碼"};
          },
      .save = agentbridge::save_to(target_path, paths::name(target_path), &log()),
  });
}

// A missing cli.py is not an error: the stage is skipped and reports success.
Result VurudRefactorApp::registration_stage(const std::string& target_path) {
  const std::string cli_file = cli_file_of(target_path);
  if (!paths::exists(cli_file)) {
    log().warning(std::string("⚠️ 未在同目錄下找到 ") + CLI_FILE_NAME +
                  "，跳過自動註冊子指令的檢查。");
    return {true, ""};
  }
  // Registering the refactored cli.py in itself would add a "cli" subcommand to the entry file.
  if (paths::normpath(cli_file) == paths::normpath(target_path)) {
    log().warning(std::string("⚠️ 重構目標即為 ") + CLI_FILE_NAME + "，跳過自動註冊子指令的檢查。");
    return {true, ""};
  }
  log().info(std::string("✅ ⏳ 正在向 ") + CLI_FILE_NAME + " 檢查與更新子指令註冊...");
  // Read from the target after the refactor has been saved; an empty name makes the prompt carry
  // FUNC_NAME_HINT.
  const std::string func_name = agentbridge::extract_function_name(target_path);
  const std::string prompt_reg =
      build_registration_prompt(goal_path, dozud_path, target_path, func_name);
  // No output_dir is passed here, unlike the refactor stage; the project folder is set to the
  // target's folder on the next line instead.
  agentbridge::AgyRequest request =
      agentbridge::task_request(prompt_reg, goal_path, dozud_path, default_model);
  request.prj_folder = paths::parent(target_path);
  agentbridge::AgentStage stage =
      pycli::registration_stage(std::move(request), cli_file, &log(), [&] {
        log().error(std::string("❌ AI 未產生任何 ") + CLI_FILE_NAME + " 內容，" + cli_file +
                    " 保持不變。");
        return Result{false, std::string("AI 未產生任何 ") + CLI_FILE_NAME + " 內容"};
      });
  // Replaces the stage's run-failure handler, so an agent failure is reported as a failure of
  // registration rather than of the refactor.
  stage.run_failed = [](const std::string& reason) {
    log().error("❌ agy 註冊/檢查失敗: " + reason);
    return Result{false, "agy 註冊或檢查至 cli.py 失敗: " + reason};
  };
  if (Result saved = agentbridge::run_agent_stage(stage); !saved.ok) return saved;
  log().info(std::string("🎉 已成功將功能註冊至 ") + CLI_FILE_NAME);
  return {true, ""};
}

}  // namespace brivane::moldwright

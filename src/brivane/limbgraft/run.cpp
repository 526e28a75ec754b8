// The feature-adding run: subcommand name and description, package folder, goal, skill and
// template, the new module, then the agent's two stages (feature module, cli.py registration).
#include <string>

#include "brivane/agentbridge.hpp"
#include "brivane/agentbridge/helpers.hpp"
#include "brivane/limbgraft.hpp"
#include "brivane/pycli.hpp"
#include "kelmtools/editor.hpp"
#include "kelmtools/file_scan.hpp"
#include "kelmtools/files.hpp"
#include "kelmtools/menus.hpp"
#include "kelmtools/package_info.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace brivane::limbgraft {

namespace {

namespace paths = support::paths;

const char* const FEATURE_SCRATCH = "_agy/generated-pycli-feature.txt";
const char* const TEMPLATE_PATH = "template/python_agy_cli_template.py";
const char* const REGISTER_FAILED = "agy 註冊至 cli.py 失敗";

// Keeps a module that the template replaces beside it until the agent's module is saved, and
// otherwise renames it back on the way out (a failed stage or a stop signal alike): a user who
// agreed to replace a module never loses it, not even on a full disk.
class ModuleRestore {
 public:
  explicit ModuleRestore(std::string path) : path_(std::move(path)) {}
  ~ModuleRestore() {
    if (!kept_.held()) return;
    std::string err;
    if (kept_.restore(&err))
      log().info("↩️ 已還原原本的 " + path_);
    else
      log().error("❌ 無法還原原本的 " + path_ + ": " + err + "；原本的內容保留在 " +
                  kept_.kept_path());
  }
  ModuleRestore(const ModuleRestore&) = delete;
  ModuleRestore& operator=(const ModuleRestore&) = delete;
  bool keep(std::string* err) { return kept_.keep(path_, err); }
  void keep_new() { kept_.accept(); }

 private:
  std::string path_;
  paths::KeptOriginal kept_;
};

// A run killed outright (SIGKILL, a power cut) while the agent worked leaves the template in the
// module's place and the module's earlier content beside it under a hidden name, which no later
// run would otherwise mention. Before anything is replaced again, the user learns where that
// content is and how to put it back.
void tell_of_kept_copies(const std::string& target_path) {
  for (const auto& copy : paths::left_kept_copies(target_path)) {
    log().warning("⚠️ 先前中斷的執行把 " + support::visible_name(target_path) + " 原本的內容留在 " +
                  support::visible_name(copy) + "；如需還原，請執行: mv -- " +
                  support::visible_name(support::shell_quote(copy)) + " " +
                  support::visible_name(support::shell_quote(target_path)));
  }
}

// Both stages hand the agent the goal and skill files, the working folder and the package folder.
agentbridge::AgyRequest stage_request(const VozidEvoDovuzodApp& app, std::string prompt) {
  agentbridge::AgyRequest request = agentbridge::task_request(
      std::move(prompt), app.goal_path, app.dozud_path, app.default_model);
  request.prj_folder = app.prj_folder;
  return request;
}

// The user's module that the template replaces is kept aside first; without the template in
// place there is nothing for the agent to work on.
Result write_template(ModuleRestore& restore, const std::string& target_path,
                      const std::string& template_content, bool replacing) {
  if (replacing && paths::is_file(target_path) && !paths::is_symlink(target_path)) {
    if (std::string err; !restore.keep(&err))
      return {false, "❌ 無法保留原本的 " + target_path + "，未覆寫: " + err};
  }
  if (auto [written, why] = kelmtools::save_local_file_content(target_path, template_content,
                                                               "範本檔案", &log());
      !written)
    return {false, why};
  return {true, ""};
}

// The agent fills in the module written from the template; its answer replaces the module.
Result feature_stage(const VozidEvoDovuzodApp& app, const std::string& target_path) {
  auto& lg = log();
  const std::string cli_name =
      kelmtools::get_cli_name(paths::join(paths::parent(*app.prj_folder), "setup.py"), "bri-vane");
  if (auto [ok, why] = agentbridge::ensure_scratch_dir(); !ok)
    return {false, "❌ 無法使用暫存資料夾 _agy: " + why};
  const std::string prompt = build_feature_prompt(
      {app.goal_path, app.dozud_path, target_path, app.class_name, cli_name, app.sub_cli_name,
       app.cmd_name, app.feature_desc, FEATURE_SCRATCH});
  lg.debug("🔍 Agy Prompt: " + prompt);
  // A stop that came while the template was written or setup.py read starts no agent.
  support::check_interrupt();

  const std::string module_name = paths::name(target_path);
  return agentbridge::run_agent_stage({
      .request = stage_request(app, prompt),
      .answer = {FEATURE_SCRATCH, "AI 產出的特徵碼", &lg},
      .run_failed =
          [&](const std::string& reason) {
            return Result{false, "AI 重構 " + module_name + " 失敗: " + reason};
          },
      .no_answer =
          [&] {
            lg.warning("⚠️ AI 未產出 " + module_name + " 的程式碼。");
            return Result{false, "AI 未產出 " + target_path + " 的內容，模組未更新。"};
          },
      .save = agentbridge::save_to(target_path, module_name, &lg),
  });
}

// The agent registers the new subcommand; its answer replaces cli.py. Skipped, after a warning,
// when the package has no cli.py or the module no command function.
Result registration_stage(const VozidEvoDovuzodApp& app, const std::string& target_path) {
  auto& lg = log();
  const std::string func_name = agentbridge::extract_function_name(target_path);
  const std::string cli_file = paths::join(*app.prj_folder, "cli.py");
  if (!paths::exists(cli_file)) {
    lg.warning("⚠️ 找不到 " + cli_file + "，略過子指令註冊。");
    return {true, ""};
  }
  if (func_name.empty()) {
    lg.warning("⚠️ 在 " + target_path + " 中找不到 cmd_ 開頭的指令函式，略過子指令註冊。");
    return {true, ""};
  }
  lg.info("✅ ⏳ 正在透過 agy 向 " + paths::name(cli_file) + " 註冊新子指令...");
  const std::string prompt =
      build_register_prompt(app.goal_path, app.dozud_path, cli_file, app.sub_cli_name,
                            app.file_name, func_name, pycli::kRegistrationScratch);
  agentbridge::AgentStage stage = pycli::registration_stage(
      stage_request(app, prompt), cli_file, &lg, [] { return Result{false, REGISTER_FAILED}; });
  stage.run_failed = [&](const std::string& reason) {
    lg.error("❌ agy 註冊失敗: " + reason);
    return Result{false, REGISTER_FAILED};
  };
  if (Result registered = agentbridge::run_agent_stage(stage); !registered.ok) return registered;
  lg.info("🎉 已成功將功能註冊到 " + paths::name(cli_file));
  return {true, ""};
}

}  // namespace

std::string editor_marker(std::string_view feature_desc) {
  std::string marker =
      "# 請在此輸入功能描述，未輸入就使用目前設定。存檔並關閉編輯器以繼續。\n# 目前設定: ";
  const auto lines = support::splitlines(feature_desc);
  for (std::size_t i = 0; i < lines.size(); ++i) marker += (i == 0 ? "" : "# ") + lines[i] + "\n";
  if (lines.empty()) marker += "\n";
  return marker;
}

std::string build_feature_prompt(const FeaturePromptInputs& in) {
  const std::string target = paths::abspath_slashes(in.target_path);
  std::string p;
  p += "根據 @[" + paths::abspath_slashes(in.goal_path) + "] 裡的 `vurud-feature` 指示與 @[" +
       paths::abspath_slashes(in.dozud_path) + "] 技能，\n";
  p += "利用以下參數將包含花括號佔位符的範本檔案 @[" + target + "] 重構為新的功能模組。\n";
  p += "請依據功能描述將代碼重構，並嚴格將範本中的所有佔位符變數替換為以下新參數值：\n";
  p += "【重構參數與佔位符對應關係】:\n";
  p += "- app_name (替換 {{app_name}}): " + in.class_name + "\n";
  p += "- app_class_name (替換 {{app_class_name}}): " + in.class_name + "App\n";
  p += "- app_logger_name (替換 {{app_logger_name}}): " + in.class_name + "\n";
  p += "- cli_name (替換 {{cli_name}}): " + in.cli_name + "\n";
  p += "- sub_cli_name (替換 {{sub_cli_name}}): " + in.sub_cli_name + "\n";
  p += "- cli_func_name (替換 {{cli_func_name}}): " + in.cmd_name + "\n";
  p += "- config_filename_prefix (替換 {{config_filename_prefix}}): " + in.cmd_name + "\n";
  p += "- default_output_dir (替換 {{default_output_dir}}): ./" + in.sub_cli_name + "-gen\n";
  p += "- default_goal_path (替換 {{default_goal_path}}): _agy/goal/" + in.sub_cli_name +
       "-goal.yaml\n";
  p += "- default_dozud_path (替換 {{default_dozud_path}}): _agy/dozud/" + in.sub_cli_name +
       "-expert.yaml\n";
  p += "\n";
  p += "【其他變數與需求描述】:\n";
  p += "- feature_desc: " + in.feature_desc + "\n";
  p += "- template_code: @[" + target + "]\n";
  p += "\n";
  p += "請注意：\n";
  p += "1. 請根據 `feature_desc` 功能描述，推導決定該功能合適的目標副檔名 "
       "{{target_file_extension}}（如 Python 檔使用 .py，Markdown 使用 .md）與對應名稱 "
       "{{file_label}}（如 Python 檔案 或 Markdown 檔案）並進行替換。\n";
  p += pycli::code_output_requirement(in.output_path);
  return p;
}

std::string build_register_prompt(std::string_view goal_path, std::string_view dozud_path,
                                  std::string_view cli_file, std::string_view sub_cli_name,
                                  std::string_view file_name, std::string_view func_name,
                                  std::string_view output_path) {
  const std::string cli = paths::abspath_slashes(cli_file);
  std::string p;
  p += "根據 @[" + paths::abspath_slashes(goal_path) + "] 裡的 `vurud-register` 指示與 @[" +
       paths::abspath_slashes(dozud_path) + "] 技能，\n";
  p += "在主進入點檔案 @[" + cli + "] 中註冊新子指令，變數如下：\n";
  p += "- sub_cli_name: " + std::string(sub_cli_name) + "\n";
  p += "- file_name: " + std::string(file_name) + "\n";
  p += "- func_name: " + std::string(func_name) + "\n";
  p += "- cli_code: @[" + cli + "]\n";
  p += "\n";
  p += pycli::code_output_requirement(output_path);
  return p;
}

Result VozidEvoDovuzodApp::run() {
  if (Result named = settle_subcommand(); !named.ok) return named;
  if (Result chosen = choose_package_folder(); !chosen.ok) return chosen;
  std::string template_content;
  if (Result fetched = fetch_instructions_and_template(&template_content); !fetched.ok)
    return fetched;
  const std::string target_path = paths::join(*prj_folder, file_name);
  tell_of_kept_copies(target_path);
  const bool replacing = paths::lexists(target_path);
  if (replacing &&
      !support::console::confirm("💬 " + target_path + " 已存在，是否以範本覆寫後重新產生？", false))
    return {false, "已取消：保留既有的 " + target_path + "。"};
  // From the template's write on, a stop signal only sets the flag, raised at the checks and at
  // the end, so that unwinding puts a replaced module back and no write is cut short.
  support::InterruptCheckpoint defer_stop;
  Result result = run_stages(target_path, template_content, replacing);
  support::check_interrupt();
  return result;
}

// The name is asked for, and then the description, only when the configuration gives no name.
// A name that cannot be used is refused before any folder is chosen or any file written.
Result VozidEvoDovuzodApp::settle_subcommand() {
  auto& lg = log();
  const bool ask = sub_cli_name.empty();
  if (ask) {
    sub_cli_name =
        support::strip(support::console::prompt("💬 請輸入新的子指令名稱 (kebab-case, 例如: my-feature)"));
    if (sub_cli_name.empty()) {
      lg.warning("⚠️ 未輸入子指令名稱，程序結束。");
      return {false, "未輸入子指令名稱。"};
    }
  }
  if (std::string problem = pycli::name_problem("子指令名稱", sub_cli_name); !problem.empty())
    return {false, problem};
  if (ask) {
    _update_naming_vars();
    const std::string typed =
        kelmtools::get_user_input_via_editor(editor_marker(feature_desc), "功能描述", &lg);
    if (!typed.empty()) feature_desc = support::strip(typed);
  }
  return {true, ""};
}

Result VozidEvoDovuzodApp::choose_package_folder() {
  auto& lg = log();
  lg.info("✅ 🔍 正在掃描目前目錄以選取專案...");
  const kelmtools::FileList folders =
      kelmtools::get_directory_list(".", {".", "_"}, {"build", "docs-gen", "dist"}, {".egg-info"});
  if (folders.paths.empty()) {
    lg.error("❌ 目前目錄下找不到任何符合條件的專案資料夾。");
    return {false, "找不到符合條件的專案資料夾。"};
  }
  lg.info("✅ 💡 提示：請選取一個專案資料夾作為目標");
  const kelmtools::Selection selected =
      kelmtools::interactive_select_files(folders.paths, folders.names, " (資料夾)");
  if (selected.empty()) {
    lg.warning("⚠️ 未選取目標資料夾，程序中斷。");
    return {false, "未選取目標資料夾。"};
  }
  prj_folder = paths::normpath(selected.front().first);
  lg.info("✅ 已選取目標專案：" + *prj_folder);
  lg.info("✅ 🚀 開始 VozidEvoDovuzod 開發程序。子指令：" + sub_cli_name);
  return {true, ""};
}

// The goal and skill files, then the placeholder template's text into *template_content.
Result VozidEvoDovuzodApp::fetch_instructions_and_template(std::string* template_content) {
  auto& lg = log();
  if (!agentbridge::fetch_goal_and_dozud(goal_path, dozud_path, &lg))
    return {false, agentbridge::kMissingGoalDozud};
  *template_content =
      agentbridge::load_agent_file(TEMPLATE_PATH, "template", "Python CLI 範本", &lg);
  if (template_content->empty()) {
    lg.error("❌ 無法獲取範本程式碼。");
    return {false, "範本載入失敗。"};
  }
  return {true, ""};
}

Result VozidEvoDovuzodApp::run_stages(const std::string& target_path,
                                      const std::string& template_content, bool replacing) {
  ModuleRestore restore(target_path);
  if (Result written = write_template(restore, target_path, template_content, replacing);
      !written.ok)
    return written;
  if (Result filled = feature_stage(*this, target_path); !filled.ok) return filled;
  restore.keep_new();
  log().info("✅ agy 程式碼重構完成！");
  if (Result registered = registration_stage(*this, target_path); !registered.ok)
    return registered;
  return {true, "🎉 VozidEvoDovuzod 功能開發完成！路徑: " + target_path};
}

}  // namespace brivane::limbgraft

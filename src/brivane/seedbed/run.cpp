// The project creation run: goal and skill check, the three names, the instantiation, then the
// agent's two stages (core module, cli.py registration).
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brivane/agentbridge.hpp"
#include "brivane/agentbridge/helpers.hpp"
#include "brivane/pycli.hpp"
#include "brivane/seedbed.hpp"
#include "kelmtools/output_paths.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::seedbed {

namespace {

namespace paths = support::paths;

const char* const CORE_SCRATCH = "_agy/generated-pycli-new.txt";
const char* const OUTPUT_RULE = "禁止解釋或 markdown，僅執行工具。";

// The files of the new project that the agent works on.
struct ProjectFiles {
  std::string core_module;
  std::string cli_file;
};

// Both stage prompts: the goal, the task, the project's three names and the stage's own
// settings, then where to write and the output rule.
std::string stage_prompt(const ProjectNames& names, std::string_view goal_path,
                         const std::string& task,
                         const std::vector<std::pair<std::string, std::string>>& settings,
                         std::string_view output_path) {
  std::string p = "根據 @[" + paths::abspath_slashes(goal_path) + "]：\n" + task + "\n";
  p += "【參數設定】\n";
  p += "- 專案名稱: " + names.project + "\n";
  p += "- 指令名稱: " + names.command + "\n";
  p += "- 子指令名稱: " + names.subcommand + "\n";
  for (const auto& [label, value] : settings) p += "- " + label + ": " + value + "\n";
  p += "使用 `write_to_file` 寫入：`" + paths::abspath_slashes(output_path) + "`。\n";
  p += OUTPUT_RULE;
  return p;
}

std::string ask_name(const char* question) {
  return support::strip(support::console::prompt(question));
}

// The three typed names and the names derived from them. Empty or unusable names are refused
// before anything is removed, cloned or written.
Result ask_names(ProjectNames* names) {
  support::console::echo("\n--- 手動輸入模式 ---");
  std::string project = ask_name("💬 請輸入專案名稱 (PascalCase, 例如: MyProject)");
  std::string command = ask_name("💬 請輸入『主進入點指令』 (Main Entry Point, 例如: my-cli)");
  std::string subcommand = ask_name("💬 請輸入『初始子指令』名稱 (kebab-case, 例如: start-task)");
  *names = derive_names(project, command, subcommand);
  if (names->project.empty() || names->command.empty() || names->subcommand.empty())
    return {false, "專案名稱、指令名稱與子指令名稱皆不能為空。"};
  if (std::string problem = check_names(names->project, names->command, names->subcommand);
      !problem.empty())
    return {false, problem};
  log().info("✅ 已確認命名設定：專案=" + names->project + " / 指令=" + names->command +
             " / 子指令=" + names->subcommand);
  return {true, ""};
}

// The core module and cli.py of the new project; nullopt, after a warning, when the template
// gave no package folder or no core module, so that there is nothing for the agent to shape.
std::optional<ProjectFiles> find_project_files(const ProjectNames& names) {
  auto& lg = log();
  const std::string target_dir = kelmtools::setup_output_file(names.project, names.pkg_name, &lg);
  if (!paths::is_dir(target_dir)) {
    lg.warning("⚠️ 新專案中找不到套件資料夾 " + target_dir + "，略過 AI 重構與子指令註冊。");
    return std::nullopt;
  }
  ProjectFiles files{kelmtools::setup_output_file(target_dir, names.file_name, &lg),
                     kelmtools::setup_output_file(target_dir, "cli.py", &lg)};
  if (!paths::exists(files.core_module)) {
    lg.warning("⚠️ 新專案中找不到核心模組 " + files.core_module + "，略過 AI 重構與子指令註冊。");
    return std::nullopt;
  }
  return files;
}

// Both stages hand the agent the goal and skill files and the working folder.
agentbridge::AgyRequest stage_request(const ZeredAduVuzaderApp& app, std::string prompt) {
  return agentbridge::task_request(std::move(prompt), app.goal_path, app.dozud_path,
                                   app.default_model);
}

// A stage's failures name its target, which an empty answer leaves as it was.
std::function<Result(const std::string&)> failed_on(const std::string& target) {
  return [target](const std::string& reason) {
    return Result{false, "AI 重構 " + paths::name(target) + " 失敗: " + reason};
  };
}
agentbridge::StagePart<Result()> left_unchanged(const std::string& target) {
  return [target] { return Result{false, "AI 未產出 " + target + " 的內容，檔案維持不變。"}; };
}

// The agent shapes the core module for the first subcommand.
Result core_stage(const ZeredAduVuzaderApp& app, const ProjectNames& names,
                  const std::string& core_module) {
  if (auto [ok, why] = agentbridge::ensure_scratch_dir(); !ok)
    return {false, "❌ 無法使用暫存資料夾 _agy: " + why};
  return agentbridge::run_agent_stage({
      .request = stage_request(app, build_core_prompt(names, app.goal_path, core_module,
                                                      app.project_desc, CORE_SCRATCH)),
      .answer = {CORE_SCRATCH, "AI 產出的新專案程式碼", &log()},
      .run_failed = failed_on(core_module),
      .no_answer = left_unchanged(core_module),
      .save = agentbridge::save_to(core_module, paths::name(core_module), &log()),
  });
}

// The agent registers the subcommand's entry function in cli.py. Skipped, after a warning, when
// the project has no cli.py or the shaped core module no entry function.
Result registration_stage(const ZeredAduVuzaderApp& app, const ProjectNames& names,
                          const ProjectFiles& files) {
  auto& lg = log();
  const std::string func_name = agentbridge::extract_function_name(files.core_module);
  if (!paths::exists(files.cli_file)) {
    lg.warning("⚠️ 新專案中找不到 " + files.cli_file + "，略過子指令註冊。");
    return {true, ""};
  }
  if (func_name.empty()) {
    lg.warning("⚠️ 在 " + files.core_module + " 中找不到 cmd_ 開頭的進入函式，略過子指令註冊。");
    return {true, ""};
  }
  const std::string prompt = build_register_prompt(names, app.goal_path, files.cli_file, func_name,
                                                   pycli::kRegistrationScratch);
  agentbridge::AgentStage stage = pycli::registration_stage(
      stage_request(app, prompt), files.cli_file, &lg, left_unchanged(files.cli_file));
  stage.run_failed = failed_on(files.cli_file);
  return agentbridge::run_agent_stage(stage);
}

}  // namespace

std::string build_core_prompt(const ProjectNames& names, std::string_view goal_path,
                              std::string_view core_module, std::string_view project_desc,
                              std::string_view output_path) {
  return stage_prompt(names, goal_path,
                      "將 @[" + paths::abspath_slashes(core_module) + "] 重構為核心模組。",
                      {{"類別名稱", names.class_name}, {"功能描述", std::string(project_desc)}},
                      output_path);
}

std::string build_register_prompt(const ProjectNames& names, std::string_view goal_path,
                                  std::string_view cli_file, std::string_view func_name,
                                  std::string_view output_path) {
  return stage_prompt(names, goal_path,
                      "重構 @[" + paths::abspath_slashes(cli_file) + "] 註冊子指令。",
                      {{"檔案名稱", names.file_name}, {"函式名稱", std::string(func_name)}},
                      output_path);
}

Result ZeredAduVuzaderApp::run() {
  if (!agentbridge::goal_and_dozud_present(goal_path, dozud_path, &log()))
    return {false, agentbridge::kMissingGoalDozud};
  ProjectNames names;
  if (Result typed = ask_names(&names); !typed.ok) return typed;
  const Result created = generate_project(names.project, names.command, names.file_name);
  if (!created.ok) return created;
  const std::optional<ProjectFiles> files = find_project_files(names);
  if (!files) return created;
  if (Result core = core_stage(*this, names, files->core_module); !core.ok) return core;
  if (Result registered = registration_stage(*this, names, *files); !registered.ok)
    return registered;
  return created;
}

}  // namespace brivane::seedbed

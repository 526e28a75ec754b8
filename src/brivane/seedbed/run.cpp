// The project creation run: goal and skill check, the three names, the instantiation, then the
// agent's two stages (core module, cli.py registration).
#include <string>
#include <utility>
#include <vector>

#include "brivane/agentbridge.hpp"
#include "brivane/seedbed.hpp"
#include "kelmtools/file_io.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::seedbed {

namespace {

namespace paths = support::paths;

const char* const CORE_SCRATCH = "_agy/generated-pycli-new.txt";
const char* const REG_SCRATCH = "_agy/generated-pycli-reg.txt";
const char* const OUTPUT_RULE = "禁止解釋或 markdown，僅執行工具。";

// What one agent stage works on: the prompt, the scratch file the agent writes, and the file
// its answer replaces.
struct Stage {
  std::string prompt;
  std::string scratch;
  std::string answer_label;
  std::string target;
  std::string target_label;
};

// One agent call whose answer, when not empty, replaces the target. (true, "") or the failure.
Result run_stage(const ZeredAduVuzaderApp& app, const Stage& stage) {
  return agentbridge::run_agent_stage({
      .request = agentbridge::task_request(stage.prompt, app.goal_path, app.dozud_path,
                                           app.default_model),
      .answer = {stage.scratch, stage.answer_label, &log()},
      .run_failed =
          [&](const std::string& reason) {
            return Result{false, "AI 重構 " + paths::name(stage.target) + " 失敗: " + reason};
          },
      .no_answer =
          [&] { return Result{false, "AI 未產出 " + stage.target + " 的內容，檔案維持不變。"}; },
      .save = agentbridge::save_to(stage.target, stage.target_label, &log()),
  });
}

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
  auto& lg = log();

  // ---- goal and skill ----
  if (!paths::exists(goal_path) || !paths::exists(dozud_path)) {
    lg.error("❌ 錯誤：找不到必要的 Goal 或 Dozud 設定檔，停止生成。");
    return {false, agentbridge::kMissingGoalDozud};
  }

  // ---- names ----
  support::console::echo("\n--- 手動輸入模式 ---");
  std::string project = ask_name("💬 請輸入專案名稱 (PascalCase, 例如: MyProject)");
  std::string command = ask_name("💬 請輸入『主進入點指令』 (Main Entry Point, 例如: my-cli)");
  std::string subcommand = ask_name("💬 請輸入『初始子指令』名稱 (kebab-case, 例如: start-task)");
  const ProjectNames names = derive_names(project, command, subcommand);
  if (names.project.empty() || names.command.empty() || names.subcommand.empty())
    return {false, "專案名稱、指令名稱與子指令名稱皆不能為空。"};
  // Refused before anything is removed, cloned or written.
  if (std::string problem = check_names(names.project, names.command, names.subcommand);
      !problem.empty())
    return {false, problem};
  lg.info("✅ 已確認命名設定：專案=" + names.project + " / 指令=" + names.command +
          " / 子指令=" + names.subcommand);

  // ---- instantiation ----
  const Result created = generate_project(names.project, names.command, names.file_name);
  if (!created.ok) return created;

  const std::string target_dir = kelmtools::setup_output_file(names.project, names.pkg_name, &lg);
  if (!paths::is_dir(target_dir)) {
    lg.warning("⚠️ 新專案中找不到套件資料夾 " + target_dir + "，略過 AI 重構與子指令註冊。");
    return created;
  }
  const std::string main_logic_file = kelmtools::setup_output_file(target_dir, names.file_name, &lg);
  const std::string cli_file = kelmtools::setup_output_file(target_dir, "cli.py", &lg);
  if (!paths::exists(main_logic_file)) {
    lg.warning("⚠️ 新專案中找不到核心模組 " + main_logic_file + "，略過 AI 重構與子指令註冊。");
    return created;
  }

  // ---- stage 1: the core module ----
  if (auto [ok, why] = agentbridge::ensure_scratch_dir(); !ok)
    return {false, "❌ 無法使用暫存資料夾 _agy: " + why};
  const Result core = run_stage(
      *this, {build_core_prompt(names, goal_path, main_logic_file, project_desc, CORE_SCRATCH),
              CORE_SCRATCH, "AI 產出的新專案程式碼", main_logic_file,
              paths::name(main_logic_file)});
  if (!core.ok) return core;

  // ---- stage 2: registration in cli.py ----
  const std::string func_name = agentbridge::extract_function_name(main_logic_file);
  if (!paths::exists(cli_file)) {
    lg.warning("⚠️ 新專案中找不到 " + cli_file + "，略過子指令註冊。");
    return created;
  }
  if (func_name.empty()) {
    lg.warning("⚠️ 在 " + main_logic_file + " 中找不到 cmd_ 開頭的進入函式，略過子指令註冊。");
    return created;
  }
  const Result reg = run_stage(
      *this, {build_register_prompt(names, goal_path, cli_file, func_name, REG_SCRATCH),
              REG_SCRATCH, "AI 產出的 CLI 碼", cli_file, "cli.py"});
  if (!reg.ok) return reg;
  return created;
}

}  // namespace brivane::seedbed

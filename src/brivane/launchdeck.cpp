// The start command: agent lookup, command skill fetch and rule-file sync, the agent's argument
// list, and the agent run in the foreground on the user's terminal.
#include "brivane/launchdeck.hpp"

#include <exception>

#include "brivane/agentbridge.hpp"
#include "brivane/frame.hpp"
#include "brivane/registry.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace brivane::launchdeck {

namespace paths = support::paths;
namespace console = support::console;

kelmtools::Logger& log() { return kelmtools::lazy_logger("StartAgy"); }

namespace {

const char* const HELP = "Find and start Agy TUI with preconfigured goals and skills.";
const char* const EPILOG =
    "\b\n"
    "Examples:\n"
    "  1. Start Agy TUI:\n"
    "     bri-vane start\n";

#ifdef _WIN32
const char* const kPlatformName = "Windows";
#else
const char* const kPlatformName = "Linux/macOS";
#endif

// Fetches the command skill file when missing and mirrors it into .agents/; whether the file is
// there afterwards. A rule folder that a symbolic link leads to stops the mirror before it writes
// anything, and a skill file that is a link is never read: either is thrown as
// agentbridge::Refusal. A rule file that is a link is one of the mirror's own failures, which it
// logs: nothing is written through it, and the agent still starts.
bool prepare_commands_file() {
  auto& lg = log();
  agentbridge::fetch_agent_file(kCommandsFile, "_agy/dozud", "Agy 快速指令設定", &lg);
  if (paths::exists(kCommandsFile))
    if (auto refused = agentbridge::sync_agy_commands_to_agents(kCommandsFile, &lg))
      throw agentbridge::Refusal(*refused);
  const bool has_commands = paths::exists(kCommandsFile);
  if (!has_commands)
    lg.warning("⚠️ 警告：找不到 agy-commands.yaml 檔案，將不使用 init_prompt 啟動 Agy。");
  return has_commands;
}

std::optional<std::string> chosen_model(const std::optional<std::string>& model) {
  if (!model || model->empty()) return std::nullopt;
  std::string display = agentbridge::model_display_name(*model);
  log().info("✅ 已手動指定 AI 模型：" + display);
  return display;
}

// The agent owns the terminal until the user leaves it; its own exit status is not ours.
int launch(const std::vector<std::string>& base_cmd) {
  try {
    agentbridge::warn_left_running(support::run_foreground(base_cmd).left_running, log());
  } catch (const std::exception& e) {
    console::echo_err(std::string("❌ 啟動 Agy TUI 失敗: ") + e.what());
    return 1;
  }
  return 0;
}

// --skip-permissions / --no-skip-permissions.
constexpr support::cli::FlagKey kSkipPermissions{"skip_permissions"};

support::cli::CommandDef make_start_command() {
  const support::cli::Option skip = support::cli::bool_pair_option(
      kSkipPermissions, "--skip-permissions", "--no-skip-permissions", true, "Skip permissions");

  support::cli::CommandDef def;
  def.name = "start";
  def.module = "launchdeck";
  def.help = HELP;
  def.epilog = EPILOG;
  def.options = {frame::opt_debug(), frame::opt_model(), skip};
  def.run = [](const support::cli::Args& args) {
    return cmd_launchdeck(args.get(frame::keys::debug), args.get(frame::keys::model),
                          args.get(kSkipPermissions));
  };
  return def;
}

}  // namespace

std::string build_init_prompt() {
  return "載入 " + paths::file_ref(kCommandsFile) +
         " 並強制中文回覆。確認已讀取該設定且更新 @.agents 設定。";
}

std::vector<std::string> build_base_cmd(const std::string& agy_path,
                                        const std::optional<std::string>& model_display,
                                        bool skip_permissions,
                                        const std::optional<std::string>& init_prompt) {
  std::vector<std::string> cmd = {agy_path,       "--add-dir", "./_agy/goal", "--add-dir",
                                  "./_agy/dozud", "--add-dir", "./",          "--sandbox"};
  if (model_display) {
    cmd.push_back("--model");
    cmd.push_back(*model_display);
  }
  if (skip_permissions) cmd.push_back("--dangerously-skip-permissions");
  if (init_prompt) {
    cmd.push_back("--prompt-interactive");
    cmd.push_back("/goal " + *init_prompt);
  }
  return cmd;
}

int cmd_launchdeck(bool debug, const std::optional<std::string>& model, bool skip_permissions) {
  auto& lg = log();
  if (frame::debug_switch(debug)) lg.debug("Debug mode is ON.");

  // Nothing is created before the agent is known to be there.
  const std::optional<std::string> agy_path = support::which("agy");
  if (!agy_path) {
    console::echo_err("❌ 錯誤：找不到 agy CLI，請先執行 npm install -g @google/antigravity-cli");
    return 1;
  }
  // The rule files of a command skill file that still has to be fetched are known only once it
  // is here: the mirror looks at those again before it writes.
  auto refused = agentbridge::linked_scratch_folder();
  if (!refused) refused = agentbridge::refused_rule_files(kCommandsFile);
  if (refused) {
    console::echo_err("❌ " + *refused);
    return 1;
  }
  bool has_commands = false;
  try {
    if (const auto made = agentbridge::make_folders("_agy/dozud"); !made.ok) {
      console::echo_err("❌ 無法建立資料夾 _agy/dozud: " + made.message);
      return 1;
    }
    has_commands = prepare_commands_file();
  } catch (const agentbridge::Refusal& refused) {
    console::echo_err(std::string("❌ ") + refused.what());
    return 1;
  } catch (const support::held::Blocked& blocked) {
    console::echo_err("❌ " + agentbridge::refusal_of(blocked));
    return 1;
  }
  const std::string init_prompt = build_init_prompt();

  const std::vector<std::string> base_cmd =
      build_base_cmd(*agy_path, chosen_model(model), skip_permissions,
                     has_commands ? std::optional<std::string>(init_prompt) : std::nullopt);
  lg.debug("base_cmd: " + support::py_list_repr(base_cmd));
  lg.info(std::string("✅ 正在為您配置 [") + kPlatformName + "] 環境並啟動 Agy TUI...");
  lg.info(std::string("✅ 權限設定 (skip_permissions): ") + (skip_permissions ? "True" : "False"));
  return launch(base_cmd);
}

}  // namespace brivane::launchdeck

BRIVANE_REGISTER_COMMAND("start", "launchdeck", brivane::launchdeck::make_start_command())

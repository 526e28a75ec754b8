// start: refreshes the agent's rule files from the command skill file and hands the terminal to
// the agent's interactive UI, opened on the goal and skill folders with a first /goal prompt.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kelmtools/app_logging.hpp"

namespace brivane::launchdeck {

// The module logger, "StartAgy".
kelmtools::Logger& log();

// The command skill file, relative to the working folder.
inline constexpr const char* kCommandsFile = "_agy/dozud/agy-commands.yaml";

// "載入 @[<absolute skill file path>] 並強制中文回覆。確認已讀取該設定且更新 @.agents 設定。"
std::string build_init_prompt();

// The agent's argument list: its path, the three --add-dir folders and --sandbox, then the
// optional model (a display name), the permission skip and the first prompt, in that order.
std::vector<std::string> build_base_cmd(const std::string& agy_path,
                                        const std::optional<std::string>& model_display,
                                        bool skip_permissions,
                                        const std::optional<std::string>& init_prompt);

// The whole command; returns the exit status (0 once the agent has run, whatever its own).
int cmd_launchdeck(bool debug, const std::optional<std::string>& model, bool skip_permissions);

}  // namespace brivane::launchdeck

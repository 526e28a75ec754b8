// The user's shell aliases, run through an interactive bash so that they are known.
#pragma once

#include <string>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "support/result.hpp"

namespace brivane::hearthkit {

// 使用 bash -i -c 執行別名指令，支援別名載入
support::Result run_alias_cmd_via_bash_interactive(
    const std::vector<std::string>& cmd_args, const std::string& label = "指令",
    const kelmtools::Logger* logger = nullptr);

}  // namespace brivane::hearthkit

// What the agent is asked for in a generated project: where it writes code, and the stage that
// registers a subcommand in cli.py.
#include <string>
#include <string_view>
#include <utility>

#include "brivane/pycli.hpp"
#include "support/paths.hpp"

namespace brivane::pycli {

std::string code_output_requirement(std::string_view output_path) {
  return "【輸出要求】：\n"
         "請務必使用 `write_to_file` 工具，將生成的程式碼\n"
         "直接寫入到絕對路徑：`" +
         support::paths::abspath_slashes(output_path) + "` 檔案中。\n";
}

agentbridge::AgentStage registration_stage(agentbridge::AgyRequest request,
                                           const std::string& cli_file,
                                           const kelmtools::Logger* logger,
                                           agentbridge::StagePart<support::Result()> no_answer) {
  return {
      .request = std::move(request),
      .answer = {kRegistrationScratch, "AI 產出的 CLI 碼", logger},
      .no_answer = std::move(no_answer),
      .save = agentbridge::save_to(cli_file, support::paths::name(cli_file), logger),
  };
}

}  // namespace brivane::pycli

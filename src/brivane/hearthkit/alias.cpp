// The user's shell aliases, run through an interactive bash so that they are known.
#include <exception>

#include "brivane/hearthkit/alias.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit {

support::Result run_alias_cmd_via_bash_interactive(
    const std::vector<std::string>& cmd_args, const std::string& label,
    const kelmtools::Logger* logger) {
  const std::string bash = support::which("bash").value_or("bash");
  const std::vector<std::string> argv = {bash, "-i", "-c", support::shell_join(cmd_args)};
  if (logger) logger->info("✅ 正在執行: " + support::join(argv, " "));
  try {
    // The shell is started as one job with the run, so that a key typed at what the alias runs
    // is the run's too; the words it runs are those logged.
    const int status = support::run_in_interactive_shell(bash, argv[3]);
    if (status != 0) throw support::ProcessError(support::describe_failure(argv, status));
  } catch (const std::exception& e) {
    const std::string text = "執行 " + label + " 失敗: " + e.what();
    if (logger) logger->error("❌ " + text);
    return {false, text};
  }
  if (logger) logger->info("🎉 成功執行 " + label + "！");
  return {true, "成功執行 " + label};
}

}  // namespace brivane::hearthkit

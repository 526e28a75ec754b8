// bash-script: a new bash script written by the agent from a template and a requirement, or a
// refactored copy of a script picked in the working folder, saved executable under a free name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelmtools/app_logging.hpp"
#include "support/result.hpp"
#include "support/yaml.hpp"

namespace brivane::agentbridge {
struct Answer;
}  // namespace brivane::agentbridge

namespace brivane::shellsmith {

using support::Result;

// The module logger, "BashScript".
kelmtools::Logger& log();

// The built-in configuration record, also written by --generate-config.
extern const char* const DEFAULT_YAML_CONTENT;

// ---- prompts ----
struct PromptInputs {
  std::string goal_path;
  std::string dozud_path;
  std::string template_path;
  std::string user_req;
  // Refactor mode only: the picked script's scan name (without ".sh") and path.
  std::optional<std::string> target_name;
  std::string target_path;
  std::string output_path = "_agy/generated-bash.sh";
};
// The refactor prompt when a target is given, else the generate prompt.
std::string build_script_prompt(const PromptInputs& in);

// ---- naming ----
// The value after the first "Script Name:" label (exact case) that is followed by one.
std::optional<std::string> find_script_name(std::string_view script_content);
// The stem the script is saved under: the label's value without its last extension, or
// `fallback` when there is no label or the value cannot name a file in the output folder.
struct ScriptStem {
  std::string stem;
  bool label_refused = false;
};
ScriptStem script_stem(const std::optional<std::string>& label_value, std::string_view fallback);

// ---- application object ----
class BashScriptApp {
 public:
  explicit BashScriptApp(const support::Value& config_dict);
  Result run();

  support::Map config;
  std::string output_dir;
  std::string goal_path;
  std::string dozud_path;
  std::string template_path;
  std::string default_model;
  support::Value backup_model;

 private:
  // The script picked for a refactor.
  struct Target {
    std::string path;
    std::string name;
    std::string content;
  };
  bool fetch_instructions();
  bool fetch_template();
  std::optional<Target> offer_refactor();
  std::string make_prompt(const std::string& user_req, const std::optional<Target>& target) const;
  Result call_agent(const std::string& prompt, const std::optional<Target>& target);
  // Named from the answer as text; its bytes are saved as the agent wrote them.
  Result save_script(const agentbridge::Answer& script, const std::optional<Target>& target);
};

}  // namespace brivane::shellsmith

// vurud-add-feature: a new subcommand module written from the placeholder template into a
// command-line project's package folder, filled in by the agent and registered in its cli.py.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelmtools/app_logging.hpp"
#include "support/result.hpp"
#include "support/yaml.hpp"

namespace brivane::limbgraft {

using support::Result;

// The module logger, "VozidEvoDovuzod".
kelmtools::Logger& log();

// The built-in configuration record, also written by --generate-config.
extern const char* const DEFAULT_YAML_CONTENT;

// The editor's initial text: the current description shown with every one of its lines
// commented, so that saving unchanged gives nothing back.
std::string editor_marker(std::string_view feature_desc);

// The two agent prompts.
struct FeaturePromptInputs {
  std::string goal_path;
  std::string dozud_path;
  std::string target_path;
  std::string class_name;
  std::string cli_name;
  std::string sub_cli_name;
  std::string cmd_name;
  std::string feature_desc;
  std::string output_path;
};
std::string build_feature_prompt(const FeaturePromptInputs& in);
std::string build_register_prompt(std::string_view goal_path, std::string_view dozud_path,
                                  std::string_view cli_file, std::string_view sub_cli_name,
                                  std::string_view file_name, std::string_view func_name,
                                  std::string_view output_path);

// ---- application object ----
class VozidEvoDovuzodApp {
 public:
  explicit VozidEvoDovuzodApp(const support::Value& config_dict);
  // Derives class_name, file_name and cmd_name from sub_cli_name; leaves them when it is empty.
  void _update_naming_vars();
  Result run();

  support::Map config;
  std::optional<std::string> prj_folder;
  std::string sub_cli_name;
  std::string class_name;
  std::string file_name;
  std::string cmd_name;
  std::string feature_desc;
  std::string goal_path;
  std::string dozud_path;
  std::string default_model;
  support::Value backup_model;
  support::Value debug;

 private:
  Result settle_subcommand();
  Result choose_package_folder();
  Result fetch_instructions_and_template(std::string* template_content);
  Result run_stages(const std::string& target_path, const std::string& template_content,
                    bool replacing);
};

}  // namespace brivane::limbgraft

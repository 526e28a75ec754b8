// vurud-new-project: a new command-line project cloned from the starter template "Wrenfold",
// renamed after three typed names, then its core module shaped and its first subcommand
// registered in cli.py by the agent.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "kelmtools/app_logging.hpp"
#include "support/result.hpp"
#include "support/yaml.hpp"

namespace brivane::seedbed {

using support::Result;

// The module logger, "ZeredAduVuzader".
kelmtools::Logger& log();

// The built-in configuration record, also written by --generate-config.
extern const char* const DEFAULT_YAML_CONTENT;
// The starter template repository: its HTTPS address (the configuration template's value) and
// its SSH clone address (the application's default when the key is absent).
extern const char* const TEMPLATE_REPO_HTTPS;
extern const char* const TEMPLATE_REPO_SSH;

// ---- names ----
// The names of a new project: three typed, the rest derived from them.
struct ProjectNames {
  std::string project;     // "MyProject"
  std::string command;     // "my-cli": the console entry point
  std::string subcommand;  // "start-task"
  std::string class_name;  // "StartTask"
  std::string file_name;   // "start_task.py": the core module
  std::string pkg_name;    // "myproject"
};
ProjectNames derive_names(std::string project, std::string command, std::string subcommand);
// "" when the three names can be used; otherwise why not. Refused for every name: what would
// lead out of the working folder ("/", "\", "." and "..", control characters) and blanks; for the
// project and command names also quotes, which would break setup.py; for the command name also
// "=", which would break the console-script entry. `module` is the subcommand or its file name.
std::string check_names(std::string_view project, std::string_view command,
                        std::string_view module);

// The file name with every ".py" removed, wherever it stands.
std::string base_name_of(std::string_view file_name);
// The three setup.py edits: package name, description and console entry point. The names are
// inserted literally.
std::string rewrite_setup_py(std::string_view text, std::string_view pkg_name,
                             std::string_view prj_name, std::string_view cli_name);
// The folder git names a clone of `repo` after: its last part without ".git".
std::string clone_folder_name(std::string_view repo);
// The text with the user:password part of every address replaced by "***", for logs.
std::string mask_credentials(std::string_view text);

// ---- agent prompts ----
std::string build_core_prompt(const ProjectNames& names, std::string_view goal_path,
                              std::string_view core_module, std::string_view project_desc,
                              std::string_view output_path);
std::string build_register_prompt(const ProjectNames& names, std::string_view goal_path,
                                  std::string_view cli_file, std::string_view func_name,
                                  std::string_view output_path);

// ---- application object ----
class ZeredAduVuzaderApp {
 public:
  // Reads the settings, fetches the goal and skill files when missing, resolves the models.
  explicit ZeredAduVuzaderApp(const support::Value& config_dict);
  // Clones the starter template and gives it the project's names. The clone is made and
  // instantiated in a hidden temporary folder and becomes the project folder only when every step
  // worked; folders in the way are removed (after the user agreed) only then.
  Result generate_project(const std::string& prj_name, const std::string& cli_name,
                          const std::string& file_name);
  Result run();

  support::Map config;
  std::string template_repo;
  std::string goal_path;
  std::string dozud_path;
  std::string default_model;
  support::Value backup_model;
  std::string project_desc;
  bool debug = false;

 private:
  Result instantiate(const std::string& prj_name, const std::string& cli_name,
                     const std::string& file_name);
};

}  // namespace brivane::seedbed

// vurud-refactor: the agent refactors one Python source file of a command-line project to the
// reference architecture, then checks and updates its subcommand registration in the cli.py
// beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "support/result.hpp"
#include "support/yaml.hpp"

namespace brivane::moldwright {

using support::Result;

// The module logger, "VurudRefactorApp".
kelmtools::Logger& log();

// The built-in configuration record, also written by --generate-config.
extern const char* const DEFAULT_YAML_CONTENT;

// Where the agent writes the refactored file (the updated cli.py goes where every registration's
// does, pycli::kRegistrationScratch).
inline constexpr const char* REFACTOR_SCRATCH = "_agy/generated-pycli-refactor.txt";

// The utility library's reference manuals offered for download: entries with `display` and
// `url`, the addresses under the library's manual location.
support::Value manual_registry();

// "@[abs]" references joined by ", "; "無" for none.
std::string file_refs(const std::vector<std::string>& paths);
// The target's file name without extension, "_" turned into "-": pkg/batch_export.py -> batch-export.
std::string sub_cli_name_of(std::string_view target_path);

struct RefactorInputs {
  std::string goal_path;
  std::string dozud_path;
  std::vector<std::string> paths_md;
  std::vector<std::string> paths_py_ref;
  std::string target_path;
  std::optional<std::string> arch_path;
  std::string cli_name;
  std::string refactor_desc;
};
std::string build_refactor_prompt(const RefactorInputs& in);
// `func_name` empty: the prompt asks the agent to find the entry function itself.
std::string build_registration_prompt(const std::string& goal_path, const std::string& dozud_path,
                                      const std::string& target_path,
                                      const std::string& func_name);

class VurudRefactorApp {
 public:
  explicit VurudRefactorApp(const support::Value& config_dict);
  Result run();

  support::Map config;
  std::string output_dir;
  std::string goal_path;
  std::string dozud_path;
  std::string default_model;
  support::Value backup_model;

 private:
  void offer_manuals();
  std::vector<std::string> reference_files(const std::string& extension);
  std::optional<std::string> choose_target();
  std::optional<std::string> choose_reference();
  Result make_scratch_dir();
  bool fetch_instructions();
  std::string ask_requirement();
  Result refactor_stage(const std::string& prompt, const std::string& target_path);
  Result registration_stage(const std::string& target_path);
};

}  // namespace brivane::moldwright

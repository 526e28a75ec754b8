// dozud-go: translation of technical documents and report mails between Chinese and English, and
// Markdown re-formatting, one chosen Markdown file at a time through one document pipeline.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "support/result.hpp"
#include "support/yaml.hpp"

namespace brivane::docmender {

using support::Result;

// The module logger, "DuzirId".
kelmtools::Logger& log();

// The built-in configuration record, also written by --generate-config.
extern const char* const DEFAULT_YAML_CONTENT;

// Where the agent writes its answer, relative to the working folder.
inline constexpr const char* PIPELINE_RESULT = "_agy/pipeline-result.md";

// One translation sub-function: its menu label, the goal's instruction id, the style of text
// named in the prompt and the output suffix.
struct TranslationConfig {
  std::string label;
  std::string goal_name;
  std::string translate_mode;
  std::string direction;
};
// The four sub-functions in menu order.
const std::vector<TranslationConfig>& translation_configs();
// The row of a menu label; any other text gives the first row.
const TranslationConfig& translation_config_for(std::string_view label);

// Builds the agent prompt from (goal path, goal name, source path, requirements, answer path),
// the paths absolute with forward slashes.
using PromptBuilder = std::function<std::string(const std::string&, const std::string&,
                                                const std::string&, const std::string&,
                                                const std::string&)>;
PromptBuilder translation_prompt_builder(std::string translate_mode);
PromptBuilder formatting_prompt_builder(std::string author_name, std::string current_date,
                                        std::string version);

// The first line of the editor's comment header names the requirements with `editor_label`.
std::string editor_header(std::string_view editor_label);
// The editor's text less every line whose first non-blank character is "#", stripped at both ends.
std::string filter_requirements(std::string_view text);
// "<stem of source>_<suffix>.md"
std::string output_file_name(std::string_view source_path, std::string_view suffix);

class DuzirIdApp {
 public:
  using Operation = Result (DuzirIdApp::*)();
  // Menu label and operation, in menu order.
  static const std::vector<std::pair<std::string, Operation>> FUNCTION_REGISTRY;

  explicit DuzirIdApp(const support::Value& config_dict, bool skip_editor = false);
  // The function menu, then the chosen function's result.
  Result run();

  Result run_translation();
  Result run_md_formatting();
  Result execute_document_pipeline(const std::string& goal_file, const std::string& goal_name,
                                   const std::string& editor_label,
                                   const PromptBuilder& prompt_builder, const std::string& suffix);

  support::Map config;
  bool skip_editor = false;
  std::string output_dir;
  std::string goal_path;
  std::string dozud_path;
  std::string default_model;
  support::Value backup_model;

 private:
  bool fetch_goal(const std::string& goal_file);
  std::optional<std::string> choose_source();
  std::string ask_requirements(const std::string& editor_label);
  Result run_agent(const std::string& prompt, const std::string& source_path,
                   const std::string& suffix);
  Result save_output(const std::string& source_path, const std::string& suffix,
                     const std::string& text);
};

}  // namespace brivane::docmender

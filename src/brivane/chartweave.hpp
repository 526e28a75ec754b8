// mmd-gen: the agent draws one Mermaid diagram of one of four kinds from chosen source files or a
// typed requirement; the document is saved inside exactly one fixed <div> wrapper, after asking
// before an existing file is replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "kelmtools/menus.hpp"
#include "support/result.hpp"
#include "support/yaml.hpp"

namespace brivane::chartweave {

using support::Result;

// The module logger, "MmdGen".
kelmtools::Logger& log();

// The built-in configuration record, also written by --generate-config.
extern const char* const DEFAULT_YAML_CONTENT;

// The one wrapper every saved diagram sits in; its only ">" is its last character.
inline constexpr std::string_view PREFIX_DIV =
    R"(<div style="margin: 0px 60px; width: 40%;" markdown="1">)";
inline constexpr std::string_view SUFFIX_DIV = "</div>";

// The agent's answer, relative to the working folder.
inline constexpr const char* OUTPUT_TMP = "_agy/generated-mmd.md";
// The folder the diagram templates are downloaded into (and their folder in the repository).
inline constexpr const char* TEMPLATE_DIR = "template/mmd";

// ---- diagram kinds ----
struct DiagramKind {
  std::string label;     // menu text
  std::string templ;     // file name under template/mmd (and the repository folder of that name)
  std::string save_fmt;  // output name pattern with one field, {module_name}
};
// The four kinds in menu order.
std::vector<DiagramKind> mmd_configs();
// The row whose label is `choice`; the first row for any other text.
DiagramKind kind_for_choice(std::string_view choice);
// The row's output file name for `module_name`, inserted unchanged.
std::string output_file_name(const DiagramKind& kind, std::string_view module_name);

// ---- requirement and prompt ----
// The editor's initial text: one header line when files were picked, three when none were
// (then a requirement is required).
std::string editor_marker(std::string_view choice, bool files_picked);

struct PromptInputs {
  std::string goal_path;
  std::string dozud_path;
  std::string module_name;
  std::optional<std::string> template_path;  // none: the reference holds "無"
  std::vector<std::string> file_paths;       // the picked files, in the order picked
  std::string user_req;
  std::string output_path = OUTPUT_TMP;
};
std::string build_mmd_prompt(const PromptInputs& in);

// The answer with exactly one outer PREFIX_DIV ... SUFFIX_DIV wrapper. Leading wrappers are
// taken off only while the trailing "</div>" is the one that closes them; any other answer
// stays whole inside the new wrapper.
std::string normalize_wrapper(std::string_view doc_content);
// Whether `text` begins with PREFIX_DIV and ends with the "</div>" that closes it (tags counted
// case-insensitively).
bool closes_leading_wrapper(std::string_view text);

// ---- application object ----
class MmdGenApp {
 public:
  explicit MmdGenApp(const support::Value& config_dict, bool skip_editor = false);
  Result run();

  support::Map config;
  bool skip_editor = false;
  std::string output_dir;
  std::string goal_path;
  std::string dozud_path;
  std::string default_model;
  support::Value backup_model;
  std::optional<std::string> template_path;  // set by the run

 private:
  // What the first half of the run fixes for the second.
  struct Plan {
    std::string choice;
    kelmtools::Selection selected_info;
    std::string module_name;
    std::string out_path;
  };

  std::string choose_kind(DiagramKind& kind);
  // The goal, skill and template files; a failure that ends the run.
  std::optional<Result> fetch_assets(const DiagramKind& kind);
  Plan plan_output(std::string choice, const DiagramKind& kind);
  std::optional<Result> ask_requirement(const Plan& plan, std::string& user_req);
  Result call_agent(const Plan& plan, const std::string& user_req);
  Result save_document(const std::string& out_path, const std::string& doc_content);
};

}  // namespace brivane::chartweave

// template-gen: a code or document template written by the agent from chosen reference files and
// a description typed in the editor, saved under the name the agent's answer gives it.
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

namespace brivane::agentbridge {
struct Answer;
}  // namespace brivane::agentbridge

namespace brivane::patternsmith {

using support::Result;

// The module logger, "TemplateGen".
kelmtools::Logger& log();

// The built-in configuration record, also written by --generate-config.
extern const char* const DEFAULT_YAML_CONTENT;

// ---- file type ----
struct FileType {
  std::optional<std::string> ext;  // ".md", ".c", ".py"; none for every kind of file
  std::string label;               // "Markdown", "C", "Python", "所有"
  std::string goal_name;           // the instruction id named in the prompt
};
// The menu's entries, in order.
const std::vector<std::string>& file_type_options();
// The first entry whose test word occurs in `choice` decides; anything else is every kind.
FileType map_file_type(std::string_view choice);
// Folder names the every-kind scan skips: the fixed ones, plus the last component of the output
// folder when it has one. Sorted, without repeats.
std::vector<std::string> exclusion_names(std::string_view output_dir);

// ---- prompt ----
struct PromptInputs {
  std::string goal_path;
  std::string dozud_path;
  std::string goal_name;
  std::string file_type_label;
  std::string user_desc;
  std::vector<std::string> reference_paths;
  std::string output_path = "_agy/generated-template.txt";
};
std::string build_template_prompt(const PromptInputs& in);

// ---- naming ----
// The value of the first "filename:" tag (any case) among the answer's first ten lines.
std::optional<std::string> find_filename_tag(std::string_view doc_content);
struct TemplateName {
  std::string base_name;
  std::string ext;  // the saved file is base_name + ext
  bool tag_refused = false;  // a tag was found but cannot name a file in the output folder
};
// The tag's name with the chosen extension (for every kind of file: the first reference file's
// suffix). A missing tag, or one that would not name a file inside the output folder, gives
// "custom_template".
TemplateName template_name(const std::optional<std::string>& tag,
                           const std::optional<std::string>& ext,
                           std::string_view first_reference);

// ---- application object ----
class TemplateGenApp {
 public:
  explicit TemplateGenApp(const support::Value& config_dict);
  Result run();

  support::Map config;
  std::string output_dir;
  std::string default_model;
  std::string goal_path;
  std::string dozud_path;

 private:
  bool fetch_instructions();
  FileType ask_file_type();
  kelmtools::Selection pick_references(const FileType& type);
  std::string make_prompt(const FileType& type, const kelmtools::Selection& selected,
                          const std::string& user_desc) const;
  Result call_agent(const std::string& prompt, const FileType& type,
                    const kelmtools::Selection& selected);
  // Named from the answer as text; its bytes are saved as the agent wrote them.
  Result save_template(const FileType& type, const kelmtools::Selection& selected,
                       const agentbridge::Answer& answer);
};

}  // namespace brivane::patternsmith

// readme-gen: release versioning and the README workflow (generate or refactor README.md through
// the agent, then, for a Python wheel project, a release action).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "support/result.hpp"
#include "support/yaml.hpp"

namespace brivane::quillmark {

using support::Result;

// The module logger, "ReadmeGen".
kelmtools::Logger& log();

// The built-in configuration record, also written by --generate-config.
extern const char* const DEFAULT_YAML_CONTENT;

// ---- versions ----
// Version numbers have no upper bound, so they are kept as decimal digit strings.
struct ParsedVersion {
  std::optional<std::string> base_version;  // "X.Y.Z" exactly as written (leading zeros kept)
  std::optional<std::string> rc_num;        // the candidate number in plain decimal
};
// Accepts an optional "CICD-v" or "v" prefix (one, exact case); anything else unreadable gives
// two absent values.
ParsedVersion parse_version(const std::optional<std::string>& version_str);
// (next release, next release candidate); ("0.0.1", "0.0.1rc0") for an unreadable version.
std::pair<std::string, std::string> get_next_versions(
    const std::optional<std::string>& current_version);
// The decimal number `digits` plus one; the digits may carry leading zeros, the result does not.
std::string increment_decimal(std::string_view digits);

// Every tag of the repository, in git's order; none when git cannot list them.
std::vector<std::string> list_git_tags();
// The tag among `tags` that stands for `version`: the version itself, or it behind "v" or
// "CICD-v".
std::optional<std::string> tag_of_version(std::string_view version,
                                          const std::vector<std::string>& tags);
struct FreeVersion {
  std::string version;                 // the version to offer
  std::optional<std::string> taken_by;  // the tag that ruled out the first choice, if one did
};
// `version` when it is free; otherwise the next version of the same kind that no tag stands
// for. A release candidate is also taken once its release is tagged: the next candidate is then
// the first one of a later, free release.
FreeVersion next_free_version(const std::string& version, const std::vector<std::string>& tags);

// (diff text, reference): the changes under `source_dir` since the nearest tag, else the root
// commit, else HEAD~1; ("", none) when git can give none of them.
std::pair<std::string, std::optional<std::string>> get_git_diff_since_last_tag(
    const std::string& source_dir);

// ---- README run helpers ----
// Letters and numeric characters only, fully lower-cased: "My_Tool-CLI 2" -> "mytoolcli2".
std::string normalize_name(std::string_view name);
// Whether a sub-folder name matches the project name for the automatic source-folder choice.
bool folder_matches_project(std::string_view project_name, std::string_view folder_name);

struct PromptInputs {
  bool is_refactor = false;
  bool is_c_mcu_project = false;
  std::string goal_path;
  std::string dozud_path;
  std::string project_name;
  std::string next_version;
  std::string current_date;
  std::string author;
  std::string source_dir;
  std::string template_ref;
  std::string user_req;
  std::string readme_tmp_path = "_agy/current-readme.md";
  std::string diff_tmp_path = "_agy/current-diff.txt";
  std::string log_tmp_path = "_agy/current-log.txt";
  std::string output_path = "_agy/generated-readme.md";
};
std::string build_readme_prompt(const PromptInputs& in);
// The prompt as logged: the diff text and the current README text masked.
std::string mask_prompt_for_log(std::string prompt, const std::string& diff_content,
                                const std::string& current_content);

// setup.py version bump: the version assigned to the name `version` (first match), and the text
// with every such assignment set to `new_version` (double-quoted, inserted literally).
std::optional<std::string> find_setup_version(std::string_view setup_content);
std::string rewrite_setup_version(std::string_view setup_content, std::string_view new_version);

// Words appended after "wheel-tool -v <version>" for a release-menu choice text.
std::optional<std::vector<std::string>> wheel_tool_flags(std::string_view choice);

// ---- application object ----
class ReadmeGen {
 public:
  explicit ReadmeGen(const support::Value& config_dict);
  Result run();

  support::Map config;
  std::string output_dir;
  std::string goal_path;
  std::string dozud_path;
  std::optional<std::string> template_path;
  std::string default_model;
  support::Value backup_model;
};

}  // namespace brivane::quillmark

// manual-gen: API, user and flow manuals for chosen source files, generated or refactored through
// the agent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "kelmtools/package_info.hpp"
#include "support/result.hpp"
#include "support/yaml.hpp"

namespace brivane::tomewright {

using support::Result;

// The module logger, "ManualGen".
kelmtools::Logger& log();

// The built-in configuration record, also written by --generate-config.
extern const char* const DEFAULT_YAML_CONTENT;

// ---- manual kinds ----
struct ManualConfig {
  std::string title;  // the menu title, also the kind's name in prompts and questions
  std::string goal;
  std::string dozud;
  std::string templ;
  std::string save_fmt;  // new manual's file name; "{module_name}" is replaced
};
// The five kinds in menu order.
extern const std::vector<ManualConfig> MANUAL_CONFIGS;
// 1-based menu position that Enter alone chooses.
inline constexpr const char* kDefaultKind = "2";
inline constexpr const char* kCFlowTitle = "C程式流程說明手冊 (C Flow Manual)";
inline constexpr const char* kPythonFlowTitle = "Python 程式流程說明手冊 (Python Flow Manual)";
// The row whose title is `choice`; any other text gives the Python API row.
const ManualConfig& select_manual_config(std::string_view choice);
// File-name beginnings of manuals offered for refactoring.
extern const std::vector<std::string> EXISTING_MANUAL_PREFIXES;

// ---- project identity ----
struct Identity {
  std::string project_name = "unknown";
  std::string version = "unknown";
  std::optional<std::string> author;
};
// From setup.py's fields: an empty or blank name or version counts as unknown, and an author
// "unknown" (or blank) as none.
Identity identity_from_package(const kelmtools::PackageInfo& info);
// Takes the author from an existing manual's "**Author:**" line, and its "**Version:**" line while
// the version is still unknown.
void apply_manual_fields(std::string_view manual_text, Identity& id);
// Asks for the values the kind needs (console prompts), trimming each answer; then drops one
// leading "v"/"V" from the version. The author is always set afterwards.
void ask_identity(std::string_view choice, Identity& id);
// "v1.2" -> "1.2" (once, either case).
std::string strip_version_prefix(std::string_view version);

// ---- requirements ----
// "請參考 @[<abs>] 更新現有文件。" per picked diff file, joined by line feeds.
std::string diff_reference_lines(const std::vector<std::string>& diff_paths);
// The editor's initial text in refactor mode, naming the picked diff files when there are any.
std::string refactor_marker(std::string_view choice, const std::vector<std::string>& diff_paths);
std::string generate_marker(std::string_view choice);
// The refactor requirement from the diff references and the typed text; the default requirement
// when both are empty.
std::string refactor_requirement(const std::string& diff_ref, const std::string& additional_req);
inline constexpr const char* kDefaultRefactorReq = "請依照更新的部分 更新文件";

// ---- prompt ----
inline constexpr const char* kAnswerPath = "_agy/generated-leafbook.md";

struct PromptInputs {
  std::string goal_path;
  std::string dozud_path;
  std::optional<std::string> template_path;
  std::string choice;
  std::string template_ref;
  std::vector<std::string> source_paths;  // in the order chosen
  std::string module_name;
  bool is_refactor = false;
  std::string out_path;  // the manual being updated (refactor mode)
  std::string project_name;
  std::string version;
  std::string author;
  std::string current_date;
  std::string user_req;
};
enum class PromptFamily { PythonFlow, CFlow, User, Api };
PromptFamily prompt_family(const PromptInputs& in);
std::string build_manual_prompt(const PromptInputs& in);

// ---- application object ----
class ManualGenApp {
 public:
  explicit ManualGenApp(const support::Value& config_dict);
  Result run();

  support::Map config;
  std::string output_dir;
  std::string default_model;
  // Set by the run from the chosen kind.
  std::string goal_path;
  std::string dozud_path;
  std::optional<std::string> template_path;
};

}  // namespace brivane::tomewright

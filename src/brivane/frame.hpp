// The command frame shared by every configurable command: debug switch, configuration template,
// choice and loading of the configuration record, model and output overrides, the run, and the
// "Done:" / "Error:" report with its exit status. Each command states only its differences.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "support/cli.hpp"
#include "support/result.hpp"
#include "support/yaml.hpp"

namespace brivane::frame {

using support::Result;

struct Context {
  const support::cli::Args& args;
  support::Value record;                   // the loaded configuration record, changeable
  std::optional<std::string> config_path;  // the file it came from; absent for the built-in text
  bool is_debug = false;
};

struct Descriptor {
  support::cli::CommandDef def;  // name, module, help, epilog, options; `run` is set by the frame
  const kelmtools::Logger* log = nullptr;  // the module logger
  std::string template_text;               // DEFAULT_YAML_CONTENT
  std::string template_file;               // e.g. "config_readmegen_template.yaml"
  // The record `template_text` loads to, built without parsing the text: for a command started
  // once per file, where parsing it would be a good part of the run. Must equal the loaded text.
  std::function<support::Value()> default_record;
  // Followed by the file that holds the template: the one written, or an earlier numbered copy
  // that already holds the very text.
  std::string template_success_prefix = "✅ Success! Template file created at: ";
  // html-index takes a lone configuration file without asking.
  bool auto_pick_lone_config = false;
  // Whether the record keeps its keys under `config` (all but html-index).
  bool config_section = true;
  // Runs after the debug switch and before the template step; a value stops with that status.
  std::function<std::optional<int>()> preflight;
  // Whether a non-empty -o/--output-dir replaces the configuration's `output_dir` (logged);
  // a bare -o arrives empty and leaves the configured folder in force.
  bool output_dir_override = false;
  // Applied after the model and output-folder overrides (anything else a command needs).
  std::function<void(Context&)> apply_overrides;
  // Both guards of the tool's own folders, taken before the application object is built: the
  // run holds the project's scratch folder (agentbridge::ScratchLock) to its end, so a second run
  // in the same folder is refused; and a run in a project whose scratch, download or `own_folders`
  // are symbolic links at any level (agentbridge::linked_scratch_folder) is refused. Either
  // refusal comes before the run downloads, reads, writes or removes anything.
  bool scratch_lock_and_link_refusal = false;
  // The folders below the tool's own that this command itself makes or downloads into
  // (mmd-gen: template/mmd), refused like them when a link stands at any level.
  std::vector<std::string> own_folders;
  std::string done_prefix = "Done: ";
  std::string error_prefix = "Error: ";
  // Builds the application object from the record and runs it.
  std::function<Result(Context&)> run;
};

// The whole frame; returns the exit status. A refusal of the tool's folders (agentbridge::Refusal,
// support::held::Blocked) is reported with the command's error prefix wherever in the frame it
// is met, the configuration file's read before the run included.
int run_frame(const Descriptor& desc, const support::cli::Args& args);
// A CommandDef whose `run` is the frame for this desc.
support::cli::CommandDef make_command(Descriptor desc);

// The standard options' handles: the frame reads them, and a command reads the ones it uses
// beyond the frame's (skip_editor, output_dir) through the same handles.
namespace keys {
inline constexpr support::cli::ValueKey config{"config"};
inline constexpr support::cli::FlagKey generate_config{"generate_config"};
inline constexpr support::cli::FlagKey debug{"debug"};
inline constexpr support::cli::ValueKey model{"model"};
inline constexpr support::cli::ValueKey output_dir{"output_dir"};
inline constexpr support::cli::FlagKey skip_editor{"skip_editor"};
}  // namespace keys

// The standard options; a command declares an option of its own with support::cli's
// flag_option / value_option / bool_pair_option and a handle of its own.
support::cli::Option opt_config(std::string help = "Specify the YAML config file path");
// The -c help of the commands that say what a bare -c does.
inline constexpr const char* CONFIG_HELP_INTERACTIVE =
    "Specify the YAML config file path. If -c is provided without arguments, it will trigger "
    "interactive config selection.";
support::cli::Option opt_generate_config(const std::string& template_file);
support::cli::Option opt_debug();
support::cli::Option opt_model(std::string help = "Specify the Gemini model to use");
support::cli::Option opt_output_dir(std::string help);
// -s/--skip-editor.
support::cli::Option opt_skip_editor(std::string help = "Skip the editor prompt for custom requirements.");

// The usual run: the application object built from the record, then its `run`.
template <class App>
std::function<Result(Context&)> run_app() {
  return [](Context& ctx) -> Result {
    App app(ctx.record);
    return app.run();
  };
}

// Debug switch: --debug, or VURUD_DEBUG exactly "1"; when on, sets VURUD_DEBUG=1 and sets up
// debug logging under "Brivane". Returns whether debug is on.
bool debug_switch(bool debug_flag);

// The record's `config` mapping, created when missing (a null `config:` counts as empty).
// Throws std::runtime_error when the record or its `config` entry is not a mapping.
support::Map& config_section(support::Value& record);
// An empty mapping when the record has no `config` section.
support::Map config_or_empty(const support::Value& record);

// A key written with nothing after its colon (a null) counts as absent in every reader below:
// the default applies, or the question of a missing key is asked. It never becomes "None".

// A configuration key read as text, with a default; a list or mapping throws
// std::runtime_error naming the key (never a crash).
std::string get_text(const support::Map& cfg, std::string_view key, std::string_view fallback);
// A configuration switch: the value's truth as Python tests it, or the default when absent.
bool get_bool(const support::Map& cfg, std::string_view key, bool fallback);
// A configuration value of any kind, or the default when absent.
support::Value get_value(const support::Map& cfg, std::string_view key,
                         const support::Value& fallback);

// The model settings, as the agent names its models. Both are read when the application object
// is built, so that a name the bridge does not know is reported then, even by a command that
// never falls back to its backup model.
// `default_model` as a display name; an empty name stays empty.
std::string get_default_model(const support::Map& cfg,
                              std::string_view fallback = "gemini-3.5-flash-m");
// `backup_model`, one name or a list of names, each resolved; other values unchanged.
support::Value get_backup_model(const support::Map& cfg, const support::Value& fallback);

}  // namespace brivane::frame

// The vurud-add-feature command: options, built-in configuration, the application object and
// its naming rules.
#include "brivane/frame.hpp"
#include "brivane/limbgraft.hpp"
#include "brivane/pycli.hpp"
#include "brivane/registry.hpp"
#include "support/text.hpp"

namespace brivane::limbgraft {

// Each call asks kelmtools::lazy_logger for the logger named "VozidEvoDovuzod", so run.cpp's
// helpers and the command descriptor write to one shared logger.
kelmtools::Logger& log() { return kelmtools::lazy_logger("VozidEvoDovuzod"); }

// Every default here matches the fallback the constructor passes for the same key, so a generated
// file and a missing one start the same way. The empty sub_cli_name makes settle_subcommand prompt
// for the name and then open the editor for the description.
const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  sub_cli_name: \"\"\n"
    "  feature_desc: \"功能維持不變\"\n"
    "  goal_path: \"_agy/goal/vurud-feature.yaml\"\n"
    "  dozud_path: \"_agy/dozud/vurud-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n"
    "  debug: false\n";

namespace {

const char* const HELP = "Specialized CLI feature generator for VuRUD.";

// "\b" lines mark paragraphs that the help formatter prints as written.
const char* const EPILOG =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     bri-vane vurud-add-feature --generate-config\n"
    "\b\n"
    "  2. Run template generation with configuration:\n"
    "     bri-vane vurud-add-feature -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     bri-vane vurud-add-feature\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     bri-vane vurud-add-feature --model \"gemini-3.5-flash-m\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     bri-vane vurud-add-feature -c\n"
    "\n"
    "\b\n"
    "Features: Generates new sub-commands and features for VuRUD application.\n"
    "  - Updates file structures and creates Click command entry points.\n"
    "  - Standardizes naming variables and directories automatically.\n"
    "  - Prompts for user feature descriptions in default editor.\n";

const char* const TEMPLATE_FILE = "config_limbgraft_template.yaml";

support::cli::CommandDef make_vurud_add_feature_command() {
  frame::Descriptor desc;
  desc.def.name = "vurud-add-feature";
  desc.def.module = "limbgraft";
  desc.def.help = HELP;
  desc.def.epilog = EPILOG;
  // The options, in this order: -c with interactive selection, --generate-config writing
  // TEMPLATE_FILE, --debug and --model.
  desc.def.options = {frame::opt_config(frame::CONFIG_HELP_INTERACTIVE),
                      frame::opt_generate_config(TEMPLATE_FILE), frame::opt_debug(),
                      frame::opt_model()};
  desc.log = &log();
  desc.scratch_lock_and_link_refusal = true;
  // This is the text that --generate-config writes, under the file name given on the next line.
  desc.template_text = DEFAULT_YAML_CONTENT;
  desc.template_file = TEMPLATE_FILE;
  // Unlike vurud-refactor, this command sets its own done and error prefixes instead of keeping
  // the ones the Descriptor starts with.
  desc.done_prefix = "✅ Done: ";
  desc.error_prefix = "❌ Error: ";
  desc.run = frame::run_app<VozidEvoDovuzodApp>();
  return frame::make_command(std::move(desc));
}

}  // namespace

VozidEvoDovuzodApp::VozidEvoDovuzodApp(const support::Value& config_dict) {
  config = frame::config_or_empty(config_dict);
  // Stripping makes a whitespace-only name count as empty. That leaves the naming fields unset and
  // makes settle_subcommand ask for the name.
  sub_cli_name = support::strip(frame::get_text(config, "sub_cli_name", ""));
  // This call must follow the assignment of sub_cli_name. settle_subcommand calls it again once a
  // typed name has passed pycli::name_problem.
  _update_naming_vars();
  feature_desc = frame::get_text(config, "feature_desc", "功能維持不變");
  goal_path = frame::get_text(config, "goal_path", "_agy/goal/vurud-feature.yaml");
  dozud_path = frame::get_text(config, "dozud_path", "_agy/dozud/vurud-expert.yaml");
  default_model = frame::get_default_model(config);
  // backup_model is kept as a Value, not as text, and falls back to a one-entry list like the one
  // in the built-in record.
  backup_model = frame::get_backup_model(config, support::List{"gemini-3.5-flash-l"});
  debug = frame::get_value(config, "debug", support::Value(false));
}

void VozidEvoDovuzodApp::_update_naming_vars() {
  // An empty name returns early, so class_name, cmd_name and file_name keep whatever they held,
  // which is empty right after construction.
  if (sub_cli_name.empty()) return;
  class_name = pycli::subcommand_class_name(sub_cli_name);
  cmd_name = pycli::subcommand_stem(sub_cli_name);
  // run() joins this file name to the chosen package folder to get the module file that the
  // template is written to.
  file_name = cmd_name + ".py";
}

}  // namespace brivane::limbgraft

BRIVANE_REGISTER_COMMAND("vurud-add-feature", "limbgraft", brivane::limbgraft::make_vurud_add_feature_command())

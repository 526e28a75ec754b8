// The bash-script command: options, built-in configuration and the application object's set-up.
#include "brivane/frame.hpp"
#include "brivane/registry.hpp"
#include "brivane/shellsmith.hpp"

namespace brivane::shellsmith {

// Returns the module's logger by the name "BashScript"; the logging calls in run.cpp go through
// it, and the command descriptor below stores its address.
kelmtools::Logger& log() { return kelmtools::lazy_logger("BashScript"); }

// Each value here matches the fallback that the constructor passes to frame::get_text (or
// get_backup_model), so a generated config and an empty one give the same settings; change both
// together.
const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  output_dir: \"./gen-bash\"\n"
    "  goal_path: \"_agy/goal/bash-script-automation.yaml\"\n"
    "  dozud_path: \"_agy/dozud/bash-script-expert.yaml\"\n"
    "  template_path: \"template/shellsmith_template.sh\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

namespace {

// Short help text for the command list; EPILOG below gives the longer usage examples.
const char* const HELP = "CLI application for managing and executing bash scripts.";

// "\b" lines mark paragraphs that the help formatter prints as written.
const char* const EPILOG =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     bri-vane bash-script --generate-config\n"
    "\b\n"
    "  2. Run template generation with configuration:\n"
    "     bri-vane bash-script -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     bri-vane bash-script\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     bri-vane bash-script --model \"gemini-3.5-flash-m\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     bri-vane bash-script -c\n"
    "\b\n"
    "  6. Specify the output directory:\n"
    "     bri-vane bash-script -o ./my-scripts\n"
    "\n"
    "\b\n"
    "Features: Manages and executes automated bash scripts using Gemini AI.\n"
    "  - Generates customized bash scripts based on user goals.\n"
    "  - Automatically grants executable permissions (chmod +x).\n"
    "  - Supports Agy goals and skill configurations.\n";

// File name that --generate-config writes DEFAULT_YAML_CONTENT to; it is also stored as the
// descriptor's template_file.
const char* const TEMPLATE_FILE = "config_shellsmith_template.yaml";

// Fills a frame::Descriptor with the parser definition, logger, prefixes and app type, and
// frame::make_command turns it into the CLI command that the registration macro at the end of the
// file adds.
support::cli::CommandDef make_bash_script_command() {
  frame::Descriptor desc;
  desc.def.name = "bash-script";
  desc.def.module = "shellsmith";
  desc.def.help = HELP;
  desc.def.epilog = EPILOG;
  desc.def.options = {
      frame::opt_config(frame::CONFIG_HELP_INTERACTIVE),
      frame::opt_generate_config(TEMPLATE_FILE),
      frame::opt_debug(),
      frame::opt_model(),
      frame::opt_output_dir("Specify the output directory for generated script."),
  };
  desc.log = &log();
  desc.scratch_lock_and_link_refusal = true;
  desc.template_text = DEFAULT_YAML_CONTENT;
  desc.template_file = TEMPLATE_FILE;
  desc.done_prefix = "✅ Done: ";
  desc.error_prefix = "❌ Error: ";
  desc.output_dir_override = true;
  // Names BashScriptApp as the application type, whose constructor below reads the config value.
  desc.run = frame::run_app<BashScriptApp>();
  return frame::make_command(std::move(desc));
}

}  // namespace

// A key missing from the config falls back to the literal here. For example, a config holding only
// output_dir "./out" gives output_dir "./out" and leaves the goal, dozud and template paths at
// their defaults.
BashScriptApp::BashScriptApp(const support::Value& config_dict) {
  config = frame::config_or_empty(config_dict);
  output_dir = frame::get_text(config, "output_dir", "./gen-bash");
  goal_path = frame::get_text(config, "goal_path", "_agy/goal/bash-script-automation.yaml");
  dozud_path = frame::get_text(config, "dozud_path", "_agy/dozud/bash-script-expert.yaml");
  template_path = frame::get_text(config, "template_path", "template/shellsmith_template.sh");
  default_model = frame::get_default_model(config);
  // Unlike the text fields, the backup is kept as a support::Value, with a one-item list as its
  // fallback.
  backup_model = frame::get_backup_model(config, support::List{"gemini-3.5-flash-l"});
}

}  // namespace brivane::shellsmith

// The name and module given here match desc.def.name and desc.def.module above.
BRIVANE_REGISTER_COMMAND("bash-script", "shellsmith", brivane::shellsmith::make_bash_script_command())

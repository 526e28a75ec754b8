// The manual-gen command: options, built-in configuration and the application object's set-up.
#include "brivane/frame.hpp"
#include "brivane/registry.hpp"
#include "brivane/tomewright.hpp"

namespace brivane::tomewright {

// Returns the module's logger by the name "ManualGen"; the descriptor below stores its address.
kelmtools::Logger& log() { return kelmtools::lazy_logger("ManualGen"); }

// Only the output folder and models are configured here, because the goal, dozud and template
// paths come from the manual kind chosen during the run.
const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  output_dir: \"./gen-docs\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

namespace {

// Short help text for the command list; EPILOG below gives the usage examples.
const char* const HELP = "Generate API Manual for scripts.";

// "\b" lines mark paragraphs that the help formatter prints as written.
const char* const EPILOG =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     bri-vane manual-gen --generate-config\n"
    "\b\n"
    "  2. Run API documentation generation with configuration:\n"
    "     bri-vane manual-gen -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     bri-vane manual-gen\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     bri-vane manual-gen --model \"gemini-3.5-flash-m\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     bri-vane manual-gen -c\n"
    "\b\n"
    "  6. Specify the output directory:\n"
    "     bri-vane manual-gen -o ./my-docs\n"
    "\n"
    "\b\n"
    "Features: Generates API manuals and markdown documentation for source files.\n"
    "  - Analyzes functions, classes, and comments in files.\n"
    "  - Automatically structures output into markdown documentation.\n"
    "  - Dynamically downloads required manual goals and skills.\n";

// File name that --generate-config writes DEFAULT_YAML_CONTENT to; it is also the descriptor's
// template_file.
const char* const TEMPLATE_FILE = "config_tomewright_template.yaml";
// Must match output_dir in DEFAULT_YAML_CONTENT so a missing key and the generated config agree.
const char* const DEFAULT_OUTPUT_DIR = "./gen-docs";

// Builds the descriptor that frame::make_command turns into the manual-gen command. It differs
// from bash-script in the output option's placeholder and the message shown after writing a config
// template.
support::cli::CommandDef make_manual_gen_command() {
  frame::Descriptor desc;
  desc.def.name = "manual-gen";
  desc.def.module = "tomewright";
  desc.def.help = HELP;
  desc.def.epilog = EPILOG;
  // The output folder is a path that the parser does not test.
  support::cli::Option output_opt =
      frame::opt_output_dir("Specify the output directory for generated manual.");
  // PATH is the placeholder shown for the option's value in help.
  output_opt.metavar = "PATH";
  desc.def.options = {
      frame::opt_config(frame::CONFIG_HELP_INTERACTIVE),
      frame::opt_generate_config(TEMPLATE_FILE),
      frame::opt_debug(),
      frame::opt_model(),
      output_opt,
  };
  desc.log = &log();
  desc.scratch_lock_and_link_refusal = true;
  desc.template_text = DEFAULT_YAML_CONTENT;
  desc.template_file = TEMPLATE_FILE;
  desc.template_success_prefix = "Success! Template file created at: ";
  desc.output_dir_override = true;
  desc.run = frame::run_app<ManualGenApp>();
  return frame::make_command(std::move(desc));
}

}  // namespace

// goal_path, dozud_path and template_path are not read from the config and stay empty until the
// run sets them from the chosen kind.
ManualGenApp::ManualGenApp(const support::Value& config_dict) {
  config = frame::config_or_empty(config_dict);
  output_dir = frame::get_text(config, "output_dir", DEFAULT_OUTPUT_DIR);
  default_model = frame::get_default_model(config);
}

}  // namespace brivane::tomewright

// The name and module given here match desc.def.name and desc.def.module above.
BRIVANE_REGISTER_COMMAND("manual-gen", "tomewright", brivane::tomewright::make_manual_gen_command())

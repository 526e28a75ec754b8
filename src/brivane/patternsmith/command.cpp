// The template-gen command: options, built-in configuration and the application object's set-up.
#include "brivane/frame.hpp"
#include "brivane/patternsmith.hpp"
#include "brivane/registry.hpp"

namespace brivane::patternsmith {

// The module logger, named "TemplateGen"; the descriptor below hands the same logger to the frame,
// so the command and the run log through one name.
kelmtools::Logger& log() { return kelmtools::lazy_logger("TemplateGen"); }

// The built-in configuration that --generate-config writes. Its output_dir is the same folder the
// constructor falls back to, so a missing key and the written file lead to one place.
const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  output_dir: \"./gen-template\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

namespace {

const char* const HELP =
    "Generate code or document templates based on reference files and descriptions.";

// "\b" lines mark paragraphs that the help formatter prints as written.
const char* const EPILOG =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     bri-vane template-gen --generate-config\n"
    "\b\n"
    "  2. Run template generation with configuration:\n"
    "     bri-vane template-gen -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     bri-vane template-gen\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     bri-vane template-gen --model \"gemini-3.5-flash-m\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     bri-vane template-gen -c\n"
    "\n"
    "\b\n"
    "Features: Generates customized templates from reference files using Gemini AI.\n"
    "  - Supports Markdown, C, and Python formats.\n"
    "  - Scans and selects reference files interactively.\n"
    "  - Automatically downloads required configurations.\n";

// This name is used twice, once for the --generate-config option and once as the descriptor's
// template_file, so both refer to the same file.
const char* const TEMPLATE_FILE = "config_templategen_template.yaml";

support::cli::CommandDef make_template_gen_command() {
  frame::Descriptor desc;
  desc.def.name = "template-gen";
  desc.def.module = "patternsmith";
  desc.def.help = HELP;
  desc.def.epilog = EPILOG;
  // The config option takes the interactive help text, which matches example 5, where -c is given
  // with no path. Both options are then given short and long names.
  support::cli::Option config_opt =
      frame::opt_config(frame::CONFIG_HELP_INTERACTIVE);
  config_opt.names = {"-c", "--config"};
  support::cli::Option model_opt = frame::opt_model();
  model_opt.names = {"-m", "--model"};
  // The order of this list is the order in which the options are defined for the command.
  desc.def.options = {config_opt, frame::opt_generate_config(TEMPLATE_FILE), frame::opt_debug(),
                      model_opt};
  desc.log = &log();
  desc.scratch_lock_and_link_refusal = true;
  desc.template_text = DEFAULT_YAML_CONTENT;
  desc.template_file = TEMPLATE_FILE;
  desc.done_prefix = "✅ Done: ";
  desc.error_prefix = "❌ Error: ";
  // The run step is built for TemplateGenApp, whose constructor below reads the configuration
  // value.
  desc.run = frame::run_app<TemplateGenApp>();
  return frame::make_command(std::move(desc));
}

}  // namespace

// Reads only two settings. The third argument of get_text is the fallback, "./gen-template", which
// is the same folder as the built-in configuration.
TemplateGenApp::TemplateGenApp(const support::Value& config_dict) {
  config = frame::config_or_empty(config_dict);
  output_dir = frame::get_text(config, "output_dir", "./gen-template");
  default_model = frame::get_default_model(config);
}

}  // namespace brivane::patternsmith

// Registers the command under the same name and module that the descriptor above carries.
BRIVANE_REGISTER_COMMAND("template-gen", "patternsmith", brivane::patternsmith::make_template_gen_command())

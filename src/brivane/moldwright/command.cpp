// The vurud-refactor command: options, built-in configuration and the application object's set-up.
#include "brivane/frame.hpp"
#include "brivane/moldwright.hpp"
#include "brivane/registry.hpp"

namespace brivane::moldwright {

// The logger name repeats the application class name, so every message from this command is logged
// under "VurudRefactorApp".
kelmtools::Logger& log() { return kelmtools::lazy_logger("VurudRefactorApp"); }

// Unlike the vurud-add-feature record, this one has no debug key and no subcommand name.
// output_dir and the two agent files fall back to these same values in the constructor.
const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  output_dir: \"./_ref\"\n"
    "  goal_path: \"_agy/goal/vurud-refactor.yaml\"\n"
    "  dozud_path: \"_agy/dozud/vurud-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

namespace {

namespace cli = support::cli;

const char* const HELP = "Generate VuRUD-specific system prompts for Python source files.";

// "\b" lines mark paragraphs that the help formatter prints as written.
const char* const EPILOG =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     bri-vane vurud-refactor --generate-config\n"
    "\b\n"
    "  2. Run template generation with configuration:\n"
    "     bri-vane vurud-refactor -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     bri-vane vurud-refactor\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     bri-vane vurud-refactor --model \"gemini-3.5-flash-m\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     bri-vane vurud-refactor -c\n"
    "\n"
    "\b\n"
    "Features: Generates system prompts and refactors code using Agy and API manuals.\n"
    "  - Resolves local/remote API manuals for AI context.\n"
    "  - Interactively triggers target script refactoring.\n"
    "  - Writes back the refactored code safely into target files.\n";

const char* const TEMPLATE_FILE = "config_moldwright_template.yaml";

cli::CommandDef make_vurud_refactor_command() {
  frame::Descriptor desc;
  desc.def.name = "vurud-refactor";
  desc.def.module = "moldwright";
  desc.def.help = HELP;
  desc.def.epilog = EPILOG;
  // Only this command adds a path check to -c. It is set to a default-constructed PathCheck before
  // the option joins the list.
  cli::Option config_opt =
      frame::opt_config(frame::CONFIG_HELP_INTERACTIVE);
  config_opt.path_check = cli::PathCheck{};
  desc.def.options = {config_opt, frame::opt_generate_config(TEMPLATE_FILE), frame::opt_debug(),
                      frame::opt_model()};
  desc.log = &log();
  desc.scratch_lock_and_link_refusal = true;
  desc.template_text = DEFAULT_YAML_CONTENT;
  desc.template_file = TEMPLATE_FILE;
  // Only the success message of --generate-config is changed here. The done and error prefixes
  // stay as the Descriptor starts them.
  desc.template_success_prefix = "Success! Template file created at: ";
  desc.run = frame::run_app<VurudRefactorApp>();
  return frame::make_command(std::move(desc));
}

}  // namespace

// config is set in the initializer list so that every field read in the body works on the
// normalized map.
VurudRefactorApp::VurudRefactorApp(const support::Value& config_dict)
    : config(frame::config_or_empty(config_dict)) {
  output_dir = frame::get_text(config, "output_dir", "./_ref");
  // `system_prompt_path` is read only when `goal_path` is missing (a null counts as missing); an
  // empty `goal_path` text is kept.
  goal_path = config.find_given("goal_path") != nullptr
                  ? frame::get_text(config, "goal_path", "")
                  : frame::get_text(config, "system_prompt_path", "_agy/goal/vurud-refactor.yaml");
  // dozud_path has no older alternate key, unlike goal_path, so a missing entry goes straight to
  // the default.
  dozud_path = frame::get_text(config, "dozud_path", "_agy/dozud/vurud-expert.yaml");
  // default_model comes from the frame helper with no fallback given here, unlike backup_model on
  // the next line.
  default_model = frame::get_default_model(config);
  // The fallback is a one-entry list, the same as backup_model in the built-in record.
  backup_model = frame::get_backup_model(config, support::List{"gemini-3.5-flash-l"});
}

}  // namespace brivane::moldwright

// Registers the factory's definition under the same name and module that it sets in desc.def.
BRIVANE_REGISTER_COMMAND("vurud-refactor", "moldwright", brivane::moldwright::make_vurud_refactor_command())

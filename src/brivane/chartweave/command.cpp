// The mmd-gen command: options, built-in configuration and the application object's set-up.
#include "brivane/chartweave.hpp"
#include "brivane/frame.hpp"
#include "brivane/registry.hpp"
#include "support/paths.hpp"

namespace brivane::chartweave {

kelmtools::Logger& log() { return kelmtools::lazy_logger("MmdGen"); }

// The keys and values match the fallbacks the constructor uses, so a record that lacks a key runs
// the same as this one.
const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  output_dir: \"./mmd-gen\"\n"
    "  goal_path: \"_agy/goal/mermaid-chart.yaml\"\n"
    "  dozud_path: \"_agy/dozud/mermaid-chart-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

namespace {

const char* const HELP = "CLI application generated from template.";

// "\b" lines mark paragraphs that the help formatter prints as written.
const char* const EPILOG =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     bri-vane mmd-gen --generate-config\n"
    "\b\n"
    "  2. Run with configuration:\n"
    "     bri-vane mmd-gen -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     bri-vane mmd-gen\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     bri-vane mmd-gen --model \"Gemini 3.5 Flash (Medium)\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     bri-vane mmd-gen -c\n"
    "\b\n"
    "  6. Specify the output directory:\n"
    "     bri-vane mmd-gen -o ./my-outputs\n"
    "\b\n"
    "  7. Skip editor prompts for custom requirements (Run automatically):\n"
    "     bri-vane mmd-gen -s\n"
    "\b\n"
    "Features: CLI application generated from template.\n"
    "  - Automatically loads and downloads goals and skills from remote repository.\n"
    "  - Supports custom model selection.\n"
    "  - Supports Agy goals and skill configurations.\n";

const char* const TEMPLATE_FILE = "config_chartweave_template.yaml";

// Builds the descriptor that frame::make_command turns into the mmd-gen command; the option list
// decides which flags the run later reads from ctx.args.
support::cli::CommandDef make_mmd_gen_command() {
  frame::Descriptor desc;
  desc.def.name = "mmd-gen";
  desc.def.module = "chartweave";
  desc.def.help = HELP;
  desc.def.epilog = EPILOG;
  desc.def.standalone_logger = "MmdGen";
  desc.def.options = {
      frame::opt_config(frame::CONFIG_HELP_INTERACTIVE),
      frame::opt_generate_config(TEMPLATE_FILE),
      frame::opt_debug(),
      frame::opt_model(),
      frame::opt_output_dir("Specify the output directory for generated files."),
      frame::opt_skip_editor(),
  };
  desc.log = &log();
  desc.scratch_lock_and_link_refusal = true;
  // TEMPLATE_DIR is listed here and is checked again by fetch_assets through linked_scratch_folder
  // after the kind menu, before any template is fetched.
  desc.own_folders = {TEMPLATE_DIR};
  desc.template_text = DEFAULT_YAML_CONTENT;
  // The same TEMPLATE_FILE is given to opt_generate_config, so the option and the descriptor agree
  // on the file name.
  desc.template_file = TEMPLATE_FILE;
  desc.output_dir_override = true;
  // Each run builds a fresh MmdGenApp from the record the frame loaded and the skip-editor flag,
  // and returns its Result unchanged.
  desc.run = [](frame::Context& ctx) -> frame::Result {
    MmdGenApp app(ctx.record, ctx.args.get(frame::keys::skip_editor));
    return app.run();
  };
  return frame::make_command(std::move(desc));
}

}  // namespace

// Both paths go through normpath, so a configured "_agy/./goal/x.yaml" is used as
// "_agy/goal/x.yaml" in the file checks and the prompt.
MmdGenApp::MmdGenApp(const support::Value& config_dict, bool skip_editor_flag) {
  config = frame::config_or_empty(config_dict);
  skip_editor = skip_editor_flag;
  output_dir = frame::get_text(config, "output_dir", "./mmd-gen");
  goal_path = support::paths::normpath(
      frame::get_text(config, "goal_path", "_agy/goal/mermaid-chart.yaml"));
  dozud_path = support::paths::normpath(
      frame::get_text(config, "dozud_path", "_agy/dozud/mermaid-chart-expert.yaml"));
  default_model = frame::get_default_model(config);
  // The fallback here is one model name, while the built-in record gives a one-item list.
  backup_model = frame::get_backup_model(config, support::Value("gemini-3.5-flash-l"));
}

}  // namespace brivane::chartweave

BRIVANE_REGISTER_COMMAND("mmd-gen", "chartweave", brivane::chartweave::make_mmd_gen_command())

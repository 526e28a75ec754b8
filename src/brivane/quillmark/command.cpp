// The readme-gen command: options, built-in configuration and the application object's set-up.
#include "brivane/frame.hpp"
#include "brivane/quillmark.hpp"
#include "brivane/registry.hpp"

namespace brivane::quillmark {

// The module logger, "ReadmeGen". This matches the standalone_logger name set on the command
// below.
kelmtools::Logger& log() { return kelmtools::lazy_logger("ReadmeGen"); }

// The built-in configuration written by --generate-config. Its folder and path keys match the
// constructor's fallbacks, so leaving a key out changes nothing for those settings.
const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  output_dir: \"./\"\n"
    "  goal_path: \"_agy/goal/vurud-readme-goal.yaml\"\n"
    "  dozud_path: \"_agy/dozud/vurud-readme-expert.yaml\"\n"
    "  template_path: \"template/vurud_readme_template.md\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

namespace {

// The one-line help shown for readme-gen.
const char* const HELP = "自動偵測版號、讀取 Git Diff 並透過 AI 生成與更新 README.md。";

// "\b" lines mark paragraphs that the help formatter prints as written.
const char* const EPILOG =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     bri-vane readme-gen --generate-config\n"
    "\b\n"
    "  2. Run with configuration:\n"
    "     bri-vane readme-gen -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     bri-vane readme-gen\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     bri-vane readme-gen --model \"Gemini 3.5 Flash (Medium)\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     bri-vane readme-gen -c\n"
    "\n"
    "\b\n"
    "Features: README generation and updating assistant.\n"
    "  - Automatically scans setup.py to determine current version and calculate next "
    "release/RC version.\n"
    "  - Supports interactive selection of the source code directory.\n"
    "  - Retrieves git diff since the last tag within the selected source directory.\n"
    "  - Generates and updates README.md using AI, and displays diff.\n";

// Used both for --generate-config and as the descriptor's template_file, so the two refer to the
// same file.
const char* const TEMPLATE_FILE = "config_readmegen_template.yaml";

support::cli::CommandDef make_readme_gen_command() {
  frame::Descriptor desc;
  desc.def.name = "readme-gen";
  desc.def.module = "quillmark";
  desc.def.help = HELP;
  desc.def.epilog = EPILOG;
  // Gives the command a logger of its own, with the same name that log() uses.
  desc.def.standalone_logger = "ReadmeGen";
  // The frame's config, generate-config, debug and model options are used as the frame builds
  // them, with no renaming.
  desc.def.options = {frame::opt_config(), frame::opt_generate_config(TEMPLATE_FILE),
                      frame::opt_debug(), frame::opt_model()};
  desc.log = &log();
  desc.scratch_lock_and_link_refusal = true;
  desc.template_text = DEFAULT_YAML_CONTENT;
  desc.template_file = TEMPLATE_FILE;
  // The run step builds a ReadmeGen, which reads the configuration in its constructor below.
  desc.run = frame::run_app<ReadmeGen>();
  return frame::make_command(std::move(desc));
}

}  // namespace

// Each setting has a fallback through the third argument. Because get_text always yields text,
// template_path is always set, even though its type is optional.
ReadmeGen::ReadmeGen(const support::Value& config_dict) {
  config = frame::config_or_empty(config_dict);
  output_dir = frame::get_text(config, "output_dir", "./");
  goal_path = frame::get_text(config, "goal_path", "_agy/goal/vurud-readme-goal.yaml");
  dozud_path = frame::get_text(config, "dozud_path", "_agy/dozud/vurud-readme-expert.yaml");
  template_path = frame::get_text(config, "template_path", "template/vurud_readme_template.md");
  // When the configuration names no default model, this display-style model name is used.
  default_model = frame::get_default_model(config, "Gemini 3.5 Flash (Medium)");
  // The backup model is kept as a Value, so a configured list or a single text both pass through.
  backup_model = frame::get_backup_model(config, support::Value("Gemini 3.5 Flash (Low)"));
}

}  // namespace brivane::quillmark

// Registers readme-gen under the same name and module that its descriptor carries.
BRIVANE_REGISTER_COMMAND("readme-gen", "quillmark", brivane::quillmark::make_readme_gen_command())

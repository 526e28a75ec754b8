// The vurud-new-project command: options, built-in configuration and the application object's
// set-up.
#include <cstdlib>
#include <string_view>

#include "brivane/agentbridge.hpp"
#include "brivane/frame.hpp"
#include "brivane/registry.hpp"
#include "brivane/seedbed.hpp"

namespace brivane::seedbed {

kelmtools::Logger& log() { return kelmtools::lazy_logger("ZeredAduVuzader"); }

// The HTTPS address is what the YAML template carries; the SSH address is what the constructor
// falls back to when template_repo is absent from the configuration.
const char* const TEMPLATE_REPO_HTTPS = "https://github.com/brivane/Wrenfold.git";
const char* const TEMPLATE_REPO_SSH = "git@github.com:brivane/Wrenfold.git";

// Each key here is read by the constructor under the same name; when a key is missing, the
// constructor's fallback equals the value written here for every key except template_repo (SSH
// there, HTTPS here) and default_model (left to frame::get_default_model).
const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  template_repo: \"https://github.com/brivane/Wrenfold.git\"\n"
    "  goal_path: \"_agy/goal/vurud-new-project.yaml\"\n"
    "  dozud_path: \"_agy/dozud/vurud-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n"
    "  project_desc: \"\"\n"
    "  debug: false\n";

namespace {

const char* const HELP = "Automated Python CLI project generator based on Brivane architecture.";

// "\b" lines mark paragraphs that the help formatter prints as written.
const char* const EPILOG =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     bri-vane vurud-new-project --generate-config\n"
    "\b\n"
    "  2. Run template generation with configuration:\n"
    "     bri-vane vurud-new-project -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     bri-vane vurud-new-project\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     bri-vane vurud-new-project --model \"gemini-3.5-flash-m\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     bri-vane vurud-new-project -c\n"
    "\n"
    "\b\n"
    "Features: Creates new Python CLI projects using Brivane template repository.\n"
    "  - Downloads project templates and customizes project naming.\n"
    "  - Automatically cleans up and standardizes directory structures.\n"
    "  - Prompts for project details interactively via system editor.\n";

// Same name is given to the --generate-config option and to the descriptor, so the option and the
// write agree on the file.
const char* const TEMPLATE_FILE = "config_seedbed_template.yaml";

// The download addresses name the default files whatever paths are configured.
const char* const GOAL_ADDRESS_NAME = "vurud-new-project.yaml";
const char* const DOZUD_ADDRESS_NAME = "vurud-expert.yaml";

// Called only through the lambda that BRIVANE_REGISTER_COMMAND hands to the registry, so it runs
// at most once, on the first lookup of this command or module.
support::cli::CommandDef make_vurud_new_project_command() {
  frame::Descriptor desc;
  // These two strings must equal the name and module registered at the bottom of the file, or
  // lookups and the built definition disagree.
  desc.def.name = "vurud-new-project";
  desc.def.module = "seedbed";
  desc.def.help = HELP;
  desc.def.epilog = EPILOG;
  desc.def.options = {frame::opt_config(frame::CONFIG_HELP_INTERACTIVE),
                      frame::opt_generate_config(TEMPLATE_FILE), frame::opt_debug(),
                      frame::opt_model()};
  desc.log = &log();
  desc.scratch_lock_and_link_refusal = true;
  desc.template_text = DEFAULT_YAML_CONTENT;
  desc.template_file = TEMPLATE_FILE;
  desc.template_success_prefix = "Success! Template file created at: ";
  // The debug switch has just run: VURUD_DEBUG is "1" exactly when debug is on.
  desc.preflight = []() -> std::optional<int> {
    const char* env = std::getenv("VURUD_DEBUG");
    // Only logs; any value other than exactly "1", or an unset variable, leaves it silent.
    if (env != nullptr && std::string_view(env) == "1") log().debug("Debug mode is ON.");
    return std::nullopt;
  };
  desc.run = frame::run_app<ZeredAduVuzaderApp>();
  return frame::make_command(std::move(desc));
}

}  // namespace

ZeredAduVuzaderApp::ZeredAduVuzaderApp(const support::Value& config_dict) {
  config = frame::config_or_empty(config_dict);
  template_repo = frame::get_text(config, "template_repo", TEMPLATE_REPO_SSH);
  goal_path = frame::get_text(config, "goal_path", "_agy/goal/vurud-new-project.yaml");
  dozud_path = frame::get_text(config, "dozud_path", "_agy/dozud/vurud-expert.yaml");
  // Fetched as the object is built, before the models are resolved; the run only checks that
  // both files are there.
  agentbridge::fetch_agent_file(goal_path, "_agy/goal", "Goal 設定檔", &log(), GOAL_ADDRESS_NAME);
  agentbridge::fetch_agent_file(dozud_path, "_agy/dozud", "Dozud 設定檔", &log(),
                                DOZUD_ADDRESS_NAME);
  default_model = frame::get_default_model(config);
  // The fallback list equals the template's single backup model.
  backup_model = frame::get_backup_model(config, support::List{"gemini-3.5-flash-l"});
  project_desc = frame::get_text(config, "project_desc", "");
  debug = frame::get_bool(config, "debug", false);
}

}  // namespace brivane::seedbed

// Runs during static initialisation, before main, so the command is in the table before any
// lookup.
BRIVANE_REGISTER_COMMAND("vurud-new-project", "seedbed", brivane::seedbed::make_vurud_new_project_command())

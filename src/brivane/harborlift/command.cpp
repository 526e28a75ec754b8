// The commit-push command: options, built-in configuration and the application object's set-up.
#include "brivane/frame.hpp"
#include "brivane/harborlift.hpp"
#include "brivane/registry.hpp"

namespace brivane::harborlift {

// Each call returns the logger kelmtools::lazy_logger keeps under "CommitPush", the same name the
// command definition gives as its standalone logger.
kelmtools::Logger& log() { return kelmtools::lazy_logger("CommitPush"); }

// The keys sit under `config`, as the frame expects by default. The constructor's fallbacks repeat
// these values, so a record that lacks a key runs as this template would. The backup model is
// written as a one-entry list.
const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  goal_path: \"_agy/goal/commit-push-goal.yaml\"\n"
    "  dozud_path: \"_agy/dozud/commit-push-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

namespace {

const char* const HELP = "自動化 commit & push CLI 工具。";

// "\b" lines mark paragraphs that the help formatter prints as written.
const char* const EPILOG =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     bri-vane commit-push --generate-config\n"
    "\b\n"
    "  2. Run template generation with configuration:\n"
    "     bri-vane commit-push -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     bri-vane commit-push\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     bri-vane commit-push --model \"gemini-3.5-flash-m\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     bri-vane commit-push -c\n"
    "\n"
    "\b\n"
    "Features: Automates Git commit message generation and repository push.\n"
    "  - Generates concise commit messages based on git diff.\n"
    "  - Interactively prompts for confirmation before execution.\n"
    "  - Displays the latest Git log after successful push.\n";

const char* const TEMPLATE_FILE = "config_commitpush_template.yaml";

// Only the frame's standard pieces are filled in here: there is no preflight, no extra override
// and no -o folder override. The frame's defaults decide those steps, and make_command supplies
// the definition's `run`.
support::cli::CommandDef make_commit_push_command() {
  frame::Descriptor desc;
  desc.def.name = "commit-push";
  desc.def.module = "harborlift";
  desc.def.help = HELP;
  desc.def.epilog = EPILOG;
  desc.def.standalone_logger = "CommitPush";
  desc.def.options = {frame::opt_config(frame::CONFIG_HELP_INTERACTIVE),
                      frame::opt_generate_config(TEMPLATE_FILE), frame::opt_debug(),
                      frame::opt_model()};
  desc.log = &log();
  // The scratch lock and the refusal of linked folders are taken before CommitPushApp is built. A
  // second run in the same project, or a tool folder that is a link at any level, stops before
  // anything is downloaded, read, written or removed.
  desc.scratch_lock_and_link_refusal = true;
  desc.template_text = DEFAULT_YAML_CONTENT;
  desc.template_file = TEMPLATE_FILE;
  desc.run = frame::run_app<CommitPushApp>();
  return frame::make_command(std::move(desc));
}

}  // namespace

// A record without a `config` mapping gives an empty one, so every key falls back to its default.
// A key written with nothing after its colon falls back too: `backup_model:` alone yields the list
// holding "gemini-3.5-flash-l". Model names are resolved here, so a name the bridge does not know
// fails at construction.
CommitPushApp::CommitPushApp(const support::Value& config_dict) {
  config = frame::config_or_empty(config_dict);
  goal_path = frame::get_text(config, "goal_path", "_agy/goal/commit-push-goal.yaml");
  dozud_path = frame::get_text(config, "dozud_path", "_agy/dozud/commit-push-expert.yaml");
  default_model = frame::get_default_model(config);
  backup_model = frame::get_backup_model(config, support::List{"gemini-3.5-flash-l"});
}

}  // namespace brivane::harborlift

BRIVANE_REGISTER_COMMAND("commit-push", "harborlift", brivane::harborlift::make_commit_push_command())

// The dozud-go command: options, built-in configuration and the application object's set-up.
#include "brivane/docmender.hpp"
#include "brivane/frame.hpp"
#include "brivane/registry.hpp"

namespace brivane::docmender {

// Each call returns the logger that lazy_logger gives for "DuzirId"; the descriptor below keeps
// its address for the frame's messages.
kelmtools::Logger& log() { return kelmtools::lazy_logger("DuzirId"); }

// The frame loads this text as the record when -c is absent; the constructor's fallbacks apply
// only to keys a loaded file leaves out.
const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  output_dir: \"./dozud-go-gen\"\n"
    "  goal_path: \"_agy/goal/translate-i18n.yaml\"\n"
    "  dozud_path: \"_agy/dozud/dozud-go-expert.yaml\"\n"
    "  default_model: \"gemini-3.5-flash-m\"\n"
    "  backup_model:\n"
    "    - \"gemini-3.5-flash-l\"\n";

namespace {

namespace cli = support::cli;

const char* const HELP = "技術文件處理工具 (翻譯與格式排版，基於 Agy Agent)";

// "\b" lines mark paragraphs that the help formatter prints as written.
const char* const EPILOG =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     bri-vane dozud-go --generate-config\n"
    "\b\n"
    "  2. Run with configuration:\n"
    "     bri-vane dozud-go -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     bri-vane dozud-go\n"
    "\b\n"
    "  4. Run with default settings and specify a model:\n"
    "     bri-vane dozud-go --model \"Gemini 3.5 Flash (Medium)\"\n"
    "\b\n"
    "  5. Interactive config selection (when -c is provided without arguments):\n"
    "     bri-vane dozud-go -c\n"
    "\b\n"
    "  6. Specify the output directory:\n"
    "     bri-vane dozud-go -o ./my-outputs\n"
    "\b\n"
    "  7. Skip editor prompts for custom requirements (Run automatically):\n"
    "     bri-vane dozud-go -s\n"
    "Features: 技術文件處理工具 (中英對照翻譯與 Markdown 格式排版美化)。\n"
    "  - 支援多種中英雙向翻譯文體與排版優化功能。\n"
    "  - 自動下載並載入遠端儲存庫的 Goal 與格式規範設定檔。\n"
    "  - 支援自訂 AI 模型選擇。\n";

const char* const TEMPLATE_FILE = "config_docmender_template.yaml";

// The frame loads the configuration, applies --model and -o to the record, takes the scratch lock
// and only then calls run.
cli::CommandDef make_dozud_go_command() {
  frame::Descriptor desc;
  desc.def.name = "dozud-go";
  desc.def.module = "docmender";
  desc.def.help = HELP;
  desc.def.epilog = EPILOG;
  desc.def.standalone_logger = "DuzirId";
  cli::Option config_opt =
      frame::opt_config(frame::CONFIG_HELP_INTERACTIVE);
  config_opt.path_check = cli::PathCheck{};
  cli::Option output_opt =
      frame::opt_output_dir("Specify the output directory for generated files.");
  output_opt.path_check = cli::PathCheck{};
  desc.def.options = {config_opt,          frame::opt_generate_config(TEMPLATE_FILE),
                      frame::opt_debug(),  frame::opt_model(),
                      output_opt,          frame::opt_skip_editor()};
  desc.log = &log();
  // Has the frame refuse a run while another holds the scratch folder or when that folder is
  // linked, before anything else is done.
  desc.scratch_lock_and_link_refusal = true;
  desc.template_text = DEFAULT_YAML_CONTENT;
  desc.template_file = TEMPLATE_FILE;
  // Lets a non-empty -o value replace config.output_dir in the record before the application
  // object is built.
  desc.output_dir_override = true;
  desc.run = [](frame::Context& ctx) -> frame::Result {
    // The record already carries the --model and -o overrides; the skip-editor flag comes straight
    // from the arguments.
    DuzirIdApp app(ctx.record, ctx.args.get(frame::keys::skip_editor));
    return app.run();
  };
  return frame::make_command(std::move(desc));
}

}  // namespace

DuzirIdApp::DuzirIdApp(const support::Value& config_dict, bool skip_editor_flag)
    : config(frame::config_or_empty(config_dict)), skip_editor(skip_editor_flag) {
  output_dir = frame::get_text(config, "output_dir", "./dozud-go-gen");
  // fetch_goal later replaces goal_path with "_agy/goal/" plus the chosen goal file, so this value
  // never reaches the prompt.
  goal_path = frame::get_text(config, "goal_path", "_agy/goal/dozud-go-goal.yaml");
  dozud_path = frame::get_text(config, "dozud_path", "_agy/dozud/dozud-go-expert.yaml");
  default_model = frame::get_default_model(config);
  // The fallback is used only when backup_model is absent, and either value goes through
  // model-name resolution.
  backup_model = frame::get_backup_model(config, support::Value("gemini-3.5-flash-l"));
}

}  // namespace brivane::docmender

BRIVANE_REGISTER_COMMAND("dozud-go", "docmender", brivane::docmender::make_dozud_go_command())

// The inkpress command: options, epilog and its place in the command table.
#include "brivane/frame.hpp"
#include "brivane/inkpress.hpp"
#include "brivane/registry.hpp"
#include "support/cli.hpp"

namespace brivane::inkpress {

namespace {

// Usage examples shown with the command's help, each set off by a "\b" line.
const char* const kEpilog =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     bri-vane inkpress --generate-config\n"
    "\b\n"
    "  2. Run with configuration:\n"
    "     bri-vane inkpress -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     bri-vane inkpress\n"
    "\b\n"
    "  4. Interactive config selection (when -c is provided without arguments):\n"
    "     bri-vane inkpress -c\n"
    "\b\n"
    "  5. Specify the output directory (when -o is provided without arguments, it defaults to "
    "current directory):\n"
    "     bri-vane inkpress -o\n"
    "\b\n"
    "  6. Specify a custom output directory:\n"
    "     bri-vane inkpress -o ./my-outputs\n"
    "\b\n"
    "  7. Process a specific Markdown file (skips interactive selection):\n"
    "     bri-vane inkpress -f my_document.md\n";

// -f/--file: the one Markdown file to convert.
constexpr support::cli::ValueKey kFile{"file"};

// Fills a frame descriptor with the command's definition, options, config template and two hooks,
// then hands it to frame::make_command to become the command definition.
support::cli::CommandDef make_inkpress_command() {
  frame::Descriptor desc;
  desc.def.name = "inkpress";
  desc.def.module = "inkpress";
  desc.def.standalone_rewrite = true;
  desc.def.help = "Convert Notion exported .md files to HTML pages.";
  desc.def.epilog = kEpilog;
  support::cli::Option file_opt = support::cli::value_option(
      kFile, {"-f", "--file"},
      "Specify the Markdown file to process. If provided, skips interactive selection.", "FILE");
  // -f must name an existing, readable file; -c and -o need not exist, but one that does must be
  // readable. All three are refused as usage errors before anything else happens.
  file_opt.path_check = support::cli::PathCheck{true, true, false, true};
  support::cli::Option config_opt =
      frame::opt_config(frame::CONFIG_HELP_INTERACTIVE);
  // The names are set here, so both the short and the long form select this option whatever the
  // helper gave it.
  config_opt.names = {"-c", "--config"};
  config_opt.path_check = support::cli::PathCheck{};
  support::cli::Option output_opt =
      frame::opt_output_dir("Specify the output directory for generated files.");
  output_opt.names = {"-o", "--output-dir"};
  output_opt.path_check = support::cli::PathCheck{};
  desc.def.options = {
      config_opt,
      frame::opt_generate_config("config_inkpress_template.yaml"),
      frame::opt_debug(),
      output_opt,
      file_opt,
  };
  desc.log = &kelmtools::lazy_logger("Inkpress");
  desc.template_text = DEFAULT_YAML_CONTENT;
  desc.default_record = default_config_record;
  // Same name as the one given to --generate-config above; keep the two in step.
  desc.template_file = "config_inkpress_template.yaml";
  // Acts only when -o was given. An empty value, as from a bare -o, becomes "./", while "-o
  // ./my-outputs" sets that path; either way it replaces output_path in the config record's
  // section.
  desc.apply_overrides = [](frame::Context& ctx) {
    auto out = ctx.args.get(frame::keys::output_dir);
    if (!out) return;
    std::string value = out->empty() ? "./" : *out;
    frame::config_section(ctx.record).set("output_path", support::Value(value));
    log().info("✅ 已手動指定輸出目錄：" + value);
  };
  // A converter is built from the record for each run, and the -f value is passed on exactly as
  // ctx.args.get returns it, so an absent -f reaches the converter too.
  desc.run = [](frame::Context& ctx) -> frame::Result {
    InkpressConverter converter(ctx.record);
    return converter.run(ctx.args.get(kFile));
  };
  return frame::make_command(std::move(desc));
}

}  // namespace

// Enters the built command into the command table under the name and module "inkpress".
BRIVANE_REGISTER_COMMAND("inkpress", "inkpress", make_inkpress_command())

}  // namespace brivane::inkpress

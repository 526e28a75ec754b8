// The html-index command: its logger, built-in configuration and command declaration.
#include <stdexcept>

#include "brivane/pagetrove.hpp"
#include "brivane/registry.hpp"

namespace brivane::pagetrove {

// Returns the logger named "HtmlIndex". The docs, page and run code all log through this accessor,
// and the descriptor below hands the same object to the frame.
const kelmtools::Logger& log() { return kelmtools::lazy_logger("HtmlIndex"); }

// This is the template text for --generate-config. Keys of the form documentN_title,
// documentN_file and documentN_description are the ones parse_document_key turns into table
// entries. build_page reads document_title and document_description. The package and page steps
// read download_link.
const std::string DEFAULT_YAML_CONTENT =
    "document_title: \"[Project Name] Documentation\"\n"
    "document_description: \"Welcome to the [Project Name] documentation. Please select a "
    "document below to explore the details.\"\n"
    "download_link: \"package.zip\"\n"
    "\n"
    "document1_title: \"[template_doc]\"\n"
    "document1_file: \"template_doc.html\"\n"
    "document1_description: \"[Brief description of the document's purpose and contents.]\"\n"
    "\n"
    "document2_title: \"[template_flow_chart]\"\n"
    "document2_file: \"template_flow_chart.html\"\n"
    "document2_description: \"[Brief description of the document's purpose and contents.]\"\n"
    "\n"
    "document3_title: \"[log text file]\"\n"
    "document3_file: \"log.txt\"\n"
    "document3_description: \"Brief description of the log text purpose and contents.\"\n"
    "\n"
    "document4_title: \"log zip file\"\n"
    "document4_file: \"log.zip\"\n"
    "document4_description: \"Brief description of the log zip file purpose and contents.\"\n"
    "\n"
    "document5_title: \"download from R2\"\n"
    "document5_file: \"download/hello.txt\"\n"
    "document5_description: \"Brief description of the document3 purpose and contents.\"\n";

// ---- the command ----

frame::Descriptor command_descriptor() {
  // The desc.def fields describe the command line. The remaining desc fields tell the frame how to
  // load the configuration and what to run with it.
  frame::Descriptor desc;
  desc.def.name = "html-index";
  desc.def.module = "pagetrove";
  desc.def.standalone_rewrite = true;
  desc.def.help = "Generate an HTML index page from a YAML configuration file.";
  // The epilog lists four invocations: writing the template, naming a config, running with no
  // config, and -c with no value for interactive selection.
  desc.def.epilog =
      "\b\n"
      "Examples:\n"
      "  1. Generate config template:\n"
      "     bri-vane html-index --generate-config\n"
      "\b\n"
      "  2. Run with configuration:\n"
      "     bri-vane html-index -c config.yaml\n"
      "\b\n"
      "  3. Run with default settings (Default mode):\n"
      "     bri-vane html-index\n"
      "\b\n"
      "  4. Interactive config selection (when -c is provided without arguments):\n"
      "     bri-vane html-index -c\n";
  // There are three options: -c for the config path, --generate-config writing to the file named
  // here, and a debug switch.
  desc.def.options = {
      frame::opt_config("Specify the YAML config file path. If -c is provided without "
                        "arguments, it will trigger interactive config selection."),
      frame::opt_generate_config("config_pagetrove_template.yaml"),
      frame::opt_debug(),
  };
  desc.log = &log();
  // template_text and template_file pair the template content with the same file name given to
  // opt_generate_config above. Keep the two names in step.
  desc.template_text = DEFAULT_YAML_CONTENT;
  desc.template_file = "config_pagetrove_template.yaml";
  desc.auto_pick_lone_config = true;
  desc.config_section = false;
  desc.run = [](frame::Context& ctx) -> frame::Result {
    // HtmlIndexApp works on a mapping, so a list or scalar at the top level ends the run. The
    // error names the config path, or "built-in configuration" when there is no path.
    if (!ctx.record.is_map())
      throw std::runtime_error("the configuration's top level is not a mapping: " +
                               ctx.config_path.value_or("built-in configuration"));
    // The app receives the record's map by non-const reference and edits it: added entries,
    // updated files and pruned keys. run then saves that map back to the config file.
    HtmlIndexApp app(ctx.record.as_map(), ctx.config_path);
    return app.run();
  };
  return desc;
}

// Registers the descriptor under the same name and module as desc.def. Keep the two in step.
BRIVANE_REGISTER_COMMAND("html-index", "pagetrove", frame::make_command(command_descriptor()))

}  // namespace brivane::pagetrove


// The inkpress text path on arbitrary text: the per-file text steps, protection of code and
// formulas, the Markdown conversion, restoration, diagram blocks, image embedding (with nothing to
// embed) and the page. A page must come out, and stay valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "brivane/inkpress.hpp"
#include "kelmtools/app_logging.hpp"
#include "support/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    kelmtools::set_log_sink([](kelmtools::Level, const std::string&, const std::string&) {});
    return true;
  }();
  (void)quiet;
  namespace ink = brivane::inkpress;
  std::string md(reinterpret_cast<const char*>(data), size);
  // A run reads its files as strict UTF-8 and converts nothing else.
  if (!support::is_valid_utf8(md)) return 0;

  md = ink::clean_notion_properties(std::move(md));
  md = ink::collapse_blank_lines(std::move(md));
  md = ink::insert_toc_marker(std::move(md));
  const std::string version = ink::find_version(md);
  ink::Protected p = ink::protect_markdown_code_and_math(std::move(md));
  std::string body = ink::markdown_to_html(std::move(p.text), p.code_placeholders,
                                           p.math_placeholders);
  body = ink::restore_markdown_code_and_math(std::move(body), p.code_placeholders,
                                             p.math_placeholders);
  body = ink::process_mermaid_charts(std::move(body));
  body = ink::process_wavedrom_charts(std::move(body));
  body = ink::embed_images_in_html(std::move(body), "/nonexistent/fuzz.md",
                                   [](const std::string&) { return std::optional<std::string>(); });
  const std::string page = ink::generate_final_html("fuzz.md", body, "W");
  if (page.find(body) == std::string::npos || !support::is_valid_utf8(page)) std::abort();
  const std::string name = ink::output_file_name("/x/fuzz.md", version, true, "W");
  if (name.find('/') != std::string::npos) std::abort();
  return 0;
}

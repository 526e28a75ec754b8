// What a page is called: the version its text declares, and the page's file name made of the
// Markdown file's stem, that version and the watermark.
#include <string>
#include <vector>

#include "brivane/inkpress.hpp"
#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::inkpress {

std::string find_version(std::string_view md) {
  // Most pages have no version field; the pattern is not even built for them.
  if (support::find_text(md, "Version:**") == std::string_view::npos ||
      support::find_text(md, "**Version:**") == std::string_view::npos)
    return "";
  static const support::Regex re(py_pattern(R"(\*\*Version:\*\*{S}*\[?`?([^\]{SC}<&|`]+)`?\]?)"));
  auto m = re.search(md);
  return m ? m->group(1) : std::string();
}

std::string output_file_name(std::string_view md_file, std::string_view version,
                             bool watermark_enable, std::string_view watermark_text) {
  std::vector<std::string> parts{support::paths::stem(support::paths::name(md_file))};
  if (!version.empty()) {
    std::string v(version);
    for (char& c : v) {
      if (c == '/' || c == '\\') c = '_';
    }
    parts.push_back(v);
  }
  if (watermark_enable && !watermark_text.empty()) {
    static const support::Regex non_word(R"(\W+)");
    std::string safe = support::strip_chars(non_word.sub(watermark_text, "_"), "_");
    if (!safe.empty()) parts.push_back(safe);
  }
  return support::join(parts, "_") + ".html";
}

}  // namespace brivane::inkpress

// The per-file text steps before protection: Notion export properties, blank lines, the table of
// contents marker, the version, and the page's file name.
#include <string>
#include <vector>

#include "brivane/inkpress.hpp"
#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::inkpress {

std::string clean_notion_properties(std::string md) {
  static const support::Regex re(
      R"(^(Person|Created|Updated|language|version\.|Tags|Status|Assignee).*?:.*$)",
      support::Regex::IgnoreCase | support::Regex::Multiline);
  re.sub_in_place(md, "");
  return md;
}

std::string collapse_blank_lines(std::string md) {
  if (md.find("\n\n\n") == std::string::npos) return md;
  static const support::Regex re(R"(\n{3,})");
  re.sub_in_place(md, "\n\n");
  return md;
}

std::string insert_toc_marker(std::string md) {
  static const support::Regex author_re(R"((?m)^(\*\*Author:\*\*.*)$)");
  static const support::Regex heading_re(py_pattern(R"(^#{S}+.*$)"), support::Regex::Multiline);
  if (auto m = author_re.search(md)) {
    md.insert(m->end(), "\n\n[TOC]\n\n");
  } else if (md.find('#') == std::string::npos) {
    // No heading, so no table of contents.
  } else if (auto h = heading_re.search(md)) {
    md.insert(h->end(), "\n\n[TOC]\n\n");
  } else {
    md.insert(0, "[TOC]\n\n");
  }
  return md;
}

std::string find_version(std::string_view md) {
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

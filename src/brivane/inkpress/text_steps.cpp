// The per-file text steps before protection: Notion export properties, blank lines, the table of
// contents marker, the version, and the page's file name.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "brivane/inkpress.hpp"
#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::inkpress {

namespace {

// Whether the line starting at `p` begins with one of the property words, letter case aside,
// with a colon after it on the same line: what the pattern
// `^(Person|Created|Updated|language|version\.|Tags|Status|Assignee).*?:.*$` (case-insensitive,
// multi-line) finds in UTF-8 text. Letter case is Unicode's, under which the long s "ſ" is one
// more "s" (and no other character is one of these letters).
bool is_property_line(std::string_view md, std::size_t p, std::size_t end) {
  constexpr std::string_view kLongS = "\xC5\xBF";
  if (p == end) return false;
  // The words begin with different letters, so the first one names the only candidate.
  std::string_view word;
  switch (static_cast<unsigned char>(md[p]) | 0x20) {
    case 'p': word = "person"; break;
    case 'c': word = "created"; break;
    case 'u': word = "updated"; break;
    case 'l': word = "language"; break;
    case 'v': word = "version."; break;
    case 't': word = "tags"; break;
    case 'a': word = "assignee"; break;
    case 's':
    case 0xC5 | 0x20: word = "status"; break;
    default: return false;
  }
  std::size_t q = p;
  for (char w : word) {
    // A letter matches itself in either case; "|" 0x20 makes no other byte equal to a letter.
    const char c = q < end ? md[q] : '\0';
    if (w == '.' ? c == '.' : (c | 0x20) == w) {
      ++q;
    } else if (w == 's' && q + kLongS.size() <= end && md.substr(q, kLongS.size()) == kLongS) {
      q += kLongS.size();
    } else {
      return false;
    }
  }
  return md.substr(q, end - q).find(':') != std::string_view::npos;
}

}  // namespace

std::string clean_notion_properties(std::string md) {
  // Every such line is emptied in place; its line feed stays. The text between emptied lines
  // moves down as a whole.
  std::size_t w = 0, line = 0;
  bool changed = false;
  while (line < md.size()) {
    std::size_t end = md.find('\n', line);
    if (end == std::string::npos) end = md.size();
    const bool drop = is_property_line(md, line, end);
    if (drop && !changed) {
      changed = true;
      w = line;
    }
    if (changed && !drop) {
      std::memmove(md.data() + w, md.data() + line, end - line);
      w += end - line;
    }
    if (end < md.size() && changed) md[w++] = '\n';
    line = end + 1;
  }
  if (changed) md.resize(w);
  return md;
}

std::string collapse_blank_lines(std::string md) {
  std::size_t run = support::find_text(md, "\n\n\n");
  if (run == std::string::npos) return md;
  // Each run of three or more line feeds becomes two, in place; the text between runs moves
  // down as a whole.
  std::size_t w = run;
  while (run != std::string::npos) {
    std::size_t after = md.find_first_not_of('\n', run);
    if (after == std::string::npos) after = md.size();
    md[w++] = '\n';
    md[w++] = '\n';
    run = support::find_text(md, "\n\n\n", after);
    std::size_t stop = run == std::string::npos ? md.size() : run;
    std::memmove(md.data() + w, md.data() + after, stop - after);
    w += stop - after;
  }
  md.resize(w);
  return md;
}

namespace {

// The end of the first line that starts with "**Author:**" (before its line feed).
std::optional<std::size_t> author_line_end(std::string_view md) {
  constexpr std::string_view kLabel = "**Author:**";
  // Its tail is a rarer string than its head: bold text starts with "**" all over a page.
  if (support::find_text(md, "Author:**") == std::string_view::npos) return std::nullopt;
  for (std::size_t p = support::find_text(md, kLabel); p != std::string_view::npos;
       p = support::find_text(md, kLabel, p + 1)) {
    if (p != 0 && md[p - 1] != '\n') continue;
    std::size_t end = md.find('\n', p);
    return end == std::string_view::npos ? md.size() : end;
  }
  return std::nullopt;
}

// The end of the first level-one heading (pattern `^#\s+.*$`, multi-line), if there is one: a
// line that starts with "#" and white space, which may run on over line ends, then the rest of
// the line where it stops.
std::optional<std::size_t> first_heading_end(std::string_view md) {
  for (std::size_t p = 0; p < md.size();) {
    if (md[p] == '#') {
      const std::string_view rest = md.substr(p + 1);
      const std::size_t space = rest.size() - support::lstrip_view(rest).size();
      if (space > 0) {
        const std::size_t end = md.find('\n', p + 1 + space);
        return end == std::string_view::npos ? md.size() : end;
      }
    }
    const std::size_t nl = md.find('\n', p);
    if (nl == std::string_view::npos) break;
    p = nl + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string insert_toc_marker(std::string md) {
  if (auto end = author_line_end(md)) {
    md.insert(*end, "\n\n[TOC]\n\n");
  } else if (md.find('#') == std::string::npos) {
    // No heading, so no table of contents.
  } else if (auto h = first_heading_end(md)) {
    md.insert(*h, "\n\n[TOC]\n\n");
  } else {
    md.insert(0, "[TOC]\n\n");
  }
  return md;
}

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

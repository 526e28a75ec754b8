// The per-file text steps before protection: Notion export properties, blank lines and the table
// of contents marker.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "brivane/inkpress.hpp"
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

// Where a text holds code. A line at the margin lies in code only inside a fence or a code span,
// and none of those opens before the first backtick or tilde fence of the text, so for such lines
// the code is looked for only when one in question begins after that. Blank lines may lie inside
// indented code too, which the reading for protection leaves out where it needs no protection:
// for them the text is read whole by the parser.
class CodeRanges {
 public:
  enum class Lines : unsigned char { AtMargin, Any };

  CodeRanges(std::string_view md, CodeLines* shared, Lines lines = Lines::AtMargin)
      : md_(md),
        shared_(shared ? shared : &own_),
        every_block_(lines == Lines::Any),
        first_(every_block_ ? 0 : std::min(md.find('`'), support::find_text(md, "~~~"))) {}

  bool holds(std::size_t p) {
    if (p <= first_ && first_ != 0) return false;
    if (!shared_->known || (every_block_ && !shared_->every_block)) {
      shared_->ranges =
          code_line_ranges(md_, every_block_ ? Reading::Parsed : Reading::Shortcut);
      shared_->known = true;
      shared_->every_block = every_block_;
    }
    const auto& r = shared_->ranges;
    auto it = std::upper_bound(r.begin(), r.end(), p,
                               [](std::size_t q, const auto& x) { return q < x.first; });
    return it != r.begin() && std::prev(it)->second > p;
  }

 private:
  std::string_view md_;
  CodeLines own_;
  CodeLines* shared_;
  bool every_block_;
  std::size_t first_;
};

}  // namespace

std::string clean_notion_properties(std::string md, CodeLines* shared) {
  // The lines to empty are found before the text changes: a line inside code is the code's,
  // whatever it says.
  std::vector<std::size_t> drop;
  {
    CodeRanges code(md, shared);
    // Only a line with a colon can be one: the lines are visited colon by colon, each once.
    for (std::size_t colon = md.find(':'); colon != std::string::npos;) {
      const void* nl = memrchr(md.data(), '\n', colon);
      const std::size_t line =
          nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - md.data()) + 1 : 0;
      std::size_t end = md.find('\n', colon);
      if (end == std::string::npos) end = md.size();
      if (is_property_line(md, line, end) && !code.holds(line)) drop.push_back(line);
      colon = end == md.size() ? std::string::npos : md.find(':', end + 1);
    }
  }
  if (drop.empty()) return md;
  // A paragraph cut in two may read otherwise after the cut.
  if (shared) shared->known = false;
  // Every such line is emptied in place; its line feed stays. The text between emptied lines
  // moves down as a whole.
  std::size_t w = drop.front(), r = drop.front();
  for (std::size_t line : drop) {
    std::memmove(md.data() + w, md.data() + r, line - r);
    w += line - r;
    const std::size_t end = md.find('\n', line);
    r = end == std::string::npos ? md.size() : end;
  }
  std::memmove(md.data() + w, md.data() + r, md.size() - r);
  w += md.size() - r;
  md.resize(w);
  return md;
}

std::string collapse_blank_lines(std::string md, CodeLines* shared) {
  std::size_t run = support::find_text(md, "\n\n\n");
  if (run == std::string::npos) return md;
  // Blank lines inside code are the code's. Only indented code holds them without a backtick or
  // tilde fence before: where a run lies between two indented lines, all code is looked for.
  auto indented = [&](std::size_t line) {
    return line < md.size() && (md[line] == '\t' || md.compare(line, 4, "    ") == 0);
  };
  auto lines = CodeRanges::Lines::AtMargin;
  for (std::size_t r = run; r != std::string::npos;) {
    const std::size_t next = md.find_first_not_of('\n', r);
    const std::size_t before = r == 0 ? std::string::npos : md.rfind('\n', r - 1);
    if (next != std::string::npos && indented(next) &&
        indented(before == std::string::npos ? 0 : before + 1)) {
      lines = CodeRanges::Lines::Any;
      break;
    }
    r = next == std::string::npos ? next : support::find_text(md, "\n\n\n", next);
  }
  // The runs to shorten are found before the text changes.
  std::vector<std::size_t> runs;
  {
    CodeRanges code(md, shared, lines);
    for (std::size_t r = run; r != std::string::npos;) {
      if (!code.holds(r)) runs.push_back(r);
      const std::size_t after = md.find_first_not_of('\n', r);
      r = after == std::string::npos ? std::string::npos : support::find_text(md, "\n\n\n", after);
    }
  }
  if (runs.empty()) return md;
  // Each of them becomes two line feeds, in place; the text between runs moves down as a whole.
  std::size_t w = runs.front(), r = runs.front();
  std::vector<std::size_t> removed;  // by each run and the runs before it
  removed.reserve(runs.size());
  for (std::size_t at : runs) {
    std::memmove(md.data() + w, md.data() + r, at - r);
    w += at - r;
    md[w++] = '\n';
    md[w++] = '\n';
    r = md.find_first_not_of('\n', at);
    if (r == std::string::npos) r = md.size();
    removed.push_back(r - w);
  }
  std::memmove(md.data() + w, md.data() + r, md.size() - r);
  w += md.size() - r;
  // The parser reads two blank lines as it reads more: where code is stays known, moved down by
  // what went before it.
  if (shared && shared->known) {
    std::size_t next = 0;
    for (auto& [from, to] : shared->ranges) {
      while (next < runs.size() && runs[next] < from) ++next;
      const std::size_t shift = next == 0 ? 0 : removed[next - 1];
      from -= shift;
      to -= shift;
    }
  }
  md.resize(w);
  return md;
}

namespace {

// The end of the first line outside code that starts with "**Author:**" (before its line feed).
std::optional<std::size_t> author_line_end(std::string_view md, CodeRanges& code) {
  constexpr std::string_view kLabel = "**Author:**";
  // Its tail is a rarer string than its head: bold text starts with "**" all over a page.
  if (support::find_text(md, "Author:**") == std::string_view::npos) return std::nullopt;
  for (std::size_t p = support::find_text(md, kLabel); p != std::string_view::npos;
       p = support::find_text(md, kLabel, p + 1)) {
    if ((p != 0 && md[p - 1] != '\n') || code.holds(p)) continue;
    std::size_t end = md.find('\n', p);
    return end == std::string_view::npos ? md.size() : end;
  }
  return std::nullopt;
}

// The end of the first level-one heading outside code (pattern `^#\s+.*$`, multi-line), if there
// is one: a line that starts with "#" and white space, which may run on over line ends, then the
// rest of the line where it stops. A heading whose run reaches into code is none.
std::optional<std::size_t> first_heading_end(std::string_view md, CodeRanges& code) {
  for (std::size_t p = 0; p < md.size();) {
    if (md[p] == '#' && !code.holds(p)) {
      const std::string_view rest = md.substr(p + 1);
      const std::size_t space = rest.size() - support::lstrip_view(rest).size();
      if (space > 0) {
        std::size_t end = md.find('\n', p + 1 + space);
        if (end == std::string_view::npos) end = md.size();
        if (!code.holds(end)) return end;
      }
    }
    const std::size_t nl = md.find('\n', p);
    if (nl == std::string_view::npos) break;
    p = nl + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string insert_toc_marker(std::string md, CodeLines* shared) {
  CodeRanges code(md, shared);
  if (auto end = author_line_end(md, code)) {
    md.insert(*end, "\n\n[TOC]\n\n");
  } else if (md.find('#') == std::string::npos) {
    // No heading, so no table of contents.
  } else if (auto h = first_heading_end(md, code)) {
    md.insert(*h, "\n\n[TOC]\n\n");
  } else {
    md.insert(0, "[TOC]\n\n");
  }
  if (shared) shared->known = false;
  return md;
}

}  // namespace brivane::inkpress

// What the Markdown parser reads as code, with its places in the text: fenced blocks of either
// fence character (closed or not), indented blocks and inline code spans, so that code protection
// cuts out exactly the code a reader of the page will see, and nothing that is prose.
//
// Most of a page is read without the parser. A stretch reads the same either way when its fences
// are plain (three backticks at the margin, a language word at most, opening and closing in
// turn), it has no tilde fence, no line that may be indented code holds a backtick or a dollar
// sign, and its code spans pair up within their lines with nothing before them that the parser
// would read first (an escaped backtick, a tag or comment, a link's target or label, any of them
// running on past the line). Such a stretch is read line by line. The rest goes to the parser in
// stretches that start at a line at the margin after a blank line, where nothing but lists is
// left open, so that each parses as it would within the whole text.
//
// Where the parser reads no Markdown (raw HTML, reference definitions) and in table rows, code
// spans are still read line by line, as the plain pattern reads them; and a fence that the parser
// does not see is still read as the plain pattern reads one, as long as it neither takes in nor
// closes on code that the parser does see. In a table row, "\|" in a span is the bar itself, as
// the table reads it before any span is read.
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "brivane/inkpress.hpp"
#include "brivane/inkpress/cmark_buffer.hpp"
#include "support/text.hpp"

extern "C" {
#include <cmark-gfm/houdini.h>
#include <cmark-gfm/parser.h>
}

namespace brivane::inkpress {

namespace {

constexpr std::size_t npos = std::string_view::npos;
// The parser never pairs a run of backticks longer than this.
constexpr std::size_t kLongestRun = 80;

// The regions the parser reads as code, in document order (they never overlap), and the stretches
// where it reads no Markdown (raw HTML, reference definitions, and text that reads the same line
// by line), in which code spans are read a line at a time.
struct CodeMap {
  std::vector<CodeRegion> regions;
  std::vector<std::pair<std::size_t, std::size_t>> zones;
  // The stretches of table rows, from the table's first row to its last.
  std::vector<std::pair<std::size_t, std::size_t>> tables;
  // Stretches read line by line that may hold indented code (holding no backtick and no dollar
  // sign): code that needs no protection, but that no pattern block may take in.
  std::vector<std::pair<std::size_t, std::size_t>> plain_code;
};

bool is_open(const cmark_node* n) { return (n->flags & CMARK_NODE__OPEN) != 0; }

// The node after `n` in document order, within the tree of `root`: its first child (unless its
// children are passed over), else the next sibling of it or of its nearest ancestor that has one.
cmark_node* next_node(cmark_node* n, const cmark_node* root, bool children = true) {
  if (cmark_node* child = children ? cmark_node_first_child(n) : nullptr) return child;
  while (n && n != root && !cmark_node_next(n)) n = cmark_node_parent(n);
  return (n && n != root) ? cmark_node_next(n) : nullptr;
}

bool is_lang_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '+';
}

// Past the line of three backticks at `p` as the plain pattern reads a fence's opening line: a
// language word of pattern characters at most, then a line end or the end of the text; npos when
// anything else follows the word. `lang_end` is set where the word ends.
std::size_t fence_line_end(std::string_view t, std::size_t p, std::size_t& lang_end) {
  std::size_t q = p + 3;
  while (q < t.size() && is_lang_char(t[q])) ++q;
  lang_end = q;
  if (t.compare(q, 2, "\r\n") == 0) return q + 2;
  if (q < t.size() && t[q] != '\n') return npos;
  return std::min(q + 1, t.size());
}

// Where the next line ends, at or after `from`: its CR or LF. A set search would call memchr for
// every byte; a text without CR is searched for LF alone.
std::size_t find_line_break(std::string_view t, std::size_t from, bool has_cr) {
  if (!has_cr) return t.find('\n', from);
  for (std::size_t i = from; i < t.size(); ++i) {
    if (t[i] == '\n' || t[i] == '\r') return i;
  }
  return npos;
}

bool has_cr(std::string_view t) { return t.find('\r') != npos; }

std::size_t run_length(std::string_view t, std::size_t at, char c = '`') {
  std::size_t e = at;
  while (e < t.size() && t[e] == c) ++e;
  return e - at;
}

// A code span's text as the parser gives it: line ends become spaces, then one space comes off
// each end when both ends have one and the text is not all spaces.
std::string normalized_span(std::string_view raw) {
  std::string s;
  s.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') continue;
      s += ' ';
    } else if (raw[i] == '\n') {
      s += ' ';
    } else {
      s += raw[i];
    }
  }
  if (s.size() >= 2 && s.front() == ' ' && s.back() == ' ' &&
      s.find_first_not_of(' ') != std::string::npos)
    return s.substr(1, s.size() - 2);
  return s;
}

// A closed backtick fence's HTML: its language word as the class, its code escaped as written.
std::string fence_html(std::string_view lang, std::string_view code) {
  std::string html;
  html.reserve(code.size() + code.size() / 8 + lang.size() + 48);
  html = "<pre><code";
  if (!lang.empty()) {
    html += " class=\"language-";
    support::append_html_escaped(html, lang, true);
    html += '"';
  }
  html += '>';
  support::append_html_escaped(html, code, false);
  html += "</code></pre>";
  return html;
}

// A span's HTML, from its text between the runs: a one-line span between single backticks keeps
// its text exactly as written, as such spans always have; any other is the parser's reading of it,
// in the parser's own HTML. `one_line`: the span is known to lie within a line.
void set_span(CodeRegion& r, std::string_view raw, std::size_t ticks, bool one_line = false) {
  r.kind = CodeRegion::Kind::Span;
  if (ticks == 1 && (one_line || find_line_break(raw, 0, true) == npos)) {
    r.html.reserve(raw.size() + raw.size() / 8 + 16);
    r.html.append("<code>", 6);
    support::append_html_escaped(r.html, raw, false);
    r.html.append("</code>", 7);
    return;
  }
  const std::string code = normalized_span(raw);
  CmarkBuffer buf;
  houdini_escape_html0(buf.get(), reinterpret_cast<const uint8_t*>(code.data()),
                       static_cast<bufsize_t>(code.size()), 0);
  r.html = "<code>";
  r.html.append(buf.view());
  r.html += "</code>";
}

// A table cell's text as the table reads it before any span in it: every "\|" is a bar.
std::string table_cell_text(std::string_view raw) {
  std::string s;
  s.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '|') continue;
    s += raw[i];
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Lines

// The lines of a text as the parser numbers them (from 1; a line ends at LF, CR or CR LF).
class LineIndex {
 public:
  explicit LineIndex(std::string_view t) : t_(t) {
    starts_.push_back(0);
    const bool cr = has_cr(t);
    for (std::size_t i = find_line_break(t, 0, cr); i != npos; i = find_line_break(t, i, cr)) {
      if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
      ++i;
      if (i < t.size()) starts_.push_back(i);
    }
  }
  int count() const { return static_cast<int>(starts_.size()); }
  bool has(int line) const { return line >= 1 && line <= count(); }
  std::size_t start(int line) const { return starts_[line - 1]; }
  std::size_t next(int line) const { return line < count() ? starts_[line] : t_.size(); }
  std::size_t body_end(int line) const {
    std::size_t e = next(line);
    if (e > start(line) && t_[e - 1] == '\n') --e;
    if (e > start(line) && t_[e - 1] == '\r') --e;
    return e;
  }
  std::string_view body(int line) const {
    return t_.substr(start(line), body_end(line) - start(line));
  }
  std::string_view line_end(int line) const {
    return t_.substr(body_end(line), next(line) - body_end(line));
  }
  // Where each line starts, the first line's at [0].
  const std::vector<std::size_t>& starts() const { return starts_; }

 private:
  std::string_view t_;
  std::vector<std::size_t> starts_;
};

// How much of the end of `line` the parser kept as `kept`, when `kept` is a tail of it; the parser
// reads a NUL byte as U+FFFD. Nothing when the parser changed the line otherwise (a tab of the
// indentation partly taken as the container's and partly kept as spaces).
std::optional<std::size_t> kept_tail(std::string_view line, std::string_view kept) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t i = line.size(), j = kept.size();
  while (j > 0) {
    if (i == 0) return std::nullopt;
    if (line[i - 1] == '\0' && j >= kReplacement.size() &&
        kept.compare(j - kReplacement.size(), kReplacement.size(), kReplacement) == 0) {
      --i;
      j -= kReplacement.size();
      continue;
    }
    if (line[i - 1] != kept[j - 1]) return std::nullopt;
    --i;
    --j;
  }
  return line.size() - i;
}

// ---------------------------------------------------------------------------------------------
// Plain stretches

// Whether every fence of the text is a plain one: three backticks at the very start of a line,
// a language word of pattern characters at most, and the line end; openers and bare closers take
// turns, with a line at least between the two, and the last one closes.
bool plain_fences_only(std::string_view t) {
  bool open = false;
  std::size_t opener_next_line = 0;
  for (std::size_t p = support::find_text(t, "```"); p != npos;
       p = support::find_text(t, "```", p)) {
    if (p > 0 && t[p - 1] != '\n') return false;
    std::size_t lang_end = 0;
    const std::size_t q = fence_line_end(t, p, lang_end);
    if (q == npos) return false;
    const bool bare = lang_end == p + 3;
    if (open && (!bare || p == opener_next_line)) return false;
    open = !open;
    opener_next_line = q;
    p = q;
  }
  return !open;
}

// The fences of a plain text, paired as the parser pairs them, appended to `out`.
void plain_fenced_blocks(std::string_view t, std::size_t offset, bool html,
                         std::vector<CodeRegion>& out) {
  for (std::size_t p = support::find_text(t, "```"); p != npos;) {
    std::size_t q = 0;
    const std::size_t content = fence_line_end(t, p, q);
    const std::size_t close = support::find_text(t, "```", content);
    // The line end before the closing fence is not the code's.
    std::size_t content_end = close - 1;
    if (content_end > content && t[content_end - 1] == '\r') --content_end;
    CodeRegion r;
    r.kind = CodeRegion::Kind::Fence;
    r.start = offset + p;
    r.end = offset + close + 3;
    if (html)
      r.html = fence_html(t.substr(p + 3, q - p - 3), t.substr(content, content_end - content));
    out.push_back(std::move(r));
    p = support::find_text(t, "```", close + 3);
  }
}

// Whether a raw HTML block that no blank line ends (a comment, a processing instruction, a
// declaration, CDATA, or a script, pre, style or textarea element) could open in `text` and stay
// open after its end: the last of its openers has no end marker after it.
bool may_leave_html_open(std::string_view text) {
  auto lower_at = [&](std::size_t p, std::string_view word) {
    if (text.size() - p < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = text[p + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  std::size_t comment = npos, pi = npos, cdata = npos, decl = npos, element = npos;
  // The byte after "<" tells which of them it may open.
  for (std::size_t p = text.find('<'); p != npos; p = text.find('<', p + 1)) {
    const char d = p + 1 < text.size() ? text[p + 1] : '\0';
    if (d == '!') {
      if (lower_at(p, "<!--")) {
        comment = p;
      } else if (lower_at(p, "<![cdata[")) {
        cdata = p;
      } else if (p + 2 < text.size() && ((text[p + 2] >= 'a' && text[p + 2] <= 'z') ||
                                         (text[p + 2] >= 'A' && text[p + 2] <= 'Z'))) {
        decl = p;
      }
    } else if (d == '?') {
      pi = p;
    } else if (((d | 0x20) == 's' || (d | 0x20) == 'p' || (d | 0x20) == 't') &&
               (lower_at(p, "<script") || lower_at(p, "<pre") || lower_at(p, "<style") ||
                lower_at(p, "<textarea"))) {
      element = p;
    }
  }
  auto unended = [&](std::size_t opener, std::string_view end) {
    return opener != npos && support::find_text(text, end, opener) == npos;
  };
  if (unended(comment, "-->") || unended(pi, "?>") || unended(cdata, "]]>") ||
      unended(decl, ">"))
    return true;
  if (element != npos) {
    for (std::size_t p = support::find_text(text, "</", element); p != npos;
         p = support::find_text(text, "</", p + 1)) {
      if (lower_at(p, "</script>") || lower_at(p, "</pre>") || lower_at(p, "</style>") ||
          lower_at(p, "</textarea>"))
        return false;
    }
    return true;
  }
  return false;
}

// Whether a fence line of `text` (whose fences are plain) may be taken in by raw HTML or a table,
// so that the parser pairs the fences after it otherwise than their plain reading: a line outside
// the fences that begins with "<" (an HTML block opens only there, at most three spaces in) or
// holds a "|". A fence's own lines are its code, which opens nothing.
bool fence_may_be_taken_in(std::string_view text) {
  bool in_fence = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.substr(0, 3) == "```") {
      in_fence = !in_fence;
      continue;
    }
    if (in_fence) continue;
    if (line.find('|') != npos) return true;
    std::size_t q = 0;
    while (q < line.size() && q < 3 && line[q] == ' ') ++q;
    if (q < line.size() && line[q] == '<') return true;
  }
  return false;
}

// Columns of indentation at the start of a line (tab stops every four columns).
std::size_t indent_columns(std::string_view line) {
  std::size_t col = 0;
  for (char c : line) {
    if (c == ' ') ++col;
    else if (c == '\t') col += 4 - col % 4;
    else break;
  }
  return col;
}

// Whether a line is ordinary paragraph text (also inside list items and block quotes), which a
// more deeply indented line after it only continues: indented code cannot break into a paragraph.
bool is_text_line(std::string_view line, char* lead = nullptr) {
  std::size_t i = 0;
  for (;;) {
    std::size_t spaces = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t') && spaces < 4) ++i, ++spaces;
    // A tab counts to the next tab stop of the whole line, which this count does not know: after
    // it, the line may be indented code.
    if (spaces >= 4 || i >= line.size() || line.substr(i - spaces, spaces).find('\t') != npos)
      return false;
    const char c = line[i];
    if (c == '>') {
      ++i;
      continue;
    }
    const std::size_t m = list_marker_end(line, i);
    if (m > i) {
      // A list item's marker: with nothing after it, the item is empty.
      if (m == line.size()) return false;
      if (line[m] == ' ' || line[m] == '\t') {
        i = m;
        continue;
      }
    }
    const std::string_view content = line.substr(i);
    if (lead) *lead = c;
    switch (c) {
      case '#': {
        const std::size_t hashes = run_length(content, 0, '#');
        return hashes > 6 || (hashes < content.size() && content[hashes] != ' ' &&
                              content[hashes] != '\t');
      }
      case '`':
      case '~':
        return run_length(content, 0, c) < 3;
      case '=':
      case '-':
      case '*':
      case '_': {
        // An underline or a thematic break: the one character three times or more (an underline
        // of "=" once or more), with spaces between at most.
        const std::size_t other = content.find_first_not_of(std::string{c, ' ', '\t'});
        const auto count = std::count(content.begin(), content.end(), c);
        return other != npos || (c != '=' && count < 3);
      }
      case '<':
        return false;
      default:
        return true;
    }
  }
}

// Whether a line's content after its block quote or list item markers is indented far enough to
// be code in that container: four columns after a quote's marker and its space, five after a list
// item's marker.
bool indented_after_markers(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t') && i < 4) ++i;
  while (i < line.size()) {
    std::size_t m = i + 1, need = 4;
    if (line[i] == '>') {
      if (m < line.size() && (line[m] == ' ' || line[m] == '\t')) ++m;
    } else {
      m = list_marker_end(line, i);
      if (m == i || m >= line.size() || (line[m] != ' ' && line[m] != '\t')) return false;
      need = 5;
    }
    // A tab counts to the next tab stop of the whole line, which this count does not know.
    const std::string_view rest = line.substr(m);
    if (indent_columns(rest) >= need ||
        rest.substr(0, rest.find_first_not_of(" \t")).find('\t') != npos)
      return true;
    i = m;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  }
  return false;
}

// Whether the parser pairs the backticks of a line of paragraph text as the line alone pairs
// them: every run closed by the next run of its length on the line, and nothing on the line that
// the parser reads before code (a backslash before a backtick, a tag or autolink, a link's target
// or label holding a backtick). A table row is read line by line either way. `ticks_only`: the
// line holds no "<" and no "]".
bool line_pairs_plainly(std::string_view l, bool ticks_only) {
  // Only these characters can start anything the line's pairing depends on.
  static constexpr auto kStarts = [] {
    std::array<bool, 256> t{};
    t['`'] = t['<'] = t[']'] = true;
    return t;
  }();
  for (std::size_t i = 0; i < l.size();) {
    if (ticks_only) {
      i = std::min(l.find('`', i), l.size());
    } else {
      while (i < l.size() && !kStarts[static_cast<unsigned char>(l[i])]) ++i;
    }
    if (i >= l.size()) break;
    const char c = l[i];
    if (c == '`') {
      if (i > 0 && l[i - 1] == '\\') return false;
      const std::size_t n = run_length(l, i);
      if (n > kLongestRun) return false;
      std::size_t j = i + n;
      for (;;) {
        j = l.find('`', j);
        if (j == npos) return false;
        const std::size_t m = run_length(l, j);
        if (m == n) break;
        j += m;
      }
      i = j + n;
      continue;
    }
    if (c == '<' && i + 1 < l.size()) {
      const char d = l[i + 1];
      if ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || d == '/' || d == '!' || d == '?')
        return false;
    }
    if (c == ']' && i + 1 < l.size() && (l[i + 1] == '(' || l[i + 1] == '[')) {
      // The target or label runs to its closing bracket, escaped ones and (in a target) nested
      // pairs aside.
      const char open = l[i + 1], close = open == '(' ? ')' : ']';
      int depth = 0;
      std::size_t j = i + 2;
      for (; j < l.size(); ++j) {
        if (l[j] == '\\') {
          ++j;
        } else if (l[j] == '`') {
          return false;
        } else if (l[j] == open && open == '(') {
          ++depth;
        } else if (l[j] == close && depth-- == 0) {
          break;
        }
      }
      if (j >= l.size()) return false;
    }
    ++i;
  }
  return true;
}

// Whether a line holds the start of a tag, comment or other raw HTML that does not end on it: the
// parser would read it on over the line end, taking in what the line after holds. A comment,
// processing instruction, declaration or CDATA section that opens the line is a block of raw HTML,
// whose lines are read one by one either way.
bool opens_html_past_line(std::string_view line) {
  std::size_t from = line.find_first_not_of(' ');
  if (from != npos && from < 4 &&
      (line.substr(from, 2) == "<?" ||
       (line.substr(from, 2) == "<!" && from + 2 < line.size() &&
        (line[from + 2] == '-' || line[from + 2] == '[' ||
         (line[from + 2] >= 'A' && line[from + 2] <= 'Z') ||
         (line[from + 2] >= 'a' && line[from + 2] <= 'z')))))
    from = line.find('<', from + 1);
  else
    from = line.find('<');
  for (std::size_t i = from; i != npos; i = line.find('<', i + 1)) {
    if (i + 1 >= line.size()) return false;
    const char d = line[i + 1];
    if (line.substr(i, 4) == "<!--") {
      if (support::find_text(line, "-->", i + 4) == npos) return true;
    } else if ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || d == '/' || d == '!' ||
               d == '?') {
      if (line.find('>', i + 2) == npos) return true;
    }
  }
  return false;
}

// Whether a line holds a link's "](" or "][" whose target or label does not end on it.
bool opens_link_past_line(std::string_view line) {
  for (std::size_t i = line.find(']'); i != npos && i + 1 < line.size();
       i = line.find(']', i + 1)) {
    if (line[i + 1] == '(' && line.find(')', i + 2) == npos) return true;
    if (line[i + 1] == '[' && line.find(']', i + 2) == npos) return true;
  }
  return false;
}

// The bytes a line may begin with and be paragraph text whatever follows: all but white space,
// container and list markers, and what may open a block, a table row or raw HTML.
constexpr auto kPlainLead = [] {
  std::array<bool, 256> t{};
  t.fill(true);
  for (unsigned char c : std::string_view(" \t>-*+#`~=_<|:0123456789")) t[c] = false;
  return t;
}();

// Where a character or a string next stands in a text, from a place on. The last answer is kept,
// and holds for any place from the one asked then up to it: stretches and their lines ask in the
// order of the text, so each is looked for about once per place it stands, however many ask.
class Seeker {
 public:
  Seeker(std::string_view t, std::string_view needle) : t_(t), needle_(needle) {}

  // The answer kept is checked in line at every ask; a search is the rarer step, out of line.
  std::size_t next(std::size_t from) {
    if (!(asked_ <= from && from <= found_)) search(from);
    return found_;
  }
  // Whether [from, to) holds it whole.
  bool within(std::size_t from, std::size_t to) {
    const std::size_t at = next(from);
    return at != npos && at + needle_.size() <= to;
  }

 private:
  [[gnu::noinline]] void search(std::size_t from) {
    asked_ = from;
    found_ = needle_.size() == 1 ? t_.find(needle_[0], from)
                                 : support::find_text(t_, needle_, from);
  }

  std::string_view t_, needle_;
  std::size_t asked_ = npos, found_ = 0;
};

// What the reading of stretches asks of the whole text.
struct Marks {
  explicit Marks(std::string_view md)
      : tick(md, "`"), dollar(md, "$"), lt(md, "<"), gt(md, ">"), bracket(md, "]"),
        fence(md, "```"), tilde_fence(md, "~~~"), bang(md, "<!"), escaped_bar(md, "\\|") {}
  Seeker tick, dollar, lt, gt, bracket, fence, tilde_fence, bang, escaped_bar;
};

// Whether a stretch [from, to) of `md` reads the same line by line as the parser reads it (see the
// top of the file). `may_hold_code` tells whether some line of it may begin indented code (none
// that holds a backtick or a dollar sign: such a stretch does not read plainly).
bool reads_plainly(std::string_view md, std::size_t from, std::size_t to, Marks& marks,
                   bool& may_hold_code) {
  const std::string_view s = md.substr(from, to - from);
  // Raw HTML left open takes in the stretches after it, whatever they hold.
  const bool any_lt = marks.lt.within(from, to);
  if (any_lt && may_leave_html_open(s)) return false;
  const bool backtick = marks.tick.within(from, to);
  if (marks.tilde_fence.within(from, to)) return false;
  const bool any_dollar = marks.dollar.within(from, to);
  if (!backtick && !any_dollar) {
    // Nothing here needs protection; whether some line is indented code is left to a parse, done
    // only if a pattern block would reach in.
    may_hold_code = true;
    return true;
  }
  if (backtick && marks.fence.within(from, to) &&
      (!plain_fences_only(s) || fence_may_be_taken_in(s)))
    return false;
  // A line that may end raw HTML is no paragraph text: after it, an indented line may be code.
  bool declaration = false;
  for (std::size_t p = marks.bang.next(from); p < to && !declaration; p = marks.bang.next(p + 1)) {
    const char d = p + 2 < to ? md[p + 2] : ' ';
    declaration = (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z');
  }
  auto ends_html = [&](std::string_view line) {
    if (declaration || support::find_text(line, "</") != npos) return true;
    for (std::size_t g = line.find('>'); g != npos; g = line.find('>', g + 1)) {
      if (g >= 1 && line[g - 1] == '?') return true;
      if (g >= 2 && (line.substr(g - 2, 2) == "--" || line.substr(g - 2, 2) == "]]")) return true;
    }
    return false;
  };
  // A table's rows (every line after its delimiter row, up to a blank line) are no paragraph
  // either, whatever they hold; nor are the lines of raw HTML that a line beginning with a tag
  // may open, up to a blank line.
  bool in_fence = false, in_code = false, after_text = false, in_table = false, in_html = false;
  // A comment that opens the stretch is raw HTML up to the line that holds its end (which may be
  // its own): the parser reads no block and no inline in those lines, and their spans are read
  // line by line either way. No fence is left to take in (a line beginning with "<" turned
  // those away above); the line after them begins a block of its own.
  std::size_t first_line = 0;
  if (s.compare(0, 4, "<!--") == 0) {
    const std::size_t end = support::find_text(s, "-->", 2);
    if (end == npos) return false;
    first_line = std::min(s.find('\n', end), s.size() - 1) + 1;
  }
  for (std::size_t at = first_line; at < s.size();) {
    std::size_t nl = s.find('\n', at);
    if (nl == npos) nl = s.size();
    std::string_view line = s.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t line_start = at;
    at = nl + 1;
    if (line.substr(0, 3) == "```") {
      in_fence = !in_fence;
      in_code = after_text = false;
      continue;
    }
    if (in_fence) continue;
    // Most lines begin at the margin with a byte that opens nothing: no container marker, block
    // or table row. Such a line is paragraph text as it stands, and ends any indented code.
    const bool plain_lead = !line.empty() && kPlainLead[static_cast<unsigned char>(line[0])];
    std::size_t first = 0;
    if (!plain_lead) {
      first = line.find_first_not_of(" \t");
      if (first == npos) {
        after_text = in_table = in_html = false;
        continue;
      }
    }
    // The characters that decide anything, on this line (looked for only when the stretch has
    // them).
    const std::size_t a = from + line_start, b = from + nl;
    const bool tick = backtick && marks.tick.within(a, b),
               dollar = any_dollar && marks.dollar.within(a, b),
               lt = any_lt && marks.lt.within(a, b), gt = marks.gt.within(a, b),
               bracket = backtick && marks.bracket.within(a, b);
    if (plain_lead) {
      in_code = false;
      after_text = !in_table && !in_html && !(gt && ends_html(line));
    } else {
      if (!in_table &&
          (line[first] == '|' || line[first] == ':' || line[first] == '-' || line[first] == '>')) {
        const std::string_view row =
            line.substr(std::min(line.find_first_not_of(" \t>"), line.size()));
        in_table = row.find('-') != npos && row.find_first_not_of("|:- \t") == npos;
      }
      // A line that may be code must read the same as code and as text: it holds no backtick
      // and no dollar sign, and as text it leaves nothing open.
      const bool indented = first >= 4 || line.substr(0, first).find('\t') != npos;
      const bool was_code = in_code;
      if (indented && (in_code || !after_text)) in_code = true;
      else if (!indented) in_code = false;
      const bool code_in_container = indented_after_markers(line);
      if ((in_code && !was_code) || code_in_container) may_hold_code = true;
      if ((in_code || code_in_container) && (tick || dollar)) return false;
      // An indented line that continues text is text itself.
      const bool continues = indented && after_text && !in_code;
      char lead = 0;
      const bool text = continues || is_text_line(line, &lead);
      in_html = in_html || (!in_code && lead == '<');
      after_text = !in_code && !in_table && !in_html && !(gt && ends_html(line)) && text;
    }
    if (backtick && ((lt && opens_html_past_line(line)) || (bracket && opens_link_past_line(line))))
      return false;
    if (tick && !line_pairs_plainly(line, !lt && !bracket)) return false;
    // Whether a span's "\|" is a bar depends on the line being a table row, which only the parser
    // tells for sure.
    if (tick && marks.escaped_bar.within(a, b)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Parsed stretches

// What became of a fenced block when the text ran out.
enum class FenceEnd : unsigned char { Closed, ContainerEnded, Open };

// The code of a closed block: each line as the parser kept it (container markers and the fence's
// indentation gone) but with the bytes and line ends of the text, the last line end left out.
std::string block_code(const LineIndex& lines, int first, int count, std::string_view literal) {
  std::string code;
  code.reserve(literal.size());
  std::size_t at = 0;
  for (int k = 0; k < count; ++k) {
    std::size_t nl = literal.find('\n', at);
    if (nl == npos) nl = literal.size();
    std::string_view kept = literal.substr(at, nl - at);
    at = nl + 1;
    std::string_view body = lines.body(first + k);
    if (auto n = kept_tail(body, kept)) {
      code += body.substr(body.size() - *n);
    } else {
      code += kept;
    }
    if (k + 1 < count) code += lines.line_end(first + k);
  }
  return code;
}

// The HTML the parser makes of a code block, without its last line end.
std::string rendered_block(cmark_node* n) {
  std::string out(render_html(n, CMARK_OPT_DEFAULT).get());
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Where on its line an indented block's four columns of indentation begin, and the spaces still
// owed when that place falls inside a tab: the placeholder stands where the block's indentation
// did, so that it stays in the block's container without being indented code itself. The parser
// gives the byte where the code begins; when that byte is a tab of which the indentation took a
// part, the code's first line starts with the rest of the tab as spaces.
std::pair<std::size_t, unsigned> indentation_start(std::string_view line, std::size_t content,
                                                   std::string_view first_code_line) {
  std::vector<std::size_t> cols;
  cols.reserve(line.size() + 1);
  std::size_t col = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    cols.push_back(col);
    if (i < line.size()) col = line[i] == '\t' ? col + 4 - col % 4 : col + 1;
  }
  if (content >= line.size()) return {content, 0};
  std::size_t code_col = cols[content];
  if (line[content] == '\t') {
    const std::string_view after = line.substr(content + 1);
    if (first_code_line.size() > after.size() &&
        first_code_line.substr(first_code_line.size() - after.size()) == after) {
      const std::size_t rest = first_code_line.size() - after.size();
      if (rest < cols[content + 1] - cols[content] &&
          first_code_line.substr(0, rest).find_first_not_of(' ') == npos)
        code_col = cols[content + 1] - rest;
    }
  }
  if (code_col < 4) return {content, 0};
  const std::size_t target = code_col - 4;
  for (std::size_t i = 0; i < content; ++i) {
    if (cols[i] == target) return {i, 0};
    if (cols[i] < target && cols[i + 1] > target)
      return {i, static_cast<unsigned>(target - cols[i])};
  }
  return {content, 0};
}

bool is_extension(const cmark_node* n, std::string_view type) {
  return n->extension != nullptr && type == cmark_node_get_type_string(const_cast<cmark_node*>(n));
}

bool holds_inlines(const cmark_node* n) {
  return n->type == CMARK_NODE_PARAGRAPH || n->type == CMARK_NODE_HEADING;
}

// One parse of a run of stretches, read into regions and zones of the whole text.
class ParsedReading {
 public:
  // `html`: whether each region's HTML is made too (a question of where code lies needs none).
  ParsedReading(cmark_parser* parser, std::string_view text, std::size_t offset, bool html,
                CodeMap& map)
      : parser_(parser), text_(text), offset_(offset), html_(html), lines_(text), map_(map),
        zones_from_(map.zones.size()) {}

  void read() {
    note_fence_ends();
    cmark_node* root = cmark_parser_finish(parser_);
    if (!root) return;
    covered_.assign(static_cast<std::size_t>(lines_.count()) + 2, false);
    for (cmark_node* n = root; n;) {
      bool skip_children = false;
      if (n->type == CMARK_NODE_CODE_BLOCK) {
        code_block(n);
        cover(n->start_line, n->end_line);
      } else if (n->type == CMARK_NODE_HTML_BLOCK) {
        cover(n->start_line, n->end_line);
        if (lines_.has(n->start_line) && lines_.has(n->end_line))
          zone(lines_.start(n->start_line), lines_.body_end(n->end_line));
      } else if (holds_inlines(n)) {
        spans_of(n);
        skip_children = true;
      } else if (is_extension(n, "table")) {
        // A table's rows are read line by line, as the plain pattern reads them: a span keeps
        // the bar it holds rather than being cut in two at it.
        cover(n->start_line, n->end_line);
        if (lines_.has(n->start_line) && lines_.has(n->end_line)) {
          zone(lines_.start(n->start_line), lines_.body_end(n->end_line));
          map_.tables.emplace_back(lines_.start(n->start_line) + offset_,
                                   lines_.body_end(n->end_line) + offset_);
        }
        skip_children = true;
      } else if (n->type == CMARK_NODE_THEMATIC_BREAK) {
        cover(n->start_line, n->end_line);
      }
      n = next_node(n, root, !skip_children);
    }
    // Lines no block kept are reference definitions: their labels are read as written. Their
    // zones and the blocks' are each in the order of the text, and are merged into one order.
    const std::size_t blocks_end = map_.zones.size();
    for (int line = 1; line <= lines_.count(); ++line) {
      if (!covered_[static_cast<std::size_t>(line)] && lines_.body(line).find('`') != npos)
        zone(lines_.start(line), lines_.body_end(line));
    }
    std::inplace_merge(map_.zones.begin() + static_cast<long>(zones_from_),
                       map_.zones.begin() + static_cast<long>(blocks_end), map_.zones.end());
  }

 private:
  // Whether each fenced block was closed, ended with its container, or left open: read before
  // the parse is finished, which closes them all.
  void note_fence_ends() {
    for (cmark_node* n = parser_->root; n; n = next_node(n, parser_->root)) {
      int length = 0, offset = 0;
      char ch = 0;
      if (n->type == CMARK_NODE_CODE_BLOCK && cmark_node_get_fenced(n, &length, &offset, &ch)) {
        const cmark_node* parent = cmark_node_parent(n);
        FenceEnd end = FenceEnd::Closed;
        if (is_open(n)) end = FenceEnd::Open;
        else if (!is_open(parent) && parent->end_line < n->end_line) end = FenceEnd::ContainerEnded;
        fence_ends_.emplace(n, end);
      }
    }
  }

  void cover(int from, int to) {
    for (int l = std::max(from, 1); l <= to && l <= lines_.count(); ++l)
      covered_[static_cast<std::size_t>(l)] = true;
  }

  void zone(std::size_t from, std::size_t to) {
    map_.zones.emplace_back(from + offset_, to + offset_);
  }

  void add(CodeRegion r) {
    r.start += offset_;
    r.end += offset_;
    map_.regions.push_back(std::move(r));
  }

  void code_block(cmark_node* n) {
    if (!lines_.has(n->start_line)) return;
    int fence_length = 0, fence_offset = 0;
    char fence_char = 0;
    const bool fenced = cmark_node_get_fenced(n, &fence_length, &fence_offset, &fence_char);
    const std::size_t first_start = lines_.start(n->start_line);
    const std::size_t content_at = first_start + static_cast<std::size_t>(n->start_column - 1);
    if (!fenced) {
      // Indented code: its lines are the literal's, the blank ones after it left out.
      const std::string_view literal = cmark_node_get_literal(n);
      const int count = static_cast<int>(std::count(literal.begin(), literal.end(), '\n'));
      const int last = n->start_line + std::max(count, 1) - 1;
      if (!lines_.has(last) || content_at > lines_.body_end(n->start_line)) return;
      CodeRegion r;
      r.kind = CodeRegion::Kind::Block;
      auto [start, pad] = indentation_start(lines_.body(n->start_line), content_at - first_start,
                                            literal.substr(0, literal.find('\n')));
      r.start = first_start + start;
      r.pad = pad;
      r.end = lines_.body_end(last);
      if (html_) r.html = rendered_block(n);
      add(std::move(r));
      return;
    }
    if (content_at >= text_.size() || text_[content_at] != fence_char) return;
    auto it = fence_ends_.find(n);
    const FenceEnd end = it == fence_ends_.end() ? FenceEnd::Open : it->second;
    CodeRegion r;
    r.start = content_at;
    if (end == FenceEnd::Closed && lines_.has(n->end_line) && n->end_line > n->start_line) {
      std::string_view closing = lines_.body(n->end_line);
      const std::size_t run_end = closing.find_last_not_of(" \t");
      if (run_end != npos && closing[run_end] == fence_char) {
        r.end = lines_.start(n->end_line) + run_end + 1;
        if (fence_char == '`') {
          r.kind = CodeRegion::Kind::Fence;
          const char* info = cmark_node_get_fence_info(n);
          std::string_view word = info ? info : "";
          if (html_)
            r.html = fence_html(word.substr(0, word.find_first_of(" \t\n\v\f\r")),
                              block_code(lines_, n->start_line + 1, n->end_line - n->start_line - 1,
                                         cmark_node_get_literal(n)));
        } else {
          r.kind = CodeRegion::Kind::Block;
          if (html_) r.html = rendered_block(n);
        }
        add(std::move(r));
        return;
      }
    }
    // A block that no fence of its own closed is code to where its container or the text ends.
    r.kind = CodeRegion::Kind::Block;
    if (end == FenceEnd::ContainerEnded && lines_.has(n->end_line - 1) &&
        n->end_line - 1 >= n->start_line) {
      r.end = lines_.body_end(n->end_line - 1);
    } else {
      r.end = text_.size();
    }
    if (html_) r.html = rendered_block(n);
    add(std::move(r));
  }

  void spans_of(cmark_node* block) {
    bool has_code = false;
    cmark_iter* it = cmark_iter_new(block);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
      if (ev == CMARK_EVENT_ENTER && cmark_iter_get_node(it)->type == CMARK_NODE_CODE) {
        has_code = true;
        break;
      }
    }
    cmark_iter_free(it);
    const std::string_view content(reinterpret_cast<const char*>(block->content.ptr),
                                   static_cast<std::size_t>(block->content.size));
    const LineIndex content_lines(content);
    const auto& starts = content_lines.starts();
    const int n = content_lines.count();
    // The source lines of the content: a paragraph's are its last ones (reference definitions
    // before them are gone from it); a heading's lie right above its underline, which is its last
    // line or, when more followed, the one before.
    const bool setext = block->type == CMARK_NODE_HEADING && block->as.heading.setext;
    const bool single = block->type != CMARK_NODE_PARAGRAPH && !setext;
    const std::size_t from_column =
        static_cast<std::size_t>(block->start_column - 1 + block->internal_offset);
    // Where each content line begins in the text, when its lines start at `first`. White space
    // at the start of a line is never code and may have been rewritten (a tab taken in part by
    // the container kept as spaces): a line is placed by what follows it.
    std::vector<std::size_t> source(static_cast<std::size_t>(n));
    auto place = [&](int first) {
      if (first < block->start_line || !lines_.has(first) || !lines_.has(first + n - 1))
        return false;
      for (int k = 0; k < n; ++k) {
        std::string_view kept = content_lines.body(k + 1);
        const std::string_view body = lines_.body(first + k);
        const std::size_t line_start = lines_.start(first + k);
        if (single) {
          if (body.substr(std::min(from_column, body.size()), kept.size()) != kept) return false;
          source[static_cast<std::size_t>(k)] = line_start + from_column;
          continue;
        }
        const std::size_t lead = std::min(kept.find_first_not_of(" \t"), kept.size());
        kept.remove_prefix(lead);
        if (body.size() < kept.size() || body.substr(body.size() - kept.size()) != kept)
          return false;
        // Offsets in the content line count from its start, the white space included.
        source[static_cast<std::size_t>(k)] = line_start + body.size() - kept.size() - lead;
      }
      return true;
    };
    int first = block->start_line;
    bool placed = false;
    if (block->type == CMARK_NODE_PARAGRAPH) {
      first = block->end_line - n + 1;
      placed = has_code && place(first);
    } else if (setext) {
      // The underline is the heading's last line or, when more followed, the one before; where
      // neither reading places the content, all the heading's lines are taken as its own.
      first = block->end_line - n;
      placed = place(first);
      if (!placed && place(first - 1)) {
        placed = true;
        --first;
      }
      if (!placed) cover(block->start_line, block->end_line);
      cover(first + n, first + n);
      placed = placed && has_code;
    } else {
      placed = has_code && place(first);
    }
    cover(first, first + n - 1);
    if (!placed) return;
    auto to_source = [&](std::size_t pos) {
      std::size_t k = static_cast<std::size_t>(
          std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin() - 1);
      return source[k] + (pos - starts[k]);
    };
    each_span(block, content, starts, [&](std::size_t open, std::size_t close, std::size_t ticks) {
      CodeRegion r;
      r.start = to_source(open);
      // The closing run ends on the line of its last backtick.
      r.end = to_source(close - 1) + 1;
      r.kind = CodeRegion::Kind::Span;
      if (html_) set_span(r, content.substr(open + ticks, close - open - 2 * ticks), ticks);
      add(std::move(r));
    });
  }

  // Each code span of a leaf block, as content offsets of its opening and past its closing run.
  // The parser gives the line and column of the code's first character; the runs around it are
  // found in the content and must enclose what the parser read as the code. Where the parser's
  // count of lines went astray (a backslash at a line end), the span is the first after the one
  // before it whose runs enclose that code.
  template <typename Fn>
  void each_span(cmark_node* block, std::string_view content,
                 const std::vector<std::size_t>& starts, Fn fn) {
    const long base = block->start_column - 1 + block->internal_offset;
    std::size_t from = 0;  // past the span before
    // The span whose opening run begins at `open` (a backslash before it escaping its first
    // backtick), when it holds `literal`.
    auto span_at = [&](std::size_t open, std::string_view literal)
        -> std::optional<std::pair<std::size_t, std::size_t>> {
      std::size_t slashes = 0;
      while (open > slashes && content[open - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 1) ++open;
      const std::size_t ticks = run_length(content, open);
      if (open < from || ticks == 0 || ticks > kLongestRun) return std::nullopt;
      std::size_t close = open + ticks;
      for (;;) {
        close = content.find('`', close);
        if (close == npos) return std::nullopt;
        const std::size_t m = run_length(content, close);
        if (m == ticks) break;
        close += m;
      }
      if (normalized_span(content.substr(open + ticks, close - open - ticks)) != literal)
        return std::nullopt;
      return std::pair{open, close + ticks};
    };
    cmark_iter* it = cmark_iter_new(block);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
      cmark_node* c = cmark_iter_get_node(it);
      if (ev != CMARK_EVENT_ENTER || c->type != CMARK_NODE_CODE) continue;
      const std::string_view literal = cmark_node_get_literal(c);
      std::optional<std::pair<std::size_t, std::size_t>> span;
      const long k = c->start_line - block->start_line;
      const long o = c->start_column - 1 - base;
      if (k >= 0 && static_cast<std::size_t>(k) < starts.size() && o >= 0) {
        const std::size_t at = starts[static_cast<std::size_t>(k)] + static_cast<std::size_t>(o);
        std::size_t open = std::min(at, content.size());
        while (open > 0 && content[open - 1] == '`') --open;
        if (open < at) span = span_at(open, literal);
      }
      for (std::size_t r = content.find('`', from); !span && r != npos;) {
        span = span_at(r, literal);
        r = content.find('`', r + run_length(content, r));
      }
      if (!span) continue;
      from = span->second;
      // The opening run is as long as the closing one.
      fn(span->first, span->second, run_length(content, span->first));
    }
    cmark_iter_free(it);
  }

  cmark_parser* parser_;
  std::string_view text_;
  std::size_t offset_;
  bool html_;
  LineIndex lines_;
  CodeMap& map_;
  std::unordered_map<const cmark_node*, FenceEnd> fence_ends_;
  std::vector<bool> covered_;
  std::size_t zones_from_;  // the first zone of this reading
};

// Where the indented code blocks of a stretch [from, to) of `md` begin (their first line's start),
// appended in order. The stretch parses as it would within the whole text.
void indented_code_starts(std::string_view md, std::size_t from, std::size_t to,
                          std::vector<std::size_t>& out) {
  const std::string_view text = md.substr(from, to - from);
  CmarkArena arena;
  cmark_parser* parser = arena.new_parser(CMARK_OPT_DEFAULT);
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* root = cmark_parser_finish(parser);
  const LineIndex lines(text);
  for (cmark_node* n = root; n; n = next_node(n, root)) {
    if (n->type == CMARK_NODE_CODE_BLOCK && !n->as.code.fenced && lines.has(n->start_line))
      out.push_back(from + lines.start(n->start_line));
  }
}

// Whether what is open in the parse is no more than lists and their items, which a line at the
// margin closes; no code block, raw HTML, table or paragraph goes on into the next line.
bool only_lists_open(const cmark_parser* parser) {
  for (const cmark_node* n = parser->root; n && is_open(n); n = n->last_child) {
    const auto t = n->type;
    if (t != CMARK_NODE_DOCUMENT && t != CMARK_NODE_LIST && t != CMARK_NODE_ITEM) return false;
  }
  return true;
}

// The next line at the margin after a blank line, from `at`, outside a fence that opens at the
// margin (so that a block of code with blank lines in it is one stretch); the end of the text when
// none.
std::size_t next_stretch(std::string_view md, std::size_t at) {
  bool fence = md.compare(at, 3, "```") == 0;
  for (std::size_t nl = md.find('\n', at); nl != npos; nl = md.find('\n', nl + 1)) {
    std::size_t q = nl + 1;
    if (q < md.size() && md[q] == '`' && md.compare(q, 3, "```") == 0) {
      fence = !fence;
      continue;
    }
    if (fence) continue;
    while (q < md.size() && (md[q] == ' ' || md[q] == '\t')) ++q;
    if (q < md.size() && md[q] == '\r') ++q;
    if (q + 1 < md.size() && md[q] == '\n' && md[q + 1] > ' ' && md[q + 1] <= '~') return q + 1;
  }
  return md.size();
}

// Runs of backticks read line by line, as the plain pattern reads inline code and as the parser
// pairs a line's runs: each closed by the next run of its length on its line. What a scan of a
// line to its end has found is kept, so that runs that nothing closes cost one scan in all.
class LineSpans {
 public:
  explicit LineSpans(std::string_view t) : t_(t), has_cr_(t.find('\r') != npos) {}

  // The end of the span that the run at `s` opens, if one closes on its line.
  std::optional<std::size_t> close_of(std::size_t s) {
    const std::size_t n = run_length(t_, s);
    if (n == 0 || n > kLongestRun) return std::nullopt;
    std::size_t line_end = std::min(t_.find('\n', s), t_.size());
    if (has_cr_) line_end = std::min(line_end, t_.find('\r', s));
    if (line_end != scanned_line_end_) {
      scanned_line_end_ = line_end;
      scanned_ = false;
    }
    if (scanned_ && last_[n] <= s) return std::nullopt;
    for (std::size_t j = s + n;;) {
      j = t_.find('`', j);
      if (j == npos || j >= line_end) break;
      const std::size_t m = run_length(t_, j);
      if (m <= kLongestRun) last_[m] = std::max(last_[m], j);
      if (m == n) return j + m;
      j += m;
    }
    scanned_ = true;
    return std::nullopt;
  }

 private:
  std::string_view t_;
  bool has_cr_;
  std::size_t scanned_line_end_ = npos;
  bool scanned_ = false;
  std::array<std::size_t, kLongestRun + 1> last_{};
};

// The reading, with each region's HTML or (for a question of where code lies) without it.
CodeMap read_code(std::string_view md, Reading how, bool html) {
  CodeMap map;
  if (how == Reading::Shortcut && md.find('`') == npos && md.find('$') == npos &&
      support::find_text(md, "~~~") == npos)
    return map;
  // A lone carriage return ends a line for the parser but not for a reading of line feeds.
  bool lone_cr = false;
  for (std::size_t p = md.find('\r'); p != npos && !lone_cr; p = md.find('\r', p + 1))
    lone_cr = p + 1 >= md.size() || md[p + 1] != '\n';

  std::optional<CmarkArena> arena;
  cmark_parser* parser = nullptr;
  std::size_t parsed_from = 0, at = 0;
  auto finish = [&](std::size_t to) {
    if (!parser) return;
    std::string_view text = md.substr(parsed_from, to - parsed_from);
    // A last line without a line end is read only when the parse finishes; a line end lets the
    // block pass read it now, as the same line.
    if (!text.empty() && text.back() != '\n' && text.back() != '\r')
      cmark_parser_feed(parser, "\n", 1);
    ParsedReading(parser, text, parsed_from, html, map).read();
    // The parser and its tree are dropped with the arena, unfreed node by node.
    parser = nullptr;
    arena.reset();
  };
  bool may_hold_code = false;
  Marks marks(md);
  auto plain = [&](std::size_t from, std::size_t to) {
    if (may_hold_code) map.plain_code.emplace_back(from, to);
    if (!marks.tick.within(from, to)) return;
    if (marks.fence.within(from, to))
      plain_fenced_blocks(md.substr(from, to - from), from, html, map.regions);
    map.zones.emplace_back(from, to);
  };
  while (at < md.size()) {
    const std::size_t next = lone_cr ? md.size() : next_stretch(md, at);
    std::string_view stretch = md.substr(at, next - at);
    if (parser && only_lists_open(parser)) finish(at);
    may_hold_code = false;
    if (!parser && !lone_cr && how == Reading::Shortcut &&
        reads_plainly(md, at, next, marks, may_hold_code)) {
      plain(at, next);
      at = next;
      continue;
    }
    if (!parser) {
      arena.emplace();
      // Tables are read as in the page's own parse: a table row can take in a line that would
      // otherwise open a fence, and cuts its cells before any code span.
      parser = arena->new_parser(CMARK_OPT_SOURCEPOS);
      parsed_from = at;
    }
    cmark_parser_feed(parser, stretch.data(), stretch.size());
    at = next;
  }
  finish(md.size());
  // Regions come in document order from each reading; one that overlaps the one before it would
  // be a misreading and is dropped.
  // They nearly always come in order already, and sorting what is in order is no free step.
  auto by_start = [](const CodeRegion& a, const CodeRegion& b) { return a.start < b.start; };
  if (!std::is_sorted(map.regions.begin(), map.regions.end(), by_start))
    std::stable_sort(map.regions.begin(), map.regions.end(), by_start);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < map.regions.size(); ++i) {
    if (kept > 0 && map.regions[i].start < map.regions[kept - 1].end) continue;
    if (kept != i) map.regions[kept] = std::move(map.regions[i]);
    ++kept;
  }
  map.regions.resize(kept);
  if (!std::is_sorted(map.zones.begin(), map.zones.end()))
    std::sort(map.zones.begin(), map.zones.end());
  std::size_t z = 0;
  for (std::size_t i = 0; i < map.zones.size(); ++i) {
    if (z > 0 && map.zones[i].first <= map.zones[z - 1].second) {
      map.zones[z - 1].second = std::max(map.zones[z - 1].second, map.zones[i].second);
    } else {
      map.zones[z++] = map.zones[i];
    }
  }
  map.zones.resize(z);
  if (!std::is_sorted(map.tables.begin(), map.tables.end()))
    std::sort(map.tables.begin(), map.tables.end());
  return map;
}

// ---------------------------------------------------------------------------------------------
// The cut

// The code protection cuts out, left to right: the regions the parser reads as code, spans read
// line by line where the parser reads no Markdown, and, where the parser sees no fence, what the
// plain pattern
//   (```([a-zA-Z0-9_\-\+]*)\r?\n([\s\S]*?)\r?\n```)
// reads as a fenced block: its content is the shortest, before the first "\n```" (less a carriage
// return right before it). Such a pattern block may take in code spans, but no code block, and
// its closing fence may be no code of the parser's: it never pairs across a block the parser
// reads, so the rest of the page stays as the parser reads it.
class Cutter {
 public:
  // `whole`: whether spans are read line by line in the map's zones and each piece's HTML made; a
  // question of where the code holding whole lines or line ends lies needs neither.
  Cutter(std::string_view text, CodeMap map, bool whole = true)
      : t_(text), map_(std::move(map)), spans_(text), line_spans_(whole), closing_(text, "\n```") {
    const auto& r = map_.regions;
    block_from_.assign(r.size() + 1, npos);
    for (std::size_t i = r.size(); i-- > 0;)
      block_from_[i] = r[i].kind != CodeRegion::Kind::Span ? r[i].start : block_from_[i + 1];
  }

  // Hands each piece to `fn`, left to right; `fn` may take the piece's strings over.
  template <typename Fn>
  void cut(Fn fn) {
    auto& regions = map_.regions;
    std::size_t pos = 0;
    while (true) {
      std::size_t tick = t_.find('`', pos);
      const std::size_t region_at = next_ < regions.size() ? regions[next_].start : npos;
      const std::size_t s = std::min(tick, region_at);
      if (s == npos) break;
      if (s == region_at) {
        pos = regions[next_].end;
        fn(regions[next_]);
        ++next_;
        continue;
      }
      // Only three backticks can open a pattern block; most runs are a span's.
      if (auto m = s + 2 < t_.size() && t_[s + 1] == '`' && t_[s + 2] == '`' ? pattern_fence_at(s)
                                                                              : std::nullopt) {
        pos = m->end;
        fn(*m);
        while (next_ < regions.size() && regions[next_].start < pos) ++next_;
        continue;
      }
      if (line_spans_ && (s == 0 || t_[s - 1] != '`') && in_zone(s)) {
        if (auto e = spans_.close_of(s); e && *e <= region_at) {
          const std::size_t ticks = run_length(t_, s);
          CodeRegion c;
          c.start = s;
          c.end = *e;
          const std::string_view raw = t_.substr(s + ticks, *e - s - 2 * ticks);
          if (in_table(s) && raw.find("\\|") != npos)
            set_span(c, table_cell_text(raw), ticks, true);
          else
            set_span(c, raw, ticks, true);
          pos = *e;
          fn(c);
          continue;
        }
      }
      pos = s + 1;
    }
  }

 private:
  bool in_zone(std::size_t s) {
    const auto& z = map_.zones;
    while (zone_ < z.size() && z[zone_].second <= s) ++zone_;
    return zone_ < z.size() && z[zone_].first <= s;
  }

  bool in_table(std::size_t s) {
    const auto& t = map_.tables;
    while (table_ < t.size() && t[table_].second <= s) ++table_;
    return table_ < t.size() && t[table_].first <= s;
  }

  std::optional<CodeRegion> pattern_fence_at(std::size_t s) {
    if (t_.compare(s, 3, "```") != 0) return std::nullopt;
    std::size_t lang_end = 0;
    const std::size_t c = fence_line_end(t_, s, lang_end);
    // A fence line that ends the text closes on nothing.
    if (c == npos || c == t_.size()) return std::nullopt;
    // The first "\n```" after: many unclosed fences cost one search for it, not one each.
    const std::size_t close = closing_.next(c);
    if (close == npos) return std::nullopt;
    const std::size_t fence = close + 1, end = close + 4;
    // No code block inside, and no code on the closing fence.
    const auto& r = map_.regions;
    const std::size_t block = block_from_[next_];
    if (block < fence) return std::nullopt;
    if (takes_in_indented_code(s, end)) return std::nullopt;
    auto on = std::lower_bound(r.begin() + static_cast<long>(next_), r.end(), fence,
                               [](const CodeRegion& x, std::size_t p) { return x.end <= p; });
    if (on != r.end() && on->start < end) return std::nullopt;
    const std::size_t content_end = close > c && t_[close - 1] == '\r' ? close - 1 : close;
    CodeRegion m;
    m.kind = CodeRegion::Kind::Fence;
    m.start = s;
    m.end = end;
    if (line_spans_)
      m.html = fence_html(t_.substr(s + 3, lang_end - s - 3), t_.substr(c, content_end - c));
    return m;
  }

  // Whether indented code that the map leaves out (it needs no protection) begins in [s, end):
  // each stretch read line by line that may hold some is parsed the first time a pattern block
  // would reach into it.
  bool takes_in_indented_code(std::size_t s, std::size_t end) {
    const auto& st = map_.plain_code;
    if (indented_.size() != st.size()) indented_.resize(st.size());
    auto it = std::lower_bound(st.begin(), st.end(), s,
                               [](const auto& r, std::size_t p) { return r.second <= p; });
    for (; it != st.end() && it->first < end; ++it) {
      auto& starts = indented_[static_cast<std::size_t>(it - st.begin())];
      if (!starts) {
        starts.emplace();
        indented_code_starts(t_, it->first, it->second, *starts);
      }
      auto at = std::lower_bound(starts->begin(), starts->end(), s);
      if (at != starts->end() && *at < end) return true;
    }
    return false;
  }

  std::string_view t_;
  CodeMap map_;
  LineSpans spans_;
  bool line_spans_;
  std::vector<std::size_t> block_from_;  // [i]: start of the first code block from region i on
  std::size_t next_ = 0;                 // the first region not yet passed
  std::size_t zone_ = 0;
  std::size_t table_ = 0;
  // For each of those stretches, once parsed, where its indented code blocks begin.
  std::vector<std::optional<std::vector<std::size_t>>> indented_;
  Seeker closing_;
};

}  // namespace

void for_each_code(std::string_view md, const std::function<void(CodeRegion&)>& fn,
                   Reading how) {
  Cutter(md, read_code(md, how, true)).cut(fn);
}

std::vector<CodeRegion> find_code(std::string_view md, Reading how) {
  std::vector<CodeRegion> out;
  Cutter(md, read_code(md, how, true)).cut([&](CodeRegion& r) { out.push_back(std::move(r)); });
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> code_line_ranges(std::string_view md,
                                                                  Reading how) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  Cutter(md, read_code(md, how, false), false).cut([&](const CodeRegion& r) {
    ranges.emplace_back(r.start, r.end);
  });
  return ranges;
}

std::size_t list_marker_end(std::string_view line, std::size_t i) {
  if (i >= line.size()) return i;
  const char c = line[i];
  if (c == '-' || c == '*' || c == '+') return i + 1;
  std::size_t m = i;
  while (m < line.size() && m - i < 9 && line[m] >= '0' && line[m] <= '9') ++m;
  if (m == i || m >= line.size() || (line[m] != '.' && line[m] != ')')) return i;
  return m + 1;
}

}  // namespace brivane::inkpress

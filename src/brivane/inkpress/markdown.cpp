// Markdown to HTML through cmark-gfm, adapted to what inkpress pages expect: heading ids and a
// table of contents at "[TOC]", Markdown inside HTML elements marked markdown="1", and placeholder
// comments that behave as inline content.
//
// A placeholder comment at the start of a line would open a raw HTML block in CommonMark and take
// the rest of its line with it, so that `` `make` is **required** `` would lose its bold. Before
// parsing, a placeholder is therefore swapped for a token of private-use characters, which the
// parser sees as ordinary word characters; after rendering the tokens become the comments again.
// Each stands in the text as what it replaces would: an inline code span's token is set between
// two punctuation marks, as the span is between its backticks, so that emphasis next to it opens
// and closes as it does next to code; a code block's placeholder alone on its line (after its
// container's markers) stays a comment, which the parser reads as a block of its own that ends
// the paragraph or table before it and is no heading's text. Where a token would land inside an
// attribute value (link targets, image alt texts, raw tags), it is replaced by the plain text of
// what it stands for instead.
//
// A link label is matched to its definition by its text, letter case and runs of white space
// aside, so the token of an inline code span that may stand in a label is made to compare the way
// the span's own text would: its digits name the first such span that reads the same in that
// sense, and which span it is exactly is spelled in the letter case of a run of x's, which the
// comparison ignores.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "brivane/inkpress.hpp"
#include "brivane/inkpress/cmark_buffer.hpp"
#include "support/text.hpp"

extern "C" {
#include <cmark-gfm/node.h>
#include <cmark-gfm/utf8.h>
}

namespace brivane::inkpress {

namespace {

constexpr std::string_view kTokOpen = "\xEE\x80\x80";   // U+E000
constexpr std::string_view kTokClose = "\xEE\x80\x81";  // U+E001
// Around an inline code span's token: punctuation to the parser, and nothing else.
constexpr std::string_view kSpanEdgeOpen = "\xE2\xB8\xA8";   // U+2E28
constexpr std::string_view kSpanEdgeClose = "\xE2\xB8\xA9";  // U+2E29

class Placeholders {
 public:
  Placeholders(const std::vector<CodePlaceholder>& code, const std::vector<MathPlaceholder>& math)
      : code_(code), math_(math) {
    while ((std::size_t{1} << case_bits_) < code.size()) ++case_bits_;
  }

  // The code entry a code placeholder's digits name, if any.
  std::optional<std::size_t> code_entry(std::string_view digits) const {
    return placeholder_number(digits, code_.size());
  }
  const std::string& code_html(std::size_t idx) const { return code_[idx].html_code; }

  // Appends the token that stands for a placeholder comment in the text given to the parser;
  // `entry` is what code_entry() gives for a code placeholder's digits, `in_brackets` tells
  // whether the comment may stand in a link label.
  void append_token(std::string& out, char kind, std::string_view digits,
                    std::optional<std::size_t> entry, bool in_brackets) {
    const bool inline_code = entry && code_[*entry].html_code.starts_with("<code");
    auto idx = kind == 'C' && in_brackets ? entry : std::nullopt;
    std::string_view span = idx ? inline_span(code_[*idx].html_code) : std::string_view();
    if (inline_code) out += kSpanEdgeOpen;
    out += kTokOpen;
    out += kind;
    if (span.data() == nullptr) {
      out += digits;
    } else {
      // A code span in a link label: its label's first number, then its own number in letters.
      const std::size_t i = idx.value_or(0);
      label_key(span, key_);
      out += std::to_string(label_first_.try_emplace(key_, i).first->second);
      for (unsigned b = case_bits_; b-- > 0;) out += ((i >> b) & 1) ? 'X' : 'x';
    }
    out += kTokClose;
    if (inline_code) out += kSpanEdgeClose;
  }

  static void append_comment(std::string& out, char kind, std::string_view digits) {
    out += kind == 'C' ? "<!--CODE_PLACEHOLDER_" : "<!--MATH_PLACEHOLDER_";
    out += digits;
    out += "-->";
  }
  static std::string comment(char kind, std::string_view digits) {
    std::string out;
    append_comment(out, kind, digits);
    return out;
  }

  // The text a reader would see in place of the placeholder, for attribute values.
  std::string plain(char kind, std::string_view digits) const {
    auto idx = placeholder_number(digits, kind == 'C' ? code_.size() : math_.size());
    if (!idx) return comment(kind, digits);
    if (kind == 'M') return math_[*idx].content;
    const std::string& h = code_[*idx].html_code;
    std::size_t open = h.find("<code");
    std::size_t start = open == std::string::npos ? 0 : h.find('>', open);
    start = start == std::string::npos ? 0 : start + 1;
    std::size_t end = h.rfind("</code>");
    if (end == std::string::npos || end < start) end = h.size();
    return html_unescape(std::string_view(h).substr(start, end - start));
  }

  std::size_t count() const { return code_.size() + math_.size(); }

  // Fenced code blocks and display formulas are blocks of their own when alone on a line.
  bool is_block(char kind, std::string_view digits) const {
    auto idx = placeholder_number(digits, kind == 'C' ? code_.size() : math_.size());
    if (!idx) return false;
    if (kind == 'M') return math_[*idx].is_block;
    return code_[*idx].html_code.rfind("<pre", 0) == 0;
  }

 private:
  // The escaped text of an inline span's HTML; nothing (a null view) for a fenced block's.
  static std::string_view inline_span(std::string_view html) {
    constexpr std::string_view kOpen = "<code>", kClose = "</code>";
    if (html.substr(0, kOpen.size()) != kOpen) return {};
    html.remove_prefix(kOpen.size());
    if (html.size() >= kClose.size() && html.substr(html.size() - kClose.size()) == kClose)
      html.remove_suffix(kClose.size());
    return html;
  }

  // An inline span's text as a label comparison sees it: case-folded, white-space runs as one
  // space, the way the parser folds a whole label. The escaping of "&", "<" and ">" changes
  // nothing in which texts compare equal.
  static void label_key(std::string_view html, std::string& key) {
    key.clear();
    std::string_view folded = html;
    CmarkBuffer buf;
    if (!std::all_of(html.begin(), html.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      cmark_utf8proc_case_fold(buf.get(), reinterpret_cast<const uint8_t*>(html.data()),
                               static_cast<bufsize_t>(html.size()));
      folded = buf.view();
    }
    bool in_space = false;
    for (char c : folded) {
      const bool space = c == ' ' || (c >= '\t' && c <= '\r');
      if (!space) key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      else if (!in_space) key += ' ';
      in_space = space;
    }
  }

  const std::vector<CodePlaceholder>& code_;
  const std::vector<MathPlaceholder>& math_;
  // For the text of each inline span met in brackets, the first such span.
  std::unordered_map<std::string, std::size_t> label_first_;
  std::string key_;
  unsigned case_bits_ = 1;  // x's in a bracketed inline span's token
};

// Copies the text, with on_token(out, kind, digits) appending what replaces each well-formed
// token; `room` is what the replacements are expected to add to the text's length.
template <typename Fn>
std::string map_tokens(std::string_view text, Fn on_token, std::size_t room = 64) {
  if (text.find(kTokOpen) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + room);
  std::size_t i = 0;
  while (true) {
    std::size_t p = text.find(kTokOpen, i);
    if (p == std::string_view::npos) break;
    std::size_t k = p + kTokOpen.size();
    std::size_t d = k + 1;
    while (d < text.size() && text[d] >= '0' && text[d] <= '9') ++d;
    // An inline span's token spells its own number in the case of its x's.
    std::size_t x = d;
    std::size_t spelled = 0;
    while (x < text.size() && (text[x] == 'x' || text[x] == 'X') && x - d < 48)
      spelled = spelled * 2 + (text[x++] == 'X');
    if (k < text.size() && (text[k] == 'C' || text[k] == 'M') && d > k + 1 &&
        text.substr(x, kTokClose.size()) == kTokClose) {
      // An inline code span's token goes with the marks around it.
      std::size_t from = p, to = x + kTokClose.size();
      if (p >= i + kSpanEdgeOpen.size() &&
          text.substr(p - kSpanEdgeOpen.size(), kSpanEdgeOpen.size()) == kSpanEdgeOpen &&
          text.substr(to, kSpanEdgeClose.size()) == kSpanEdgeClose) {
        from -= kSpanEdgeOpen.size();
        to += kSpanEdgeClose.size();
      }
      out.append(text.substr(i, from - i));
      if (x > d)
        on_token(out, text[k], std::to_string(spelled));
      else
        on_token(out, text[k], text.substr(k + 1, d - k - 1));
      i = to;
    } else {
      out.append(text.substr(i, k - i));
      i = k;
    }
  }
  out.append(text.substr(i));
  return out;
}

// The last "[" or "]" in [from, to) that no backslash escapes.
std::optional<std::size_t> last_bracket(std::string_view t, std::size_t from, std::size_t to) {
  while (to > from) {
    const auto* open = static_cast<const char*>(memrchr(t.data() + from, '[', to - from));
    const auto* close = static_cast<const char*>(memrchr(t.data() + from, ']', to - from));
    if (!open && !close) return std::nullopt;
    std::size_t pos = static_cast<std::size_t>((open && (!close || open > close) ? open : close) -
                                                t.data());
    std::size_t slashes = 0;
    while (slashes < pos && t[pos - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return pos;
    to = pos;
  }
  return std::nullopt;
}

// Whether the text before a place on its line holds nothing but container markers: block quote
// markers, list item markers and the white space around them.
bool only_container_markers(std::string_view before) {
  std::size_t i = 0;
  while (i < before.size()) {
    const char c = before[i];
    if (c == ' ' || c == '\t' || c == '>') {
      ++i;
      continue;
    }
    const std::size_t m = list_marker_end(before, i);
    if (m == i || m >= before.size() || (before[m] != ' ' && before[m] != '\t')) return false;
    i = m;
  }
  return true;
}

// Whether the comment at [p, end) stands alone on its line, but for its container's markers.
bool alone_on_line(std::string_view text, std::size_t p, std::size_t end) {
  const std::size_t nl = text.find_last_of("\r\n", p == 0 ? 0 : p - 1);
  const std::size_t line = p == 0 || nl == std::string_view::npos ? 0 : nl + 1;
  const std::size_t rest = text.find_first_not_of(" \t", end);
  return (rest == std::string_view::npos || text[rest] == '\n' || text[rest] == '\r') &&
         only_container_markers(text.substr(line, p - line));
}

// Every "<!--CODE_PLACEHOLDER_<digits>-->" and "<!--MATH_PLACEHOLDER_<digits>-->" becomes a token,
// but a code block's alone on its line. A link label holds no bracket of its own, so a comment
// can be part of one only where the nearest bracket before it opens.
void tokenize(std::string& text, Placeholders& ph) {
  constexpr std::string_view kOpen = "<!--", kCode = "CODE", kMath = "MATH",
                             kMiddle = "_PLACEHOLDER_", kEnd = "-->";
  // Once the code is cut out, a "<" in the text nearly always opens a placeholder: each is found
  // by the one byte, and told by the rest.
  auto next_open = [&text, kOpen](std::size_t from) {
    for (std::size_t p = text.find('<', from); p != std::string::npos; p = text.find('<', p + 1)) {
      if (text.compare(p, kOpen.size(), kOpen) == 0) return p;
    }
    return std::string::npos;
  };
  std::size_t p = next_open(0);
  if (p == std::string::npos) return;
  std::string out;
  std::size_t copied = 0;
  bool in_brackets = false;
  for (; p != std::string::npos; p = next_open(p + 1)) {
    std::string_view rest = std::string_view(text).substr(p + kOpen.size());
    if (rest.substr(0, 4) != kCode && rest.substr(0, 4) != kMath) continue;
    if (rest.substr(4, kMiddle.size()) != kMiddle) continue;
    std::size_t d = 4 + kMiddle.size();
    std::size_t e = d;
    while (e < rest.size() && rest[e] >= '0' && rest[e] <= '9') ++e;
    if (e == d || rest.substr(e, kEnd.size()) != kEnd) continue;
    const std::size_t end = p + kOpen.size() + e + kEnd.size();
    const std::string_view digits = rest.substr(d, e - d);
    const auto entry = rest[0] == 'C' ? ph.code_entry(digits) : std::nullopt;
    if (entry && ph.code_html(*entry).starts_with("<pre") && alone_on_line(text, p, end)) {
      p = end - 1;
      continue;
    }
    if (out.empty()) out.reserve(text.size());
    out.append(text, copied, p - copied);
    if (auto b = last_bracket(text, copied, p)) in_brackets = text[*b] == '[';
    ph.append_token(out, rest[0], digits, entry, in_brackets);
    copied = p + kOpen.size() + e + kEnd.size();
    p = copied - 1;
  }
  if (copied == 0) return;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

// Raw HTML: a token inside a tag becomes the attribute-escaped plain text; tokens in element
// content stay for the placeholder comments.
std::string resolve_in_tags(std::string_view html, const Placeholders& ph) {
  if (html.find(kTokOpen) == std::string_view::npos) return std::string(html);
  std::string out;
  std::size_t i = 0;
  while (i < html.size()) {
    std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    bool is_tag = lt + 1 < html.size() &&
                  (std::isalpha(static_cast<unsigned char>(html[lt + 1])) || html[lt + 1] == '/');
    if (!is_tag) {
      out.append(html.substr(i, lt + 1 - i));
      i = lt + 1;
      continue;
    }
    out.append(html.substr(i, lt - i));
    // The tag runs to the first ">" outside quotes.
    std::size_t j = lt + 1;
    char quote = 0;
    for (; j < html.size(); ++j) {
      char c = html[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    std::size_t end = j < html.size() ? j + 1 : html.size();
    out += map_tokens(html.substr(lt, end - lt),
                      [&](std::string& to, char kind, std::string_view digits) {
                        support::append_html_escaped(to, ph.plain(kind, digits));
                      });
    i = end;
  }
  if (i < html.size()) out.append(html.substr(i));
  return out;
}

std::string resolve_plain(std::string_view s, const Placeholders& ph) {
  return map_tokens(s, [&](std::string& to, char kind, std::string_view digits) {
    to += ph.plain(kind, digits);
  });
}

void release(std::string& s) { std::string().swap(s); }

// The text of a text, code, raw HTML or code block node, read where the parser keeps it. The
// library's own getter first copies a text that borrows its bytes from its block into memory of
// its own, to end it with a NUL; the parser leaves no NUL inside a text, so the two read alike.
std::string_view literal_of(const cmark_node* n) {
  const cmark_chunk& c = n->type == CMARK_NODE_CODE_BLOCK ? n->as.code.literal : n->as.literal;
  return {reinterpret_cast<const char*>(c.data), static_cast<std::size_t>(c.len)};
}

// Plain text of an inline subtree; tokens stay, so the caller decides what they become. Walked
// with the parser's iterator, so nesting costs no call stack.
void inline_text(cmark_node* node, std::string& out) {
  cmark_iter* it = cmark_iter_new(node);
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    cmark_node* c = cmark_iter_get_node(it);
    if (ev != CMARK_EVENT_ENTER || c == node) continue;
    switch (cmark_node_get_type(c)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        out += literal_of(c);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out += ' ';
        break;
      default:
        break;
    }
  }
  cmark_iter_free(it);
}

// A code block's placeholder read as a block of raw HTML keeps the indentation and white space
// of its line; the block is the comment alone, as a block cut out of a paragraph is.
void trim_block_placeholder(cmark_node* block) {
  constexpr std::string_view kPrefix = "<!--CODE_PLACEHOLDER_", kEnd = "-->";
  const std::string_view lit = literal_of(block);
  const std::size_t first = lit.find_first_not_of(" \t");
  const std::size_t last = lit.find_last_not_of(" \t\r\n");
  if (first == std::string_view::npos || lit.compare(first, kPrefix.size(), kPrefix) != 0) return;
  const std::string_view comment = lit.substr(first, last + 1 - first);
  const std::size_t digits_end = comment.find_first_not_of("0123456789", kPrefix.size());
  if (digits_end == kPrefix.size() || digits_end == std::string_view::npos ||
      comment.substr(digits_end) != kEnd || comment.size() == lit.size())
    return;
  cmark_node_set_literal(block, std::string(comment).c_str());
}

// Whether a block of raw HTML is tables alone: it opens with a table, ends with one's end tag and
// closes each table it opens, so that a box set around it ends where the block does.
bool is_whole_table(std::string_view html) {
  html = support::strip_view(html);
  // No character outside ASCII lower-cases to one of these letters, so a byte comparison of the
  // head says the same as one of its lower case; most blocks end there.
  constexpr std::string_view kOpen = "<table";
  if (html.size() < kOpen.size() ||
      !std::equal(kOpen.begin(), kOpen.end(), html.begin(), [](char want, char c) {
        return want == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      }))
    return false;
  // The same holds for the tags counted below and the bytes after them, and every ASCII byte of
  // the block is one character of it: lower-casing ASCII alone counts as lower-casing all would.
  std::string text(html);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!text.ends_with("</table>")) return false;
  auto count = [&](std::string_view tag) {
    std::size_t n = 0;
    for (std::size_t p = text.find(tag); p != std::string::npos; p = text.find(tag, p + 1)) {
      const char next = p + tag.size() < text.size() ? text[p + tag.size()] : '\0';
      n += next == '>' || next == '/' || next == ' ' || (next >= '\t' && next <= '\r');
    }
    return n;
  };
  return count("<table") == count("</table");
}

// The node leaves the tree; its memory stays with the tree's arena.
void replace_with_html(cmark_node* node, const std::string& html, cmark_mem* mem) {
  cmark_node* block = cmark_node_new_with_mem(CMARK_NODE_HTML_BLOCK, mem);
  cmark_node_set_literal(block, html.c_str());
  cmark_node_insert_before(node, block);
  cmark_node_unlink(node);
}

struct TocEntry {
  int level;
  std::string id;
  std::string name_html;
  std::vector<std::size_t> children;
};

// Nests headings of irregular levels the way readers of such tables of contents expect: a
// deeper heading goes under the one before it, a shallower one climbs back to its level.
std::vector<std::size_t> nest_toc(std::vector<TocEntry>& entries) {
  std::vector<std::size_t> top;
  if (entries.empty()) return top;
  std::size_t last = 0;
  std::vector<int> levels{entries[0].level};
  std::vector<std::size_t> parents;
  top.push_back(0);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    int level = entries[i].level;
    if (level < levels.back()) {
      levels.pop_back();
      std::size_t to_pop = 0;
      for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
        if (level <= entries[*it].level) ++to_pop;
        else break;
      }
      if (to_pop) {
        levels.resize(levels.size() > to_pop ? levels.size() - to_pop : 0);
        parents.resize(parents.size() - to_pop);
      }
      levels.push_back(level);
    }
    if (level == levels.back()) {
      (parents.empty() ? top : entries[parents.back()].children).push_back(i);
    } else {
      entries[last].children.push_back(i);
      parents.push_back(last);
      levels.push_back(level);
    }
    last = i;
  }
  return top;
}

void toc_list(const std::vector<TocEntry>& entries, const std::vector<std::size_t>& items,
              std::string& out) {
  out += "<ul>\n";
  for (std::size_t i : items) {
    out += "<li><a href=\"#";
    out += entries[i].id;
    out += "\">";
    out += entries[i].name_html;
    out += "</a>";
    if (!entries[i].children.empty()) {
      out += "\n";
      toc_list(entries, entries[i].children, out);
    }
    out += "</li>\n";
  }
  out += "</ul>\n";
}

// The ids given to a page's headings. A taken id gives way to its next candidate: "x" to "x_1",
// "x_<n>" to "x_<n+1>" (n read as a number, however long). Each taken id remembers a later
// candidate up to which every candidate is taken, and the ids passed on the way are pointed past
// the new one, so a heading repeated k times costs about k steps in all rather than k squared.
class HeadingIds {
 public:
  explicit HeadingIds(std::size_t headings) { skip_.reserve(headings); }

  std::string claim(std::string id) {
    // An empty id is never used as it stands.
    if (id.empty()) id = next_candidate(id);
    std::vector<Taken::iterator> passed;
    for (auto at = skip_.find(id); at != skip_.end(); at = skip_.find(id)) {
      passed.push_back(at);
      id = later(*at);
    }
    // Most ids are taken once: the candidate after one is worked out when it is first asked for.
    std::string after;
    if (!passed.empty()) {
      after = next_candidate(id);
      for (auto it : passed) it->second = after;
    }
    skip_.emplace(id, std::move(after));
    return id;
  }

 private:
  static std::string next_candidate(const std::string& id) {
    const std::size_t us = id.rfind('_');
    const bool numbered = us != std::string::npos && us + 1 < id.size() &&
                          id.find_first_not_of("0123456789", us + 1) == std::string::npos;
    if (!numbered) return id + "_1";
    std::string n = id.substr(us + 1);
    n.erase(0, std::min(n.find_first_not_of('0'), n.size() - 1));
    std::size_t i = n.size();
    while (i > 0 && n[i - 1] == '9') n[--i] = '0';
    if (i == 0) n.insert(n.begin(), '1');
    else ++n[i - 1];
    return id.substr(0, us + 1) + n;
  }

  static std::string later(const std::pair<const std::string, std::string>& taken) {
    return taken.second.empty() ? next_candidate(taken.first) : taken.second;
  }

  // A taken id -> the first of its later candidates that may still be free, or nothing when that
  // is the id's next candidate. The table is given its buckets once, for as many ids as the page
  // has headings: growing bucket arrays, freed among a large page's buffers, would leave heap
  // gaps those buffers cannot reuse.
  using Taken = std::unordered_map<std::string, std::string>;
  Taken skip_;
};

// A paragraph in which some lines hold nothing but the token of a fenced block or a display
// formula is cut there: those lines become raw blocks, so that a <pre> never sits inside a <p>.
// The parser's text nodes borrow their characters from their paragraph's buffer, which stays with
// the emptied paragraph in the tree's arena until the pieces moved out of it are rendered.
bool is_break(cmark_node* n) {
  auto t = cmark_node_get_type(n);
  return t == CMARK_NODE_SOFTBREAK || t == CMARK_NODE_LINEBREAK;
}

// Whether some line of the paragraph is one text node that starts with a token: only such a
// paragraph can need cutting.
bool may_hold_block_token(cmark_node* para) {
  bool line_start = true;
  for (cmark_node* c = cmark_node_first_child(para); c; c = cmark_node_next(c)) {
    if (is_break(c)) {
      line_start = true;
      continue;
    }
    if (line_start && cmark_node_get_type(c) == CMARK_NODE_TEXT &&
        (!cmark_node_next(c) || is_break(cmark_node_next(c)))) {
      std::string_view lit = literal_of(c);
      std::size_t first = lit.find_first_not_of(" \t");
      if (first != std::string_view::npos && lit.substr(first, kTokOpen.size()) == kTokOpen)
        return true;
    }
    line_start = false;
  }
  return false;
}

void split_block_tokens(cmark_node* para, const Placeholders& ph, cmark_mem* mem) {
  if (!may_hold_block_token(para)) return;
  struct Line {
    std::vector<cmark_node*> nodes;
    cmark_node* brk = nullptr;
    bool solo = false;
    std::string token;
  };
  std::vector<Line> lines(1);
  for (cmark_node* c = cmark_node_first_child(para); c; c = cmark_node_next(c)) {
    auto t = cmark_node_get_type(c);
    if (t == CMARK_NODE_SOFTBREAK || t == CMARK_NODE_LINEBREAK) {
      lines.back().brk = c;
      lines.emplace_back();
    } else {
      lines.back().nodes.push_back(c);
    }
  }
  bool any = false;
  for (Line& l : lines) {
    if (l.nodes.size() != 1 || cmark_node_get_type(l.nodes[0]) != CMARK_NODE_TEXT) continue;
    const std::string_view raw = literal_of(l.nodes[0]);
    const std::size_t first = raw.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    const std::string_view lit = raw.substr(first, raw.find_last_not_of(" \t") + 1 - first);
    if (lit.rfind(kTokOpen, 0) != 0 || lit.size() < kTokOpen.size() + kTokClose.size() + 2 ||
        lit.compare(lit.size() - kTokClose.size(), kTokClose.size(), kTokClose) != 0)
      continue;
    std::string_view body = lit.substr(
        kTokOpen.size(), lit.size() - kTokOpen.size() - kTokClose.size());
    if (body.find(kTokOpen) != std::string_view::npos) continue;
    char kind = body[0];
    std::string_view digits = body.substr(1);
    if ((kind != 'C' && kind != 'M') ||
        digits.find_first_not_of("0123456789") != std::string_view::npos ||
        !ph.is_block(kind, digits))
      continue;
    l.solo = true;
    l.token = std::string(lit);
    any = true;
  }
  if (!any) return;
  cmark_node* pending = nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Line& l = lines[i];
    if (l.solo) {
      pending = nullptr;
      cmark_node* block = cmark_node_new_with_mem(CMARK_NODE_HTML_BLOCK, mem);
      cmark_node_set_literal(block, l.token.c_str());
      cmark_node_insert_before(para, block);
      continue;
    }
    if (l.nodes.empty() && (i + 1 == lines.size() || lines[i + 1].solo)) continue;
    if (!pending) {
      pending = cmark_node_new_with_mem(CMARK_NODE_PARAGRAPH, mem);
      cmark_node_insert_before(para, pending);
    }
    for (cmark_node* n : l.nodes) cmark_node_append_child(pending, n);
    if (l.brk && i + 1 < lines.size() && !lines[i + 1].solo) cmark_node_append_child(pending, l.brk);
  }
  cmark_node_unlink(para);
}

}  // namespace

std::string slugify(std::string_view text) {
  // ASCII text is its own compatibility decomposition, so the normaliser is needed only beyond it.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = ascii ? nullptr : icu::Normalizer2::getNFKDInstance(status);
  std::string folded;
  if (nfkd && U_SUCCESS(status)) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString n = nfkd->normalize(u, status);
    if (U_SUCCESS(status)) n.toUTF8String(folded);
  }
  const std::string_view source = folded.empty() ? text : std::string_view(folded);
  // Only ASCII survives (encode("ascii", "ignore")), then anything but word characters, white
  // space and hyphens goes; the rest is stripped of white space at both ends, and each run of
  // white space and hyphens becomes one hyphen. Only ASCII is left, so white space and letter
  // case are ASCII's. One pass: a run is written when a word character follows it, or at the end
  // when it holds a hyphen; a run of white space alone before the first word character is the
  // stripped start.
  auto is_space = [](unsigned char u) {
    return u == ' ' || (u >= '\t' && u <= '\r') || (u >= 0x1c && u <= 0x1f);
  };
  auto is_word = [](unsigned char u) {
    return (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || u == '_';
  };
  // The id is never longer than its source: it is written in place and cut to its length.
  std::string out(source.size(), '\0');
  char* const begin = out.data();
  char* w = begin;
  bool in_run = false, run_hyphen = false;
  for (char c : source) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) continue;
    if (is_word(u)) {
      if (in_run && (run_hyphen || w != begin)) *w++ = '-';
      in_run = run_hyphen = false;
      *w++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (c == '-' || is_space(u)) {
      in_run = true;
      run_hyphen = run_hyphen || c == '-';
    }
  }
  if (in_run && run_hyphen) *w++ = '-';
  out.resize(static_cast<std::size_t>(w - begin));
  return out;
}

namespace {

// One text's way through the converter, stage by stage. The parser's tree is many times the size
// of the text, so every copy of the text is let go before the tree is built, and the tree is let
// go before the page body is copied out of the renderer.
class Conversion {
 public:
  Conversion(const std::vector<CodePlaceholder>& code, const std::vector<MathPlaceholder>& math)
      : ph_(code, math) {}

  // Placeholders become tokens, marked elements are opened up, and the text is parsed.
  void parse(std::string md_text);
  // Tokens that landed in attribute values become plain text; headings and paragraphs are noted.
  void resolve_attribute_tokens();
  // Heading ids, and the table-of-contents entries they give.
  void label_headings();
  // A "[TOC]" paragraph becomes the table of contents; other paragraphs are cut at block tokens.
  void lay_out_paragraphs();
  // Each table, and each block of raw HTML that is tables alone, goes into a box of its own that
  // the page lets scroll sideways.
  void box_tables();
  // The HTML, with tokens turned back into placeholder comments.
  std::string render();

 private:
  // Column alignment as a style attribute: the page's own "text-align: left" for cells would
  // override the old align attribute.
  static constexpr int kOptions =
      CMARK_OPT_UNSAFE | CMARK_OPT_HARDBREAKS | CMARK_OPT_TABLE_PREFER_STYLE_ATTRIBUTES;

  Placeholders ph_;
  // The parser and its tree live in the arena, and go with it.
  std::optional<CmarkArena> arena_;
  cmark_parser* parser_ = nullptr;
  cmark_node* doc_ = nullptr;
  cmark_llist* exts_ = nullptr;
  std::vector<cmark_node*> headings_, paragraphs_, tables_;
  std::vector<TocEntry> toc_;
};

void Conversion::parse(std::string text) {
  tokenize(text, ph_);
  text = expand_md_in_html(std::move(text));

  arena_.emplace(text.size());
  parser_ = arena_->new_parser(kOptions);
  cmark_parser_feed(parser_, text.data(), text.size());
  release(text);
  doc_ = cmark_parser_finish(parser_);
  if (!doc_) throw std::runtime_error("Markdown conversion failed");
  // Text nodes are left as the parser cut them (at characters that might have opened markup):
  // a token holds none of those characters, so it always stands whole in one text node.
  exts_ = cmark_parser_get_syntax_extensions(parser_);
}

void Conversion::resolve_attribute_tokens() {
  cmark_iter* it = cmark_iter_new(doc_);
  int in_image = 0;
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
    cmark_node* n = cmark_iter_get_node(it);
    auto type = cmark_node_get_type(n);
    auto fix_literal = [&](auto resolve) {
      const std::string_view lit = literal_of(n);
      if (lit.find(kTokOpen) != std::string_view::npos)
        cmark_node_set_literal(n, resolve(lit).c_str());
    };
    auto plain = [&](std::string_view s) { return resolve_plain(s, ph_); };
    switch (type) {
      case CMARK_NODE_IMAGE:
      case CMARK_NODE_LINK:
        if (ev == CMARK_EVENT_ENTER) {
          for (auto [get, set] : {std::pair{&cmark_node_get_url, &cmark_node_set_url},
                                  std::pair{&cmark_node_get_title, &cmark_node_set_title}}) {
            const char* v = get(n);
            if (v && std::string_view(v).find(kTokOpen) != std::string_view::npos)
              set(n, plain(v).c_str());
          }
        }
        if (type == CMARK_NODE_IMAGE) in_image += ev == CMARK_EVENT_ENTER ? 1 : -1;
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        if (in_image) fix_literal(plain);
        break;
      case CMARK_NODE_HTML_INLINE:
        if (in_image) fix_literal(plain);
        else fix_literal([&](std::string_view s) { return resolve_in_tags(s, ph_); });
        break;
      case CMARK_NODE_HTML_BLOCK:
        fix_literal([&](std::string_view s) { return resolve_in_tags(s, ph_); });
        trim_block_placeholder(n);
        if (is_whole_table(literal_of(n))) tables_.push_back(n);
        break;
      case CMARK_NODE_CODE_BLOCK: {
        const char* info = cmark_node_get_fence_info(n);
        if (info && std::string_view(info).find(kTokOpen) != std::string_view::npos)
          cmark_node_set_fence_info(n, plain(info).c_str());
        break;
      }
      case CMARK_NODE_HEADING:
        if (ev == CMARK_EVENT_ENTER) headings_.push_back(n);
        break;
      case CMARK_NODE_PARAGRAPH:
        if (ev == CMARK_EVENT_ENTER) paragraphs_.push_back(n);
        break;
      default:
        // The table extension's node type is a number given out at registration; the library's
        // own nodes belong to no extension.
        if (ev == CMARK_EVENT_ENTER && n->extension &&
            std::strcmp(cmark_node_get_type_string(n), "table") == 0)
          tables_.push_back(n);
        break;
    }
  }
  cmark_iter_free(it);
}

void Conversion::label_headings() {
  // Every heading is labelled before any paragraph is laid out: the table of contents may stand
  // before the headings it lists.
  HeadingIds ids(headings_.size());
  std::string raw, html;
  for (cmark_node* h : headings_) {
    raw.clear();
    inline_text(h, raw);
    std::string id =
        raw.find(kTokOpen) == std::string::npos
            ? ids.claim(slugify(support::strip_view(raw)))
            : ids.claim(slugify(support::strip_view(resolve_plain(raw, ph_))));
    // The id goes in after the tag's name ("<hN").
    const CmarkHtml rendered = render_html(h, kOptions, exts_);
    std::string_view r = rendered.get();
    if (!r.empty() && r.back() == '\n') r.remove_suffix(1);
    html.clear();
    html.reserve(r.size() + id.size() + 6);
    html.append(r.substr(0, 3)).append(" id=\"").append(id).append("\"").append(r.substr(3));
    replace_with_html(h, html, arena_->mem());
    toc_.push_back({cmark_node_get_heading_level(h), std::move(id),
                    escape_html(support::strip_view(raw)), {}});
  }
}

// A paragraph of text alone that reads "[TOC]" (the parser cuts it into several text nodes).
bool is_toc_marker(cmark_node* para) {
  std::string text;
  for (cmark_node* c = cmark_node_first_child(para); c; c = cmark_node_next(c)) {
    if (cmark_node_get_type(c) != CMARK_NODE_TEXT) return false;
    text += literal_of(c);
  }
  return !text.empty() && support::strip_view(text) == "[TOC]";
}

void Conversion::lay_out_paragraphs() {
  std::string toc_html;
  bool toc_built = false;
  for (cmark_node* p : paragraphs_) {
    if (is_toc_marker(p)) {
      if (!toc_built) {
        auto top = nest_toc(toc_);
        toc_html = "<div class=\"toc\">\n";
        toc_list(toc_, top, toc_html);
        toc_html += "</div>";
        toc_built = true;
      }
      replace_with_html(p, toc_html, arena_->mem());
    } else {
      split_block_tokens(p, ph_, arena_->mem());
    }
  }
}

// A table as wide as its column stretches to it; one whose cells need more room is wider than
// the column, and the box around it, not the whole page, scrolls sideways.
void Conversion::box_tables() {
  for (cmark_node* t : tables_) {
    cmark_node* open = cmark_node_new_with_mem(CMARK_NODE_HTML_BLOCK, arena_->mem());
    cmark_node_set_literal(open, "<div class=\"table-scroll\">");
    cmark_node_insert_before(t, open);
    cmark_node* close = cmark_node_new_with_mem(CMARK_NODE_HTML_BLOCK, arena_->mem());
    cmark_node_set_literal(close, "</div>");
    cmark_node_insert_after(t, close);
  }
}

std::string Conversion::render() {
  const CmarkHtml html = render_html(doc_, kOptions, exts_);
  doc_ = nullptr;
  parser_ = nullptr;
  exts_ = nullptr;
  arena_.reset();
  // A comment is some 17 bytes longer than its token.
  return map_tokens(
      html.get(),
      [](std::string& to, char kind, std::string_view digits) {
        Placeholders::append_comment(to, kind, digits);
      },
      ph_.count() * 20 + 64);
}

}  // namespace

std::string markdown_to_html(std::string md_text,
                             const std::vector<CodePlaceholder>& code_placeholders,
                             const std::vector<MathPlaceholder>& math_placeholders) {
  Conversion c(code_placeholders, math_placeholders);
  c.parse(std::move(md_text));
  c.resolve_attribute_tokens();
  c.label_headings();
  c.lay_out_paragraphs();
  c.box_tables();
  return c.render();
}

}  // namespace brivane::inkpress

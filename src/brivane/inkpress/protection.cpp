// Code and formulas kept away from the Markdown converter: cut out into placeholder comments
// before it runs and put back into its HTML afterwards.
#include <charconv>
#include <exception>
#include <optional>
#include <string>

#include "brivane/inkpress.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

extern "C" {
#include <cmark-gfm/houdini.h>
}

namespace brivane::inkpress {

const kelmtools::Logger& log() { return kelmtools::lazy_logger("Inkpress"); }

std::string py_pattern(std::string pattern) {
  const std::string sc = support::PY_SPACE_CLASS;
  pattern = support::replace_all(pattern, "{SC}", sc);
  return support::replace_all(pattern, "{S}", "[" + sc + "]");
}

namespace {

constexpr std::string_view kCodePrefix = "<!--CODE_PLACEHOLDER_";
constexpr std::string_view kMathPrefix = "<!--MATH_PLACEHOLDER_";
constexpr std::string_view kCommentEnd = "-->";

// The index of a placeholder that starts at `pos` with `prefix`, when it reads exactly as the
// protection writes it and names an entry below `count`; `*end` is set past its "-->".
std::optional<std::size_t> placeholder_index(std::string_view text, std::size_t pos,
                                             std::string_view prefix, std::size_t count,
                                             std::size_t* end) {
  std::size_t p = pos + prefix.size();
  std::size_t d = p;
  while (d < text.size() && text[d] >= '0' && text[d] <= '9') ++d;
  if (text.substr(d, kCommentEnd.size()) != kCommentEnd) return std::nullopt;
  auto idx = placeholder_number(text.substr(p, d - p), count);
  if (idx) *end = d + kCommentEnd.size();
  return idx;
}

// "<" in a formula would open a tag in the page; a placeholder comment keeps its own.
std::string escape_formula_lt(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    char c = content[i];
    if (c == '<' && content.substr(i, kCodePrefix.size()) != kCodePrefix &&
        content.substr(i, kMathPrefix.size()) != kMathPrefix) {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Copies `text` to `out`, handing each placeholder of `prefix` that names an entry below `count`
// and that `wanted` accepts to `expand` (which appends its replacement) in place of its text.
template <typename Wanted, typename Expand>
void splice_placeholders(std::string_view text, std::string_view prefix, std::size_t count,
                         std::string& out, Wanted wanted, Expand expand) {
  std::size_t i = 0;
  while (true) {
    std::size_t p = support::find_text(text, prefix, i);
    if (p == std::string_view::npos) break;
    std::size_t end = 0;
    auto idx = placeholder_index(text, p, prefix, count, &end);
    if (!idx || !wanted(*idx)) {
      out.append(text.substr(i, p + 1 - i));
      i = p + 1;
      continue;
    }
    out.append(text.substr(i, p - i));
    expand(*idx);
    i = end;
  }
  out.append(text.substr(i));
}

// Puts formulas back in one pass. Replacing the entries one after another over the whole body
// would make a formula's text be searched for the entries that follow it only, so a placeholder
// found inside a restored formula is expanded only when its index is higher.
void expand_math(std::string_view text, const std::vector<MathPlaceholder>& math,
                 std::optional<std::size_t> after, std::string& out) {
  splice_placeholders(
      text, kMathPrefix, math.size(), out,
      [&](std::size_t idx) { return !after || idx > *after; },
      [&](std::size_t idx) {
        const MathPlaceholder& m = math[idx];
        std::string content = escape_formula_lt(m.content);
        out += m.is_block ? "$$" : "\\(";
        expand_math(content, math, idx, out);
        out += m.is_block ? "$$" : "\\)";
      });
}

std::string expand_code(std::string_view text, const std::vector<CodePlaceholder>& code) {
  // Room for every entry put back once in place of its comment, so that a large page is not
  // copied again as it grows.
  std::size_t grown = text.size();
  std::size_t digits = 1, wider_at = 10;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i == wider_at) {
      ++digits;
      wider_at *= 10;
    }
    grown += code[i].html_code.size();
    grown -= std::min(grown, kCodePrefix.size() + digits + kCommentEnd.size());
  }
  // Code in a heading comes back twice, in the heading and in the table of contents: a quarter
  // more spares the copy a larger page would otherwise cost.
  std::string out;
  out.reserve(grown + grown / 4);
  splice_placeholders(
      text, kCodePrefix, code.size(), out, [](std::size_t) { return true; },
      [&](std::size_t idx) { out += code[idx].html_code; });
  return out;
}

}  // namespace

std::optional<std::size_t> placeholder_number(std::string_view digits, std::size_t count) {
  if (digits.empty() || digits.size() > 18 || (digits[0] == '0' && digits.size() > 1))
    return std::nullopt;
  std::size_t i = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), i);
  if (i >= count) return std::nullopt;
  return i;
}

// ---------------------------------------------------------------------------------------------
// Escaping

std::string escape_html(std::string_view text) { return support::html_escape(text, false); }

std::string html_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  cmark_strbuf buf;
  cmark_strbuf_init(cmark_get_default_mem_allocator(), &buf, 0);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(i, amp - i));
    cmark_strbuf_clear(&buf);
    bufsize_t used = houdini_unescape_ent(
        &buf, reinterpret_cast<const uint8_t*>(text.data() + amp + 1),
        static_cast<bufsize_t>(text.size() - amp - 1));
    if (used > 0) {
      out.append(reinterpret_cast<const char*>(buf.ptr), static_cast<std::size_t>(buf.size));
      i = amp + 1 + static_cast<std::size_t>(used);
    } else {
      out += '&';
      i = amp + 1;
    }
  }
  out.append(text.substr(std::min(i, text.size())));
  cmark_strbuf_free(&buf);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Protection

namespace {

bool is_lang_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '+';
}

// Whether every fence of the text is a plain one: three backticks at the very start of a line,
// a language word of pattern characters at most, and the line end; openers and bare closers take
// turns, with a line at least between the two; no tildes. The pattern reads such a text exactly
// as the parser does (a fence that raw HTML or a table takes in is left to the pattern either
// way), so there is no need to ask the parser. `all_closed` asks besides that no fence be left
// open at the end.
bool plain_fences_only(std::string_view t, bool all_closed = false) {
  if (t.find("~~~") != std::string_view::npos) return false;
  bool open = false;
  std::size_t opener_next_line = 0;
  for (std::size_t p = t.find("```"); p != std::string_view::npos; p = t.find("```", p)) {
    if (p > 0 && t[p - 1] != '\n') return false;
    std::size_t q = p + 3;
    while (q < t.size() && is_lang_char(t[q])) ++q;
    const bool bare = q == p + 3;
    if (t.compare(q, 2, "\r\n") == 0) {
      q += 2;
    } else if (q < t.size() && t[q] == '\n') {
      q += 1;
    } else if (q < t.size()) {
      return false;
    }
    if (open && (!bare || p == opener_next_line)) return false;
    open = !open;
    opener_next_line = q;
    p = q;
  }
  return !(all_closed && open);
}

// The fences of a plain text that leaves none open, paired as the parser pairs them.
bool plain_fenced_blocks(std::string_view t, std::vector<FencedBlock>& out) {
  if (!plain_fences_only(t, true)) return false;
  for (std::size_t p = t.find("```"); p != std::string_view::npos;) {
    std::size_t q = p + 3;
    while (q < t.size() && is_lang_char(t[q])) ++q;
    const std::size_t content = q + (t[q] == '\r' ? 2 : 1);
    const std::size_t close = t.find("```", content);
    // The line end before the closing fence is not the code's.
    std::size_t content_end = close - 1;
    if (content_end > content && t[content_end - 1] == '\r') --content_end;
    FencedBlock b;
    b.start = p;
    b.end = close + 3;
    b.closed = true;
    b.fence = '`';
    b.lang = std::string(t.substr(p + 3, q - p - 3));
    b.code = std::string(t.substr(content, content_end - content));
    out.push_back(std::move(b));
    p = t.find("```", close + 3);
  }
  return true;
}

// One match of the code pass.
struct CodeMatch {
  std::size_t start, end;
  bool fenced;
  std::string_view lang, content;  // content: the code without fences or backticks
};

// The code pass's matches, found left to right. A fence is what the Markdown parser reads as one
// (find_fenced_blocks): a closed backtick block is cut out whole, at whatever depth of list items
// and block quotes it stands, however long its fence and whatever follows its language word. The
// lines of a block that nothing closes, and of a tilde block, are code to the reader: no fence
// opens among them, though inline spans are still cut out of them, as they always were after a
// fence that nothing closes. Where the parser sees no fence (an opening fence in the middle of a
// line, or inside raw HTML) the plain pattern
//   (```([a-zA-Z0-9_\-\+]*)\r?\n([\s\S]*?)\r?\n```)|(`[^`\r\n]+`)
// still decides, the fenced alternative first; its content is the shortest, before the first
// "\n```" (less a carriage return right before it), but it never closes inside a block that the
// parser saw closed.
class CodeScanner {
 public:
  explicit CodeScanner(std::string_view text) : t_(text) {
    if (!plain_fences_only(text)) {
      blocks_ = find_fenced_blocks(text, plain_fenced_blocks);
    }
    first_closed_.assign(blocks_.size() + 1, std::string_view::npos);
    for (std::size_t i = blocks_.size(); i-- > 0;)
      first_closed_[i] = blocks_[i].closed ? blocks_[i].start : first_closed_[i + 1];
  }

  std::optional<CodeMatch> at(std::size_t s) {
    while (next_ < blocks_.size() && blocks_[next_].end <= s) ++next_;
    if (next_ < blocks_.size() && blocks_[next_].start <= s) {
      const FencedBlock& b = blocks_[next_];
      if (s == b.start && b.closed && b.fence == '`')
        return CodeMatch{b.start, b.end, true, b.lang, b.code};
      return inline_at(s);
    }
    if (auto m = pattern_fence_at(s)) {
      // Blocks that the match takes in, even in part, are gone from the text.
      while (next_ < blocks_.size() && blocks_[next_].start < m->end) ++next_;
      return m;
    }
    return inline_at(s);
  }

 private:
  std::optional<CodeMatch> pattern_fence_at(std::size_t s) {
    if (t_.compare(s, 3, "```") != 0) return std::nullopt;
    std::size_t lang_end = s + 3;
    while (lang_end < t_.size() && is_lang_char(t_[lang_end])) ++lang_end;
    std::size_t c = lang_end;
    if (t_.compare(c, 2, "\r\n") == 0) {
      c += 2;
    } else if (c < t_.size() && t_[c] == '\n') {
      c += 1;
    } else {
      return std::nullopt;
    }
    std::size_t close = closing_fence(c);
    if (close == std::string_view::npos || first_closed_[next_] < close) return std::nullopt;
    std::size_t content_end = close > c && t_[close - 1] == '\r' ? close - 1 : close;
    return CodeMatch{s, close + 4, true, t_.substr(s + 3, lang_end - s - 3),
                     t_.substr(c, content_end - c)};
  }

  std::optional<CodeMatch> inline_at(std::size_t s) const {
    std::size_t j = s + 1;
    while (j < t_.size() && t_[j] != '`' && t_[j] != '\r' && t_[j] != '\n') ++j;
    if (j > s + 1 && j < t_.size() && t_[j] == '`')
      return CodeMatch{s, j + 1, false, {}, t_.substr(s + 1, j - s - 1)};
    return std::nullopt;
  }

  // The first "\n```" at or after `from`. The last answer is kept: asked again from a place
  // before it (or, when there was none, from anywhere later), it is still the answer, so many
  // unclosed fences cost one scan and not one each.
  std::size_t closing_fence(std::size_t from) {
    if (!(asked_ <= from && (found_ == std::string_view::npos || from <= found_))) {
      asked_ = from;
      found_ = support::find_text(t_, "\n```", from);
    }
    return found_;
  }

  std::string_view t_;
  std::vector<FencedBlock> blocks_;
  std::vector<std::size_t> first_closed_;  // [i]: start of the first closed block from i on
  std::size_t next_ = 0;                   // the first block that does not end before the scan
  std::size_t asked_ = std::string_view::npos, found_ = 0;
};

// The HTML a code span or fenced block is put back as.
std::string code_html(const CodeMatch& m) {
  std::string html;
  if (m.fenced) {
    html.reserve(m.content.size() + m.content.size() / 8 + m.lang.size() + 48);
    html = "<pre><code";
    if (!m.lang.empty()) {
      html += " class=\"language-";
      support::append_html_escaped(html, m.lang, true);
      html += '"';
    }
    html += '>';
    support::append_html_escaped(html, m.content, false);
    html += "</code></pre>";
  } else {
    html.reserve(m.content.size() + m.content.size() / 8 + 16);
    html = "<code>";
    support::append_html_escaped(html, m.content, false);
    html += "</code>";
  }
  return html;
}

// Code spans and fenced blocks: each becomes a placeholder, written straight into the new text,
// and its HTML goes into the list. The text is replaced only once the pass is through.
void protect_code(Protected& r) {
  const std::string_view text = r.text;
  CodeScanner scan(text);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find('`'); at != std::string_view::npos;) {
    auto m = scan.at(at);
    if (!m) {
      at = text.find('`', at + 1);
      continue;
    }
    // A placeholder is often longer than the code it stands for; room for the text to grow by
    // half again spares a copy of it (pages never written are never taken).
    if (out.empty()) out.reserve(text.size() + text.size() / 2 + 64);
    out.append(text.substr(copied, m->start - copied));
    std::string html = code_html(*m);
    char digits[24];
    auto [digits_end, ec] = std::to_chars(digits, digits + sizeof digits, r.code_placeholders.size());
    (void)ec;
    out += kCodePrefix;
    out.append(digits, digits_end);
    out += "-->";
    r.code_placeholders.push_back({std::move(html)});
    copied = m->end;
    at = text.find('`', copied);
  }
  if (copied > 0) {
    out.append(text.substr(copied));
    r.text = std::move(out);
  }
}

// Display formulas, LaTeX environments between dollar lines, then inline formulas. Every formula
// pattern begins with a dollar sign, which most pages no longer hold once their code is cut out;
// a pattern is built only for a text it can match in.
void protect_math(Protected& r) {
  auto& math = r.math_placeholders;
  auto replacer = [&math](bool is_block) {
    return [&math, is_block](const support::Regex::Match& m) {
      std::string placeholder = std::string(kMathPrefix) + std::to_string(math.size()) + "-->";
      math.push_back({m.group(1), is_block});
      return placeholder;
    };
  };
  if (r.text.find('$') == std::string::npos) return;
  if (support::find_text(r.text, "$$") != std::string::npos) {
    static const support::Regex display_re(py_pattern(R"(\$\${S}*([\s\S]*?){S}*\$\$)"));
    display_re.sub_in_place(r.text, replacer(true));
  }
  if (support::find_text(r.text, "$\n") != std::string::npos ||
      support::find_text(r.text, "$\r\n") != std::string::npos) {
    static const support::Regex env_re(py_pattern(
        R"(\$\r?\n{S}*(\\begin\{[a-zA-Z0-9_*]+\}[\s\S]*?\\end\{[a-zA-Z0-9_*]+\})\r?\n{S}*\$)"));
    env_re.sub_in_place(r.text, replacer(true));
  }
  if (r.text.find('$') != std::string::npos) {
    static const support::Regex inline_re(py_pattern(R"(\$(?!{S})([^\$\r\n]+?)(?<!{S})\$)"));
    inline_re.sub_in_place(r.text, replacer(false));
  }
}

}  // namespace

Protected protect_markdown_code_and_math(std::string md_content) {
  Protected r;
  r.text = std::move(md_content);
  try {
    // Each pass replaces the text only once it is through, so a pass that fails leaves the text
    // of the passes before it.
    protect_code(r);
    protect_math(r);
    if (!r.code_placeholders.empty() || !r.math_placeholders.empty()) {
      log().info("✅ 成功保護 " + std::to_string(r.code_placeholders.size()) + " 個程式碼區塊與 " +
                 std::to_string(r.math_placeholders.size()) + " 個數學公式。");
    }
  } catch (const std::exception& e) {
    log().warning(std::string("⚠️ 公式或程式碼預處理出錯: ") + e.what());
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Restoration

std::string restore_markdown_code_and_math(std::string body,
                                           const std::vector<CodePlaceholder>& code_placeholders,
                                           const std::vector<MathPlaceholder>& math_placeholders) {
  try {
    if (!code_placeholders.empty() || !math_placeholders.empty()) {
      log().info("✅ 還原 " + std::to_string(code_placeholders.size()) + " 個程式碼區塊與 " +
                 std::to_string(math_placeholders.size()) + " 個數學公式。");
    }
    if (!math_placeholders.empty()) {
      std::string out;
      out.reserve(body.size());
      expand_math(body, math_placeholders, std::nullopt, out);
      body = std::move(out);
    }
    if (!code_placeholders.empty()) body = expand_code(body, code_placeholders);
  } catch (const std::exception& e) {
    log().warning(std::string("⚠️ 公式或程式碼還原出錯: ") + e.what());
  }
  return body;
}

}  // namespace brivane::inkpress

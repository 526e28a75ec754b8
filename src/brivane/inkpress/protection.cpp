// Code and formulas kept away from the Markdown converter: cut out into placeholder comments
// before it runs and put back into its HTML afterwards.
#include <charconv>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "brivane/inkpress.hpp"
#include "brivane/inkpress/cmark_buffer.hpp"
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
  const std::size_t p = pos + prefix.size();
  std::size_t d = p;
  while (d < text.size() && text[d] >= '0' && text[d] <= '9') ++d;
  if (text.compare(d, kCommentEnd.size(), kCommentEnd) != 0) return std::nullopt;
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
  // Eighteen digits at most never overflow; the number is read up to the first byte that is not
  // a digit.
  std::size_t i = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    i = i * 10 + static_cast<std::size_t>(c - '0');
  }
  if (i >= count) return std::nullopt;
  return i;
}

// ---------------------------------------------------------------------------------------------
// Escaping

std::string escape_html(std::string_view text) { return support::html_escape(text, false); }

std::string html_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  CmarkBuffer buf;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(i, amp - i));
    cmark_strbuf_clear(buf.get());
    bufsize_t used = houdini_unescape_ent(
        buf.get(), reinterpret_cast<const uint8_t*>(text.data() + amp + 1),
        static_cast<bufsize_t>(text.size() - amp - 1));
    if (used > 0) {
      out.append(buf.view());
      i = amp + 1 + static_cast<std::size_t>(used);
    } else {
      out += '&';
      i = amp + 1;
    }
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Protection

namespace {

// Code: each piece becomes a placeholder, written straight into the new text, and its HTML goes
// into the list. The text is replaced only once the pass is through.
void protect_code(Protected& r) {
  const std::string_view text = r.text;
  std::string out;
  std::size_t copied = 0;
  for_each_code(text, [&](CodeRegion& c) {
    // A placeholder is often longer than the code it stands for; room for the text to grow by
    // half again spares a copy of it (pages with no code never take it).
    if (out.empty()) out.reserve(text.size() + text.size() / 2 + 64);
    out.append(text.data() + copied, c.start - copied);
    if (c.pad > 0) out.append(c.pad, ' ');
    // The comment is put together apart and appended in one piece.
    char comment[kCodePrefix.size() + 24 + kCommentEnd.size()];
    std::memcpy(comment, kCodePrefix.data(), kCodePrefix.size());
    char* digits_end =
        std::to_chars(comment + kCodePrefix.size(), comment + kCodePrefix.size() + 24,
                      r.code_placeholders.size())
            .ptr;
    std::memcpy(digits_end, kCommentEnd.data(), kCommentEnd.size());
    out.append(comment, static_cast<std::size_t>(digits_end + kCommentEnd.size() - comment));
    r.code_placeholders.push_back({std::move(c.html)});
    copied = c.end;
  });
  if (copied == 0 && r.code_placeholders.empty()) return;
  out.append(text.substr(copied));
  r.text = std::move(out);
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
  } catch (const std::bad_alloc&) {
    throw;  // not the step's fault: the page fails, rather than go on without the step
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
  } catch (const std::bad_alloc&) {
    throw;  // not the step's fault: the page fails, rather than go on without the step
  } catch (const std::exception& e) {
    log().warning(std::string("⚠️ 公式或程式碼還原出錯: ") + e.what());
  }
  return body;
}

}  // namespace brivane::inkpress

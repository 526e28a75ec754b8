// The HTML steps of inkpress around the Markdown conversion: protection and restoration of code
// and formulas, diagram blocks, image embedding, and the page itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>

#include "brivane/inkpress.hpp"
#include "kelmtools/app_logging.hpp"
#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

extern "C" {
#include <cmark-gfm/houdini.h>
}

namespace brivane::inkpress {

namespace {

const kelmtools::Logger& log() { return kelmtools::lazy_logger("Inkpress"); }

// Patterns are written with {S} where Python's \s stands outside a character class and {SC} where
// it stands inside one, so that the white-space set is exactly Python's.
std::string py_pattern(std::string pattern) {
  const std::string sc = support::PY_SPACE_CLASS;
  pattern = support::replace_all(pattern, "{SC}", sc);
  return support::replace_all(pattern, "{S}", "[" + sc + "]");
}

constexpr std::string_view kCodePrefix = "<!--CODE_PLACEHOLDER_";
constexpr std::string_view kMathPrefix = "<!--MATH_PLACEHOLDER_";
constexpr std::string_view kCommentEnd = "-->";

// The index of a placeholder that starts at `pos` with `prefix`, when it reads exactly as the
// protection writes it (no leading zeros) and names an entry below `count`; `*end` is set past
// its "-->".
std::optional<std::size_t> placeholder_index(std::string_view text, std::size_t pos,
                                             std::string_view prefix, std::size_t count,
                                             std::size_t* end) {
  std::size_t p = pos + prefix.size();
  std::size_t d = p;
  while (d < text.size() && text[d] >= '0' && text[d] <= '9') ++d;
  if (d == p || d - p > 18) return std::nullopt;
  if (text[p] == '0' && d - p > 1) return std::nullopt;
  if (text.substr(d, kCommentEnd.size()) != kCommentEnd) return std::nullopt;
  std::size_t idx = std::stoull(std::string(text.substr(p, d - p)));
  if (idx >= count) return std::nullopt;
  *end = d + kCommentEnd.size();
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
    std::size_t p = text.find(prefix, i);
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
  std::string out;
  out.reserve(text.size());
  splice_placeholders(
      text, kCodePrefix, code.size(), out, [](std::size_t) { return true; },
      [&](std::size_t idx) { out += code[idx].html_code; });
  return out;
}

// Replaces each match of `re` by fn(match), in one pass; returns the number of matches.
std::string replace_matches(std::string_view text, const std::vector<support::Regex::Match>& ms,
                            const std::function<std::string(const support::Regex::Match&)>& fn) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  for (const auto& m : ms) {
    out.append(text.substr(i, m.start() - i));
    out += fn(m);
    i = m.end();
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace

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

Protected protect_markdown_code_and_math(std::string_view md_content) {
  Protected r;
  r.text = std::string(md_content);
  auto& code = r.code_placeholders;
  auto& math = r.math_placeholders;
  try {
    static const support::Regex code_re(R"((```[a-zA-Z0-9_\-\+]*\r?\n[\s\S]*?\r?\n```)|(`[^`\r\n]+`))");
    static const support::Regex fence_re(R"(```([a-zA-Z0-9_\-\+]*)\r?\n([\s\S]*?)\r?\n```)");
    static const support::Regex display_re(py_pattern(R"(\$\${S}*([\s\S]*?){S}*\$\$)"));
    static const support::Regex env_re(py_pattern(
        R"(\$\r?\n{S}*(\\begin\{[a-zA-Z0-9_*]+\}[\s\S]*?\\end\{[a-zA-Z0-9_*]+\})\r?\n{S}*\$)"));
    static const support::Regex inline_re(py_pattern(R"(\$(?!{S})([^\$\r\n]+?)(?<!{S})\$)"));

    auto code_replacer = [&](const support::Regex::Match& m) -> std::string {
      std::string fenced = m.matched(1) ? m.group(1) : std::string();
      std::string inl = m.matched(2) ? m.group(2) : std::string();
      std::string html_code;
      if (!fenced.empty()) {
        auto f = fence_re.match(fenced);
        if (!f) return m.group(0);
        std::string lang = f->group(1);
        html_code = "<pre><code";
        if (!lang.empty()) html_code += " class=\"language-" + lang + "\"";
        html_code += ">" + escape_html(f->group_view(2)) + "</code></pre>";
      } else if (!inl.empty()) {
        html_code = "<code>" + escape_html(std::string_view(inl).substr(1, inl.size() - 2)) +
                    "</code>";
      } else {
        return m.group(0);
      }
      std::string placeholder = std::string(kCodePrefix) + std::to_string(code.size()) + "-->";
      code.push_back({placeholder, std::move(html_code)});
      return placeholder;
    };
    auto math_replacer = [&](const support::Regex::Match& m, bool is_block) -> std::string {
      std::string placeholder = std::string(kMathPrefix) + std::to_string(math.size()) + "-->";
      math.push_back({placeholder, m.group(1), is_block});
      return placeholder;
    };

    r.text = code_re.sub(r.text, code_replacer);
    r.text = display_re.sub(r.text, [&](const support::Regex::Match& m) {
      return math_replacer(m, true);
    });
    r.text = env_re.sub(r.text, [&](const support::Regex::Match& m) {
      return math_replacer(m, true);
    });
    r.text = inline_re.sub(r.text, [&](const support::Regex::Match& m) {
      return math_replacer(m, false);
    });
    if (!code.empty() || !math.empty()) {
      log().info("✅ 成功保護 " + std::to_string(code.size()) + " 個程式碼區塊與 " +
                 std::to_string(math.size()) + " 個數學公式。");
    }
  } catch (const std::exception& e) {
    log().warning(std::string("⚠️ 公式或程式碼預處理出錯: ") + e.what());
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Restoration

std::string restore_markdown_code_and_math(std::string_view html_body,
                                           const std::vector<CodePlaceholder>& code_placeholders,
                                           const std::vector<MathPlaceholder>& math_placeholders) {
  std::string body(html_body);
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

// ---------------------------------------------------------------------------------------------
// Diagrams

std::string process_mermaid_charts(std::string_view html_body) {
  try {
    static const support::Regex re(R"(<pre><code class="language-mermaid">([\s\S]*?)</code></pre>)");
    auto ms = re.finditer(html_body);
    if (ms.empty()) return std::string(html_body);
    log().info("✅ 發現 " + std::to_string(ms.size()) + " 個 Mermaid 區塊進行轉換。");
    return replace_matches(html_body, ms, [](const support::Regex::Match& m) {
      return "<div class=\"mermaid\">" + html_unescape(m.group_view(1)) + "</div>";
    });
  } catch (const std::exception& e) {
    log().warning(std::string("⚠️ Mermaid 轉換出錯: ") + e.what());
    return std::string(html_body);
  }
}

std::string process_wavedrom_charts(std::string_view html_body) {
  try {
    static const support::Regex re(
        R"(<pre><code class="language-wavedrom">([\s\S]*?)</code></pre>)");
    auto ms = re.finditer(html_body);
    if (ms.empty()) {
      log().debug("🔍 未在 HTML 中找到 WaveDrom 區塊");
      return std::string(html_body);
    }
    log().info("✅ 發現 " + std::to_string(ms.size()) + " 個 WaveDrom 區塊進行轉換。");
    return replace_matches(html_body, ms, [](const support::Regex::Match& m) {
      std::string text = html_unescape(m.group_view(1));
      std::u32string chars = support::to_u32(text);
      std::string head = support::from_u32(std::u32string_view(chars).substr(0, 100));
      log().debug("🔍 正在處理 WaveDrom 內容 (前 100 字): " + head + "...");
      return "<script type=\"WaveDrom\">" + text + "</script>";
    });
  } catch (const std::exception& e) {
    log().warning(std::string("⚠️ WaveDrom 轉換出錯: ") + e.what());
    return std::string(html_body);
  }
}

// ---------------------------------------------------------------------------------------------
// Images

std::string percent_decode(std::string_view s) {
  return *support::decode_utf8(support::percent_decode_bytes(s), support::Utf8Errors::Replace);
}

std::string base64_encode(std::string_view bytes) {
  static const char* const abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += rest == 2 ? abc[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {
// The extension of the last path component: from its last dot, leading dots not counting.
std::string extension_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string_view::npos) return "";
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < first) return "";
  return support::lower(name.substr(dot));
}
}  // namespace

std::string image_mime_type(std::string_view path) {
  std::string ext = extension_of(path);
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".svg") return "image/svg+xml";
  return "image/png";
}

bool looks_like_image(std::string_view path, std::string_view head) {
  static const char* const exts[] = {".png", ".jpg",  ".jpeg", ".gif", ".svg", ".webp", ".bmp",
                                     ".ico", ".tif",  ".tiff", ".avif", ".apng", ".jfif"};
  std::string ext = extension_of(path);
  for (const char* e : exts) {
    if (ext == e) return true;
  }
  auto starts = [&](std::string_view sig, std::size_t at = 0) {
    return head.size() >= at + sig.size() && head.substr(at, sig.size()) == sig;
  };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1a\n"sv) || starts("\xFF\xD8\xFF"sv) || starts("GIF87a"sv) ||
      starts("GIF89a"sv) || starts("BM"sv) || starts("\0\0\1\0"sv) || starts("II*\0"sv) ||
      starts("MM\0*"sv) || (starts("RIFF"sv) && starts("WEBP"sv, 8)) ||
      starts("ftypavif"sv, 4) || starts("ftypavis"sv, 4)) {
    return true;
  }
  // An SVG document: optional BOM, XML declaration or comments, then an svg element early on.
  std::string_view t = head.substr(0, 1024);
  if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  std::size_t first = t.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && t[first] == '<' && t.find("<svg") != std::string_view::npos)
    return true;
  return false;
}

std::string embed_images_in_html(std::string_view html_body, const std::string& md_file,
                                 const ImageEncoder& encode_image_fn, bool is_debug) {
  static const support::Regex re(R"re(<img[^>]+src="([^">]+)")re");
  auto skipped = [](std::string_view src) {
    return src.rfind("http://", 0) == 0 || src.rfind("https://", 0) == 0 ||
           src.rfind("data:", 0) == 0;
  };
  auto ms = re.finditer(html_body);
  std::size_t local = 0;
  for (const auto& m : ms) {
    if (!skipped(m.group_view(1))) ++local;
  }
  if (local > 0) log().info("✅ 發現 " + std::to_string(local) + " 張本地圖片進行 Base64 嵌入。");

  // os.path.dirname: everything before the last slash, trailing slashes dropped unless it is
  // the root.
  std::string md_dir;
  if (std::size_t slash = md_file.rfind('/'); slash != std::string::npos) {
    md_dir = md_file.substr(0, slash + 1);
    if (md_dir.find_first_not_of('/') != std::string::npos) {
      while (!md_dir.empty() && md_dir.back() == '/') md_dir.pop_back();
    }
  }
  return replace_matches(html_body, ms, [&](const support::Regex::Match& m) {
    std::string src = m.group(1);
    if (skipped(src)) return m.group(0);
    std::string decoded = percent_decode(src);
    std::string abs_img_path;
    if (md_dir.empty() || (!decoded.empty() && decoded[0] == '/')) {
      abs_img_path = decoded;
    } else {
      abs_img_path = md_dir + (md_dir.back() == '/' ? "" : "/") + decoded;
    }
    auto b64 = encode_image_fn(abs_img_path);
    if (b64 && !b64->empty()) {
      if (is_debug) log().debug("已嵌入 Base64 圖片: " + abs_img_path);
      // Only the source value itself: the same text elsewhere in the tag (an alt text that
      // repeats the file name) stays as written.
      std::string whole = m.group(0);
      std::size_t off = m.start(1) - m.start(0);
      return whole.substr(0, off) + *b64 + whole.substr(off + src.size());
    }
    log().warning("⚠️ 轉換過程中找不到圖片: " + abs_img_path);
    return m.group(0);
  });
}

// ---------------------------------------------------------------------------------------------
// Page

const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  input_path: \"./\"\n"
    "  output_path: \"./\"\n"
    "  embed_images: true\n"
    "  watermark_enable: false\n"
    "  watermark_text: \"CONFIDENTIAL\"\n";

const char* const PAGE_TEMPLATE = R"TPL(<!DOCTYPE html>
<html>
<head>
    <meta charset="UTF-8">
    <title>{title}</title>
    <style>
        body {{
            font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Helvetica, Arial, sans-serif, "Apple Color Emoji", "Segoe UI Emoji";
            max-width: 950px;
            margin: 0 auto;
            padding: 50px 30px;
            line-height: 1.65;
            color: #37352f;
            background-color: #ffffff;
        }}
        /* 💡 Watermark Layer */
        {watermark_css}
        code:not(pre > code) {{
            font-family: SFMono-Regular, Menlo, Consolas, "PT Mono", "Liberation Mono", Courier, monospace;
            color: #eb5757;
            background-color: #f7f6f3;
            padding: 0.2em 0.4em;
            border-radius: 3px;
            font-size: 85%;
            border: 1px solid #edeef0;
        }}
        pre {{
            background: #f7f6f3;
            padding: 16px;
            border-radius: 8px;
            overflow-x: auto;
            border: 1px solid #edeef0;
            margin: 1.5em 0;
        }}
        pre > code {{
            font-family: SFMono-Regular, Menlo, Consolas, "PT Mono", "Liberation Mono", Courier, monospace;
            color: inherit;
            background-color: transparent;
            padding: 0;
            border-radius: 0;
            font-size: 90%;
            border: none;
        }}
        h1, h2, h3, h4, h5, h6 {{
            margin-top: 24px;
            margin-bottom: 16px;
            font-weight: 600;
            line-height: 1.25;
            color: #1F2328;
        }}
        h1 {{
            font-size: 2em;
            padding-bottom: 0.3em;
            border-bottom: 1px solid #d0d7de;
        }}
        h2 {{
            font-size: 1.5em;
            padding-bottom: 0.3em;
            border-bottom: 1px solid #d0d7de;
        }}
        h3 {{
            font-size: 1.25em;
        }}
        ul, ol {{
            padding-left: 40px;
            margin: 0.8em 0;
        }}
        li {{
            margin: 0.3em 0;
        }}
        hr {{
            border: 0;
            border-top: 1px solid #edeef0;
            margin: 2em 0;
        }}
        a {{
            color: #2eaadc;
            text-decoration: none;
        }}
        a:hover {{
            text-decoration: underline;
        }}
        table {{
            border-collapse: collapse;
            width: 100%;
            margin: 1.5em 0;
            font-size: 0.95em;
        }}
        th, td {{
            border: 1px solid #d0d7de;
            padding: 8px 13px;
            text-align: left;
        }}
        th {{
            background-color: #f6f8fa;
            font-weight: 600;
        }}
        tr:nth-child(even) {{
            background-color: #f6f8fa;
        }}
        blockquote {{
            padding: 0 1em;
            color: #636c76;
            border-left: 0.25em solid #d0d7de;
            margin: 1.5em 0;
        }}
        li + li {{
            margin-top: 0.25em;
        }}
        img {{
            max-width: 100%;
            height: auto;
            margin: 10px 0;
            border-radius: 4px;
        }}
        mjx-container {{
            display: inline-block;
            max-width: 100%;
            overflow-x: auto;
            overflow-y: hidden;
            vertical-align: middle;
        }}
        mjx-container[display="true"] {{
            display: block;
            overflow-x: auto;
            overflow-y: hidden;
            max-width: 100%;
            padding: 0.5em 0;
        }}
        blockquote mjx-container[display="true"] {{
            text-align: left !important;
        }}
        div[style*="margin"] mjx-container[display="true"] {{
            text-align: left !important;
        }}
        div[style*="padding"] mjx-container[display="true"] {{
            text-align: left !important;
        }}
        blockquote mjx-container[display="true"] > mjx-math {{
            margin-left: 0 !important;
            margin-right: auto !important;
        }}
        div[style*="margin"] mjx-container[display="true"] > mjx-math {{
            margin-left: 0 !important;
            margin-right: auto !important;
        }}
        div[style*="padding"] mjx-container[display="true"] > mjx-math {{
            margin-left: 0 !important;
            margin-right: auto !important;
        }}
        blockquote mjx-container[display="true"] svg {{
            margin-left: 0 !important;
            margin-right: auto !important;
        }}
        div[style*="margin"] mjx-container[display="true"] svg {{
            margin-left: 0 !important;
            margin-right: auto !important;
        }}
        div[style*="padding"] mjx-container[display="true"] svg {{
            margin-left: 0 !important;
            margin-right: auto !important;
        }}
    </style>
    <script type="module">
        import mermaid from 'https://cdn.jsdelivr.net/npm/mermaid@10.9.1/dist/mermaid.esm.min.mjs';
        mermaid.initialize({{
            startOnLoad: true,
            theme: 'forest',
            securityLevel: 'loose',
            fontFamily: '-apple-system, BlinkMacSystemFont, "Segoe UI", Helvetica, Arial, sans-serif'
        }});
    </script>
    <!-- MathJax for LaTeX formula rendering -->
    <script>
        window.MathJax = {{
            tex: {{
                inlineMath: [['$', '$'], ['\\(', '\\)']],
                displayMath: [['$$', '$$'], ['\\[', '\\]']],
                processEscapes: true
            }},
            options: {{
                ignoreHtmlClass: 'tex2jax_ignore',
                processHtmlClass: 'tex2jax_process'
            }}
        }};
    </script>
    <script id="MathJax-script" async src="https://cdn.jsdelivr.net/npm/mathjax@3/es5/tex-mml-chtml.js"></script>
    <!-- WaveDrom for timing diagram rendering -->
    <script type="text/javascript" src="https://cdn.jsdelivr.net/npm/wavedrom@3.5.0/skins/default.js"></script>
    <script type="text/javascript" src="https://cdn.jsdelivr.net/npm/wavedrom@3.5.0/skins/narrow.js"></script>
    <script type="text/javascript" src="https://cdn.jsdelivr.net/npm/wavedrom@3.5.0/wavedrom.min.js"></script>
    <script>
        document.addEventListener('DOMContentLoaded', function () {{
            if (typeof WaveDrom !== 'undefined') {{
                WaveDrom.ProcessAll();
            }}
        }});
    </script>
</head>
<body>
    <article>
        {content}
    </article>
</body>
</html>
)TPL";

std::string escape_watermark_text(std::string_view text) {
  // The text sits in an SVG text element (XML), inside a data URL (percent-decoded, "#" starts a
  // fragment), inside a double-quoted CSS string in a style element. "<" is gone after the XML
  // step, so nothing can close the style element.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '%': out += "%25"; break;
      case '#': out += "%23"; break;
      case '"': out += "%22"; break;
      case '\\': out += "%5C"; break;
      case '\n': out += "%0A"; break;
      case '\r': out += "%0D"; break;
      default: out += c;
    }
  }
  return out;
}

std::string watermark_css(std::string_view watermark_text) {
  return "\n"
         "            /* 💡 Watermark Layer */\n"
         "            body::after {\n"
         "                content: \"\";\n"
         "                position: fixed;\n"
         "                top: 0;\n"
         "                left: 0;\n"
         "                width: 100%;\n"
         "                height: 100%;\n"
         "                background-image: url(\"data:image/svg+xml;utf8,<svg "
         "xmlns='http://www.w3.org/2000/svg' width='250' height='150' viewBox='0 0 250 150'>"
         "<text x='50%' y='50%' text-anchor='middle' fill='rgba(150, 150, 150, 0.1)' "
         "font-size='24' font-family='Arial' transform='rotate(-30, 150, 100)'>" +
         escape_watermark_text(watermark_text) +
         "</text></svg>\");\n"
         "                background-repeat: repeat;\n"
         "                pointer-events: none;\n"
         "                z-index: 1000;\n"
         "            }";
}

std::string generate_final_html(std::string_view md_name, std::string_view html_body,
                                 std::string_view watermark_text) {
  log().info("✅ 生成最終 HTML 頁面：" + std::string(md_name));
  std::string css = watermark_text.empty() ? std::string() : watermark_css(watermark_text);
  return support::format_named(PAGE_TEMPLATE, {{"title", std::string(md_name)},
                                               {"watermark_css", css},
                                               {"content", std::string(html_body)}});
}

// ---------------------------------------------------------------------------------------------
// Text steps before protection

std::string clean_notion_properties(std::string_view md) {
  static const support::Regex re(
      R"(^(Person|Created|Updated|language|version\.|Tags|Status|Assignee).*?:.*$)",
      support::Regex::IgnoreCase | support::Regex::Multiline);
  return re.sub(md, "");
}

std::string collapse_blank_lines(std::string_view md) {
  static const support::Regex re(R"(\n{3,})");
  return re.sub(md, "\n\n");
}

std::string insert_toc_marker(std::string_view md) {
  static const support::Regex author_re(R"((?m)^(\*\*Author:\*\*.*)$)");
  static const support::Regex heading_re(py_pattern(R"(^#{S}+.*$)"), support::Regex::Multiline);
  std::string text(md);
  if (auto m = author_re.search(text)) {
    return text.substr(0, m->end()) + "\n\n[TOC]\n\n" + text.substr(m->end());
  }
  if (auto m = heading_re.search(text)) {
    return text.substr(0, m->end()) + "\n\n[TOC]\n\n" + text.substr(m->end());
  }
  if (text.find('#') != std::string::npos) return "[TOC]\n\n" + text;
  return text;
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

// The stand-alone page around a converted body: template, watermark and title.
#include <string>

#include "brivane/inkpress.hpp"
#include "support/text.hpp"

namespace brivane::inkpress {

// The same five settings, with the same values, that default_config_record builds as a record,
// written as YAML text under one "config" key; a change to a default in one needs the same change
// in the other for the two to agree.
const char* const DEFAULT_YAML_CONTENT =
    "config:\n"
    "  input_path: \"./\"\n"
    "  output_path: \"./\"\n"
    "  embed_images: true\n"
    "  watermark_enable: false\n"
    "  watermark_text: \"CONFIDENTIAL\"\n";

// Builds the default settings as a two-level map: the outer record holds only "config", whose map
// holds the five settings in the same order as DEFAULT_YAML_CONTENT.
support::Value default_config_record() {
  support::Map config;
  config.set("input_path", "./");
  config.set("output_path", "./");
  config.set("embed_images", true);
  config.set("watermark_enable", false);
  config.set("watermark_text", "CONFIDENTIAL");
  support::Map record;
  // config is moved into the record here and is not read again afterwards.
  record.set("config", std::move(config));
  return record;
}

// The page skeleton with three named fields, {title}, {watermark_css} and {content}; every literal
// brace in the CSS and scripts is doubled so that support::format_named keeps it as one brace
// instead of reading it as a field, and any brace added to this text needs the same doubling.
const char* const PAGE_TEMPLATE = R"TPL(<!DOCTYPE html>
<html>
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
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
        /* A word, address or piece of inline code longer than a line breaks where it would run
           past the edge; words that fit are never broken. */
        article {{
            overflow-wrap: break-word;
        }}
        /* A table wider than the column scrolls in the box it is set in, at every width, and one
           narrower still spans the column. The table's outer margins (1.5em of its smaller type)
           go to the box, whose own margins meet those of the blocks around it as the table's did;
           tables written together in one block keep theirs between them inside the box. */
        .table-scroll {{
            overflow-x: auto;
            margin: calc(1.5 * 0.95em) 0;
        }}
        .table-scroll > table:first-child {{
            margin-top: 0;
        }}
        .table-scroll > table:last-child {{
            margin-bottom: 0;
        }}
        @media (max-width: 600px) {{
            /* A table written as HTML has no box of its own: on a phone it scrolls as one. */
            :not(.table-scroll) > table {{
                display: block;
                overflow-x: auto;
            }}
            /* Nested lists step in less, so that the entries of a deep contents list keep room
               for their words. */
            li ul, li ol {{
                padding-left: 16px;
            }}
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

// Escapes the watermark for the three layers it passes through, in one pass over the input, so no
// replacement is escaped a second time; for example, the input 50% "A#1" becomes 50%25
// %22A%231%22.
std::string escape_watermark_text(std::string_view text) {
  // The text sits in an SVG text element (XML), inside a data URL (percent-decoded, "#" starts a
  // fragment), inside a double-quoted CSS string in a style element. "<" is gone after the XML
  // step, so nothing can close the style element.
  std::string out;
  // The output is at least as long as the input; each escaped character only makes it longer.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // "%" must itself be encoded, or the data URL's percent-decoding would read the characters
      // after it as an escape.
      case '%': out += "%25"; break;
      case '#': out += "%23"; break;
      case '"': out += "%22"; break;
      case '\\': out += "%5C"; break;
      // Line breaks are encoded because a raw newline cannot stand inside the double-quoted CSS
      // string.
      case '\n': out += "%0A"; break;
      case '\r': out += "%0D"; break;
      default: out += c;
    }
  }
  return out;
}

// Returns a complete CSS rule that lays a fixed, full-viewport layer over the body, tiling a 250
// by 150 SVG that shows the escaped text rotated by -30 degrees in faint grey; pointer-events:
// none lets clicks pass through to the page. Its braces are single because this string is inserted
// after the template has been filled, not passed through format_named. The leading newline and
// indentation line it up inside the style element.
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

namespace {

// The template's fixed text around its three fields, braces already unescaped: the template is
// filled once with markers that cannot occur in it, and cut at them.
struct PageFrame {
  // The four fixed pieces of the filled template; a page is before_title, title, before_css,
  // watermark CSS, before_content, body and after_content joined in that order.
  std::string before_title, before_css, before_content, after_content;

  // Fills the template once with control-byte markers and cuts the result at them. Because the
  // real title, CSS and body are only appended later and never go through format_named, braces
  // inside them are kept as written.
  PageFrame() {
    const std::string title = "\x01T\x01", css = "\x01W\x01", content = "\x01C\x01";
    std::string filled = support::format_named(
        PAGE_TEMPLATE, {{"title", title}, {"watermark_css", css}, {"content", content}});
    // The slicing below relies on each marker occurring exactly once, in the order title, then
    // CSS, then content. For example, with t = 100, w = 200 and markers of 3 bytes, before_css is
    // the 97 bytes starting at 103.
    std::size_t t = filled.find(title), w = filled.find(css), c = filled.find(content);
    before_title = filled.substr(0, t);
    before_css = filled.substr(t + title.size(), w - t - title.size());
    before_content = filled.substr(w + css.size(), c - w - css.size());
    after_content = filled.substr(c + content.size());
  }
};

}  // namespace

// Builds the full page from the file name, the converted body and an optional watermark. The title
// is taken from md_name, an empty watermark_text leaves the watermark slot empty, and the body is
// inserted unchanged.
std::string generate_final_html(std::string_view md_name, std::string_view html_body,
                                 std::string_view watermark_text) {
  log().info("✅ 生成最終 HTML 頁面：" + std::string(md_name));
  // The frame is built on the first call only, and every later call reuses it; C++ static-local
  // initialisation also makes that first build happen once even if calls arrive from several
  // threads.
  static const PageFrame frame;
  // An empty watermark text gives an empty string here, so the template's watermark comment is
  // followed by nothing.
  std::string css = watermark_text.empty() ? std::string() : watermark_css(watermark_text);
  // The page declares UTF-8 and is so throughout: bytes of the file's name that are not UTF-8
  // show in its title as U+FFFD, each maximal bad sequence one, as a browser decodes them.
  const std::string title = *support::decode_utf8(md_name, support::Utf8Errors::Replace);
  std::string page;
  // The reserve is the exact final length, the sum of all seven pieces, so the appends below never
  // reallocate.
  page.reserve(frame.before_title.size() + title.size() + frame.before_css.size() + css.size() +
               frame.before_content.size() + html_body.size() + frame.after_content.size());
  page += frame.before_title;
  page += title;
  page += frame.before_css;
  page += css;
  page += frame.before_content;
  page += html_body;
  page += frame.after_content;
  return page;
}

}  // namespace brivane::inkpress

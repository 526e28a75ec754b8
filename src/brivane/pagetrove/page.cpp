// The html-index page: its templates, the cards and the link rules.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "brivane/pagetrove.hpp"
#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::pagetrove {
namespace {

// An unset or empty variable falls back to the built-in base. Trailing slashes are stripped so
// that the template's "/" and the path appended by resolve_file_url each add exactly one
// separator. A lone "/" is kept.
std::string doc_site_from_environment() {
  const char* env = std::getenv("BRIVANE_DOC_SITE_BASE_URL");
  std::string url = (env && *env) ? env : "https://docs.example.com";
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

// The setting lands in a template whose braces are placeholders.
std::string brace_escaped(std::string_view s) {
  // Doubling every brace makes format_named emit the URL literally. In the template, {name} is a
  // placeholder and {{ }} is a literal brace, as throughout the CSS.
  return support::replace_all(support::replace_all(s, "{", "{{"), "}", "}}");
}

}  // namespace

// Read once during static initialisation. INDEX_TEMPLATE is defined after it in this same file and
// uses it, which the in-file definition order guarantees.
const std::string DOC_SITE_BASE_URL = doc_site_from_environment();

// format_named fills four placeholders: document_title, document_description, cards_html and
// download_section. The home link's base URL is spliced in here when the string is built, not when
// the page is formatted.
const std::string INDEX_TEMPLATE =
    R"(<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
    <title>{document_title}</title>
    <style>
        /* Global Styles */
        body {{
            font-family: 'Segoe UI', Roboto, Helvetica, Arial, sans-serif;
            background-color: #f8f9fa;
            color: #333333;
            margin: 0;
            padding: 0;
            line-height: 1.6;
        }}
        .container {{
            max-width: 900px;
            margin: 0 auto;
            padding: 40px;
        }}
        
        /* Header */
        header {{
            display: flex;
            justify-content: space-between;
            align-items: flex-start;
            gap: 16px;
            margin-bottom: 20px;
        }}
        header > div {{
            flex: 1 1 auto;
            min-width: 0;
        }}
        header h1 {{
            font-size: 2.5rem;
            color: #212529;
            margin: 0 0 10px 0;
            overflow-wrap: anywhere;
        }}
        header p {{
            color: #6c757d;
            margin: 0;
            font-size: 1.1rem;
            overflow-wrap: anywhere;
        }}
        
        /* Home Button */
        .home-btn {{
            text-decoration: none;
            color: #333333;
            font-weight: 600;
            border: 1px solid #dee2e6;
            padding: 8px 16px;
            border-radius: 6px;
            background-color: #ffffff;
            transition: all 0.2s ease;
            box-shadow: 0 2px 4px rgba(0,0,0,0.02);
            white-space: nowrap;
            flex: none;
        }}
        .home-btn:hover {{
            border-color: #007bff;
            color: #007bff;
            transform: translateY(-2px);
            box-shadow: 0 4px 8px rgba(0, 123, 255, 0.1);
        }}
        
        /* Card Layout */
        .card-container {{
            display: flex;
            flex-direction: column;
            gap: 10px;
        }}
        /* The tag shares the title's line only when the whole title fits beside it; otherwise
           the title starts on a line of its own below the tag, so no word of it is squeezed
           apart beside the tag and the icon stays with the first word. */
        .card {{
            display: flex;
            flex-flow: row-reverse wrap;
            align-items: baseline;
            column-gap: 12px;
            text-decoration: none;
            background-color: #ffffff;
            border: 1px solid #dee2e6;
            border-radius: 12px;
            padding: 10px 25px;
            min-height: 50px;
            color: inherit;
            position: relative;
            overflow-wrap: anywhere;
            transition: transform 0.2s ease, border-color 0.2s ease, box-shadow 0.2s ease;
        }}
        .card:hover {{
            transform: translateY(-4px);
            border-color: #007bff;
            box-shadow: 0 6px 16px rgba(0, 123, 255, 0.12);
        }}
        .card-content {{
            display: contents;
        }}
        .card-content h2 {{
            flex: 1 1 auto;
            margin-top: 0;
            margin-bottom: 8px;
            color: #007bff;
            font-size: 1.25rem;
        }}
        .card-content p {{
            flex-basis: 100%;
            margin: 0;
            color: #6c757d;
            line-height: 1.5;
            padding-left: 32px;
        }}
        .file-tag {{
            margin-bottom: 4px;
            background-color: #e9ecef;
            padding: 4px 12px;
            border-radius: 20px;
            font-size: 0.85rem;
            color: #6c757d;
            font-family: 'Consolas', 'Courier New', monospace;
        }}
        
        /* Download Button */
        .download-section {{
            text-align: center;
            margin-top: 20px;
        }}
        .download-btn {{
            display: inline-block;
            margin-top: 15px;
            padding: 10px 20px;
            background-color: #28a745;
            color: white;
            text-decoration: none;
            border-radius: 8px;
            font-weight: bold;
            box-shadow: 0 4px 6px rgba(0,0,0,0.1);
            transition: background-color 0.2s ease, transform 0.2s ease;
        }}
        .download-btn:hover {{
            background-color: #218838;
            transform: translateY(-2px);
            box-shadow: 0 6px 12px rgba(0,0,0,0.15);
        }}
        
        /* Footer */
        footer {{
            margin-top: 60px;
            padding-top: 20px;
            border-top: 1px solid #dee2e6;
            text-align: center;
            color: #6c757d;
            font-size: 0.9rem;
        }}
        
        /* Narrow Screens */
        @media (max-width: 600px) {{
            .container {{
                padding: 20px 16px;
            }}
            header {{
                flex-direction: column-reverse;
            }}
            .home-btn {{
                align-self: flex-end;
            }}
            header h1 {{
                font-size: 1.75rem;
            }}
            .card {{
                padding: 10px 16px;
            }}
        }}
    </style>
</head>
<body>
    <div class="container">
        <header>
            <div>
                <h1>{document_title}</h1>
                <p>{document_description}</p>
            </div>
            <a href=")" + brace_escaped(DOC_SITE_BASE_URL) + R"(/" class="home-btn">🏠 Home</a>
        </header>
        
        <div class="card-container">
{cards_html}        </div>
        
{download_section}
        
        <footer>
            <p>Generated by bri-vane html-index</p>
        </footer>
    </div>
</body>
</html>
)";

// {file_url} must already have passed through safe_href and {file} through html_escape. Icon,
// title and description go in as they are.
const std::string CARD_TEMPLATE =
    "            <!-- Document Card -->\n"
    "            <a href=\"{file_url}\" class=\"card\">\n"
    "                <span class=\"file-tag\">@{file}</span>\n"
    "                <div class=\"card-content\">\n"
    "                    <h2>{icon} {title}</h2>\n"
    "                    <p>{description}</p>\n"
    "                </div>\n"
    "            </a>\n";

// ---- the page ----

namespace {

// A configured value as the page shows it. A key with nothing after its colon holds null: it is
// present, so it shows as the empty text it was left as rather than taking the missing key's default.
std::string text_form(const support::Value& v) {
  // Non-null values are rendered by py_str, so a YAML number or boolean still yields text for the
  // page.
  return v.is_null() ? std::string() : v.py_str();
}

const support::Regex& kelmdoc_re() {
  // The greedy (.*) reaches the last "/kelmdoc" in the path, ignoring case. resolve_file_url keeps
  // only what follows it.
  static const support::Regex re("^(.*)/kelmdoc", support::Regex::IgnoreCase);
  return re;
}
const support::Regex& scheme_re() {
  // This is the URI scheme syntax: a letter, then letters, digits, "+", "." or "-", ended by a
  // colon.
  static const support::Regex re("^[A-Za-z][A-Za-z0-9+.\\-]*:");
  return re;
}

// The absolute form with "." and ".." resolved, as text with "/" separators.
std::string absolute_posix(const std::string& file) {
  // A relative file is joined to the working folder, and an absolute one replaces it.
  // lexically_normal resolves "." and ".." on the text alone, without reading the disk or
  // following links.
  std::filesystem::path p = std::filesystem::path(support::paths::cwd()) / file;
  std::string out = p.lexically_normal().generic_string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string download_block(const std::string& link) {
  // The link goes through safe_href like the card links, so a foreign scheme becomes relative and
  // the text is escaped.
  return "        <div class=\"download-section\">\n            <a href=\"" + safe_href(link) +
         "\" class=\"download-btn\" download>📥 Download Offline Package (.zip)</a>\n"
         "        </div>";
}

}  // namespace

// Example: if the probe starts with a scheme other than http or https, "./" is prefixed so the
// browser reads a relative path. "javascript:x" becomes "./javascript:x". Plain names and http(s)
// links pass unchanged, and the result is HTML-escaped for an attribute.
std::string safe_href(std::string_view link) {
  // Browsers drop blanks and control characters around and inside a scheme, so the test looks
  // at the value without them.
  std::string probe;
  // Spaces, tabs, newlines and other bytes up to 0x20 are left out of the probe. Bytes of 0x80 and
  // above are kept.
  for (char c : link)
    if (static_cast<unsigned char>(c) > 0x20) probe += c;
  // target keeps the text as given; only the test looks at the stripped probe.
  std::string target(link);
  if (auto m = scheme_re().match(probe)) {
    std::string scheme = support::lower(m->group());
    if (scheme != "http:" && scheme != "https:") target = "./" + target;
  }
  return support::html_escape(target);
}

// The first word found wins, so "log.zip" gets the log icon, not the package one. The caller
// passes lowercased text.
std::string icon_for(std::string_view combined) {
  auto has = [&](std::string_view w) { return combined.find(w) != std::string_view::npos; };
  if (has("log")) return "📟";
  if (has("zip")) return "📦";
  if (has("readme")) return "📜 ";
  if (has("flowchart") || has("flow_chart")) return "🔀";
  return "📄";
}

std::string resolve_file_url(const std::string& file) {
  // Addresses and "#" are never rewritten.
  if (file == "#" || file.starts_with("http://") || file.starts_with("https://")) return file;
  std::string abs_posix = absolute_posix(file);
  // This substring test is cheap and cuts out most paths before the regex runs. The regex also
  // needs a "/" before "kelmdoc", so it can still fail below.
  if (support::lower(abs_posix).find("kelmdoc") == std::string::npos) return file;
  auto m = kelmdoc_re().search(abs_posix);
  if (!m) return file;
  // m->end(0) is the end of the whole match. Example: "/home/u/KelmDoc/proj/a.html" gives the base
  // URL followed by "/proj/a.html".
  std::string url = DOC_SITE_BASE_URL + abs_posix.substr(m->end(0));
  log().debug("🔍 自動偵測：成功將 " + support::visible_name(file) + " 轉換為 " +
              support::visible_name(url));
  return url;
}

// Builds one card per document entry. Non-document entries such as the download link get no card.
std::string build_cards(const DocTable& docs) {
  std::vector<const DocTable::Entry*> order;
  for (const auto& e : docs.entries())
    if (e.is_document()) order.push_back(&e);
  // Entries are sorted by numeric value, so "10" follows "9" whatever the insertion order. The
  // sort is stable, and keys are unique in the table anyway.
  std::stable_sort(order.begin(), order.end(),
                   [](auto* a, auto* b) { return compare_numbers(a->key, b->key) < 0; });

  std::string cards;
  for (const auto* e : order) {
    const support::Value* title_v = e->fields.find("title");
    const support::Value* desc_v = e->fields.find("description");
    const support::Value* file_v = e->fields.find("file");
    // A missing title becomes "Document N", a missing description is empty, and a missing file is
    // "#". A key that is present but null shows as empty text through text_form.
    std::string title = title_v ? text_form(*title_v) : "Document " + e->key;
    std::string description = desc_v ? text_form(*desc_v) : "";
    std::string file = file_v ? text_form(*file_v) : "#";
    // The icon is chosen from title, description and file together, lowercased.
    std::string icon = icon_for(support::lower(title + " " + description + " " + file));
    log().info("💬 判斷圖示使" + icon + ": " + support::visible_name(file));

    std::string file_url = file;
    try {
      // A file value that is neither text nor null, such as a number or list, goes to the catch.
      // The card then links to its text form unchanged.
      if (file_v && !file_v->is_str() && !file_v->is_null())
        throw std::invalid_argument("the file value is not a text: " + file_v->py_repr());
      file_url = resolve_file_url(file);
    } catch (const std::exception& ex) {
      log().warning(std::string("⚠️ 自動偵測 file_url 發生錯誤: ") + ex.what() +
                    "，將使用原始路徑。");
      // Any failure while resolving leaves the link as the configured path.
      file_url = file;
    }
    // Links and tags come from file names, which anyone who can drop a file in the folder
    // controls; titles and descriptions are the owner's own markup and stay as written.
    cards += support::format_named(CARD_TEMPLATE, {{"file_url", safe_href(file_url)},
                                                   {"file", support::html_escape(file)},
                                                   {"icon", icon},
                                                   {"title", title},
                                                   {"description", description}});
  }
  return cards;
}

std::string build_page(const DocTable& docs, const support::Map& config) {
  // Cards come first so their log lines appear before the page is assembled.
  std::string cards = build_cards(docs);
  const support::Value* title_v = config.find("document_title");
  const support::Value* desc_v = config.find("document_description");
  const support::Value* link_v = config.find("download_link");
  std::string download_section;
  // A download section appears only for a truthy link. An empty text or null gives no button.
  if (link_v && link_v->truthy()) download_section = download_block(link_v->py_str());
  // Cards and download section are already HTML and go in verbatim. The page title defaults to
  // "Documentation", and title and description are not escaped.
  return support::format_named(
      INDEX_TEMPLATE, {{"document_title", title_v ? text_form(*title_v) : "Documentation"},
                       {"document_description", desc_v ? text_form(*desc_v) : ""},
                       {"cards_html", cards},
                       {"download_section", download_section}});
}

}  // namespace brivane::pagetrove

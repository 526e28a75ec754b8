// The html-index command: constants, the page, the application run and the command.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "brivane/pagetrove.hpp"
#include "brivane/registry.hpp"
#include "kelmtools/file_io.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::pagetrove {
namespace {

std::string doc_site_from_environment() {
  const char* env = std::getenv("BRIVANE_DOC_SITE_BASE_URL");
  std::string url = (env && *env) ? env : "https://docs.example.com";
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

// The setting lands in a template whose braces are placeholders.
std::string brace_escaped(std::string_view s) {
  // For example "a{b}" becomes "a{{b}}", which format_named then emits as the literal "a{b}".
  return support::replace_all(support::replace_all(s, "{", "{{"), "}", "}}");
}

}  // namespace

const kelmtools::Logger& log() { return kelmtools::lazy_logger("HtmlIndex"); }

// This must stay defined above INDEX_TEMPLATE. Globals of one file are initialised in order of
// definition, and the template reads this value while it is built.
const std::string DOC_SITE_BASE_URL = doc_site_from_environment();

// Written out as the --generate-config template. Its keys follow the
// document<N>_title/_file/_description pattern that parse_document_key reads, and download_link
// feeds the download button.
const std::string DEFAULT_YAML_CONTENT =
    "document_title: \"[Project Name] Documentation\"\n"
    "document_description: \"Welcome to the [Project Name] documentation. Please select a "
    "document below to explore the details.\"\n"
    "download_link: \"package.zip\"\n"
    "\n"
    "document1_title: \"[template_doc]\"\n"
    "document1_file: \"template_doc.html\"\n"
    "document1_description: \"[Brief description of the document's purpose and contents.]\"\n"
    "\n"
    "document2_title: \"[template_flow_chart]\"\n"
    "document2_file: \"template_flow_chart.html\"\n"
    "document2_description: \"[Brief description of the document's purpose and contents.]\"\n"
    "\n"
    "document3_title: \"[log text file]\"\n"
    "document3_file: \"log.txt\"\n"
    "document3_description: \"Brief description of the log text purpose and contents.\"\n"
    "\n"
    "document4_title: \"log zip file\"\n"
    "document4_file: \"log.zip\"\n"
    "document4_description: \"Brief description of the log zip file purpose and contents.\"\n"
    "\n"
    "document5_title: \"download from R2\"\n"
    "document5_file: \"download/hello.txt\"\n"
    "document5_description: \"Brief description of the document3 purpose and contents.\"\n";

// Single-brace names are placeholders for format_named. Doubled braces come out as the literal
// braces of the style sheet, and the home address is spliced in already escaped.
const std::string INDEX_TEMPLATE =
    R"(<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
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
            margin-bottom: 20px;
        }}
        header h1 {{
            font-size: 2.5rem;
            color: #212529;
            margin: 0 0 10px 0;
        }}
        header p {{
            color: #6c757d;
            margin: 0;
            font-size: 1.1rem;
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
        .card {{
            display: block;
            text-decoration: none;
            background-color: #ffffff;
            border: 1px solid #dee2e6;
            border-radius: 12px;
            padding: 10px 25px;
            min-height: 50px;
            color: inherit;
            position: relative;
            transition: transform 0.2s ease, border-color 0.2s ease, box-shadow 0.2s ease;
        }}
        .card:hover {{
            transform: translateY(-4px);
            border-color: #007bff;
            box-shadow: 0 6px 16px rgba(0, 123, 255, 0.12);
        }}
        .card-content h2 {{
            margin-top: 0;
            margin-bottom: 8px;
            color: #007bff;
            font-size: 1.25rem;
            padding-right: 100px;
        }}
        .card-content p {{
            margin: 0;
            color: #6c757d;
            line-height: 0.3;
            padding-left: 32px;
        }}
        .file-tag {{
            position: absolute;
            top: 24px;
            right: 24px;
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

// Each card ends with a newline and its own indentation. The cards are concatenated straight into
// {cards_html}, which sits at column 0 before the closing div.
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

// Configuration values reach the page by their text form; a null stands for nothing.
std::string text_form(const support::Value& v) {
  // Text is used as it is and null as an empty string; any other value, such as a number, goes
  // through py_str.
  if (v.is_str()) return v.as_str();
  if (v.is_null()) return "";
  return v.py_str();
}

const support::Regex& kelmdoc_re() {
  // The greedy prefix makes the match end after the last "/kelmdoc" in the path,
  // case-insensitively. For "/a/KelmDoc/x/kelmdoc/y.html" the match ends before "/y.html".
  static const support::Regex re("^(.*)/kelmdoc", support::Regex::IgnoreCase);
  return re;
}
const support::Regex& scheme_re() {
  // Anchored at the start: a letter, then letters, digits, "+", "." or "-", then a colon, as in
  // "https:" or "mailto:".
  static const support::Regex re("^[A-Za-z][A-Za-z0-9+.\\-]*:");
  return re;
}

// The absolute form with "." and ".." resolved, as text with "/" separators.
std::string absolute_posix(const std::string& file) {
  // An absolute file replaces the working folder under operator/. Normalisation is lexical only,
  // so symbolic links are not followed. The root "/" keeps its slash.
  std::filesystem::path p = std::filesystem::path(support::paths::cwd()) / file;
  std::string out = p.lexically_normal().generic_string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string download_block(const std::string& link) {
  // The link goes through safe_href, so a scheme other than http or https cannot act as the
  // button's target.
  return "        <div class=\"download-section\">\n            <a href=\"" + safe_href(link) +
         "\" class=\"download-btn\" download>📥 Download Offline Package (.zip)</a>\n"
         "        </div>";
}

}  // namespace

std::string html_escape(std::string_view s) { return support::html_escape(s); }

std::string safe_href(std::string_view link) {
  // Browsers drop blanks and control characters around and inside a scheme, so the test looks
  // at the value without them.
  std::string probe;
  // Every byte up to 0x20 is dropped, so " java\tscript:x" is tested as "javascript:x". Bytes of
  // 0x80 and above are kept because the comparison uses unsigned char.
  for (char c : link)
    if (static_cast<unsigned char>(c) > 0x20) probe += c;
  std::string target(link);
  // Only the test uses the probe; the output keeps the original characters. Any scheme other than
  // http or https gets "./" in front, so "javascript:x" becomes the relative path
  // "./javascript:x", and "mailto:" links become relative too.
  if (auto m = scheme_re().match(probe)) {
    std::string scheme = support::lower(m->group());
    if (scheme != "http:" && scheme != "https:") target = "./" + target;
  }
  return html_escape(target);
}

// The first word found wins, in the order of the checks. Matching is by substring on text that is
// already lower-cased, so "log.zip" gives the log icon and "catalog" matches "log".
std::string icon_for(std::string_view combined) {
  auto has = [&](std::string_view w) { return combined.find(w) != std::string_view::npos; };
  if (has("log")) return "📟";
  if (has("zip")) return "📦";
  if (has("readme")) return "📜 ";
  if (has("flowchart") || has("flow_chart")) return "🔀";
  return "📄";
}

std::string resolve_file_url(const std::string& file) {
  // "#" and http or https addresses pass through untouched. Any other value is made absolute
  // against the working folder, but only for the kelmdoc test.
  if (file == "#" || file.starts_with("http://") || file.starts_with("https://")) return file;
  std::string abs_posix = absolute_posix(file);
  // A plain substring check runs before the regex, and a path without "kelmdoc" gets back the
  // original, possibly relative, text rather than its absolute form.
  if (support::lower(abs_posix).find("kelmdoc") == std::string::npos) return file;
  auto m = kelmdoc_re().search(abs_posix);
  if (!m) return file;
  // end(0) is where the whole match ends, so the remainder begins with "/" or is empty. With the
  // working folder /srv/site, the file "kelmdoc/a/b.html" becomes the base address followed by
  // "/a/b.html".
  std::string url = DOC_SITE_BASE_URL + abs_posix.substr(m->end(0));
  log().debug("🔍 自動偵測：成功將 " + file + " 轉換為 " + url);
  return url;
}

std::string build_cards(const DocTable& docs) {
  // Keeps only document entries, which leaves out download_link.
  std::vector<const DocTable::Entry*> order;
  for (const auto& e : docs.entries())
    if (e.is_document()) order.push_back(&e);
  // compare_numbers compares canonical digit strings by value, so "10" sorts after "9". The stable
  // sort keeps equal numbers in insertion order.
  std::stable_sort(order.begin(), order.end(),
                   [](auto* a, auto* b) { return compare_numbers(a->key, b->key) < 0; });

  std::string cards;
  for (const auto* e : order) {
    const support::Value* title_v = e->fields.find("title");
    const support::Value* desc_v = e->fields.find("description");
    const support::Value* file_v = e->fields.find("file");
    // Fallbacks: a missing title reads "Document N", a missing description is empty, and a missing
    // file links to "#", which resolve_file_url passes through unchanged.
    std::string title = title_v ? text_form(*title_v) : "Document " + e->key;
    std::string description = desc_v ? text_form(*desc_v) : "";
    std::string file = file_v ? text_form(*file_v) : "#";
    std::string icon = icon_for(support::lower(title + " " + description + " " + file));
    log().info("💬 判斷圖示使" + icon + ": " + file);

    std::string file_url = file;
    try {
      // A file value that is not text, such as a number, is routed to the catch, so the card links
      // to its text form unchanged. The same catch absorbs any exception raised inside
      // resolve_file_url.
      if (file_v && !file_v->is_str())
        throw std::invalid_argument("the file value is not a text: " + file_v->py_repr());
      file_url = resolve_file_url(file);
    } catch (const std::exception& ex) {
      log().warning(std::string("⚠️ 自動偵測 file_url 發生錯誤: ") + ex.what() +
                    "，將使用原始路徑。");
      file_url = file;
    }
    // Links and tags come from file names, which anyone who can drop a file in the folder
    // controls; titles and descriptions are the owner's own markup and stay as written.
    cards += support::format_named(CARD_TEMPLATE, {{"file_url", safe_href(file_url)},
                                                   {"file", html_escape(file)},
                                                   {"icon", icon},
                                                   {"title", title},
                                                   {"description", description}});
  }
  return cards;
}

// The page title defaults to "Documentation". The download section appears only when download_link
// is truthy, so an empty string or null removes the button, while "#" still shows it.
std::string build_page(const DocTable& docs, const support::Map& config) {
  std::string cards = build_cards(docs);
  const support::Value* title_v = config.find("document_title");
  const support::Value* desc_v = config.find("document_description");
  const support::Value* link_v = config.find("download_link");
  std::string download_section;
  if (link_v && link_v->truthy()) download_section = download_block(text_form(*link_v));
  return support::format_named(
      INDEX_TEMPLATE, {{"document_title", title_v ? text_form(*title_v) : "Documentation"},
                       {"document_description", desc_v ? text_form(*desc_v) : ""},
                       {"cards_html", cards},
                       {"download_section", download_section}});
}

// ---- the run ----

namespace {

// Key positions of the configuration, so that updating thousands of entries stays linear.
class KeyIndex {
 public:
  explicit KeyIndex(support::Map& map) : map_(map) {
    std::size_t i = 0;
    for (const auto& item : map_) pos_.emplace(item.first, i++);
  }
  void set(const std::string& key, support::Value v) {
    auto it = pos_.find(key);
    if (it != pos_.end()) {
      (map_.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(v);
    } else {
      pos_.emplace(key, map_.size());
      map_.set(key, std::move(v));
    }
  }

 private:
  support::Map& map_;
  std::unordered_map<std::string, std::size_t> pos_;
};

// Each item goes through support::py_repr and the results are joined with ", " inside brackets; it
// is used only in the log line of offer_unlisted_files.
std::string py_list_repr(const std::vector<std::string>& items) {
  std::vector<std::string> parts;
  parts.reserve(items.size());
  for (const auto& s : items) parts.push_back(support::py_repr(s));
  return "[" + support::join(parts, ", ") + "]";
}

}  // namespace

// Holds a reference, so the caller's mapping must outlive the app. In command_descriptor this is
// the context's record.
HtmlIndexApp::HtmlIndexApp(support::Map& config_dict, std::optional<std::string> config_path)
    : config(config_dict), config_path(std::move(config_path)) {}

// False with no path, an empty path or a missing file. Without -c, the run therefore never asks
// about unlisted files and never saves the configuration.
bool HtmlIndexApp::has_config_file() const {
  return config_path && !config_path->empty() && support::paths::exists(*config_path);
}

void HtmlIndexApp::offer_unlisted_files(DocTable& docs,
                                        const std::vector<std::string>& unlisted_files) {
  // The list is always logged; the questions below come only when there is a configuration file to
  // save them into.
  log().info("💬 偵測到未在 YAML 中記載且非最新版的檔案列表：" + py_list_repr(unlisted_files));
  if (!has_config_file()) return;

  support::console::echo("");
  support::console::echo(
      "--- 💬 偵測到未被記載的實體檔案，您可以選擇將其加入索引（可輸入多個編號並依序加入，例如: "
      "2,1） ---");
  std::vector<std::string> names;
  names.reserve(unlisted_files.size());
  for (const auto& p : unlisted_files) names.push_back(base_name(p));
  auto selected = kelmtools::interactive_select_files(unlisted_files, names, "");

  // Files are handled in the order they were selected, so typing "2,1" gives the second file the
  // lower number.
  for (const auto& [path, name] : selected) {
    support::console::echo("");
    support::console::echo("💬 正在為 [" + name + "] 設定索引資訊：");
    std::string title = support::console::prompt("請輸入顯示標題 (document_title)");
    std::string desc = support::console::prompt("請輸入描述 (document_description)");
    // Asked after the previous pick was added through get_or_add, so successive picks get
    // consecutive numbers: with documents 1 to 3, the picks become 4 and 5.
    std::string n = docs.next_number();
    // Each pick is written both to the configuration and to the table, so the saved YAML and the
    // page agree.
    config.set("document" + n + "_title", title);
    config.set("document" + n + "_file", path);
    config.set("document" + n + "_description", desc);
    support::Map& entry = docs.get_or_add(n);
    entry.set("title", title);
    entry.set("file", path);
    entry.set("description", desc);
  }
}

void HtmlIndexApp::synchronise_config(DocTable& docs, bool prune_removed) {
  const std::string link_key(DOWNLOAD_LINK_KEY);
  // A changed download file is written back to the configuration. The entry is then erased from
  // the table, so the loop below never writes a "documentdownload_link_file" key.
  if (const support::Map* link = docs.find(link_key)) {
    const support::Value* updated = link->find("file");
    const support::Value* current = config.find(link_key);
    if (updated && (!current || *current != *updated)) config.set(link_key, *updated);
    docs.erase({link_key});
  } else if (const support::Value* current = config.find(link_key); current && current->truthy()) {
    config.set(link_key, "");
  }

  // Only the _file keys are rewritten, which keeps titles and descriptions as configured.
  KeyIndex index(config);
  for (const auto& e : docs.entries())
    if (const support::Value* file = e.fields.find("file"))
      index.set("document" + e.key + "_file", *file);

  // Without a successful scan every local entry looked missing; deleting their keys would
  // empty the configuration.
  if (!prune_removed) return;
  // Keys are gathered first and erased afterwards, so the configuration is never changed while it
  // is being iterated. Every field of a document no longer in the table goes, not only its file
  // key.
  std::vector<std::string> doomed;
  for (const auto& [key, value] : config) {
    auto doc_key = parse_document_key(key);
    if (doc_key && !docs.contains(doc_key->first)) doomed.push_back(key);
  }
  config.erase_keys(doomed);
}

frame::Result HtmlIndexApp::run() {
  log().info("✅ 開始 HTML 索引生成程序。");
  auto [docs, actual_files, scan_failed] = extract_docs_and_find_actual_files(config);

  // The package takes the base name of a text download_link other than "#" (for example
  // "dist/site.zip" gives "site.zip") and is written into "./"; otherwise the name is package.zip.
  std::string zip_name = "package.zip";
  const support::Value* link = config.find("download_link");
  if (link && link->truthy() && link->is_str() && link->as_str() != "#")
    zip_name = base_name(link->as_str());
  // The new package is added to the present files, so it counts when entries are matched to files
  // below.
  if (auto zip_path = zip_latest_version_files(actual_files, zip_name, "./");
      zip_path && !zip_path->empty())
    actual_files.push_back(*zip_path);

  auto unlisted = update_docs_to_latest_versions(docs, actual_files);
  if (!unlisted.empty()) offer_unlisted_files(docs, unlisted);

  synchronise_config(docs, !scan_failed);
  // After a failed scan the configuration is not saved, but the page is still written from the
  // table as it stands.
  if (!scan_failed && has_config_file())
    kelmtools::save_yaml_config(*config_path, support::Value(config), &log());

  std::string html = build_page(docs, config);
  std::string output_path = kelmtools::setup_output_file("./", "index.html");
  auto [ok, msg] = kelmtools::save_local_file_content(output_path, html, "HTML 索引", &log());
  if (ok) return {true, "Successfully generated HTML index at: " + output_path};
  return {false, "Failed to generate index file: " + msg};
}

// ---- the command ----

frame::Descriptor command_descriptor() {
  frame::Descriptor desc;
  desc.def.name = "html-index";
  desc.def.module = "pagetrove";
  desc.def.help = "Generate an HTML index page from a YAML configuration file.";
  // The "\b" lines are click's marker for a paragraph that must not be rewrapped, which keeps each
  // example's layout.
  desc.def.epilog =
      "\b\n"
      "Examples:\n"
      "  1. Generate config template:\n"
      "     bri-vane html-index --generate-config\n"
      "\b\n"
      "  2. Run with configuration:\n"
      "     bri-vane html-index -c config.yaml\n"
      "\b\n"
      "  3. Run with default settings (Default mode):\n"
      "     bri-vane html-index\n"
      "\b\n"
      "  4. Interactive config selection (when -c is provided without arguments):\n"
      "     bri-vane html-index -c\n";
  desc.def.options = {
      frame::opt_config("Specify the YAML config file path. If -c is provided without "
                        "arguments, it will trigger interactive config selection."),
      frame::opt_generate_config("config_pagetrove_template.yaml"),
      frame::opt_debug(),
  };
  desc.log = &log();
  desc.template_text = DEFAULT_YAML_CONTENT;
  desc.template_file = "config_pagetrove_template.yaml";
  desc.auto_pick_lone_config = true;
  desc.config_section = false;
  // The top level of the record must be a mapping. Otherwise the error names the config path, or
  // "built-in configuration" when none was given. The app changes ctx.record in place.
  desc.run = [](frame::Context& ctx) -> frame::Result {
    if (!ctx.record.is_map())
      throw std::runtime_error("the configuration's top level is not a mapping: " +
                               ctx.config_path.value_or("built-in configuration"));
    HtmlIndexApp app(ctx.record.as_map(), ctx.config_path);
    return app.run();
  };
  return desc;
}

// The command is registered during static initialisation, through the descriptor built above.
BRIVANE_REGISTER_COMMAND(frame::make_command(command_descriptor()))

}  // namespace brivane::pagetrove

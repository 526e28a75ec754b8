// The converter: its settings and the conversion run over the chosen Markdown files.
#include "brivane/inkpress.hpp"

#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

#include "brivane/frame.hpp"
#include "kelmtools/app_logging.hpp"
#include "kelmtools/files.hpp"
#include "kelmtools/output_paths.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::inkpress {

namespace {

// Reads a regular file only, so a FIFO or a device named by a page never blocks the run or gets
// copied into it; anything else but a folder is called so in the log's language.
std::optional<std::string> read_regular_file(const std::string& path, std::string* err) {
  auto bytes = support::paths::read_bytes(path, err);
  if (!bytes && support::paths::exists(path) && !support::paths::is_dir(path) &&
      !support::paths::is_file(path))
    *err = "不是一般檔案";
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings

namespace {

// A switch as the settings give it: a key that is there keeps its value, an empty one too, and is
// tested for truth; only a missing key takes the default.
bool given_flag(const support::Map& config, std::string_view key, bool fallback) {
  const support::Value* v = config.find(key);
  return v ? v->truthy() : fallback;
}

}  // namespace

InkpressConverter::InkpressConverter(const support::Value& config_dict)
    : config(frame::config_or_empty(config_dict)) {
  // An empty folder setting would leave the run nowhere to read or write: it takes the default.
  input_path = frame::get_text(config, "input_path", "./");
  output_path = frame::get_text(config, "output_path", "./");
  embed_images = given_flag(config, "embed_images", true);
  watermark_enable = given_flag(config, "watermark_enable", false);
  if (const support::Value* v = config.find("watermark_text")) {
    // An empty value or a zero counts as no watermark; a number is written in its usual decimal
    // form.
    watermark_text = !v->truthy() ? "" : v->is_str() ? v->as_str() : v->py_str();
  }
  const char* env = std::getenv("VURUD_DEBUG");
  is_debug = env && std::string_view(env) == "1";
}

std::optional<std::string> InkpressConverter::encode_image_base64(const std::string& img_path) const {
  if (!support::paths::exists(img_path)) return std::nullopt;
  std::string err;
  auto bytes = read_regular_file(img_path, &err);
  if (bytes && !looks_like_image(img_path, std::string_view(*bytes).substr(0, 1024))) {
    bytes.reset();
    err = "不是圖片檔案";
  }
  if (!bytes) {
    log().warning("⚠️ 無法將圖片 " + img_path + " 編碼為 Base64: " + err);
    return std::nullopt;
  }
  return "data:" + image_mime_type(img_path) + ";base64," + base64_encode(*bytes);
}

// ---------------------------------------------------------------------------------------------
// One file

InkpressConverter::Page InkpressConverter::make_page(const std::string& md_file,
                                                     const std::string& md_name) const {
  Page page;
  try {
    log().info("✅ 正在處理: " + md_file);
    // One read decides whether there is a text and, when there is none, why: an empty file is
    // skipped quietly; one that could not be read or is not UTF-8 is named in the library's
    // warning and fails with that reason. A byte-order mark is no part of the text.
    std::string why;
    std::optional<std::string> text =
        kelmtools::load_local_text(md_file, "Markdown 檔案: " + md_name, &log(), &why);
    if (!text) {
      page.failure = why;
      return page;
    }
    std::string md = std::move(*text);
    // A byte-order mark before the first heading would keep it from reading as one.
    md.erase(0, md.size() - support::drop_bom(md).size());
    if (md.empty()) {
      page.skipped = true;
      return page;
    }

    // Where code lies is read once for the three steps when they need it, while they change
    // nothing that would make the parser read it otherwise.
    CodeLines code;
    md = clean_notion_properties(std::move(md), &code);
    md = collapse_blank_lines(std::move(md), &code);
    md = insert_toc_marker(std::move(md), &code);
    std::string version = find_version(md);

    if (is_debug) {
      std::string dump = kelmtools::setup_output_file(output_path, md_name + "_debug.md", &log());
      kelmtools::save_local_file_content(dump, md, "Markdown 偵錯檔: " + md_name, &log(),
                                         support::paths::Durability::Regenerable);
      log().debug("[" + md_name + "] 已儲存預處理之 Markdown 至 " + dump);
    }

    Protected p = protect_markdown_code_and_math(std::move(md));
    std::string body =
        markdown_to_html(std::move(p.text), p.code_placeholders, p.math_placeholders);
    body =
        restore_markdown_code_and_math(std::move(body), p.code_placeholders, p.math_placeholders);
    body = process_mermaid_charts(std::move(body));
    body = process_wavedrom_charts(std::move(body));
    if (embed_images) {
      body = embed_images_in_html(
          std::move(body), md_file,
          [&](const std::string& path) {
            page.images.push_back(path);
            return encode_image_base64(path);
          },
          is_debug);
    }
    std::string wm = watermark_enable ? watermark_text : std::string();
    page.html = generate_final_html(md_name, body, wm);

    if (!version.empty()) {
      log().info("✅ 成功找到版本號碼: " + version);
    } else {
      log().info("🔍 未在 Markdown 中找到版本號碼");
    }

    std::string out_name = output_file_name(md_file, version, watermark_enable, watermark_text);
    page.path = kelmtools::setup_output_file(output_path, out_name);
  } catch (const std::bad_alloc& e) {
    page.failure = e.what();
    page.short_of_memory = true;
  } catch (const std::exception& e) {
    page.failure = e.what();
  }
  return page;
}

std::optional<std::string> InkpressConverter::save_page(const Page& page) const {
  try {
    // A page is made again from its source at will: it must be whole, not flushed to disk.
    auto [ok, message] = kelmtools::save_local_file_content(
        page.path, page.html, "HTML 頁面:", nullptr, support::paths::Durability::Regenerable);
    if (!ok) return message.empty() ? "無法寫入 " + page.path : message;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace brivane::inkpress

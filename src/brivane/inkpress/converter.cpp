// The converter: its settings and the conversion run over the chosen Markdown files.
#include "brivane/inkpress.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "brivane/frame.hpp"
#include "kelmtools/app_logging.hpp"
#include "kelmtools/file_io.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::inkpress {

namespace {

// Reads a regular file through a descriptor that was checked to be one, so a FIFO or a device
// named by a page never blocks the run or gets copied into it.
std::optional<std::string> read_regular_file(const std::string& path, std::string* err) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    *err = std::strerror(errno);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    *err = "Is a directory";
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = "不是一般檔案";
    return std::nullopt;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *err = std::strerror(errno);
    return std::nullopt;
  }
  std::string data;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = "不是一般檔案";
    ::close(fd);
    return std::nullopt;
  }
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// A folder setting written with nothing after its colon is refused by name; read as text it would
// quietly become a folder called "None".
std::string path_setting(const support::Map& cfg, std::string_view key, std::string_view fallback) {
  if (const support::Value* v = cfg.find(key); v && v->is_null()) {
    throw std::runtime_error("configuration key '" + std::string(key) + "' has no value");
  }
  return frame::get_text(cfg, key, fallback);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings

InkpressConverter::InkpressConverter(const support::Value& config_dict)
    : config(frame::config_or_empty(config_dict)) {
  input_path = path_setting(config, "input_path", "./");
  output_path = path_setting(config, "output_path", "./");
  embed_images = frame::get_bool(config, "embed_images", true);
  watermark_enable = frame::get_bool(config, "watermark_enable", false);
  if (const support::Value* v = config.find("watermark_text")) {
    // A null or zero counts as no watermark; a number is written in its usual decimal form.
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
// The run

std::optional<std::string> InkpressConverter::convert_file(const std::string& md_file,
                                                           const std::string& md_name) {
  log().info("✅ 正在處理: " + md_file);
  std::string md = kelmtools::load_local_file_content(md_file, "Markdown 檔案: " + md_name, &log());
  if (md.empty()) {
    // An empty file is skipped quietly; one that holds bytes but could not be read or decoded
    // is a failure, not a success with no page.
    std::string err;
    auto bytes = support::paths::read_bytes(md_file, &err);
    if (bytes && bytes->empty()) return std::nullopt;
    return bytes ? std::string("檔案不是有效的 UTF-8 文字") : err;
  }

  md = clean_notion_properties(std::move(md));
  md = collapse_blank_lines(std::move(md));
  md = insert_toc_marker(std::move(md));
  std::string version = find_version(md);

  if (is_debug) {
    std::string dump = kelmtools::setup_output_file(output_path, md_name + "_debug.md", &log());
    kelmtools::save_local_file_content(dump, md, "Markdown 偵錯檔: " + md_name, &log());
    log().debug("[" + md_name + "] 已儲存預處理之 Markdown 至 " + dump);
  }

  Protected p = protect_markdown_code_and_math(std::move(md));
  std::string body =
      markdown_to_html(std::move(p.text), p.code_placeholders, p.math_placeholders);
  body = restore_markdown_code_and_math(std::move(body), p.code_placeholders, p.math_placeholders);
  body = process_mermaid_charts(std::move(body));
  body = process_wavedrom_charts(std::move(body));
  if (embed_images) {
    body = embed_images_in_html(
        std::move(body), md_file,
        [this](const std::string& path) { return encode_image_base64(path); }, is_debug);
  }
  std::string wm = watermark_enable ? watermark_text : std::string();
  std::string page = generate_final_html(md_name, body, wm);

  if (!version.empty()) {
    log().info("✅ 成功找到版本號碼: " + version);
  } else {
    log().info("🔍 未在 Markdown 中找到版本號碼");
  }

  std::string out_name = output_file_name(md_file, version, watermark_enable, watermark_text);
  std::string out_path = kelmtools::setup_output_file(output_path, out_name);
  auto [ok, message] = kelmtools::save_local_file_content(out_path, page, "HTML 頁面:");
  if (!ok) return message.empty() ? "無法寫入 " + out_path : message;
  return std::nullopt;
}

std::pair<bool, std::string> InkpressConverter::run(const std::optional<std::string>& target_file) {
  log().info("✅ 開始 Inkpress 轉換程序。輸入路徑：" + input_path);
  kelmtools::setup_output_dir(output_path, &log());

  kelmtools::Selection files;
  if (target_file && !target_file->empty()) {
    files.emplace_back(support::paths::abspath(*target_file),
                       support::paths::name(*target_file));
    log().info("✅ 已手動指定處理單一檔案：" + *target_file);
  } else {
    files = kelmtools::scan_and_select_files(
        input_path, {".md"}, {}, {".venv", "build", "dist", "__pycache__", ".agents"},
        "Markdown 檔案", &log(), true);
  }
  if (files.empty()) {
    log().error("❌ 使用者未選擇任何 Markdown 檔案，或該路徑下無檔案。");
    return {false, "使用者取消或未找到檔案"};
  }
  if (is_debug) {
    log().debug("偵錯模式已開啟。找到並選擇了 " + std::to_string(files.size()) +
                " 個 Markdown 檔案。");
  }

  std::vector<std::string> failed;
  for (const auto& [md_file, md_name] : files) {
    std::optional<std::string> reason;
    try {
      reason = convert_file(md_file, md_name);
    } catch (const std::exception& e) {
      reason = e.what();
    }
    if (reason) {
      log().error("❌ 處理 " + md_file + " 失敗: " + *reason);
      failed.push_back(md_file);
    }
  }
  if (!failed.empty()) {
    return {false, "以下檔案轉換失敗：" + support::join(failed, ", ")};
  }
  return {true, "inkpress 執行成功。"};
}

}  // namespace brivane::inkpress

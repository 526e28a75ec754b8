// The inkpress command: its settings, the conversion run over the chosen Markdown files, and its
// declaration in the command table.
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
#include "brivane/registry.hpp"
#include "kelmtools/app_logging.hpp"
#include "kelmtools/file_io.hpp"
#include "support/cli.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::inkpress {

namespace {

const kelmtools::Logger& log() { return kelmtools::lazy_logger("Inkpress"); }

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

  md = clean_notion_properties(md);
  md = collapse_blank_lines(md);
  md = insert_toc_marker(md);
  std::string version = find_version(md);

  if (is_debug) {
    std::string dump = kelmtools::setup_output_file(output_path, md_name + "_debug.md", &log());
    kelmtools::save_local_file_content(dump, md, "Markdown 偵錯檔: " + md_name, &log());
    log().debug("[" + md_name + "] 已儲存預處理之 Markdown 至 " + dump);
  }

  Protected p = protect_markdown_code_and_math(md);
  std::string().swap(md);
  std::string body =
      markdown_to_html(std::move(p.text), p.code_placeholders, p.math_placeholders);
  body = restore_markdown_code_and_math(body, p.code_placeholders, p.math_placeholders);
  body = process_mermaid_charts(body);
  body = process_wavedrom_charts(body);
  if (embed_images) {
    body = embed_images_in_html(
        body, md_file, [this](const std::string& path) { return encode_image_base64(path); },
        is_debug);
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

// ---------------------------------------------------------------------------------------------
// The command

namespace {

const char* const kEpilog =
    "\b\n"
    "Examples:\n"
    "  1. Generate config template:\n"
    "     bri-vane inkpress --generate-config\n"
    "\b\n"
    "  2. Run with configuration:\n"
    "     bri-vane inkpress -c config.yaml\n"
    "\b\n"
    "  3. Run with default settings (Default mode):\n"
    "     bri-vane inkpress\n"
    "\b\n"
    "  4. Interactive config selection (when -c is provided without arguments):\n"
    "     bri-vane inkpress -c\n"
    "\b\n"
    "  5. Specify the output directory (when -o is provided without arguments, it defaults to "
    "current directory):\n"
    "     bri-vane inkpress -o\n"
    "\b\n"
    "  6. Specify a custom output directory:\n"
    "     bri-vane inkpress -o ./my-outputs\n"
    "\b\n"
    "  7. Process a specific Markdown file (skips interactive selection):\n"
    "     bri-vane inkpress -f my_document.md\n";

support::cli::CommandDef make_inkpress_command() {
  frame::Descriptor desc;
  desc.def.name = "inkpress";
  desc.def.module = "inkpress";
  desc.def.help = "Convert Notion exported .md files to HTML pages.";
  desc.def.epilog = kEpilog;
  support::cli::Option file_opt;
  file_opt.names = {"-f", "--file"};
  file_opt.kind = support::cli::Option::Kind::Value;
  file_opt.dest = "file";
  file_opt.metavar = "FILE";
  file_opt.help = "Specify the Markdown file to process. If provided, skips interactive selection.";
  // -f must name an existing, readable file; -c and -o need not exist, but one that does must be
  // readable. All three are refused as usage errors before anything else happens.
  file_opt.path_check = support::cli::PathCheck{true, true, false, true};
  support::cli::Option config_opt =
      frame::opt_config("Specify the YAML config file path. If -c is provided without arguments, "
                        "it will trigger interactive config selection.");
  config_opt.names = {"-c", "--config"};
  config_opt.path_check = support::cli::PathCheck{};
  support::cli::Option output_opt =
      frame::opt_output_dir("Specify the output directory for generated files.");
  output_opt.names = {"-o", "--output-dir"};
  output_opt.path_check = support::cli::PathCheck{};
  desc.def.options = {
      config_opt,
      frame::opt_generate_config("config_inkpress_template.yaml"),
      frame::opt_debug(),
      output_opt,
      file_opt,
  };
  desc.log = &kelmtools::lazy_logger("Inkpress");
  desc.template_text = DEFAULT_YAML_CONTENT;
  desc.template_file = "config_inkpress_template.yaml";
  // cmark-gfm is linked into the program, so the converter is always there.
  desc.preflight = []() -> std::optional<int> { return std::nullopt; };
  desc.apply_overrides = [](frame::Context& ctx) {
    auto out = ctx.args.value("output_dir");
    if (!out) return;
    std::string value = out->empty() ? "./" : *out;
    frame::config_section(ctx.record).set("output_path", support::Value(value));
    log().info("✅ 已手動指定輸出目錄：" + value);
  };
  desc.run = [](frame::Context& ctx) -> frame::Result {
    InkpressConverter converter(ctx.record);
    return converter.run(ctx.args.value("file"));
  };
  return frame::make_command(std::move(desc));
}

}  // namespace

BRIVANE_REGISTER_COMMAND(make_inkpress_command())

}  // namespace brivane::inkpress

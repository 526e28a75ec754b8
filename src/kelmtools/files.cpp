// Whole files as text: reading, writing through a rename, removing.
#include "kelmtools/files.hpp"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "kelmtools/detail.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace fs = std::filesystem;

namespace kelmtools {

using detail::log_to;

namespace {

// The file's bytes, or nullopt after a warning that names it as `what`.
std::optional<std::string> read_or_warn(const std::string& path, const std::string& what,
                                        const Logger* logger) {
  std::string err;
  auto bytes = support::paths::read_bytes(path, &err);
  if (!bytes)
    log_to(logger, Level::Warning,
           "⚠️ 無法讀取 " + what + " " + support::visible_name(path) + ": " + err);
  return bytes;
}

}  // namespace

std::string load_local_file_content(const std::string& path, std::string_view label,
                                    const Logger* logger, support::Utf8Errors errors) {
  std::string what = detail::with_label(label, "檔案");
  auto bytes = read_or_warn(path, what, logger);
  if (!bytes) return "";
  auto text = support::decode_utf8(*bytes, errors);
  if (!text) {
    log_to(logger, Level::Warning,
           "⚠️ 無法讀取 " + what + " " + support::visible_name(path) + ": 不是有效的 UTF-8 文字");
    return "";
  }
  return std::move(*text);
}

std::optional<LocalFile> load_local_file(const std::string& path, std::string_view label,
                                         const Logger* logger) {
  std::string what = detail::with_label(label, "檔案");
  auto bytes = read_or_warn(path, what, logger);
  if (!bytes) return std::nullopt;
  LocalFile file;
  file.text = *support::decode_utf8(*bytes, support::Utf8Errors::Replace);
  if (!support::is_valid_utf8(*bytes))
    log_to(logger, Level::Warning,
           "⚠️ " + what + " " + support::visible_name(path) +
               " 不是有效的 UTF-8 文字：無法解碼的位元組以替代字元 (U+FFFD) 顯示，檔案本身保持原樣");
  file.bytes = std::move(*bytes);
  return file;
}

support::Result save_local_file_content(const std::string& path, std::string_view text,
                                        std::string_view label, const Logger* logger,
                                        support::paths::Durability durability) {
  std::string what = detail::with_label(label, "檔案");
  std::string err;
  std::string folder = support::paths::parent(path);
  if (!support::paths::make_dirs(folder, &err) ||
      !support::paths::write_atomic(path, text, &err, durability)) {
    std::string msg = "無法儲存 " + what + " 至 " + support::visible_name(path) + ": " + err;
    log_to(logger, Level::Error, "❌ " + msg);
    return {false, msg};
  }
  std::string msg = "已儲存 " + what + " 至 " + support::visible_name(path);
  log_to(logger, Level::Debug, msg);
  return {true, msg};
}

bool remove_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  const int e = errno;
  lazy_logger("kelmtools").warning("⚠️ 無法刪除 " + support::visible_name(path) + ": " +
                                     std::strerror(e));
  return false;
}

bool remove_directory(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return true;
  lazy_logger("kelmtools").warning("⚠️ 無法刪除 " + support::visible_name(path) + ": " +
                                     ec.message());
  return false;
}

}  // namespace kelmtools

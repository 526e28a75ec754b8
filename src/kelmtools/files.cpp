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

// One text serves both as the warning's reason and as the reason handed back in *why.
constexpr std::string_view NOT_UTF8 = "不是有效的 UTF-8 文字";

// The file's bytes, or nullopt after a warning that names it as `what`, with the reason in *why.
std::optional<std::string> read_or_warn(const std::string& path, const std::string& what,
                                        const Logger* logger, std::string* why = nullptr) {
  std::string err;
  auto bytes = support::paths::read_bytes(path, &err);
  if (!bytes) {
    log_to(logger, Level::Warning,
           "⚠️ 無法讀取 " + what + " " + support::visible_name(path) + ": " + err);
    if (why) *why = err;
  }
  return bytes;
}

}  // namespace

// A read failure is warned about once, inside read_or_warn. A file read whole but not UTF-8 gets
// its own warning and gives nullopt.
std::optional<std::string> load_local_text(const std::string& path, std::string_view label,
                                           const Logger* logger, std::string* why) {
  std::string what = detail::with_label(label, "檔案");
  auto bytes = read_or_warn(path, what, logger, why);
  if (bytes && !support::is_valid_utf8(*bytes)) {
    log_to(logger, Level::Warning,
           "⚠️ 無法讀取 " + what + " " + support::visible_name(path) + ": " + std::string(NOT_UTF8));
    if (why) *why = NOT_UTF8;
    return std::nullopt;
  }
  return bytes;
}

std::string load_local_file_content(const std::string& path, std::string_view label,
                                    const Logger* logger, support::Utf8Errors errors) {
  // Strict mode goes through load_local_text, so invalid UTF-8 yields "" just like a missing file.
  if (errors == support::Utf8Errors::Strict)
    return load_local_text(path, label, logger).value_or(std::string());
  auto bytes = read_or_warn(path, detail::with_label(label, "檔案"), logger);
  if (!bytes) return "";
  return std::move(*support::decode_utf8(*bytes, errors));
}

std::optional<LocalFile> load_local_file(const std::string& path, std::string_view label,
                                         const Logger* logger) {
  std::string what = detail::with_label(label, "檔案");
  auto bytes = read_or_warn(path, what, logger);
  if (!bytes) return std::nullopt;
  LocalFile file;
  // Replace mode always produces text. Whether the bytes were valid is tested separately, because
  // the decoded text alone cannot tell.
  file.text = *support::decode_utf8(*bytes, support::Utf8Errors::Replace);
  file.utf8 = support::is_valid_utf8(*bytes);
  if (!file.utf8)
    log_to(logger, Level::Warning,
           "⚠️ " + what + " " + support::visible_name(path) +
               " 不是有效的 UTF-8 文字：無法解碼的位元組以替代字元 (U+FFFD) 顯示，檔案本身保持原樣");
  // The bytes are moved only after the decode and the UTF-8 check above have read them.
  file.bytes = std::move(*bytes);
  return file;
}

support::Result save_local_file_content(const std::string& path, std::string_view text,
                                        std::string_view label, const Logger* logger,
                                        support::paths::Durability durability) {
  std::string what = detail::with_label(label, "檔案");
  std::string err;
  std::string folder = support::paths::parent(path);
  // Short-circuits, so nothing is written when the folder cannot be made; `err` then holds the
  // reason from whichever step failed.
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
  // ENOENT counts as success, so removing an already missing file returns true.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  // errno is copied before any logging code can overwrite it.
  const int e = errno;
  lazy_logger("kelmtools").warning("⚠️ 無法刪除 " + support::visible_name(path) + ": " +
                                     std::strerror(e));
  return false;
}

bool remove_directory(const std::string& path) {
  std::error_code ec;
  // remove_all reports no error for a path that does not exist, which gives the "missing is fine"
  // rule.
  fs::remove_all(path, ec);
  if (!ec) return true;
  lazy_logger("kelmtools").warning("⚠️ 無法刪除 " + support::visible_name(path) + ": " +
                                     ec.message());
  return false;
}

}  // namespace kelmtools

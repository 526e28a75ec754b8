// Configuration files: reading them as values, writing templates and writing a mapping back.
#include "kelmtools/yaml_files.hpp"

#include <stdexcept>
#include <string>

#include "kelmtools/detail.hpp"
#include "kelmtools/output_paths.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace kelmtools {

using detail::log_to;

std::optional<Value> load_yaml_string(std::string_view text, std::string_view label,
                                      bool report) {
  auto warn = [report](const std::string& msg) {
    if (report) lazy_logger("kelmtools").warning(msg);
  };
  std::string what = detail::with_label(label, "YAML");
  if (!support::is_valid_utf8(text)) {
    warn("⚠️ " + what + " 不是有效的 UTF-8 文字");
    return std::nullopt;
  }
  try {
    Value v = support::yaml_parse(support::drop_bom(text));
    if (v.is_null()) {
      warn("⚠️ " + what + " 內容為空");
      return std::nullopt;
    }
    return v;
  } catch (const std::exception& e) {
    warn("⚠️ 無法解析 " + what + ": " + e.what());
    return std::nullopt;
  }
}

std::optional<Value> load_yaml_config(const std::string& path, bool report) {
  std::string err;
  auto bytes = support::paths::read_bytes(path, &err);
  if (!bytes) {
    if (report)
      lazy_logger("kelmtools").warning("⚠️ 無法讀取 YAML 檔案 " + support::visible_name(path) +
                                       ": " + err);
    return std::nullopt;
  }
  return load_yaml_string(*bytes, "YAML 檔案 " + support::visible_name(path), report);
}

namespace {

bool holds_exactly(const std::string& path, std::string_view text) {
  if (!support::paths::is_file(path) || support::paths::is_symlink(path)) return false;
  const auto current = support::paths::read_bytes(path);
  return current && *current == text;
}

}  // namespace

std::string save_yaml_template(std::string_view text, const std::string& file_name) {
  std::string err;
  // A file of that name that differs from the template may be the user's edited configuration:
  // it stays, and the template goes under the next free name beside it, unless an earlier copy
  // there already is the template.
  if (support::paths::is_file(file_name) && !support::paths::is_symlink(file_name) &&
      !holds_exactly(file_name, text)) {
    const std::string parent = support::paths::parent(file_name);
    const std::string folder = parent == "." ? "" : parent;
    const std::string stem = support::paths::stem(file_name);
    const std::string ext = support::paths::suffix(file_name);
    for (unsigned long n = 1;; ++n) {
      const std::string copy = detail::numbered_path(folder, stem, ext, n);
      if (!support::paths::lexists(copy)) break;
      if (holds_exactly(copy, text)) return copy;
    }
    auto [written, why] = save_to_unique_path(folder, stem, ext, text);
    if (written.empty()) throw std::runtime_error("無法寫入 " + file_name + ": " + why);
    return written;
  }
  if (!support::paths::write_atomic(file_name, text, &err)) {
    throw std::runtime_error("無法寫入 " + file_name + ": " + err);
  }
  return file_name;
}

bool save_yaml_config(const std::string& path, const Value& mapping, const Logger* logger) {
  std::string text;
  try {
    text = support::yaml_dump(mapping);
    // What is written must read back as the very same value; anything else is refused before the
    // file is touched.
    if (!support::identical(support::yaml_parse(text), mapping))
      throw support::YamlError("the written text would not load back as the same value");
  } catch (const std::exception& e) {
    log_to(logger, Level::Error, "❌ 無法寫入 YAML " + support::visible_name(path) + ": " + e.what());
    return false;
  }
  std::string err;
  std::string folder = support::paths::parent(path);
  if (!support::paths::make_dirs(folder, &err) ||
      !support::paths::write_atomic(path, text, &err)) {
    log_to(logger, Level::Error, "❌ 無法寫入 YAML " + support::visible_name(path) + ": " + err);
    return false;
  }
  log_to(logger, Level::Debug, "已寫入 YAML " + support::visible_name(path));
  return true;
}

}  // namespace kelmtools

// The package facts of a Python project, read from setup.py as text.
#include "kelmtools/package_info.hpp"

#include <string>

#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace kelmtools {

namespace {

// setup.py without its comment lines, so that a commented-out keyword is not taken.
std::optional<std::string> read_setup_text(const std::string& setup_path) {
  auto bytes = support::paths::read_bytes(setup_path);
  if (!bytes) return std::nullopt;
  std::string text = support::decode_utf8(*bytes, support::Utf8Errors::Replace).value_or("");
  std::string out;
  for (const auto& line : support::split(support::crlf_to_lf(text), "\n")) {
    if (support::lstrip(line).starts_with("#")) continue;
    out += line;
    out += '\n';
  }
  return out;
}

std::optional<std::string> keyword_literal(const std::string& text, const std::string& key) {
  // A keyword argument (or assignment) with a plain quoted literal; the word boundary keeps
  // "author_email" and "package_name" from counting as "author" and "name".
  support::Regex re("(?<![\\w.])" + key + "\\s*=\\s*(?:'([^'\\n]*)'|\"([^\"\\n]*)\")");
  auto m = re.search(text);
  if (!m) return std::nullopt;
  return m->matched(1) ? m->group(1) : m->group(2);
}

}  // namespace

PackageInfo get_package_name_version(const std::string& setup_path) {
  PackageInfo info;
  auto text = read_setup_text(setup_path);
  if (!text) return info;
  if (auto v = keyword_literal(*text, "name")) info.name = *v;
  if (auto v = keyword_literal(*text, "version")) info.version = *v;
  if (auto v = keyword_literal(*text, "author")) info.author = *v;
  return info;
}

std::string get_cli_name(const std::string& setup_path, std::string_view default_name) {
  auto text = setup_path.empty() ? std::nullopt : read_setup_text(setup_path);
  if (!text) return std::string(default_name);
  auto pos = text->find("console_scripts");
  if (pos == std::string::npos) return std::string(default_name);
  support::Regex entry(
      "(['\"])\\s*([^\\s='\"]+)\\s*=\\s*[\\w.]+\\s*:\\s*[\\w.]+(?:\\s*\\[[^\\]'\"]*\\])?\\s*\\1");
  auto m = entry.search(*text, pos);
  if (!m) return std::string(default_name);
  return m->group(2);
}

}  // namespace kelmtools

// README field lines: author, project name and version.
#include "brivane/hearthkit/fields.hpp"

#include <exception>
#include <stdexcept>

#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit {
namespace {

// Python's \s spelled out: READMEs are matched with Python's set of blanks, and PCRE2's own \s
// differs from it on a few separators.
std::string py_space() { return std::string("[") + support::PY_SPACE_CLASS + "]"; }

const support::Regex& author_re() {
  static const support::Regex re("\\*\\*Author:\\*\\*" + py_space() + "*`?([^`\\n\\r&]+)`?",
                                 support::Regex::IgnoreCase);
  return re;
}
const support::Regex& project_re() {
  static const support::Regex re("\\*\\*Project" + py_space() + "*Name:\\*\\*" + py_space() +
                                     "*`?([^`\\n\\r&]+)`?",
                                 support::Regex::IgnoreCase);
  return re;
}
const support::Regex& version_re() {
  static const support::Regex re(
      "\\*\\*Version:\\*\\*" + py_space() + "*`?[vV]?([^`\\n\\r&]+)`?",
      support::Regex::IgnoreCase);
  return re;
}

std::optional<std::string> field(const support::Regex& re, const std::string& text) {
  auto m = re.search(text);
  if (!m) return std::nullopt;
  return support::strip(m->group_view(1));
}

}  // namespace

ReadmeInfo parse_readme_info(const std::string& readme_path, const kelmtools::Logger* logger) {
  ReadmeInfo info;
  // An empty path names the working folder, as a path object made from "" would.
  const std::string path = readme_path.empty() ? std::string(".") : readme_path;
  if (!support::paths::exists(path)) return info;
  try {
    std::string err;
    auto bytes = support::paths::read_bytes(path, &err);
    if (!bytes) throw std::runtime_error(err + ": '" + path + "'");
    // A byte that is not UTF-8 shows as U+FFFD in the field, never silently dropped from it.
    const std::string text = *support::decode_utf8(*bytes, support::Utf8Errors::Replace);
    info.author = field(author_re(), text);
    info.project_name = field(project_re(), text);
    info.version = field(version_re(), text);
  } catch (const std::exception& e) {
    if (logger) logger->warning(std::string("⚠️ 解析 README.md 失敗: ") + e.what());
  }
  return info;
}

}  // namespace brivane::hearthkit

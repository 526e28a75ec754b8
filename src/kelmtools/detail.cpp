// Helpers shared by the kelmtools sources.
#include "kelmtools/detail.hpp"

#include <string>

namespace kelmtools {

namespace detail {

// Examples: ("./", "a") gives "./a"; ("out", "a") gives "out/a"; ("out", "/etc/a") gives "/etc/a".
std::string join_path(std::string_view folder, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  // This check comes before out.back(), which must not be read on an empty string.
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

// An empty label gives the fallback, e.g. ("", "檔案") gives "檔案".
std::string with_label(std::string_view label, std::string_view fallback) {
  return label.empty() ? std::string(fallback) : std::string(label);
}

void log_to(const Logger* logger, Level level, std::string_view msg) {
  // A null logger sends the line to the shared "kelmtools" logger.
  const Logger& lg = logger ? *logger : lazy_logger("kelmtools");
  lg.log(level, msg);
}

}  // namespace detail

}  // namespace kelmtools

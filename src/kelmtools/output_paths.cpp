// Where output goes: folders, free names, names safe to create.
#include "kelmtools/output_paths.hpp"

#include <stdexcept>
#include <string>

#include "kelmtools/detail.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace kelmtools {

using detail::log_to;

// An empty folder means the current folder ".". On failure the reason is both logged as an error
// and returned.
support::Result make_output_dir(const std::string& folder, const Logger* logger) {
  std::string err;
  if (support::paths::make_dirs(folder.empty() ? "." : folder, &err)) return {true, ""};
  const std::string why = "無法建立資料夾 " + support::visible_name(folder) + ": " + err;
  log_to(logger, Level::Error, "❌ " + why);
  return {false, why};
}

// Returns the folder exactly as given, so an empty folder comes back as "", not ".".
std::string setup_output_dir(const std::string& folder, const Logger* logger) {
  if (support::Result made = make_output_dir(folder, logger); !made.ok)
    throw std::runtime_error(made.message);
  return folder;
}

std::string setup_output_file(const std::string& folder, const std::string& file_name,
                              const Logger* logger) {
  (void)logger;
  return detail::join_path(folder, file_name);
}

// n 0 gives stem plus extension, and any other n gives stem_n plus extension. The extension is
// appended as given, so it carries its own dot. Example: ("out", "report", ".md", 2) joins
// "report_2.md" onto "out".
std::string detail::numbered_path(std::string_view folder, std::string_view stem,
                                  std::string_view extension, unsigned long n) {
  std::string file_name(stem);
  if (n > 0) file_name += "_" + std::to_string(n);
  file_name += extension;
  return join_path(folder, file_name);
}

std::string get_unique_path(const std::string& folder, const std::string& stem,
                            const std::string& extension) {
  std::string candidate = detail::numbered_path(folder, stem, extension, 0);
  // Tries the plain name, then _1, _2 and so on, and stops at the first candidate lexists reports
  // absent.
  for (unsigned long n = 1; support::paths::lexists(candidate); ++n) {
    candidate = detail::numbered_path(folder, stem, extension, n);
  }
  return candidate;
}

std::pair<std::string, std::string> save_to_unique_path(const std::string& folder,
                                                        const std::string& stem,
                                                        const std::string& extension,
                                                        std::string_view text,
                                                        std::optional<unsigned> mode) {
  // With no mode given, the file gets 0666 less the process's current umask.
  if (!mode) mode = 0666u & ~support::paths::current_umask();
  // A name taken between the look-up and the write sends us to the next free one.
  for (;;) {
    const std::string candidate = get_unique_path(folder, stem, extension);
    std::string err;
    bool exists = false;
    // write_new sets exists when the name was already taken. That case goes round again for the
    // next free name, and any other failure returns ("", err).
    if (support::paths::write_new(candidate, text, *mode, &err, &exists)) return {candidate, ""};
    if (!exists) return {"", err};
  }
}

// Bytes 0x80 and above pass, so UTF-8 names are accepted. Example: "a/b" and "tab\t" fail, while
// "..x" passes.
bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Returns 0 for a folder (checked first), 1 for a file, -1 when lexists finds nothing, and 2 for
// something present that is neither. The result is logged at debug level.
int get_path_type(const std::string& path, const Logger* logger) {
  int type;
  if (support::paths::is_dir(path)) {
    type = 0;
  } else if (support::paths::is_file(path)) {
    type = 1;
  } else if (!support::paths::lexists(path)) {
    type = -1;
  } else {
    type = 2;
  }
  log_to(logger, Level::Debug, "路徑類型 " + support::visible_name(path) + ": " + std::to_string(type));
  return type;
}

}  // namespace kelmtools

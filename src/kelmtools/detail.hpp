// Helpers shared by the kelmtools sources; not part of the interface the commands use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmtools/app_logging.hpp"

namespace kelmtools::detail {

// os.path.join for two parts: keeps the folder text as given ("./" + "a" -> "./a"); an absolute
// second part replaces the first.
std::string join_path(std::string_view folder, std::string_view name);

// shlex.split (POSIX mode) without comments: quotes and backslashes as a shell reads them, but
// nothing is expanded. nullopt on an unterminated quote or a trailing backslash.
std::optional<std::vector<std::string>> shell_split(std::string_view s);

// Reads the answer to a numbered menu of `count` entries: numbers separated by commas and/or
// blanks (only one number unless `multi`), in the order typed, repeats dropped. Enter alone gives
// an empty list. Anything else re-asks. End of input raises console::Aborted.
std::vector<std::size_t> ask_numbers(std::size_t count, bool multi, std::string_view question);

// Prints "  N. text" lines on standard output.
void print_menu(const std::vector<std::string>& entries);

// The n-th name of get_unique_path's series in `folder`: stem+extension for 0, then
// stem_N+extension.
std::string numbered_path(std::string_view folder, std::string_view stem,
                          std::string_view extension, unsigned long n);

// The label a message names a file by, or `fallback` when the caller gave none.
std::string with_label(std::string_view label, std::string_view fallback);

void log_to(const Logger* logger, Level level, std::string_view msg);

}  // namespace kelmtools::detail

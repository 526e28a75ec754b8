// Numbered menus on standard output, answered by lines read from standard input.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"

namespace kelmtools {

using Selection = std::vector<std::pair<std::string, std::string>>;  // (path, name)

// Numbered menu "  N. name<extension>"; numbers separated by commas and/or blanks, in the order
// typed; Enter alone gives none; anything else re-asks. End of input raises console::Aborted.
Selection interactive_select_files(const std::vector<std::string>& paths,
                                   const std::vector<std::string>& names,
                                   std::string_view extension = "");
Selection scan_and_select_files(const std::string& folder,
                                const std::vector<std::string>& extensions,
                                const std::vector<std::string>& exclude_names = {},
                                const std::vector<std::string>& exclude_paths = {},
                                std::string_view label = "", const Logger* logger = nullptr,
                                bool auto_select_single = false);
// Numbered menu under `title`; Enter alone takes the 1-based `default_pos`; returns the text.
std::string select_option(std::string_view prompt, const std::vector<std::string>& options,
                          std::string_view default_pos = "1", std::string_view title = "");

}  // namespace kelmtools

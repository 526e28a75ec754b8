// Configuration files: YAML text and files read as values, templates written, mappings written back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kelmtools/app_logging.hpp"
#include "support/yaml.hpp"

namespace kelmtools {

using support::Value;

// The document as a value, or nullopt when it cannot be parsed or is empty (the reason is
// logged as a warning, unless a look ahead that a later load will report asks it not to be).
std::optional<Value> load_yaml_string(std::string_view text, std::string_view label = "YAML",
                                      bool report = true);
// nullopt when the file cannot be read (missing, a folder, not UTF-8) or parsed, or is empty.
std::optional<Value> load_yaml_config(const std::string& path, bool report = true);
// Writes `text` verbatim to `file_name` in the working folder. A file of that name with other
// content is kept, and the text goes under the first free name of get_unique_path's series
// (config_x_template_1.yaml, ...), unless a file of that series before it already holds exactly
// the text: then nothing is written. Returns the path of the file that holds the text. Throws
// std::runtime_error when the file cannot be written.
std::string save_yaml_template(std::string_view text, const std::string& file_name);
// Writes the mapping back keeping key order, values and types; atomic, keeps the file's mode.
// A mapping that cannot be written so that it loads back identical (a text that is not UTF-8)
// is refused with an error message, and the file stays as it was: false.
bool save_yaml_config(const std::string& path, const Value& mapping,
                      const Logger* logger = nullptr);

}  // namespace kelmtools

// Where output goes: folders made, free names found, names safe to create.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelmtools/app_logging.hpp"
#include "support/result.hpp"

namespace kelmtools {

// Creates the folder (with parents); returns it. A folder that cannot be made is logged as an
// error and throws std::runtime_error.
std::string setup_output_dir(const std::string& folder, const Logger* logger = nullptr);
// The same as a result, for a run that reports the failure as one of its own: (ok, "") or
// (false, the failure).
support::Result make_output_dir(const std::string& folder, const Logger* logger = nullptr);
// The path of `file_name` in `folder`; creates nothing.
std::string setup_output_file(const std::string& folder, const std::string& file_name,
                              const Logger* logger = nullptr);
// folder/stem+extension, or folder/stem_N+extension for the first free N; never an existing one.
std::string get_unique_path(const std::string& folder, const std::string& stem,
                            const std::string& extension);
// Saves `text` under the first free name of get_unique_path's series, with `mode` for a new
// file (default: 0666 less the umask). A name taken between the check and the write is skipped,
// never replaced. (path written, "") or ("", reason).
std::pair<std::string, std::string> save_to_unique_path(const std::string& folder,
                                                        const std::string& stem,
                                                        const std::string& extension,
                                                        std::string_view text,
                                                        std::optional<unsigned> mode = std::nullopt);
// Whether `name` can be created as a file directly inside a folder: not empty, not "." or "..",
// without "/", "\" or control characters. Names that come from outside are tested with it before
// they become part of an output path.
bool is_safe_file_name(std::string_view name);
// 0 folder, 1 file, -1 nothing there (2 anything else).
int get_path_type(const std::string& path, const Logger* logger = nullptr);

}  // namespace kelmtools

// The project's files and folders, listed for the menus that offer them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmtools/app_logging.hpp"

namespace kelmtools {

// The tools' scratch folder as an exclusion entry: every scan that offers the project's files as
// sources leaves it out, since what lies there is rewritten or removed by the run itself.
inline constexpr const char* SCRATCH_FOLDER = "./_agy";
// An exclusion entry for exactly `path` from the working folder, even when it is a single name.
std::string exclude_exactly(std::string_view path);

struct FileList {
  std::vector<std::string> paths;
  std::vector<std::string> names;  // file names without their extension
  std::string error;               // why the folder could not be listed whole; empty when it was
};
// Files in `folder` (recursively when asked; symlinked folders are not entered) whose names begin
// with one of `prefixes` (none: any) and end in one of `extensions` (nullopt: any), leaving out
// whatever `exclude_paths` names: an entry without "/" is a folder or file name left out at any
// depth ("build"); an entry with a "/" ("./_agy", "docs/ref", an absolute path) is that one path
// from the working folder, and names the working folder itself never. Sorted by path. Paths are
// `folder` joined with the relative path ("./" folder gives "./name").
FileList find_files_with_extensions(const std::string& folder,
                                    const std::optional<std::vector<std::string>>& extensions,
                                    bool recursive = false,
                                    const std::vector<std::string>& prefixes = {},
                                    const std::vector<std::string>& exclude_paths = {},
                                    const Logger* logger = nullptr);
// The folders directly in `root_path`, less those named by the exclusions; sorted by path.
FileList get_directory_list(const std::string& root_path = ".",
                            const std::vector<std::string>& exclude_prefixes = {},
                            const std::vector<std::string>& exclude_names = {},
                            const std::vector<std::string>& exclude_suffixes = {});

}  // namespace kelmtools

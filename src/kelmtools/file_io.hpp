// File, YAML, menu, editor and download operations that the commands rely on.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "support/paths.hpp"
#include "support/result.hpp"
#include "support/text.hpp"
#include "support/yaml.hpp"

namespace kelmtools {

using support::Value;

// ---- YAML ----
// The document as a value, or nullopt when it cannot be parsed or is empty (the reason is
// logged as a warning).
std::optional<Value> load_yaml_string(std::string_view text, std::string_view label = "YAML");
// nullopt when the file cannot be read (missing, a folder, not UTF-8) or parsed, or is empty.
std::optional<Value> load_yaml_config(const std::string& path);
// Writes `text` verbatim to `file_name` in the working folder. A file of that name with other
// content is kept, and the text goes under the first free name of get_unique_path's series
// (config_x_template_1.yaml, ...), unless a file of that series before it already holds exactly
// the text: then nothing is written and that file is named, already_there set. Throws
// std::runtime_error when the file cannot be written.
struct SavedTemplate {
  std::string path;
  bool already_there = false;
};
SavedTemplate save_yaml_template(std::string_view text, const std::string& file_name);
// Writes the mapping back keeping key order, values and types; atomic, keeps the file's mode.
// A mapping that cannot be written so that it loads back identical (a text that is not UTF-8)
// is refused with an error message, and the file stays as it was: false.
bool save_yaml_config(const std::string& path, const Value& mapping,
                      const Logger* logger = nullptr);

// ---- file scans and menus ----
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
using Selection = std::vector<std::pair<std::string, std::string>>;  // (path, name)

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
// The user left the editor with an error status (vim's :cq, a crash): whatever the file holds is
// not what the user wants to send, so the run stops before the agent is called or anything is
// written. Not caught by the commands: the entry prints the message and exits 1. A failure, not
// a support::Cancelled: the user is told why the run stopped, on the error line.
class EditorCancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Opens $VISUAL / $EDITOR (else a default) on a temporary file holding `initial`; returns the
// saved text without lines beginning with "#", stripped; "" when nothing was typed, and also when
// no editor could be started (logged as an error). An editor that ends with an error status
// raises EditorCancelled.
std::string get_user_input_via_editor(std::string_view initial, std::string_view label = "",
                                      const Logger* logger = nullptr);

// ---- whole-file text ----
// The local text; when the file is missing it is first downloaded from `url`. "" when neither
// works (never throws).
std::string load_or_download_content(const std::string& local_path, const std::string& url,
                                     std::string_view label = "", const Logger* logger = nullptr);
// The whole text ("\r\n" kept as read); "" when missing or unreadable. Invalid UTF-8 counts as
// unreadable in Strict mode.
std::string load_local_file_content(const std::string& path, std::string_view label = "",
                                    const Logger* logger = nullptr,
                                    support::Utf8Errors errors = support::Utf8Errors::Strict);
// A file as it stands and as text, for a file that the agent works on as its current version:
// `bytes` is handed on unchanged, `text` (UTF-8, every undecodable byte shown as U+FFFD) is what
// is shown, compared or parsed. A file that is not UTF-8 is named in one warning; one that is
// missing or unreadable gives nullopt with the warning of load_local_file_content.
struct LocalFile {
  std::string bytes;
  std::string text;
};
std::optional<LocalFile> load_local_file(const std::string& path, std::string_view label = "",
                                         const Logger* logger = nullptr);
// Writes the text, creating the folder; atomic for an existing file. (ok, message). Output made
// again from its sources may be saved Regenerable: whole or not at all, but not flushed to disk.
support::Result save_local_file_content(
    const std::string& path, std::string_view text, std::string_view label = "",
    const Logger* logger = nullptr,
    support::paths::Durability durability = support::paths::Durability::Synced);
bool remove_file(const std::string& path);       // a missing file is no error
bool remove_directory(const std::string& path);  // recursive; a missing folder is no error

FileList get_directory_list(const std::string& root_path = ".",
                            const std::vector<std::string>& exclude_prefixes = {},
                            const std::vector<std::string>& exclude_names = {},
                            const std::vector<std::string>& exclude_suffixes = {});

// ---- project metadata (setup.py is read as text, never run) ----
struct PackageInfo {
  std::string name = "unknown";
  std::string version = "unknown";
  std::string author = "unknown";
};
PackageInfo get_package_name_version(const std::string& setup_path = "setup.py");
std::string get_cli_name(const std::string& setup_path, std::string_view default_name);

// ---- output locations ----
// Creates the folder (with parents); returns it.
std::string setup_output_dir(const std::string& folder, const Logger* logger = nullptr);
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

// ---- downloads ----
// Repository location: BRIVANE_REPO_URL, else the project's public repository.
std::string repo_location();
// The utility library's manual location: BRIVANE_LIB_REPO_URL, else its public repository.
std::string lib_repo_location();
// "<location>/blob/master/<folder>/<file>"
std::string repo_file_url(std::string_view location, std::string_view folder,
                          std::string_view file);
// Maps a file-view address to what is fetched: the code host's raw address, or for a local
// folder or file:// location the local path "<location>/<folder>/<file>".
std::string resolve_download_source(std::string_view url);
// Fetches `url` (see above) into `dest` through a temporary file and a rename; only a complete
// 2xx body is saved. Returns false with *err set on failure.
bool download_file(const std::string& url, const std::string& dest, std::string* err = nullptr);
// Menu of each registry entry's `display`; saves the text behind each chosen entry's `url` into
// `output_dir`. Returns the saved paths.
std::vector<std::string> download_and_save_from_registry(const Value& registry,
                                                         const std::string& output_dir,
                                                         std::string_view title,
                                                         std::string_view label_prefix = "");

}  // namespace kelmtools

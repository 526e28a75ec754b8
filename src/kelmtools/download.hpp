// Goal, skill, template and manual files fetched from the repository location (or a local
// checkout of it).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "support/yaml.hpp"

namespace kelmtools {

using support::Value;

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
// A step run once a download is in hand, just before it is written (a fetch takes its time, and
// the place it goes to may have changed meanwhile). What it throws ends the call and reaches the
// caller, with nothing written.
using BeforeWrite = std::function<void()>;
// Fetches `url` (see above) into `dest` through a temporary file and a rename; only a complete
// 2xx body is saved. Returns false with *err set on failure.
bool download_file(const std::string& url, const std::string& dest, std::string* err = nullptr,
                   const BeforeWrite& before_write = nullptr);
// What a failed web download's error adds when curl's result `curl_code` (a CURLcode) says the
// server's certificate could not be checked: on a machine without the certificate authorities
// (a minimal Debian has none) every HTTPS download fails so, and the way on is a package, not
// the network. "" for every other result.
std::string certificate_hint(long curl_code);
// Menu of each registry entry's `display`; saves the text behind each chosen entry's `url` into
// `output_dir`. Returns the saved paths.
std::vector<std::string> download_and_save_from_registry(const Value& registry,
                                                         const std::string& output_dir,
                                                         std::string_view title,
                                                         std::string_view label_prefix = "");
// The local text; when the file is missing it is first downloaded from `url`. "" when neither
// works (throws only what `before_write` throws).
std::string load_or_download_content(const std::string& local_path, const std::string& url,
                                     std::string_view label = "", const Logger* logger = nullptr,
                                     const BeforeWrite& before_write = nullptr);

}  // namespace kelmtools

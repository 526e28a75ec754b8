// Whole files as text: read, written through a rename, removed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kelmtools/app_logging.hpp"
#include "support/paths.hpp"
#include "support/result.hpp"
#include "support/text.hpp"

namespace kelmtools {

// The whole text ("\r\n" kept as read); "" when missing or unreadable. Invalid UTF-8 counts as
// unreadable in Strict mode.
std::string load_local_file_content(const std::string& path, std::string_view label = "",
                                    const Logger* logger = nullptr,
                                    support::Utf8Errors errors = support::Utf8Errors::Strict);
// The whole text of a file that can be read and is UTF-8, taken over from the bytes read without
// a copy; otherwise nullopt after the warning of load_local_file_content, with its reason (the
// read's error, or that the file is not UTF-8) in *why.
std::optional<std::string> load_local_text(const std::string& path, std::string_view label,
                                           const Logger* logger, std::string* why = nullptr);
// A file as it stands and as text, for a file that the agent works on as its current version:
// `bytes` is handed on unchanged, `text` (UTF-8, every undecodable byte shown as U+FFFD) is what
// is shown, compared or parsed. A file that is not UTF-8 is named in one warning; one that is
// missing or unreadable gives nullopt with the warning of load_local_file_content.
struct LocalFile {
  std::string bytes;
  std::string text;
  bool utf8 = true;  // whether `text` is `bytes` as they stand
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

}  // namespace kelmtools

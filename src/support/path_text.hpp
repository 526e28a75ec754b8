// Path texts with the semantics of Python's pathlib.PurePosixPath / os.path, and the looks at
// what a path leads to as the system follows it. Nothing here holds a folder open: the held
// folders (held_folder.hpp) walk paths with these texts, and the file reads and writes
// (paths.hpp) go through the held folders.
#pragma once

#include <string>
#include <string_view>

namespace support::paths {

// Normal form of a path text: "." parts and repeated or trailing "/" dropped, ".." kept,
// "" and "." give ".". ("a/./b/" -> "a/b", "./x" -> "x", "/../a" -> "/../a").
std::string normpath(std::string_view p);
// Working folder joined with the normal form; links and ".." are not resolved.
std::string abspath(std::string_view p);
std::string cwd();
// PurePath.name / .stem / .suffix / .parent (parent of "x" is ".", of "/" is "/").
std::string name(std::string_view p);
std::string stem(std::string_view p);
std::string suffix(std::string_view p);
std::string parent(std::string_view p);
// Path(a) / b: an absolute b replaces a. Result in normal form.
std::string join(std::string_view a, std::string_view b);
// Backslashes to forward slashes.
std::string forward_slashes(std::string_view p);
// The absolute form with forward slashes, as prompts name files.
std::string abspath_slashes(std::string_view p);
// "@[" + absolute path with forward slashes + "]".
std::string file_ref(std::string_view p);

bool exists(const std::string& p);  // follows links
bool lexists(const std::string& p);  // a dangling link counts
bool is_file(const std::string& p);
bool is_dir(const std::string& p);
bool is_symlink(const std::string& p);

}  // namespace support::paths

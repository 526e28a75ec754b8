// Folders reached from the working folder and held open, and the files in them made, read,
// renamed and removed through the open folder, never by their path again. At and below the
// tool's own folders no level is ever reached through a symbolic link: each is opened from the
// level above it without following one, so the look and the use are one act, and a path too
// long for the system or a level that cannot be entered works, or is refused, as a whole.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/fd.hpp"

namespace support::held {

// The working folder's entries that the tool keeps for itself: at and below them nothing is
// reached through a symbolic link, whatever made it and whenever.
inline constexpr std::string_view kToolFolders[] = {"_agy", "template", ".agents"};

// Why a path is not followed where the rule holds (at or below the tool's folders of the project):
// a symbolic link there, or a level on the way there that cannot be looked at, so that whether one
// is there cannot be told.
struct Stop {
  enum class Kind { Link, Unreadable };
  Kind kind = Kind::Link;
  // The level, relative to the project ("_agy/goal").
  std::string level;
  // Unreadable: the system's error.
  int error = 0;
  // Link: the file the path names itself, not a folder on its way.
  bool last = false;
  bool operator==(const Stop&) const = default;
};

// Thrown wherever a Stop is met: what the run was about to do is not done, by another way either.
class Blocked : public std::runtime_error {
 public:
  explicit Blocked(Stop stop);
  const Stop& stop() const { return stop_; }

 private:
  Stop stop_;
};

// A folder held open (without read rights of its own: it is a handle to reach names through).
class Folder {
 public:
  Folder() = default;
  // The same folder, held once more.
  Folder copy() const;

  bool held() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }
  // Whether it is one of the tool's folders or lies below one.
  bool fenced() const { return fenced_; }
  // Whether a name in it is one where the rule holds: in a fenced folder, or one of the tool's
  // folders in the project's root.
  bool fenced(std::string_view name) const;
  // How messages name it: relative to the project when it lies in it ("." for the root), else
  // the absolute path it was reached at. And a name in it the same way.
  const std::string& shown() const { return shown_; }
  std::string shown(std::string_view name) const;
  // A path that leads to it from the working folder, for what another program is handed.
  const std::string& path() const { return path_; }
  std::string path(std::string_view name) const;
  // Where it is now, as an absolute path: its own place when the project still holds it there,
  // else where the system says it has been moved to; nullopt when neither can be told.
  std::optional<std::string> where_now() const;

 private:
  friend class Walk;
  Fd fd_;
  bool fenced_ = false;
  bool root_ = false;  // the project's root itself
  std::string shown_;
  std::string path_;
  std::string rel_;  // relative to the project, "" outside it or at its root
  bool in_project_ = false;
};

// Why a folder was not reached, when that is no refusal: a level missing, no folder, or not made.
struct Failure {
  int error = 0;
  std::string level;  // named as Folder::shown names it
  // "<the system's text>: <level>"
  std::string text() const;
};

enum class Missing { Fail, Make };

// The folder `path` leads to, relative to the working folder or absolute. Below the tool's
// folders each level is opened from the one above it without following a link, and a link there
// throws Blocked; elsewhere links are followed as the system follows them, the folders they lead
// through included (a link into the tool's folders reaches them under the rule). A level on the
// way to or below the tool's folders that cannot be looked at throws Blocked; a folder that
// cannot be searched is named itself, not the name looked for in it. With Missing::Make the
// missing levels are made, each opened again the same way once made. nullopt, with *why, when a
// level is missing (and not made), no folder, or cannot be looked at anywhere else.
std::optional<Folder> open_folder(std::string_view path, Missing missing = Missing::Fail,
                                  Failure* why = nullptr);

// The folder holding the entry `path` names, held, and the entry's name in it. The name is empty
// when the path names a folder with no name of its own ("/", "..").
struct Place {
  Folder folder;
  std::string name;
  bool fenced() const { return folder.fenced(name); }
  std::string shown() const { return folder.shown(name); }
};
// What becomes of a symbolic link at the name: Follow takes the folder and name it leads to (for
// what is read there), where the rule does not hold; AsIs keeps the name (for what is written or
// renamed there, which never goes through a link).
enum class Last { Follow, AsIs };
std::optional<Place> open_place(std::string_view path, Last last = Last::Follow,
                                Missing missing = Missing::Fail, Failure* why = nullptr);

// What stands at a name of a held folder, looked at without following a link.
enum class Kind { Missing, File, Folder, Link, Other };
struct Look {
  Kind kind = Kind::Missing;
  struct stat st {};
  int error = 0;  // a look that failed other than by the name being missing
};
Look look(const Folder& folder, std::string_view name);
// Whether two looks are at one file.
bool same_file(const struct stat& a, const struct stat& b);

// Opens the regular file `name` of `folder` for reading, without waiting on a FIFO or device. A
// link at the name is followed only where the rule does not hold; where it does, it throws
// Blocked naming the file. No descriptor, with *err ("Is a directory", "not a regular file", the
// system's text), when there is no regular file to read.
Fd open_file(const Folder& folder, std::string_view name, std::string* err = nullptr);
// Its whole content, the same way.
std::optional<std::string> read_file(const Folder& folder, std::string_view name,
                                     std::string* err = nullptr);

// Removes the entry `name` of `folder`: a link itself (never what it points to), a file, or a
// folder with everything in it, each level opened without following a link. A missing name is
// no error. False with *err when something could not be removed.
bool remove(const Folder& folder, std::string_view name, std::string* err = nullptr);

// Renames within held folders, never replacing anything at `to` (a file, a folder or a link):
// when something holds it, false with *exists set and no error text.
bool rename_noreplace(const Folder& from_folder, std::string_view from, const Folder& to_folder,
                      std::string_view to, std::string* err = nullptr, bool* exists = nullptr);

// The names in `folder` (without "." and ".."), sorted; nothing when it cannot be listed.
std::vector<std::string> names(const Folder& folder);

// Flushes the folder's own entries (a rename in it) to the disk.
void sync(const Folder& folder);

}  // namespace support::held

// Whole reads and writes of the files paths name, through the held folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "support/paths.hpp"
#include "support/paths/writing.hpp"
#include "support/text.hpp"

namespace support::paths {

namespace detail {

std::string errno_text(int e) { return std::strerror(e); }

// Loops until every byte is written, since write() may take only part; e.g. 10 bytes written as 4
// then 6 finish in two passes, and an EINTR retries the same slice.
bool write_all(int fd, std::string_view data, std::string* err) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_err(err, errno_text(errno));
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The mode is set by fchmod after the data, and only a Synced write is fsynced; errno is read
// right after whichever of the two calls failed.
bool fill(int fd, std::string_view data, mode_t mode, Durability durability, std::string* err) {
  if (!write_all(fd, data, err)) return false;
  if (::fchmod(fd, mode) != 0 ||
      (durability == Durability::Synced && ::fsync(fd) != 0)) {
    set_err(err, errno_text(errno));
    return false;
  }
  return true;
}

std::string beside(const std::string& p, const std::string& leaf) {
  const std::string dir = parent(p);
  // A path with no folder part gets a bare leaf: "a/b" gives "a/leaf", but "b" (parent ".") gives
  // "leaf" with no "./" in front.
  return (dir == "." ? std::string() : dir + "/") + leaf;
}

bool made_from(std::string_view name, std::string_view prefix) {
  // True only for the prefix followed by exactly six ASCII letters or digits: with prefix ".t-",
  // ".t-aB3dE9" matches, while ".t-aB3dE" (too short) and ".t-aB3d_9" do not.
  return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9');
                     });
}

}  // namespace detail

using namespace detail;

// Read where the kernel reports it; the umask() round trip is the fallback and is serialised so
// two writers never see the temporary zero.
unsigned current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value after "Umask:" is octal with leading whitespace, which stoul skips; "\t0022" gives
    // 18.
    if (line.rfind("Umask:", 0) == 0) {
      try {
        return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
      } catch (...) {
        break;
      }
    }
  }
  // umask() can only be read by setting it, so it is set to 0 and back under the lock.
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  const mode_t old = ::umask(0);
  ::umask(old);
  return old;
}

std::optional<std::string> read_bytes(const std::string& p, std::string* err) {
  held::Failure why;
  // The last component is followed, so a link at `p` reads its target; an empty name means `p`
  // reached a folder.
  const auto place = held::open_place(p, held::Last::Follow, held::Missing::Fail, &why);
  if (!place) {
    set_err(err, errno_text(why.error));
    return std::nullopt;
  }
  if (place->name.empty()) {
    set_err(err, "Is a directory");
    return std::nullopt;
  }
  return held::read_file(place->folder, place->name, err);
}

bool write_in(const held::Folder& folder, std::string_view name, std::string_view data,
              unsigned mode, Durability durability, std::string* err) {
  // The temporary is made in the same held folder, so the rename stays within one folder; on any
  // failure HeldTemp's destructor removes it.
  HeldTemp tmp;
  if (!tmp.create_in(folder, ".brivane.tmp.", err) ||
      !fill(tmp.fd(), data, static_cast<mode_t>(mode & 07777), durability, err) ||
      !tmp.rename_as(name, err))
    return false;
  // Make the rename itself durable; a failure here leaves the new content in place anyway.
  if (durability == Durability::Synced) held::sync(folder);
  return true;
}

namespace {

// A write refused at a link, in the language of the log it is shown in.
std::string linked_refusal(const std::string& p) {
  return "拒絕經由符號連結寫入：" + visible_name(p);
}

// The folder that holds `p`, held, and its name in it, for a write: a link at the name is kept,
// never followed. nullopt with *err when the folder cannot be reached or `p` names no file.
std::optional<held::Place> place_to_write(const std::string& p, std::string* err) {
  held::Failure why;
  auto place = held::open_place(p, held::Last::AsIs, held::Missing::Fail, &why);
  if (!place) {
    set_err(err, errno_text(why.error));
    return std::nullopt;
  }
  if (place->name.empty()) {
    set_err(err, "not a file name: " + p);
    return std::nullopt;
  }
  return place;
}

}  // namespace

bool write_atomic(const std::string& p, std::string_view data, std::string* err,
                  Durability durability) {
  auto place = place_to_write(p, err);
  if (!place) return false;
  // Each refusal comes before anything is created: a link at the name, a folder, or a lookup
  // error.
  const held::Look at = held::look(place->folder, place->name);
  mode_t mode;
  if (at.kind == held::Kind::Link) {
    set_err(err, linked_refusal(p));
    return false;
  }
  if (at.kind == held::Kind::Folder) {
    set_err(err, "Is a directory");
    return false;
  }
  if (at.error != 0) {
    set_err(err, errno_text(at.error) + ": " + p);
    return false;
  }
  if (at.kind != held::Kind::Missing) {
    // A rename would replace a file the user made read-only, where a plain write is refused.
    if (::faccessat(place->folder.fd(), place->name.c_str(), W_OK, AT_EACCESS) != 0) {
      set_err(err, errno_text(errno) + ": " + p);
      return false;
    }
    // An existing file keeps its own permission bits; a new one gets 0666 less the umask, e.g.
    // 0644 under umask 022.
    mode = at.st.st_mode & 07777;
  } else {
    mode = 0666 & ~current_umask();
  }
  return write_in(place->folder, place->name, data, mode, durability, err);
}

bool write_nofollow(const std::string& p, std::string_view data, std::string* err,
                    bool make_parents) {
  if (make_parents && !make_dirs(parent(p), err)) return false;
  auto place = place_to_write(p, err);
  if (!place) return false;
  // O_NONBLOCK keeps the open from waiting when the name is a FIFO; the regular-file check below
  // then rejects it. The file is truncated and rewritten in place, not through a temporary.
  const int fd = ::openat(place->folder.fd(), place->name.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    const int e = errno;
    // O_NOFOLLOW reports a link at the name as ELOOP; the second look reports it as a link when
    // the open failed with another error.
    if (e == ELOOP || held::look(place->folder, place->name).kind == held::Kind::Link) {
      set_err(err, linked_refusal(p));
    } else {
      set_err(err, errno_text(e));
    }
    return false;
  }
  struct stat st;
  // When fstat itself fails the write goes ahead unchecked.
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    set_err(err, "not a regular file: " + p);
    return false;
  }
  // Blocking mode again for the writes themselves.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (!write_all(fd, data, err)) {
    ::close(fd);
    return false;
  }
  if (::close(fd) != 0) {
    set_err(err, errno_text(errno));
    return false;
  }
  return true;
}

bool write_new(const std::string& p, std::string_view data, unsigned mode, std::string* err,
               bool* exists) {
  if (exists) *exists = false;
  auto place = place_to_write(p, err);
  if (!place) return false;
  // link_as never replaces the name, so an existing file sets *exists and is left as it was; the
  // temporary is removed whether the link succeeded or not.
  HeldTemp tmp;
  return tmp.create_in(place->folder, ".brivane.new.", err) &&
         fill(tmp.fd(), data, static_cast<mode_t>(mode & 07777), Durability::Synced, err) &&
         tmp.link_as(place->name, err, exists);
}

bool make_dirs(const std::string& p, std::string* err) {
  // An empty path means the current folder, which needs no making.
  if (p.empty()) return true;
  held::Failure why;
  if (held::open_folder(p, held::Missing::Make, &why)) return true;
  set_err(err, why.text());
  return false;
}

bool rename_noreplace(const std::string& from, const std::string& to, std::string* err,
                      bool* exists) {
  if (exists) *exists = false;
  held::Failure why;
  // Neither end follows a link in its last component, so a link itself is moved and a link at `to`
  // counts as taken; the error text comes from whichever open failed first.
  auto source = held::open_place(from, held::Last::AsIs, held::Missing::Fail, &why);
  auto target = source ? held::open_place(to, held::Last::AsIs, held::Missing::Fail, &why)
                       : std::nullopt;
  if (!source || !target) {
    set_err(err, errno_text(why.error));
    return false;
  }
  return held::rename_noreplace(source->folder, source->name, target->folder, target->name, err,
                                exists);
}

}  // namespace support::paths

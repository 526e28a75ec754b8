#include "support/held_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "support/path_text.hpp"

namespace support::held {

namespace {

// A handle to pass through or name things in: it needs no read right on the folder itself.
constexpr int kHandle = O_PATH | O_CLOEXEC;
// How many symbolic links one walk follows before it gives up, as the system does (ELOOP).
constexpr int kMaxLinks = 40;

bool is_tool_folder(std::string_view name) {
  return std::find(std::begin(kToolFolders), std::end(kToolFolders), name) !=
         std::end(kToolFolders);
}

// The parts of a path as written, from its start: empty and "." parts left out, ".." kept.
std::deque<std::string> parts_of(std::string_view p) {
  std::deque<std::string> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view part = p.substr(i, j - i);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    i = j + 1;
  }
  return parts;
}

// `b`, one name, in the folder `a`, as texts ("." for the working folder).
std::string joined(std::string_view a, std::string_view b) {
  if (a.empty() || a == ".") return std::string(b);
  if (a == "/") return "/" + std::string(b);
  return paths::join(a, b);
}

// What the symbolic link `name` in the folder `dfd` holds; nullopt with errno set.
std::optional<std::string> link_target(int dfd, const std::string& name) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlinkat(dfd, name.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

// Links in /proc may lead to what no path names (a pipe, a deleted file): only the system can
// follow them.
bool in_proc(int dfd) {
  struct statfs fs;
  return ::fstatfs(dfd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The levels below a fenced folder in one call where the kernel can refuse every link on the way
// itself; -1 where it cannot (an old kernel, a filter), or where something is in the way: the
// walk level by level then says what.
int open_beneath(int dfd, const std::string& rel) {
#ifdef SYS_openat2
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, dfd, rel.c_str(), &how, sizeof how);
  return fd >= 0 ? static_cast<int>(fd) : -1;
#else
  (void)dfd;
  (void)rel;
  return -1;
#endif
}

}  // namespace

Blocked::Blocked(Stop stop)
    : std::runtime_error((stop.kind == Stop::Kind::Link
                              ? "refusing to go through the symbolic link " + stop.level
                              : "cannot look at " + stop.level + ": " + std::strerror(stop.error))),
      stop_(std::move(stop)) {}

std::string Failure::text() const { return std::string(std::strerror(error)) + ": " + level; }

Folder Folder::copy() const {
  Folder out;
  if (held()) out.fd_.reset(::fcntl(fd(), F_DUPFD_CLOEXEC, 0));
  out.fenced_ = fenced_;
  out.root_ = root_;
  out.shown_ = shown_;
  out.path_ = path_;
  out.rel_ = rel_;
  out.in_project_ = in_project_;
  return out;
}

bool Folder::fenced(std::string_view name) const {
  return fenced_ || (root_ && is_tool_folder(name));
}

std::string Folder::shown(std::string_view name) const {
  if (name.empty()) return shown_;
  if (shown_ == ".") return std::string(name);
  return joined(shown_, name);
}

std::string Folder::path(std::string_view name) const {
  if (name.empty()) return path_;
  if (path_ == ".") return std::string(name);
  return joined(path_, name);
}

std::optional<std::string> Folder::where_now() const {
  if (!held()) return std::nullopt;
  if (in_project_) {
    // Still at its place when the same walk reaches the same folder.
    struct stat mine, there;
    try {
      if (auto again = open_folder(rel_.empty() ? "." : rel_);
          again && ::fstat(fd(), &mine) == 0 && ::fstat(again->fd(), &there) == 0 &&
          same_file(mine, there)) {
        const std::string root = paths::cwd();
        return rel_.empty() ? root : joined(root, rel_);
      }
    } catch (const Blocked&) {
      // A link there now: it is no longer where it was.
    }
  }
  std::vector<char> buf(4096);
  const std::string self = "/proc/self/fd/" + std::to_string(fd());
  const ssize_t n = ::readlink(self.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() || buf[0] != '/')
    return in_project_ ? std::nullopt : std::optional<std::string>(shown_);
  std::string now(buf.data(), static_cast<std::size_t>(n));
  if (now.ends_with(" (deleted)")) return std::nullopt;
  return now;
}

// One walk of a path, level by level from the working folder (or "/"), holding the folder reached
// so far. While it is in the project it knows where, relative to the project's root, which it
// tells by the identity of the working folder, so a path that reaches the project through a link
// or in absolute form is judged by where it leads.
class Walk {
 public:
  explicit Walk(std::string_view path, Missing missing) : missing_(missing) {
    if (::stat(".", &root_) != 0) {
      failed(errno, ".");
      return;
    }
    const bool absolute = !path.empty() && path[0] == '/';
    at_.fd_.reset(::open(absolute ? "/" : ".", kHandle | O_DIRECTORY));
    if (!at_.held()) {
      failed(errno, absolute ? "/" : ".");
      return;
    }
    if (absolute) {
      place_ = "/";
      check_root();
    } else {
      rel_.emplace();
    }
  }

  bool ok() const { return failure_.error == 0; }
  const Failure& failure() const { return failure_; }
  // Whether a link at the last name was followed.
  bool followed() const { return followed_; }

  // Goes down (or up) the parts given, links outside the rule followed.
  void go(std::deque<std::string> todo) {
    while (ok() && !todo.empty()) {
      std::string part = std::move(todo.front());
      todo.pop_front();
      if (part == "..") {
        up();
      } else if (!(fenced_next(part) && beneath(part, todo))) {
        down(part, todo);
      }
    }
  }

  // Where the walk stands, as a held folder, reached by the path text given (if any).
  Folder folder(std::string_view path_text) {
    Folder out = std::move(at_);
    out.in_project_ = rel_.has_value();
    out.rel_ = rel_ && !rel_->empty() ? rel_text() : std::string();
    out.root_ = rel_ && rel_->empty();
    out.fenced_ = rel_ && !rel_->empty() && is_tool_folder(rel_->front());
    out.shown_ = rel_ ? rel_text() : place_;
    // Without the caller's own text, the place itself: relative to the working folder, which is
    // the project's root, or absolute.
    out.path_ = !path_text.empty() ? std::string(path_text) : out.shown_;
    return out;
  }

  // A link at `name` in the folder reached, where the rule does not hold, is followed: the walk
  // goes to the folder its target names and `name` becomes the target's last part. False when
  // it is no such link, or when the walk failed (see ok()).
  bool follow_last(std::string& name) {
    if (fenced_next(name) || in_proc(at_.fd())) return false;
    struct stat st;
    if (::fstatat(at_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
      return false;
    if (++links_ > kMaxLinks) {
      failed(ELOOP, shown(name));
      return false;
    }
    const auto target = link_target(at_.fd(), name);
    if (!target) return false;
    followed_ = true;
    std::deque<std::string> parts = parts_of(*target);
    if (!target->empty() && (*target)[0] == '/') restart_at_root();
    if (parts.empty() || parts.back() == "..") {
      name.clear();
    } else {
      name = std::move(parts.back());
      parts.pop_back();
    }
    go(std::move(parts));
    return ok() && !name.empty();
  }

 private:
  void failed(int error, std::string level) {
    failure_.error = error;
    failure_.level = std::move(level);
  }

  std::string rel_text() const {
    std::string out;
    for (const auto& part : *rel_) out = joined(out, part);
    return out.empty() ? std::string(".") : out;
  }

  // A name in the folder reached, as messages name it.
  std::string shown(std::string_view name) const {
    if (rel_) return rel_->empty() ? std::string(name) : joined(rel_text(), name);
    return joined(place_, name);
  }

  // Whether the level `part` below the folder reached is at or below the tool's folders.
  bool fenced_next(std::string_view part) const {
    if (!rel_) return false;
    return rel_->empty() ? is_tool_folder(part) : is_tool_folder(rel_->front());
  }

  // The project's root met from outside: from here on the walk knows where it is in it.
  void check_root() {
    struct stat st;
    if (!rel_ && ::fstat(at_.fd(), &st) == 0 && same_file(st, root_)) rel_.emplace();
  }

  void moved_to(int fd) {
    at_.fd_.reset(fd);
  }

  void restart_at_root() {
    const int fd = ::open("/", kHandle | O_DIRECTORY);
    if (fd < 0) {
      failed(errno, "/");
      return;
    }
    moved_to(fd);
    rel_.reset();
    place_ = "/";
    check_root();
  }

  // The folder reached, as messages name it.
  std::string here() const { return rel_ ? rel_text() : place_; }

  // Whether the folder reached is one of the tool's folders or lies below one.
  bool fenced_here() const { return rel_ && !rel_->empty() && is_tool_folder(rel_->front()); }

  // A level that cannot be looked at. On the way to or below the tool's folders whether a link
  // is there cannot be told, and that is refused; anywhere else it is an ordinary failure, the
  // system's own.
  void unreadable(int error, std::string level, bool fenced) {
    if (fenced) throw Blocked({Stop::Kind::Unreadable, std::move(level), error, false});
    failed(error, std::move(level));
  }

  // The level a look at `part` in the folder reached cannot see: that folder itself when it
  // cannot be searched, whatever `part` is (there or not), else `part`.
  std::string unseen(int error, std::string_view part) const {
    return error == EACCES ? here() : shown(part);
  }

  void up() {
    const int fd = ::openat(at_.fd(), "..", kHandle | O_DIRECTORY);
    if (fd < 0) {
      unreadable(errno, here(), fenced_here());
      return;
    }
    moved_to(fd);
    if (!rel_) {
      place_ = paths::parent(place_);
    } else if (rel_->empty()) {
      rel_.reset();
      place_ = paths::parent(paths::cwd());
    } else {
      rel_->pop_back();
    }
    check_root();
  }

  // The fenced rest of the way in one call, where the system can refuse every link on it; false
  // when the walk has to go level by level (and then says what is in the way, or makes what is
  // missing).
  bool beneath(const std::string& part, std::deque<std::string>& todo) {
    if (todo.empty() || std::find(todo.begin(), todo.end(), "..") != todo.end()) return false;
    std::string rel = part;
    for (const auto& p : todo) rel = joined(rel, p);
    const int fd = open_beneath(at_.fd(), rel);
    if (fd < 0) return false;
    moved_to(fd);
    rel_->push_back(part);
    for (auto& p : todo) rel_->push_back(std::move(p));
    todo.clear();
    return true;
  }

  void down(const std::string& part, std::deque<std::string>& todo) {
    for (int tries = 0;; ++tries) {
      Fd fd(::openat(at_.fd(), part.c_str(), kHandle | O_NOFOLLOW));
      if (fd.get() < 0) {
        const int e = errno;
        if (e == ENOENT && missing_ == Missing::Make && tries < 8) {
          if (::mkdirat(at_.fd(), part.c_str(), 0777) == 0 || errno == EEXIST) continue;
          failed(errno, shown(part));
        } else if (e == ENOENT || e == ENAMETOOLONG) {
          failed(e, shown(part));
        } else {
          unreadable(e, unseen(e, part), fenced_next(part));
        }
        return;
      }
      struct stat st;
      if (::fstat(fd.get(), &st) != 0) {
        unreadable(errno, shown(part), fenced_next(part));
        return;
      }
      if (S_ISLNK(st.st_mode)) {
        fd.reset();
        if (fenced_next(part)) throw Blocked({Stop::Kind::Link, shown(part), 0, false});
        follow(part, todo);
        return;
      }
      if (!S_ISDIR(st.st_mode)) {
        // As mkdir -p says it: the folder to make is taken by something else, or a level on its
        // way is no folder.
        failed(missing_ == Missing::Make && todo.empty() ? EEXIST : ENOTDIR, shown(part));
        return;
      }
      moved_to(fd.release());
      if (rel_) {
        rel_->push_back(part);
      } else {
        place_ = joined(place_, part);
        check_root();
      }
      return;
    }
  }

  // A link where the rule does not hold: its target's parts are walked in its place.
  void follow(const std::string& part, std::deque<std::string>& todo) {
    if (++links_ > kMaxLinks) {
      failed(ELOOP, shown(part));
      return;
    }
    if (in_proc(at_.fd())) {
      // Only the system knows where such a link leads: one level, followed by it.
      const std::string level = shown(part);
      const int fd = ::openat(at_.fd(), part.c_str(), kHandle | O_DIRECTORY);
      if (fd < 0) {
        failed(errno, level);
        return;
      }
      moved_to(fd);
      rel_.reset();
      place_ = level;
      check_root();
      return;
    }
    const auto target = link_target(at_.fd(), part);
    if (!target) {
      failed(errno, shown(part));
      return;
    }
    std::deque<std::string> parts = parts_of(*target);
    todo.insert(todo.begin(), parts.begin(), parts.end());
    if (!target->empty() && (*target)[0] == '/') restart_at_root();
  }

  Missing missing_;
  struct stat root_ {};
  Folder at_;
  // The levels from the project's root to the folder reached, while it is in the project.
  std::optional<std::vector<std::string>> rel_;
  // The absolute path of the folder reached, while it is outside the project.
  std::string place_;
  int links_ = 0;
  bool followed_ = false;
  Failure failure_;
};

std::optional<Folder> open_folder(std::string_view path, Missing missing, Failure* why) {
  Walk walk(path, missing);
  walk.go(parts_of(path));
  if (!walk.ok()) {
    if (why) *why = walk.failure();
    return std::nullopt;
  }
  return walk.folder(path.empty() ? std::string_view(".") : path);
}

std::optional<Place> open_place(std::string_view path, Last last, Missing missing, Failure* why) {
  std::deque<std::string> parts = parts_of(path);
  std::string name;
  if (!parts.empty() && parts.back() != "..") {
    name = std::move(parts.back());
    parts.pop_back();
  }
  // The folder's path in the caller's own terms, for what another program is handed.
  std::string folder_text = !path.empty() && path[0] == '/' ? "/" : "";
  for (const auto& part : parts) folder_text = joined(folder_text, part);
  if (folder_text.empty()) folder_text = ".";
  Walk walk(path, missing);
  walk.go(std::move(parts));
  while (last == Last::Follow && walk.ok() && !name.empty() && walk.follow_last(name)) {
  }
  if (!walk.ok()) {
    if (why) *why = walk.failure();
    return std::nullopt;
  }
  // Led elsewhere by a link at the name: the place it leads to names itself.
  if (walk.followed()) folder_text.clear();
  return Place{walk.folder(folder_text), std::move(name)};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Look look(const Folder& folder, std::string_view name) {
  Look out;
  if (::fstatat(folder.fd(), std::string(name).c_str(), &out.st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) out.error = errno;
    return out;
  }
  out.kind = S_ISLNK(out.st.st_mode)   ? Kind::Link
             : S_ISREG(out.st.st_mode) ? Kind::File
             : S_ISDIR(out.st.st_mode) ? Kind::Folder
                                       : Kind::Other;
  return out;
}

Fd open_file(const Folder& folder, std::string_view name, std::string* err) {
  const bool fenced = folder.fenced(name);
  const std::string n(name);
  // Non-blocking, so that a FIFO without a writer cannot hold the run.
  Fd fd(::openat(folder.fd(), n.c_str(),
                 O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (fenced ? O_NOFOLLOW : 0)));
  if (fd.get() < 0) {
    const int e = errno;
    struct stat st;
    if (fenced && e == ELOOP && ::fstatat(folder.fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      throw Blocked({Stop::Kind::Link, folder.shown(name), 0, true});
    if (err) *err = std::strerror(e);
    return Fd();
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    if (err) *err = std::strerror(errno);
    return Fd();
  }
  if (!S_ISREG(st.st_mode)) {
    if (err) *err = S_ISDIR(st.st_mode) ? "Is a directory" : "not a regular file";
    return Fd();
  }
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

std::optional<std::string> read_file(const Folder& folder, std::string_view name, std::string* err) {
  const Fd fd = open_file(folder, name, err);
  if (fd.get() < 0) return std::nullopt;
  struct stat st;
  std::string out;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (err) *err = std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

// The names in the folder open as `dfd`, sorted; `dfd` stays open and where it was.
std::vector<std::string> listed(int dfd) {
  std::vector<std::string> out;
  const int own = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return out;
  if (DIR* dir = ::fdopendir(own)) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") out.emplace_back(n);
    }
    ::closedir(dir);
  } else {
    ::close(own);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Empties the folder `name` of the folder open as `parent` and removes it, never following a link.
bool remove_tree(int parent, const std::string& name, std::string* err, int depth) {
  const int dfd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    if (err) *err = std::strerror(errno);
    return false;
  }
  bool ok = true;
  const std::vector<std::string> entries = listed(dfd);
  for (const auto& entry : entries) {
    struct stat st;
    if (::fstatat(dfd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && depth < 4096) {
      ok = remove_tree(dfd, entry, err, depth + 1) && ok;
    } else if (::unlinkat(dfd, entry.c_str(), 0) != 0 && errno != ENOENT) {
      if (err) *err = std::strerror(errno);
      ok = false;
    }
  }
  ::close(dfd);
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    if (err) *err = std::strerror(errno);
    ok = false;
  }
  return ok;
}

}  // namespace

bool remove(const Folder& folder, std::string_view name, std::string* err) {
  const std::string n(name);
  if (::unlinkat(folder.fd(), n.c_str(), 0) == 0 || errno == ENOENT) return true;
  const int e = errno;
  struct stat st;
  // A name that is not there is nothing to remove, whatever the file system says of it: a
  // read-only one refuses before it looks.
  if (::fstatat(folder.fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    if (err) *err = std::strerror(e);
    return false;
  }
  if (e != EISDIR && e != EPERM) {
    if (err) *err = std::strerror(e);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (err) *err = std::strerror(EPERM);
    return false;
  }
  return remove_tree(folder.fd(), n, err, 0);
}

bool rename_noreplace(const Folder& from_folder, std::string_view from, const Folder& to_folder,
                      std::string_view to, std::string* err, bool* exists) {
  if (exists) *exists = false;
  const std::string f(from), t(to);
  int rc = ::renameat2(from_folder.fd(), f.c_str(), to_folder.fd(), t.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: the look below leaves a window that the flag closes
    // elsewhere, but it still never replaces what was there when the rename was asked for.
    struct stat st;
    if (::fstatat(to_folder.fd(), t.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
    } else {
      rc = ::renameat(from_folder.fd(), f.c_str(), to_folder.fd(), t.c_str());
    }
  }
  if (rc == 0) return true;
  if (errno == EEXIST) {
    if (exists) *exists = true;
  } else if (err) {
    *err = std::strerror(errno);
  }
  return false;
}

std::vector<std::string> names(const Folder& folder) { return listed(folder.fd()); }

void sync(const Folder& folder) {
  const int own = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own >= 0) {
    ::fsync(own);
    ::close(own);
  }
}

}  // namespace support::held

#include "support/paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "support/process.hpp"

namespace support::paths {

namespace {

void set_err(std::string* err, std::string msg) {
  if (err) *err = std::move(msg);
}

std::string errno_text(int e) { return std::strerror(e); }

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

// `leaf` in the folder of `p`.
std::string beside(const std::string& p, const std::string& leaf) {
  const std::string dir = parent(p);
  return (dir == "." ? std::string() : dir + "/") + leaf;
}

// Fills a new file open as `fd` with `data` and `mode`, flushed to the disk when Synced.
bool fill(int fd, std::string_view data, mode_t mode, Durability durability, std::string* err) {
  if (!write_all(fd, data, err)) return false;
  if (::fchmod(fd, mode) != 0 ||
      (durability == Durability::Synced && ::fsync(fd) != 0)) {
    set_err(err, errno_text(errno));
    return false;
  }
  return true;
}

// fill, then closes the file; on failure the file `path` is removed.
bool fill_new_file(int fd, const std::string& path, std::string_view data, mode_t mode,
                   Durability durability, std::string* err) {
  bool ok = fill(fd, data, mode, durability, err);
  if (::close(fd) != 0 && ok) {
    set_err(err, errno_text(errno));
    ok = false;
  }
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// The outcome of a call that never replaces (link, a rename without replacing) that returned `rc`
// with errno `e`: a name already taken sets *exists and no error text.
bool claimed(int rc, int e, std::string* err, bool* exists) {
  if (rc == 0) return true;
  if (e == EEXIST) {
    if (exists) *exists = true;
  } else {
    set_err(err, errno_text(e));
  }
  return false;
}

void sync_folder(const std::string& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

// Read where the kernel reports it; the umask() round trip is the fallback and is serialised so
// two writers never see the temporary zero.
unsigned current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
      } catch (...) {
        break;
      }
    }
  }
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  const mode_t old = ::umask(0);
  ::umask(old);
  return old;
}

std::string normpath(std::string_view p) {
  if (p.empty()) return ".";
  std::string root;
  std::size_t i = 0;
  if (p[0] == '/') {
    // POSIX keeps exactly two leading slashes as their own root; three or more mean "/".
    root = (p.size() >= 2 && p[1] == '/' && (p.size() == 2 || p[2] != '/')) ? "//" : "/";
    while (i < p.size() && p[i] == '/') ++i;
  }
  std::string out = root;
  bool first = true;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view part = p.substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (!first) out.push_back('/');
      out.append(part);
      first = false;
    }
    i = j + 1;
  }
  if (out.empty()) return ".";
  return out;
}

std::string cwd() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
}

std::string abspath(std::string_view p) {
  if (!p.empty() && p[0] == '/') return normpath(p);
  const std::string n = normpath(p);
  const std::string base = cwd();
  if (n == ".") return base;
  return normpath(base + "/" + n);
}

std::string name(std::string_view p) {
  const std::string n = normpath(p);
  if (n == "." || n == "/" || n == "//") return "";
  const std::size_t slash = n.rfind('/');
  return slash == std::string::npos ? n : n.substr(slash + 1);
}

std::string suffix(std::string_view p) {
  const std::string nm = name(p);
  const std::size_t dot = nm.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == nm.size()) return "";
  return nm.substr(dot);
}

std::string stem(std::string_view p) {
  const std::string nm = name(p);
  const std::size_t dot = nm.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == nm.size()) return nm;
  return nm.substr(0, dot);
}

std::string parent(std::string_view p) {
  const std::string n = normpath(p);
  if (n == "/" || n == "//" || n == ".") return n;
  const std::size_t slash = n.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  if (slash == 1 && n[0] == '/' && n[1] == '/') return "//";
  return n.substr(0, slash);
}

std::string join(std::string_view a, std::string_view b) {
  if (!b.empty() && b[0] == '/') return normpath(b);
  if (a.empty()) return normpath(b);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return normpath(s);
}

std::string forward_slashes(std::string_view p) {
  std::string out(p);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string abspath_slashes(std::string_view p) { return forward_slashes(abspath(p)); }

std::string file_ref(std::string_view p) { return "@[" + abspath_slashes(p) + "]"; }

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool lexists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_symlink(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::string> read_bytes(const std::string& p, std::string* err) {
  held::Failure why;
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

std::string temp_template(const std::string& p) { return beside(p, ".brivane.tmp.XXXXXX"); }

namespace {

constexpr std::string_view kTempPrefixes[] = {".brivane.tmp.", ".brivane.new."};
// How many fresh names are tried when another process takes each one first.
constexpr int kNameTries = 16;

// Whether `name` is `prefix` and the six letters or digits mkstemp puts in.
bool made_from(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9');
                     });
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The names in the folder at `folder` (nothing when it cannot be listed) that `wanted` takes,
// sorted.
template <class Wanted>
std::vector<std::string> names_in(const std::string& folder, Wanted wanted) {
  std::vector<std::string> names;
  const auto held = held::open_folder(folder.empty() ? "." : folder);
  if (!held) return names;
  for (auto& n : held::names(*held))
    if (wanted(std::string_view(n))) names.push_back(std::move(n));
  return names;
}

// Six letters or digits, as mkstemp puts them in.
std::string random_letters() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Without the system's random source: different enough for names that are taken exclusively.
    static std::atomic<unsigned long> counter{0};
    unsigned long v = static_cast<unsigned long>(::getpid()) * 2654435761u ^
                      static_cast<unsigned long>(::time(nullptr)) ^ (++counter * 40503u);
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(v);
      v = v * 6364136223846793005ul + 1442695040888963407ul;
      b ^= static_cast<unsigned char>(v >> 33);
    }
  }
  std::string out;
  for (const unsigned char b : bytes) out.push_back(kLetters[b % (sizeof kLetters - 1)]);
  return out;
}

// A file system that keeps no locks: its temporaries are written unlocked, and never taken for
// stale.
bool no_locks_here(int e) { return e == ENOLCK || e == EOPNOTSUPP || e == ENOTSUP || e == EINVAL; }

// Clears a folder of stale temporaries the first time this process writes one there. Folders are
// told apart by what they are and where they are (a folder removed and another made may take its
// number).
void clear_folder_once(const held::Folder& folder) {
  static std::mutex m;
  static std::set<std::tuple<dev_t, ino_t, std::string>> cleared;
  struct stat st;
  if (::fstat(folder.fd(), &st) != 0) return;
  {
    std::lock_guard<std::mutex> lock(m);
    if (!cleared.insert({st.st_dev, st.st_ino, abspath(folder.shown())}).second) return;
  }
  remove_stale_temporaries(folder);
}

}  // namespace

bool is_temporary_name(std::string_view name) {
  return std::any_of(std::begin(kTempPrefixes), std::end(kTempPrefixes),
                     [&](std::string_view prefix) { return made_from(name, prefix); });
}

HeldTemp::~HeldTemp() { drop(); }

HeldTemp::HeldTemp(HeldTemp&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      on_abort_(std::move(other.on_abort_)),
      companions_(std::move(other.companions_)),
      companions_on_abort_(std::move(other.companions_on_abort_)) {
  other.name_.clear();
  other.path_.clear();
  other.companions_.clear();
  other.companions_on_abort_.clear();
}

HeldTemp& HeldTemp::operator=(HeldTemp&& other) noexcept {
  if (this != &other) {
    drop();
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    other.name_.clear();
    path_ = std::move(other.path_);
    other.path_.clear();
    fd_ = std::exchange(other.fd_, -1);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    on_abort_ = std::move(other.on_abort_);
    companions_ = std::move(other.companions_);
    other.companions_.clear();
    companions_on_abort_ = std::move(other.companions_on_abort_);
    other.companions_on_abort_.clear();
  }
  return *this;
}

void HeldTemp::drop() {
  if (fd_ >= 0) ::close(fd_);
  // The companions go while the temporary is still held, so that none is ever left without it.
  for (const std::string& companion : companions_) ::unlinkat(folder_.fd(), companion.c_str(), 0);
  companions_.clear();
  companions_on_abort_.clear();
  if (!name_.empty()) ::unlinkat(folder_.fd(), name_.c_str(), 0);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  fd_ = lock_fd_ = -1;
  name_.clear();
  path_.clear();
  on_abort_ = RemoveOnAbort();
}

std::string HeldTemp::companion(std::string_view suffix) {
  std::string name = name_ + "." + std::string(suffix);
  companions_on_abort_.emplace_back(folder_.fd(), name);
  companions_.push_back(name);
  return folder_.path(name);
}

bool HeldTemp::create(std::string tmpl, std::string* err) {
  drop();
  const std::string leaf = name(tmpl);
  if (!leaf.ends_with("XXXXXX")) {
    set_err(err, errno_text(EINVAL));
    return false;
  }
  held::Failure why;
  auto folder = held::open_folder(parent(tmpl), held::Missing::Fail, &why);
  if (!folder) {
    set_err(err, errno_text(why.error));
    return false;
  }
  return create_in(*folder, std::string_view(leaf).substr(0, leaf.size() - 6), err);
}

// The lock is taken right after the file is made. In between, a process clearing the folder may
// take the new file for stale: it then holds the lock, or has already removed the name, and the
// writer starts again under another name.
bool HeldTemp::create_in(const held::Folder& folder, std::string_view prefix, std::string* err) {
  drop();
  folder_ = folder.copy();
  if (!folder_.held()) {
    set_err(err, errno_text(errno));
    return false;
  }
  clear_folder_once(folder_);
  for (int i = 0; i < kNameTries * 4; ++i) {
    std::string name = std::string(prefix) + random_letters();
    {
      // A stop that ended the process between the two would leave the new file behind.
      const StopSignalsBlocked made_and_registered;
      const int fd = ::openat(folder_.fd(), name.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        set_err(err, errno_text(errno));
        return false;
      }
      name_ = name;
      path_ = folder_.path(name_);
      fd_ = fd;
      on_abort_ = RemoveOnAbort(folder_.fd(), name_);
    }
    lock_fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (lock_fd_ < 0) {
      set_err(err, errno_text(errno));
      drop();
      return false;
    }
    int rc;
    while ((rc = ::flock(lock_fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0 && no_locks_here(errno)) return true;
    struct stat mine, named;
    if (rc == 0 && ::fstat(fd_, &mine) == 0 &&
        ::fstatat(folder_.fd(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(mine, named))
      return true;
    // Taken for stale meanwhile: the name is the other process's to remove.
    name_.clear();
    drop();
  }
  set_err(err, errno_text(EEXIST));
  return false;
}

bool HeldTemp::finish_writing(std::string* err) {
  if (fd_ < 0) return true;
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    set_err(err, errno_text(errno));
    return false;
  }
  return true;
}

bool HeldTemp::rename_as(std::string_view target, std::string* err) {
  if (!finish_writing(err)) return false;
  if (::renameat(folder_.fd(), name_.c_str(), folder_.fd(), std::string(target).c_str()) != 0) {
    set_err(err, errno_text(errno));
    return false;
  }
  name_.clear();
  drop();
  return true;
}

bool HeldTemp::rename_to(const std::string& target, std::string* err) {
  return rename_as(name(target), err);
}

bool HeldTemp::link_as(std::string_view target, std::string* err, bool* exists) {
  if (exists) *exists = false;
  if (!finish_writing(err)) return false;
  // linkat(2) never replaces its target, unlike renameat(2).
  const int rc = ::linkat(folder_.fd(), name_.c_str(), folder_.fd(), std::string(target).c_str(), 0);
  const int e = errno;
  drop();
  return claimed(rc, e, err, exists);
}

std::size_t remove_stale_temporaries(const held::Folder& folder) {
  const int dfd = folder.fd();
  std::size_t removed = 0;
  // The temporaries and their companions.
  std::vector<std::string> names;
  for (auto& n : held::names(folder))
    if (std::any_of(std::begin(kTempPrefixes), std::end(kTempPrefixes),
                    [&](std::string_view prefix) { return n.starts_with(prefix); }))
      names.push_back(std::move(n));
  const auto remove_companions = [&](const std::string& name) {
    const std::string prefix = name + ".";
    for (const std::string& other : names) {
      struct stat st;
      if (other.starts_with(prefix) &&
          ::fstatat(dfd, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(dfd, other.c_str(), 0);
    }
  };
  for (const auto& name : names) {
    if (!is_temporary_name(name)) continue;
    // Looked at without following a link, and opened only when it is a regular file.
    struct stat named;
    if (::fstatat(dfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
      continue;
    const int fd =
        ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened, still;
    // A writer that holds the lock is alive; the name is removed only while it still is the file
    // locked here.
    if (::fstat(fd, &opened) == 0 && same_file(opened, named) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(opened, still)) {
      remove_companions(name);
      if (::unlinkat(dfd, name.c_str(), 0) == 0) ++removed;
    }
    ::close(fd);
  }
  return removed;
}

std::size_t remove_stale_temporaries(const std::string& folder) {
  try {
    // Followed wherever it leads, as the write that comes with the clean-up is, but never through
    // a link below the tool's folders.
    const auto held = held::open_folder(folder.empty() ? "." : folder);
    return held ? remove_stale_temporaries(*held) : 0;
  } catch (const held::Blocked&) {
    return 0;
  }
}

bool write_in(const held::Folder& folder, std::string_view name, std::string_view data,
              unsigned mode, Durability durability, std::string* err) {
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
  const held::Look at = held::look(place->folder, place->name);
  mode_t mode;
  if (at.kind == held::Kind::Link) {
    set_err(err, "refusing to write through a symbolic link: " + p);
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
  const int fd = ::openat(place->folder.fd(), place->name.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP || held::look(place->folder, place->name).kind == held::Kind::Link) {
      set_err(err, "refusing to write through a symbolic link: " + p);
    } else {
      set_err(err, errno_text(e));
    }
    return false;
  }
  struct stat st;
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
  HeldTemp tmp;
  return tmp.create_in(place->folder, ".brivane.new.", err) &&
         fill(tmp.fd(), data, static_cast<mode_t>(mode & 07777), Durability::Synced, err) &&
         tmp.link_as(place->name, err, exists);
}

bool make_dirs(const std::string& p, std::string* err) {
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

namespace {

// "<folder of p>/.<tag>-XXXXXX": hidden names of the same short length whatever the file's own.
std::string hidden_template(const std::string& p, const char* tag) {
  return beside(p, std::string(".") + tag + "-XXXXXX");
}

constexpr std::size_t kNameMax = 255;

// The hidden name a KeptOriginal of `p` takes: its own name in it, where that fits.
std::string kept_template(const std::string& p) {
  const std::string own = "." + name(p) + ".kept-XXXXXX";
  return own.size() <= kNameMax ? beside(p, own) : hidden_template(p, "kept");
}

// A name from the mkstemp template `tmpl` that was free a moment ago. The caller claims it with a
// call that never replaces (link, rename_noreplace) and asks again when that finds it taken.
std::optional<std::string> free_name(std::string tmpl, std::string* err) {
  // A stop that ended the process between the two would leave the file behind.
  const StopSignalsBlocked made_and_removed;
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    set_err(err, errno_text(errno));
    return std::nullopt;
  }
  ::close(fd);
  ::unlink(tmpl.c_str());
  return tmpl;
}

// A copy of `p` (with `mode`) under a new hidden name beside it, for file systems without hard
// links.
std::optional<std::string> copy_beside(const std::string& p, mode_t mode, std::string* err) {
  const auto data = read_bytes(p, err);
  if (!data) return std::nullopt;
  std::string tmpl = kept_template(p);
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    set_err(err, errno_text(errno));
    return std::nullopt;
  }
  if (!fill_new_file(fd, tmpl, *data, mode, Durability::Synced, err)) return std::nullopt;
  return tmpl;
}

}  // namespace

KeptOriginal::~KeptOriginal() {
  if (held()) restore();
}

bool KeptOriginal::keep(const std::string& p, std::string* err) {
  if (held()) {
    set_err(err, "already keeping " + path_);
    return false;
  }
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    set_err(err, errno_text(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    set_err(err, "not a regular file: " + p);
    return false;
  }
  for (int i = 0; i < kNameTries; ++i) {
    const auto name = free_name(kept_template(p), err);
    if (!name) return false;
    if (::link(p.c_str(), name->c_str()) == 0) {
      path_ = p;
      kept_ = *name;
      return true;
    }
    const int e = errno;
    if (e == EEXIST) continue;
    if (e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != EMLINK && e != ENOSYS &&
        e != EXDEV) {
      set_err(err, errno_text(e));
      return false;
    }
    // No hard links here: a copy, while there is still room for one.
    const auto copy = copy_beside(p, st.st_mode & 07777, err);
    if (!copy) return false;
    path_ = p;
    kept_ = *copy;
    return true;
  }
  set_err(err, errno_text(EEXIST));
  return false;
}

bool KeptOriginal::restore(std::string* err) {
  if (!held()) return true;
  struct stat kept_st, path_st;
  if (::lstat(kept_.c_str(), &kept_st) == 0 && ::lstat(path_.c_str(), &path_st) == 0 &&
      kept_st.st_dev == path_st.st_dev && kept_st.st_ino == path_st.st_ino) {
    // Never replaced: rename() between two links of one file would leave both names.
    ::unlink(kept_.c_str());
  } else if (::rename(kept_.c_str(), path_.c_str()) != 0) {
    set_err(err, errno_text(errno));
    return false;
  }
  sync_folder(parent(path_));
  kept_.clear();
  return true;
}

void KeptOriginal::accept() {
  if (!held()) return;
  ::unlink(kept_.c_str());
  kept_.clear();
}

std::vector<std::string> left_kept_copies(const std::string& p) {
  std::vector<std::string> left;
  const std::string tmpl = name(kept_template(p));
  const std::string_view prefix = std::string_view(tmpl).substr(0, tmpl.size() - 6);
  struct stat target;
  const bool target_there = ::lstat(p.c_str(), &target) == 0;
  for (const auto& leaf :
       names_in(parent(p), [&](std::string_view leaf) { return made_from(leaf, prefix); })) {
    const std::string copy = beside(p, leaf);
    struct stat st;
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (target_there && same_file(st, target)) {
      ::unlink(copy.c_str());
      continue;
    }
    left.push_back(copy);
  }
  return left;
}

std::size_t remove_unheld_leftovers(const std::string& folder, std::string_view prefix,
                                   std::string_view suffix) {
  const auto left = [&](std::string_view leaf) {
    if (!suffix.empty() && leaf.ends_with(suffix)) leaf.remove_suffix(suffix.size());
    return made_from(leaf, prefix);
  };
  std::size_t removed = 0;
  const auto held = held::open_folder(folder.empty() ? "." : folder);
  if (!held) return 0;
  for (const auto& leaf : held::names(*held)) {
    struct stat st;
    if (left(leaf) && ::fstatat(held->fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && ::unlinkat(held->fd(), leaf.c_str(), 0) == 0)
      ++removed;
  }
  return removed;
}

FolderSwap::~FolderSwap() {
  if (moved_.empty()) return;
  if (swapped_)
    remove_old();
  else
    put_back();
}

bool FolderSwap::move_aside(const std::string& p, std::string* err) {
  for (int i = 0; i < kNameTries; ++i) {
    const auto name = free_name(hidden_template(p, "replaced"), err);
    if (!name) return false;
    bool exists = false;
    if (rename_noreplace(p, *name, err, &exists)) {
      moved_.emplace_back(p, *name);
      return true;
    }
    if (!exists) return false;
  }
  set_err(err, errno_text(EEXIST));
  return false;
}

bool FolderSwap::swap_in(const std::string& from, const std::string& to, std::string* err,
                         bool* exists) {
  if (!rename_noreplace(from, to, err, exists)) return false;
  swapped_ = true;
  sync_folder(parent(to));
  return true;
}

std::vector<std::pair<std::string, std::string>> FolderSwap::put_back() {
  std::vector<std::pair<std::string, std::string>> stranded;
  if (swapped_) return stranded;
  for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
    if (!rename_noreplace(it->second, it->first)) stranded.push_back(*it);
  }
  moved_.clear();
  return stranded;
}

std::vector<std::string> FolderSwap::remove_old() {
  std::vector<std::string> left;
  if (!swapped_) return left;
  for (const auto& entry : moved_) {
    std::error_code ec;
    std::filesystem::remove_all(entry.second, ec);
    if (ec) left.push_back(entry.second);
  }
  moved_.clear();
  return left;
}

}  // namespace support::paths

// The writers' temporaries: made beside their targets, held by a lock while they are written,
// and cleared once the writer that made them is gone.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "support/paths.hpp"
#include "support/paths/writing.hpp"

namespace support::paths {

using namespace detail;

namespace {

constexpr std::string_view kTempPrefixes[] = {".brivane.tmp.", ".brivane.new."};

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

std::string temp_template(const std::string& p) { return beside(p, ".brivane.tmp.XXXXXX"); }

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
        held::same_file(mine, named))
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
    if (::fstat(fd, &opened) == 0 && held::same_file(opened, named) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 &&
        held::same_file(opened, still)) {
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

}  // namespace support::paths

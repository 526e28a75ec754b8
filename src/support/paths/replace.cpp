// Replacing by renames that can be undone: a file's original kept beside it while it is
// replaced, and a new folder swapped in for the entries in its way.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "support/paths.hpp"
#include "support/paths/writing.hpp"

namespace support::paths {

using namespace detail;

namespace {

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

void sync_folder(const std::string& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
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
      held::same_file(kept_st, path_st)) {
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
    if (target_there && held::same_file(st, target)) {
      ::unlink(copy.c_str());
      continue;
    }
    left.push_back(copy);
  }
  return left;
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

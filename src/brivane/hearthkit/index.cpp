// The user's index, copied when a run starts and put back when the run staged but made no commit
// and nobody else changed the index meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "brivane/hearthkit/index.hpp"
#include "support/git.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit {

namespace {

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Puts `bytes` (or no file at all) at `path` the way git itself replaces its index: written into
// `path`.lock, which only one process can create, then renamed over it.
std::string put_back(const std::string& path, const std::optional<std::string>& bytes,
                     unsigned mode) {
  const std::string lock = path + ".lock";
  const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(lock);
  std::string failure;
  if (bytes && (::fchmod(fd, mode) != 0 || !write_all(fd, *bytes))) failure = os_error(lock);
  if (::close(fd) != 0 && failure.empty()) failure = os_error(lock);
  if (failure.empty()) {
    if (bytes) {
      if (::rename(lock.c_str(), path.c_str()) != 0) failure = os_error(path);
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      failure = os_error(path);
    }
  }
  // The lock goes whatever happened, or git would refuse to touch the index from then on.
  if (!failure.empty() || !bytes) ::unlink(lock.c_str());
  return failure;
}

}  // namespace

IndexGuard::IndexGuard(const kelmtools::Logger* logger) : logger_(logger) {
  support::ProcResult where;
  try {
    where = support::git::run({"rev-parse", "--git-path", "index"});
  } catch (const support::ProcessError&) {
    return;  // no git: the run stops at its work-tree check and stages nothing
  }
  if (where.status != 0) return;
  path_ = support::strip(support::git::text(where.out));
  if (path_.empty()) return;
  expected_ = state();
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) copy_error_ = os_error(path_);
    return;  // a repository that has never staged anything has no index yet
  }
  mode_ = st.st_mode & 07777;
  std::string err;
  bytes_ = support::paths::read_bytes(path_, &err);
  if (!bytes_) copy_error_ = path_ + ": " + err;
}

IndexGuard::~IndexGuard() {
  try {
    restore();
  } catch (const std::exception&) {
    // Leaving the run must not fail for this; the warning could not even be written.
  }
}

std::optional<std::string> IndexGuard::state() const {
  try {
    return support::git::index_state();
  } catch (const support::ProcessError&) {
    return std::nullopt;  // unknown, so never taken for the run's own
  }
}

void IndexGuard::staging(const std::function<void()>& step) {
  if (path_.empty()) {
    step();
    return;
  }
  const std::optional<std::string> before = state();
  if (!before || before != expected_) changed_by_others_ = true;
  touched_ = true;
  try {
    step();
  } catch (...) {
    expected_ = state();
    throw;
  }
  expected_ = state();
}

bool IndexGuard::restore() {
  if (!touched_ || path_.empty()) return true;
  touched_ = false;
  const std::optional<std::string> now = state();
  if (changed_by_others_ || !now || now != expected_) {
    if (logger_)
      logger_->warning(
          "⚠️ 暫存區 (index) 在執行期間已被其他操作變更，未還原為執行前的狀態，保留目前的內容。");
    return false;
  }
  std::string failure = copy_error_;
  if (failure.empty()) failure = put_back(path_, bytes_, mode_);
  if (!failure.empty()) {
    if (logger_) logger_->warning("⚠️ 無法將暫存區 (index) 還原為執行前的狀態: " + failure);
    return false;
  }
  if (logger_) logger_->info("✅ 已將暫存區 (index) 還原為執行前的狀態。");
  return true;
}

}  // namespace brivane::hearthkit

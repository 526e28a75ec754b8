// The lock that holds a project's scratch folder for one run.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "brivane/agentbridge.hpp"

namespace brivane::agentbridge {

// Opens the project folder and tries an exclusive flock without waiting: Held keeps the descriptor
// open, Busy means another holder has the lock, and any other failure leaves its error text in
// reason_.
ScratchLock::ScratchLock(const std::string& project_folder) {
  fd_ = ::open(project_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    reason_ = std::strerror(errno);
    return;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    state_ = State::Held;
    return;
  }
  const int e = errno;
  ::close(fd_);
  fd_ = -1;
  if (e == EWOULDBLOCK) {
    state_ = State::Busy;
  } else {
    reason_ = std::strerror(e);
  }
}

ScratchLock::~ScratchLock() {
  // fd_ is -1 unless the lock was taken, so only a held lock's descriptor is closed here.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace brivane::agentbridge

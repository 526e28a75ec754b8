// The terminal a run works on: the settings it found there, and which process group is in front.
#include "support/process/terminal.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "support/process.hpp"
#include "support/process/shared.hpp"

namespace support {
namespace {

using detail::g_shared;

bool in_foreground(int fd) noexcept { return fd >= 0 && ::tcgetpgrp(fd) == ::getpgrp(); }

bool same_settings(const struct termios& a, const struct termios& b) noexcept {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag)
    return false;
  for (int i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) return false;
  }
  return true;
}

// A process whose group is not in front would be stopped by SIGTTOU for this; with the signal
// blocked the call is allowed, as a shell taking its terminal back relies on.
void set_foreground(int fd, pid_t group) noexcept {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
  ::tcsetpgrp(fd, group);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

namespace detail {

int controlling_terminal() noexcept {
  int fd = g_shared.tty.load();
  if (fd != -2) return fd;
  const int saved_errno = errno;
  int opened = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (opened < 0) opened = -1;
  errno = saved_errno;
  // Looked for at once by a signal handler and the code it interrupted: one of the two is kept.
  if (!g_shared.tty.compare_exchange_strong(fd, opened)) {
    if (opened >= 0) ::close(opened);
    return fd;
  }
  return opened;
}

bool holds_terminal_foreground() noexcept { return in_foreground(controlling_terminal()); }

bool give_terminal_foreground(pid_t group) noexcept {
  const int fd = controlling_terminal();
  if (!in_foreground(fd)) return false;
  set_foreground(fd, group);
  g_shared.foreground_given_to = group;
  return true;
}

bool gave_terminal_foreground_to(pid_t group) noexcept {
  return group > 0 && g_shared.foreground_given_to == group;
}

bool note_foreground_given_to(pid_t group) noexcept {
  if (!holds_terminal_foreground()) return false;
  g_shared.foreground_given_to = group;
  return true;
}

void take_terminal_foreground_back(pid_t group, pid_t to) noexcept {
  const int fd = controlling_terminal();
  if (fd < 0) return;
  if (to < 0) to = ::getpgrp();
  const pid_t front = ::tcgetpgrp(fd);
  if (front <= 0 || front == to) return;
  const int saved_errno = errno;
  if (front == group || (::kill(-front, 0) != 0 && errno == ESRCH)) set_foreground(fd, to);
  errno = saved_errno;
}

TerminalHandback::TerminalHandback() : held_(holds_terminal_foreground()) {
  keep_terminal_settings();
}

namespace {

// Takes the controlling terminal out of the alternate screen and the keypad's application modes
// (as a full-screen program does at its end), when this process's group is in front on it.
void leave_full_screen_modes() noexcept {
  const int fd = controlling_terminal();
  if (!in_foreground(fd) || ::isatty(fd) != 1) return;
  // The normal screen with the cursor where the program found it, the cursor keys' normal mode,
  // the keypad's numeric mode: what a full-screen program's end writes (rmcup, rmkx).
  static const char modes[] = "\x1b[?1049l\x1b[?1l\x1b>";
  ssize_t ignored = ::write(fd, modes, sizeof modes - 1);
  (void)ignored;
}

}  // namespace

TerminalHandback::~TerminalHandback() {
  // A job this process gave the terminal to while it ran (`fg` on a run started in the
  // background) leaves it as one it held at the start.
  if (held_ || gave_terminal_foreground_to(group_)) take_terminal_foreground_back(group_);
  restore_terminal_settings();
  if (killed_on_terminal_ && held_) leave_full_screen_modes();
}

pid_t TerminalHandback::child_group_in_front() const noexcept {
  const int fd = controlling_terminal();
  if (!held_ || group_ <= 0 || fd < 0 || ::tcgetpgrp(fd) != group_) return -1;
  return group_;
}

bool TerminalHandback::note_job_takes_foreground(pid_t job) {
  group_ = job;
  // Written later, from the background, what waits here might stop this process (TOSTOP).
  std::fflush(stdout);
  std::fflush(stderr);
  return note_foreground_given_to(job);
}

}  // namespace detail

void keep_terminal_settings() noexcept {
  if (g_shared.settings_kept) return;
  const int fd = detail::controlling_terminal();
  if (!in_foreground(fd)) return;
  if (::tcgetattr(fd, &g_shared.settings) == 0) g_shared.settings_kept = 1;
}

void restore_terminal_settings() noexcept {
  if (!g_shared.settings_kept) return;
  const int fd = detail::controlling_terminal();
  if (!in_foreground(fd)) return;
  struct termios now {};
  if (::tcgetattr(fd, &now) != 0 || same_settings(now, g_shared.settings)) return;
  ::tcsetattr(fd, TCSANOW, &g_shared.settings);
}

}  // namespace support

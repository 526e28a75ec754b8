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

void keep_job_settings(pid_t job) noexcept {
  const int fd = controlling_terminal();
  if (fd < 0 || job <= 0 || ::tcgetpgrp(fd) != job) return;
  const int saved_errno = errno;
  if (::tcgetattr(fd, &g_shared.job_settings) == 0) g_shared.job_settings_kept = 1;
  errno = saved_errno;
}

void restore_job_settings() noexcept {
  if (!g_shared.job_settings_kept) return;
  g_shared.job_settings_kept = 0;
  const int fd = controlling_terminal();
  if (!in_foreground(fd)) return;
  const int saved_errno = errno;
  ::tcsetattr(fd, TCSANOW, &g_shared.job_settings);
  errno = saved_errno;
}

TerminalHandback::TerminalHandback() : held_(holds_terminal_foreground()) {
  keep_terminal_settings();
}

namespace {

// Puts back what full-screen programs change on the controlling terminal (as their end does),
// when this process's group is in front on it.
void leave_full_screen_modes() noexcept {
  const int fd = controlling_terminal();
  if (!in_foreground(fd) || ::isatty(fd) != 1) return;
  // Out of the alternate screen where the terminal is on it: entering it is nothing there (the
  // cursor the program saved as it came in stays saved), and leaving restores that cursor, where
  // the program found it. On the normal screen the two save the cursor where it is and put it
  // back there, instead of where some earlier program saved it as it entered the alternate
  // screen. Then the cursor keys' normal mode, the keypad's numeric mode, the cursor shown, and
  // mouse reporting off in each of its modes and encodings.
  static const char modes[] =
      "\x1b[?1049h\x1b[?1049l\x1b[?1l\x1b>\x1b[?25h"
      "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l";
  ssize_t ignored = ::write(fd, modes, sizeof modes - 1);
  (void)ignored;
}

}  // namespace

TerminalHandback::~TerminalHandback() {
  // A job this process gave the terminal to while it ran (`fg` on a run started in the
  // background) leaves it as one it held at the start.
  if (held_ || gave_terminal_foreground_to(group_)) take_terminal_foreground_back(group_);
  restore_terminal_settings();
  if (ended_on_terminal_ && held_) leave_full_screen_modes();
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

// The terminal a run works on: the settings it found there, and which process group is in front.
#include "support/process/terminal.hpp"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "support/console.hpp"

namespace support {
namespace console {
namespace {

// The terminal's settings from keep_terminal_settings; g_terminal_kept says whether there are any.
struct termios g_terminal {};
volatile std::sig_atomic_t g_terminal_kept = 0;

bool in_terminal_foreground() noexcept { return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

bool same_settings(const struct termios& a, const struct termios& b) noexcept {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag)
    return false;
  for (int i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) return false;
  }
  return true;
}

// The first standard stream that is this process's controlling terminal, or -1.
int controlling_terminal() noexcept {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    if (::tcgetpgrp(fd) >= 0) return fd;
  return -1;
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

void keep_terminal_settings() noexcept {
  if (g_terminal_kept || ::isatty(STDIN_FILENO) != 1 || !in_terminal_foreground()) return;
  if (::tcgetattr(STDIN_FILENO, &g_terminal) == 0) g_terminal_kept = 1;
}

void restore_terminal_settings() noexcept {
  if (!g_terminal_kept || !in_terminal_foreground()) return;
  struct termios now {};
  if (::tcgetattr(STDIN_FILENO, &now) != 0 || same_settings(now, g_terminal)) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
}

bool holds_terminal_foreground() noexcept {
  const int fd = controlling_terminal();
  return fd >= 0 && ::tcgetpgrp(fd) == ::getpgrp();
}

void give_terminal_foreground(pid_t group) noexcept {
  const int fd = controlling_terminal();
  if (fd >= 0 && ::tcgetpgrp(fd) == ::getpgrp()) set_foreground(fd, group);
}

void take_terminal_foreground_back(pid_t group) noexcept {
  const int fd = controlling_terminal();
  if (fd < 0) return;
  const pid_t front = ::tcgetpgrp(fd);
  if (front <= 0 || front == ::getpgrp()) return;
  if (front == group || (::kill(-front, 0) != 0 && errno == ESRCH))
    set_foreground(fd, ::getpgrp());
}

}  // namespace console

namespace detail {

TerminalHandback::TerminalHandback() : held_(console::holds_terminal_foreground()) {
  console::keep_terminal_settings();
}

TerminalHandback::~TerminalHandback() {
  if (held_) console::take_terminal_foreground_back(group_);
  console::restore_terminal_settings();
}

void TerminalHandback::give_to(pid_t job) {
  group_ = job;
  // Written later, from the background, what waits here might stop this process (TOSTOP).
  std::fflush(stdout);
  std::fflush(stderr);
  if (held_) console::give_terminal_foreground(job);
}

}  // namespace detail
}  // namespace support

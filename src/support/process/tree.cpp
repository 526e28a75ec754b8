#include "support/process/tree.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace support::detail {
namespace {

// The number at `p` after any blanks; null when there is none.
const char* parse_number(const char* p, int* out) noexcept {
  while (*p == ' ') ++p;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (*p < '0' || *p > '9') return nullptr;
  long value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  *out = static_cast<int>(negative ? -value : value);
  return p;
}

// Reads the start of the file at `path` (relative to `at`) into `buf`, ended by a NUL, in one
// read, as /proc gives a process's file whole: false when nothing could be read; errno then says
// why the file could not be opened, 0 when it was opened but read nothing. Only system calls.
template <std::size_t N>
bool read_start(int at, const char* path, char (&buf)[N]) noexcept {
  const int fd = ::openat(at, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, buf, N - 1);
  ::close(fd);
  errno = 0;
  if (n <= 0) return false;
  buf[n] = '\0';
  return true;
}

// Reads the stat file of a process at `path` (relative to `at`) into `buf`: "pid (comm) state
// ppid pgrp session tty_nr tpgid flags ...", the name holding any blanks and parentheses. The
// text from the state on, or null when it cannot be read; errno then says why the file could not
// be opened, 0 when it was opened but read nothing.
const char* read_stat(int at, const char* path, char (&buf)[512]) noexcept {
  if (!read_start(at, path, buf)) return nullptr;
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr || p[1] != ' ' || p[2] == '\0') return nullptr;
  return p + 2;
}

// Writes "/proc/<pid>/<file>" into `path`.
void proc_path(int pid, const char* file, char (&path)[48]) noexcept {
  char digits[16];
  char* at = digits + sizeof digits;
  *--at = '\0';
  for (int id = pid; id > 0; id /= 10) *--at = static_cast<char>('0' + id % 10);
  std::strcpy(path, "/proc/");
  std::strcat(path, at);
  std::strcat(path, "/");
  std::strcat(path, file);
}

// read_stat of the process `pid`.
const char* stat_of(int pid, char (&buf)[512]) noexcept {
  char path[48];
  proc_path(pid, "stat", path);
  return read_stat(AT_FDCWD, path, buf);
}

}  // namespace

bool read_entry(int proc, const char* name, ProcEntry* entry) noexcept {
  char path[32];
  const std::size_t len = std::strlen(name);
  if (len > sizeof path - sizeof "/stat") return false;
  std::memcpy(path, name, len);
  std::memcpy(path + len, "/stat", sizeof "/stat");
  char buf[512];
  const char* p = read_stat(proc, path, buf);
  if (p == nullptr || *p == 'Z') return false;
  ++p;
  if (parse_number(buf, &entry->pid) == nullptr || !(p = parse_number(p, &entry->ppid)) ||
      !(p = parse_number(p, &entry->pgid)) || !parse_number(p, &entry->sid))
    return false;
  return true;
}

bool process_living(int pid) noexcept {
  if (pid <= 0) return false;
  char buf[512];
  const char* p = stat_of(pid, buf);
  // Without /proc a zombie cannot be told from a living process.
  if (p == nullptr) return errno != 0 && errno != ENOENT && ::kill(pid, 0) == 0;
  if (*p == 'Z' || *p == 'X') return false;
  ++p;
  // A process on its way out has the kernel's PF_EXITING among its flags (the sixth number after
  // the state) before it is a zombie, and takes no signal any more.
  constexpr unsigned kExiting = 0x4;
  int field = 0;
  for (int i = 0; i < 6 && p != nullptr; ++i) p = parse_number(p, &field);
  return p == nullptr || (static_cast<unsigned>(field) & kExiting) == 0;
}

bool ignores_signal(int pid, int sig) noexcept {
  if (pid <= 0 || sig <= 0 || sig > 64) return false;
  char path[48];
  proc_path(pid, "status", path);
  char buf[4096];
  if (!read_start(AT_FDCWD, path, buf)) return false;
  // "SigIgn:\t" and sixteen hexadecimal digits, signal n as bit n - 1.
  const char* p = std::strstr(buf, "\nSigIgn:");
  if (p == nullptr) return false;
  p += sizeof "\nSigIgn:" - 1;
  while (*p == ' ' || *p == '\t') ++p;
  unsigned long long mask = 0;
  for (; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); ++p)
    mask = mask * 16 + static_cast<unsigned>(*p <= '9' ? *p - '0' : *p - 'a' + 10);
  return ((mask >> (sig - 1)) & 1U) != 0;
}

bool process_stopped(int pid) noexcept {
  if (pid <= 0) return false;
  char buf[512];
  const char* p = stat_of(pid, buf);
  return p != nullptr && (*p == 'T' || *p == 't');
}

bool waits_reading_terminal(int pid) noexcept {
#if defined(__linux__) && defined(SYS_read)
  if (pid <= 0) return false;
  // Its controlling terminal's device number: the seventh field of its stat file, the major number
  // in bits 8 to 15, the minor in bits 0 to 7 and 20 to 31.
  char stat_buf[512];
  const char* p = stat_of(pid, stat_buf);
  int tty_nr = 0;
  for (int i = 0; i < 4 && p != nullptr; ++i) p = parse_number(i == 0 ? p + 1 : p, &tty_nr);
  if (p == nullptr || tty_nr == 0) return false;
  const auto tty = static_cast<unsigned>(tty_nr);
  const unsigned tty_major = (tty >> 8) & 0xfffU;
  const unsigned tty_minor = (tty & 0xffU) | ((tty >> 12) & 0xfff00U);
  // "number first-argument ...": the system call the process is in (the one a stop interrupted,
  // which it takes up again once continued), "running" while it runs.
  char path[48];
  proc_path(pid, "syscall", path);
  char buf[256];
  if (!read_start(AT_FDCWD, path, buf)) return false;
  int number = -1;
  p = parse_number(buf, &number);
  if (p == nullptr || number != SYS_read || p[0] != ' ' || p[1] != '0' || p[2] != 'x') return false;
  int fd = 0;
  for (p += 3; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); ++p) {
    fd = fd * 16 + (*p <= '9' ? *p - '0' : *p - 'a' + 10);
    if (fd > (1 << 20)) return false;
  }
  char digits[16];
  char* at = digits + sizeof digits;
  *--at = '\0';
  do {
    *--at = static_cast<char>('0' + fd % 10);
    fd /= 10;
  } while (fd > 0);
  char fd_path[64];
  proc_path(pid, "fd/", path);
  std::strcpy(fd_path, path);
  std::strcat(fd_path, at);
  struct stat read_from {};
  return ::stat(fd_path, &read_from) == 0 && S_ISCHR(read_from.st_mode) &&
         major(read_from.st_rdev) == tty_major && minor(read_from.st_rdev) == tty_minor;
#else
  (void)pid;
  return false;
#endif
}

std::vector<ProcEntry> living_processes() {
  std::vector<ProcEntry> out;
  each_process([&](const ProcEntry& entry) { out.push_back(entry); });
  return out;
}

bool listed(const std::vector<int>& pids, int pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

std::vector<ProcEntry> descendants(int root, const std::vector<int>& apart, bool other_sessions) {
  const std::vector<ProcEntry> all = living_processes();
  const int session = static_cast<int>(::getsid(0));
  std::vector<ProcEntry> out;
  std::vector<int> frontier = {root};
  while (!frontier.empty()) {
    const int parent = frontier.back();
    frontier.pop_back();
    for (const ProcEntry& p : all) {
      if (p.ppid != parent || listed(apart, p.pid)) continue;
      if (!other_sessions && p.sid != session) continue;
      out.push_back(p);
      frontier.push_back(p.pid);
    }
  }
  return out;
}

std::vector<int> pids_of(const std::vector<ProcEntry>& entries) {
  std::vector<int> pids;
  pids.reserve(entries.size());
  for (const ProcEntry& e : entries) pids.push_back(e.pid);
  return pids;
}

}  // namespace support::detail

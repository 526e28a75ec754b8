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

// The hexadecimal number at `p` (lower-case digits, as /proc writes them) into `out`; the text
// after it. `limit` bounds the value: null past it.
const char* parse_hex(const char* p, unsigned long long* out,
                      unsigned long long limit = ~0ULL) noexcept {
  unsigned long long value = 0;
  for (; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); ++p) {
    if (value > limit / 16) return nullptr;
    value = value * 16 + static_cast<unsigned>(*p <= '9' ? *p - '0' : *p - 'a' + 10);
  }
  if (value > limit) return nullptr;
  *out = value;
  return p;
}

// `number` written in decimal at the end of `digits`; where it starts.
const char* decimal(unsigned number, char (&digits)[16]) noexcept {
  char* at = digits + sizeof digits;
  *--at = '\0';
  do {
    *--at = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  return at;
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
  std::strcpy(path, "/proc/");
  std::strcat(path, decimal(static_cast<unsigned>(pid), digits));
  std::strcat(path, "/");
  std::strcat(path, file);
}

// read_stat of the process `pid`.
const char* stat_of(int pid, char (&buf)[512]) noexcept {
  char path[48];
  proc_path(pid, "stat", path);
  return read_stat(AT_FDCWD, path, buf);
}

// The `n`th number after the state in a stat file's text from the state on (`state`, as
// read_stat gives it) into `out`; the text after it, null when there are fewer.
const char* stat_field(const char* state, int n, int* out) noexcept {
  const char* p = state + 1;
  for (int i = 0; i < n && p != nullptr; ++i) p = parse_number(p, out);
  return p;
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
  entry->state = *p++;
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
  // A process on its way out has the kernel's PF_EXITING among its flags (the sixth number after
  // the state) before it is a zombie, and takes no signal any more.
  constexpr unsigned kExiting = 0x4;
  int flags = 0;
  return stat_field(p, 6, &flags) == nullptr || (static_cast<unsigned>(flags) & kExiting) == 0;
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
  parse_hex(p, &mask);
  return ((mask >> (sig - 1)) & 1U) != 0;
}

bool process_stopped(int pid) noexcept {
  if (pid <= 0) return false;
  char buf[512];
  const char* p = stat_of(pid, buf);
  return p != nullptr && (*p == 'T' || *p == 't');
}

bool stopped_by_job_control(int pid) noexcept {
  if (pid <= 0) return false;
  char buf[512];
  const char* p = stat_of(pid, buf);
  return p != nullptr && *p == 'T';
}

bool group_orphaned(pid_t group) noexcept {
  if (group <= 0) return false;
  bool member = false, tied = false;
  each_process([&](const ProcEntry& p) {
    if (tied || p.pgid != group) return;
    member = true;
    // Its parent, in another group of the same session, could continue the group once stopped.
    char buf[512];
    const char* s = stat_of(p.ppid, buf);
    int parent_group = 0, parent_session = 0;
    if (s != nullptr && *s != 'Z' && *s != 'X' && stat_field(s, 2, &parent_group) != nullptr &&
        stat_field(s, 3, &parent_session) != nullptr && parent_group != group &&
        parent_session == p.sid)
      tied = true;
  });
  return member && !tied;
}

bool waits_reading_terminal(int pid) noexcept {
#if defined(__linux__) && defined(SYS_read)
  if (pid <= 0) return false;
  // Its controlling terminal's device number: the seventh field of its stat file, the major number
  // in bits 8 to 15, the minor in bits 0 to 7 and 20 to 31.
  char stat_buf[512];
  const char* p = stat_of(pid, stat_buf);
  int tty_nr = 0;
  if (p == nullptr || stat_field(p, 4, &tty_nr) == nullptr || tty_nr == 0) return false;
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
  unsigned long long fd = 0;
  if (parse_hex(p + 3, &fd, 1U << 20) == nullptr) return false;
  char file[24] = "fd/";
  char digits[16];
  std::strcat(file, decimal(static_cast<unsigned>(fd), digits));
  proc_path(pid, file, path);
  struct stat read_from {};
  return ::stat(path, &read_from) == 0 && S_ISCHR(read_from.st_mode) &&
         major(read_from.st_rdev) == tty_major && minor(read_from.st_rdev) == tty_minor;
#else
  (void)pid;
  return false;
#endif
}

namespace {

// Calls `take` with each process id in the file at `path` (relative to `at`): numbers apart,
// as the kernel lists a task's children. Read to its end, in pieces if it is long.
template <class Take>
void each_listed(int at, const char* path, Take&& take) noexcept {
  const int fd = ::openat(at, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  long value = -1;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        value = value < 0 ? buf[i] - '0' : value < (1L << 31) ? value * 10 + (buf[i] - '0') : value;
      } else {
        if (value > 0 && value < (1L << 31)) take(static_cast<int>(value));
        value = -1;
      }
    }
  }
  if (value > 0 && value < (1L << 31)) take(static_cast<int>(value));
  ::close(fd);
}

// Process `pid` as its stat file shows it (relative to `proc`, /proc open), and how many threads
// it has (the seventeenth number after its state); false once it has gone or is a zombie.
bool read_with_threads(int proc, int pid, ProcEntry* entry, int* threads) noexcept {
  char digits[16];
  char path[32];
  std::strcpy(path, decimal(static_cast<unsigned>(pid), digits));
  std::strcat(path, "/stat");
  char buf[512];
  const char* p = read_stat(proc, path, buf);
  if (p == nullptr || *p == 'Z' || *p == 'X') return false;
  entry->pid = pid;
  entry->state = *p;
  if (stat_field(p, 1, &entry->ppid) == nullptr || stat_field(p, 2, &entry->pgid) == nullptr ||
      stat_field(p, 3, &entry->sid) == nullptr)
    return false;
  *threads = 1;
  stat_field(p, 17, threads);
  return true;
}

// Calls `take` with each child of process `pid`, which has `threads` threads: each thread's
// children are listed apart.
template <class Take>
void each_child(int proc, int pid, int threads, Take&& take) noexcept {
  char digits[16];
  char path[80];
  const char* name = decimal(static_cast<unsigned>(pid), digits);
  if (threads <= 1) {
    std::strcpy(path, name);
    std::strcat(path, "/task/");
    std::strcat(path, name);
    std::strcat(path, "/children");
    each_listed(proc, path, take);
    return;
  }
  std::strcpy(path, name);
  std::strcat(path, "/task");
  const int tasks = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return;
  each_numbered(tasks, [&](const char* task) {
    if (std::strlen(task) > 15) return;
    std::strcpy(path, task);
    std::strcat(path, "/children");
    each_listed(tasks, path, take);
  });
  ::close(tasks);
}

}  // namespace

bool kernel_lists_children() noexcept {
  static const bool listed = ::access("/proc/thread-self/children", R_OK) == 0;
  return listed;
}

void each_process_below(int root, bool (*visit)(const ProcEntry&, void*), void* context) noexcept {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  struct Below {
    int pid, threads;
  };
  Below stack[kMostBelow + 1];
  int size = 0;
  int taken = 0;
  ProcEntry top;
  int threads = 1;
  if (read_with_threads(proc, root, &top, &threads)) stack[size++] = {root, threads};
  while (size > 0) {
    const Below parent = stack[--size];
    each_child(proc, parent.pid, parent.threads, [&](int pid) {
      ProcEntry entry;
      int child_threads = 1;
      // Gone meanwhile, or its id already another's, which is not below.
      if (!read_with_threads(proc, pid, &entry, &child_threads) || entry.ppid != parent.pid) return;
      if (visit(entry, context) && taken < kMostBelow) {
        stack[size++] = {pid, child_threads};
        ++taken;
      }
    });
  }
  ::close(proc);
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

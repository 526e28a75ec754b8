// The processes of the machine as /proc shows them, and the tree below one of them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <type_traits>
#include <vector>

namespace support::detail {

// How often a run's processes are looked for while they are given time to end.
inline constexpr std::chrono::milliseconds kGoneCheckPeriod{20};

// A living process as /proc shows it.
struct ProcEntry {
  int pid = 0;
  int ppid = 0;
  int pgid = 0;
  int sid = 0;
  char state = 0;  // as /proc writes it: 'R', 'S', 'T' (stopped by job control), 't', ...
};

// The process named `name` in /proc (open as `proc`), unless it has gone or is a zombie. Only
// system calls and a buffer of its own.
bool read_entry(int proc, const char* name, ProcEntry* entry) noexcept;

// Calls `visit` with the name of each entry of the folder open as `folder` that is a process's or
// a task's (a number). Only system calls and a buffer of its own.
template <class Visit>
void each_numbered(int folder, Visit&& visit) {
  alignas(struct dirent64) char names[16384];
  ssize_t n;
  while ((n = ::getdents64(folder, names, sizeof names)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(names + at);
      at += e->d_reclen;
      if (e->d_name[0] >= '1' && e->d_name[0] <= '9') visit(e->d_name);
    }
  }
}

// Calls `visit` with each living process. Only system calls and buffers of its own: a keeper
// uses it, a forked copy of a process that may have had other threads, which may not allocate.
template <class Visit>
void each_process(Visit&& visit) {
#ifdef __linux__
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  each_numbered(proc, [&](const char* name) {
    ProcEntry entry;
    if (read_entry(proc, name, &entry)) visit(entry);
  });
  ::close(proc);
#else
  (void)visit;
#endif
}

std::vector<ProcEntry> living_processes();

// Whether the kernel lists each task's children (/proc/<pid>/task/<tid>/children), which
// each_process_below rests on; looked at once.
bool kernel_lists_children() noexcept;

// Calls `visit` with each living process below `root`, found through the children the kernel
// lists for each task, never by reading every process of the machine: what a look costs grows with
// the processes below `root` alone. `visit` says whether to go below the process it was given. A
// process's children are taken at one moment: one started below it later is found in a later look.
// At most kMostBelow processes are gone below. Only system calls and buffers of its own.
inline constexpr int kMostBelow = 1024;
void each_process_below(int root, bool (*visit)(const ProcEntry&, void*), void* context) noexcept;
template <class Visit>
void each_process_below(int root, Visit&& visit) noexcept {
  using Callable = std::remove_reference_t<Visit>;
  each_process_below(
      root, [](const ProcEntry& p, void* c) { return (*static_cast<Callable*>(c))(p); },
      const_cast<void*>(static_cast<const void*>(&visit)));
}

// Whether process `pid` lives: neither gone, nor a zombie, nor on its way out (it takes no signal
// any more). Only system calls: a signal handler uses it.
bool process_living(int pid) noexcept;

// Whether process `pid` ignores signal `sig` (false when that cannot be looked at). Only system
// calls and a buffer of its own: a signal handler uses it.
bool ignores_signal(int pid, int sig) noexcept;

// Whether process `pid` is stopped (job control, or a tracer). Only system calls: a signal
// handler uses it.
bool process_stopped(int pid) noexcept;

// Whether process `pid` is stopped by a stop signal (SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU), not by a
// tracer. Only system calls: a signal handler uses it.
bool stopped_by_job_control(int pid) noexcept;

// Whether the process group `group` is orphaned: no process of it has a parent in another group
// of its session, so that nothing could continue it once stopped, and the system drops the stops
// of job control (SIGTSTP, SIGTTIN, SIGTTOU) sent to it. Only system calls and buffers of its
// own: a signal handler uses it.
bool group_orphaned(pid_t group) noexcept;

// Whether process `pid`, stopped or asleep in a system call, is in a read of its controlling
// terminal: continued in the terminal's background, that read would stop it (SIGTTIN), or fail
// at once where it ignores that. Only system calls: a signal handler uses it.
bool waits_reading_terminal(int pid) noexcept;

bool listed(const std::vector<int>& pids, int pid);

// The living processes under `root`. One listed in `apart`, and one in another session than this
// process's unless `other_sessions`, is left out together with everything under it.
std::vector<ProcEntry> descendants(int root, const std::vector<int>& apart = {},
                                   bool other_sessions = true);

std::vector<int> pids_of(const std::vector<ProcEntry>& entries);

}  // namespace support::detail

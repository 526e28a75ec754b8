#include "support/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/console.hpp"
#include "support/text.hpp"

extern char** environ;

namespace support {
namespace {

// Every signal that stops a run. Their default action would end the process at once, leaving a
// replaced file under its hidden name or a clone area behind, and the agent running.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

volatile std::sig_atomic_t g_interrupted = 0;
// Which stop signal set g_interrupted.
volatile std::sig_atomic_t g_signal = SIGINT;
// The stop was typed at the terminal (Ctrl-C, Ctrl-\): the terminal gave it to every process of
// its foreground group, which is this process's, at the same time.
volatile std::sig_atomic_t g_from_terminal = 0;
// The group that the stop typed at the terminal reached: this process's, or the job's while the
// job holds the terminal's foreground.
volatile std::sig_atomic_t g_terminal_group = 0;
// How many places are ready to turn a Ctrl-C into Interrupted: a running child, or a read that
// checks the flag. Outside them the handler ends the process itself.
volatile std::sig_atomic_t g_checkpoints = 0;
// The process group of the child bound to the run while it runs (its job, see JobGroup): its
// leader's process id, which is the group's id; 0 when there is none.
volatile std::sig_atomic_t g_job = 0;

// Absolute paths of the files to remove when a signal ends the process at once (RemoveOnAbort).
// Each place holds a heap copy or null; the handler only reads them.
constexpr int kAbortSlots = 64;
std::atomic<char*> g_abort_files[kAbortSlots];
static_assert(std::atomic<char*>::is_always_lock_free);

// Whether `info` is a signal that the leader of the job passes on: one the terminal gave the job.
bool from_job_leader(const siginfo_t* info) {
  return info != nullptr && info->si_code == SI_QUEUE && g_job > 0 && info->si_pid == g_job;
}

void on_stop_signal(int sig, siginfo_t* info, void*) {
  // A second signal keeps the first one's number: the run is already stopping for it.
  if (!g_interrupted) {
    g_signal = sig;
    const bool typed =
        (sig == SIGINT || sig == SIGQUIT) && info != nullptr && info->si_code == SI_KERNEL;
    const bool to_job = from_job_leader(info);
    g_from_terminal = typed || to_job;
    g_terminal_group = to_job ? g_job : ::getpgrp();
  }
  g_interrupted = 1;
  if (g_checkpoints == 0) {
    for (auto& slot : g_abort_files) {
      if (const char* path = slot.load()) ::unlink(path);
    }
    console::restore_terminal_settings();
    static const char msg[] = "\nAborted!\n";
    ssize_t ignored = ::write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
    ::_exit(128 + sig);
  }
}

// What a stop passes on to the processes the run started. Ctrl-C, SIGTERM and SIGHUP go on as
// they came, as a child may treat them apart; the other stop signals mean something else to
// many programs (SIGUSR1 opens Node's inspector, SIGQUIT dumps core), so those children are
// asked to stop with SIGTERM.
int passed_on(int sig) {
  return (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) ? sig : SIGTERM;
}

std::string errno_text(int err, std::string_view name) {
  // Reads like the OSError text a Python caller would have shown.
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + py_repr(name);
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// Resolves argv[0] the way the program will be started; throws the Python-like error otherwise.
std::string resolve_program(const std::string& name) {
  if (name.empty()) throw ProcessError(errno_text(ENOENT, name));
  if (name.find('/') != std::string::npos) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) throw ProcessError(errno_text(errno, name));
    if (S_ISDIR(st.st_mode)) throw ProcessError(errno_text(EACCES, name));
    if (::access(name.c_str(), X_OK) != 0) throw ProcessError(errno_text(errno, name));
    return name;
  }
  if (auto found = which(name)) return *found;
  throw ProcessError(errno_text(ENOENT, name));
}

// A command as exec takes it: the program resolved the way it will be started, and the words as
// a null-terminated list pointing into the caller's argv, which must outlive it.
struct ExecArgs {
  std::string program;
  std::vector<char*> argv;
};

ExecArgs exec_args(const std::vector<std::string>& argv) {
  if (argv.empty()) throw ProcessError("empty command");
  ExecArgs e{resolve_program(argv[0]), {}};
  e.argv.reserve(argv.size() + 1);
  for (const auto& a : argv) e.argv.push_back(const_cast<char*>(a.c_str()));
  e.argv.push_back(nullptr);
  return e;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

void add_stop_signals(sigset_t* set) {
  for (int sig : kStopSignals) sigaddset(set, sig);
}

// The signals whose handling this process changes (handled or ignored), which a child gets back
// at their defaults.
void add_child_defaults(sigset_t* set) {
  add_stop_signals(set);
  sigaddset(set, SIGPIPE);
  sigaddset(set, SIGXFSZ);
}

class SpawnAttr {
 public:
  SpawnAttr() {
    posix_spawnattr_init(&attr_);
    // The child starts with default signal dispositions, whatever this process set up.
    sigset_t defaults;
    sigemptyset(&defaults);
    add_child_defaults(&defaults);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr_, &empty);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

pid_t spawn(const std::vector<std::string>& argv, FileActions& fa, char* const* envp = environ) {
  const ExecArgs exec = exec_args(argv);
  console::keep_terminal_settings();
  // Our own buffered output must reach the terminal before the child's.
  std::fflush(stdout);
  std::fflush(stderr);
  SpawnAttr attr;
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exec.program.c_str(), fa.get(), attr.get(), exec.argv.data(),
                         envp);
  if (rc != 0) throw ProcessError(errno_text(rc, argv[0]));
  return pid;
}

// How long the processes of a run get to end on their own before they are killed: after a stop,
// so that one ignoring it cannot keep the program from stopping, yet an editor has the time to
// put the terminal back; and after the helpers a bound child left running are asked to stop.
constexpr std::chrono::milliseconds kStopGrace{500};
// How long the helpers a bound child leaves running get to finish once it has exited, all alike
// whether they hold its streams or not: their output is still read meanwhile, and an answer
// they write still arrives.
constexpr std::chrono::milliseconds kLeftoverGrace{1000};
// How often a run's processes are looked for while they are given time to end.
constexpr std::chrono::milliseconds kGoneCheckPeriod{20};

using Clock = std::chrono::steady_clock;

int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return -WTERMSIG(st);
  return -1;
}

void pause_for(std::chrono::milliseconds period) {
  struct timespec pause = {0, static_cast<long>(period.count()) * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
}

// Processes that outlived their parents were handed to this one (we are their subreaper); once
// they are gone they must be collected. Only called while no child of ours is waited for.
void reap_orphans() {
  int st = 0;
  while (::waitpid(-1, &st, WNOHANG) > 0) {
  }
}

// Whether this process has any child at all, ended or not, without collecting one.
bool has_children() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// A living process as /proc shows it.
struct ProcEntry {
  int pid = 0;
  int ppid = 0;
  int pgid = 0;
  int sid = 0;
};

// The number at `p` after any blanks; null when there is none.
const char* parse_number(const char* p, int* out) {
  while (*p == ' ') ++p;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (*p < '0' || *p > '9') return nullptr;
  long value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
  *out = static_cast<int>(negative ? -value : value);
  return p;
}

// The process named `name` in /proc (open as `proc`), unless it has gone or is a zombie.
bool read_entry(int proc, const char* name, ProcEntry* entry) {
  char path[32];
  const std::size_t len = std::strlen(name);
  if (len > sizeof path - sizeof "/stat") return false;
  std::memcpy(path, name, len);
  std::memcpy(path + len, "/stat", sizeof "/stat");
  const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // "pid (comm) state ppid pgrp session ...": the name may hold blanks and parentheses.
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr || p[1] != ' ' || p[2] == '\0' || p[2] == 'Z') return false;
  p += 3;
  if (parse_number(buf, &entry->pid) == nullptr || !(p = parse_number(p, &entry->ppid)) ||
      !(p = parse_number(p, &entry->pgid)) || !parse_number(p, &entry->sid))
    return false;
  return true;
}

// Calls `visit` with each living process. Only system calls and buffers of its own: a keeper
// uses it, a forked copy of a process that may have had other threads, which may not allocate.
template <class Visit>
void each_process(Visit&& visit) {
#ifdef __linux__
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(struct dirent64) char names[16384];
  ssize_t n;
  while ((n = ::getdents64(proc, names, sizeof names)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(names + at);
      at += e->d_reclen;
      ProcEntry entry;
      if (e->d_name[0] >= '1' && e->d_name[0] <= '9' && read_entry(proc, e->d_name, &entry))
        visit(entry);
    }
  }
  ::close(proc);
#else
  (void)visit;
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

// The living processes under `root`. One listed in `apart`, and one in another session than this
// process's unless `other_sessions`, is left out together with everything under it.
std::vector<ProcEntry> descendants(int root, const std::vector<int>& apart = {},
                                   bool other_sessions = true) {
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

// One child's run as a stop sees it: the child and what it started, which a stop reaches once
// each and kills after the grace.
//   A child's own run (Lifetime::Own): the processes under this one that came after the child
//   started, in this process's session. What was under this process before belongs to something
//   else and is never touched, nor anything under it: a server an editor started stays this
//   process's child once the editor has gone (this process is the subreaper of all it starts),
//   and it goes on starting processes of its own. What detached itself into a session of its own
//   is left out too, such as the server that `emacsclient -a ''` starts or a credential helper
//   started by git.
//   A bound child's run (Lifetime::WithinRun): everything under the child's keeper (spawn_kept),
//   which is exactly what descends from the child, detached or not, before and after the child
//   has gone. Nothing handed to this process itself meanwhile is the run's: a worker that an
//   earlier editor's server detaches is re-parented here, never under the keeper. When the
//   keeper is killed, what it kept is handed to this process, where it can no longer be told
//   from such workers: what is left of the child's own group is still the run's, and whatever
//   left that group is named (left_running) but not touched.
class ChildRun {
 public:
  explicit ChildRun(Lifetime lifetime)
      : kept_(lifetime == Lifetime::WithinRun),
        before_(!has_children() ? std::vector<int>{} : pids_of(descendants(::getpid()))) {}
  ~ChildRun() {
    if (report_fd_ >= 0) ::close(report_fd_);
  }
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  // The child, or for a bound child its keeper, the pipe on which the keeper reports and the
  // child's own process group.
  void started(pid_t pid, int report_fd = -1, pid_t job = -1) {
    pid_ = pid;
    report_fd_ = report_fd;
    job_ = job;
  }
  pid_t pid() const { return pid_; }
  bool kept() const { return kept_; }

  // The run's living processes: the child, until it is collected, and what it started.
  std::vector<ProcEntry> members() const {
    if (!kept_) return descendants(::getpid(), before_, false);
    // A collected keeper's id may already name another process.
    if (!collected_) return descendants(pid_);
    std::vector<ProcEntry> left;
    if (keeper_lost_) {
      for (const ProcEntry& p : living_processes())
        if (p.pgid == job_ && p.pid != job_) left.push_back(p);
    }
    return left;
  }

  // After a bound child's keeper was killed by someone else: the processes handed to this
  // process meanwhile that may be the child's, which were left running. Empty otherwise.
  const std::vector<int>& left_running() const { return left_running_; }

  // The keeper's pipe while it is open, for the caller to wait on; -1 once the keeper has gone.
  int report_fd() const { return report_fd_; }
  // Takes what the keeper has reported: the child's wait status once the child has ended, and the
  // end of the pipe once the keeper has gone with everything under it.
  void read_report() {
    while (report_fd_ >= 0) {
      int st = 0;
      const ssize_t n = ::read(report_fd_, &st, sizeof st);
      if (n == static_cast<ssize_t>(sizeof st)) {
        child_status_ = decode_status(st);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      ::close(report_fd_);
      report_fd_ = -1;
    }
  }
  // A bound child's status, once it has ended (-SIGKILL when its keeper was killed before it
  // could tell).
  std::optional<int> child_status() const {
    if (child_status_ || report_fd_ >= 0) return child_status_;
    return -SIGKILL;
  }

  // Sends each member `sig` once; processes started meanwhile are found by walking again. A
  // member of `skip_group` counts as reached already.
  void signal_once(int sig, pid_t skip_group = -1) {
    for (int round = 0; round < 4; ++round) {
      bool found_new = false;
      for (const ProcEntry& p : members()) {
        if (listed(signalled_, p.pid)) continue;
        signalled_.push_back(p.pid);
        found_new = true;
        if (p.pgid != skip_group) ::kill(p.pid, sig);
      }
      if (!found_new) return;
    }
  }

  // Passes the stop this process received on to the run, once. A stop typed at the terminal has
  // reached the members in the group it was typed to (this process's, or the job's) already.
  void pass_stop() {
    if (stop_passed_) return;
    stop_passed_ = true;
    signal_once(passed_on(g_signal), g_from_terminal ? pid_t{g_terminal_group} : -1);
  }

  // Gives the members until `deadline` to end, collecting the child as it ends; true when
  // none is left. A keeper ends as soon as nothing is left under it, and says so by closing its
  // pipe.
  bool wait_gone(Clock::time_point deadline, bool until_stop = false) {
    while (true) {
      collect(WNOHANG);
      const bool keeper_tells = kept_ && !keeper_lost_;
      if (keeper_tells ? report_fd_ < 0 : members().empty()) return true;
      const auto now = Clock::now();
      if (now >= deadline || (until_stop && g_interrupted)) return false;
      if (keeper_tells && report_fd_ >= 0) {
        struct pollfd pfd = {report_fd_, POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (::poll(&pfd, 1, static_cast<int>(std::min(left, kGoneCheckPeriod).count())) > 0)
          read_report();
      } else {
        pause_for(kGoneCheckPeriod);
      }
    }
  }

  // Kills what is left of the run and collects the child; its status (or that of the earlier
  // collection).
  int kill_rest() {
    if (pid_ > 0 && !collected_ && !kept_) ::kill(pid_, SIGKILL);
    for (int round = 0; round < 3; ++round) {
      const std::vector<ProcEntry> left = members();
      if (left.empty()) break;
      for (const ProcEntry& p : left) ::kill(p.pid, SIGKILL);
    }
    if (kept_) {
      // The keeper goes too, though something under it may not have ended yet: a process that
      // cannot be killed must not hold the run.
      if (pid_ > 0 && !collected_) {
        ending_keeper_ = true;
        ::kill(pid_, SIGKILL);
      }
      collect(0);
      read_report();
      if (keeper_lost_) {
        for (int round = 0; round < 3; ++round)
          for (const ProcEntry& p : members()) ::kill(p.pid, SIGKILL);
        reap_orphans();
        note_left_running();
      }
      return child_status().value_or(-SIGKILL);
    }
    collect(0);
    reap_orphans();
    return status_;
  }

  // Asks what is left to stop (with the stop this process received, else SIGTERM), gives it the
  // grace, then kills it.
  int end() {
    if (!members().empty()) {
      if (g_interrupted)
        pass_stop();
      else
        signal_once(SIGTERM);
      wait_gone(Clock::now() + kStopGrace);
    }
    return kill_rest();
  }

  // The child was collected by the caller.
  void collected(int status) {
    collected_ = true;
    status_ = status;
  }

 private:
  // Collects the child (a bound child's keeper), if it has ended or `options` say to wait.
  void collect(int options) {
    if (pid_ <= 0 || collected_) return;
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &st, options)) < 0 && errno == EINTR) {
    }
    if (r == pid_) {
      collected(decode_status(st));
      // A keeper only ever exits, unless it is killed.
      keeper_lost_ = kept_ && WIFSIGNALED(st) && !ending_keeper_;
    }
    // Once the child is collected, no other child's status can be taken from a caller.
    if (collected_) reap_orphans();
  }

  // What the killed keeper left with this process, besides what was here before and the job's
  // leader: its processes that had left the child's group.
  void note_left_running() {
    for (const ProcEntry& p : descendants(::getpid(), before_))
      if (p.ppid == ::getpid() && p.pid != job_) left_running_.push_back(p.pid);
  }

  bool kept_;
  std::vector<int> before_;
  pid_t pid_ = -1;
  int report_fd_ = -1;
  pid_t job_ = -1;
  bool ending_keeper_ = false;
  bool keeper_lost_ = false;
  std::vector<int> left_running_;
  std::optional<int> child_status_;
  bool collected_ = false;
  int status_ = -1;
  std::vector<int> signalled_;
  bool stop_passed_ = false;
};

// After a stop signal: the stop goes once to the child and what it started, they get until
// `deadline` to end, then whatever is left is killed. A terminal the child changed (an editor in
// raw mode) is put back at once, so that what the run prints while it unwinds reads as usual.
int end_after_stop(ChildRun& run, Clock::time_point deadline) {
  run.pass_stop();
  run.wait_gone(deadline);
  const int status = run.kill_rest();
  console::restore_terminal_settings();
  return status;
}

// Waits for a bound child's keeper to report the child's end.
int wait_kept_status(ChildRun& run, std::optional<Clock::time_point> deadline) {
  // The stop signals wait while the flag is looked at, and come in only during ppoll: one
  // arriving in between would otherwise leave the wait to the child's own end.
  StopSignalsBlocked blocked;
  while (true) {
    if (g_interrupted) return end_after_stop(run, deadline.value_or(Clock::now() + kStopGrace));
    run.read_report();
    if (auto status = run.child_status()) return *status;
    struct pollfd pfd = {run.report_fd(), POLLIN, 0};
    ::ppoll(&pfd, 1, nullptr, blocked.waiting_mask());
  }
}

int wait_status(ChildRun& run, std::optional<Clock::time_point> deadline = std::nullopt) {
  if (run.kept()) return wait_kept_status(run, deadline);
  int st = 0;
  while (true) {
    if (g_interrupted) return end_after_stop(run, deadline.value_or(Clock::now() + kStopGrace));
    if (::waitpid(run.pid(), &st, 0) == run.pid()) {
      run.collected(decode_status(st));
      return decode_status(st);
    }
    if (errno != EINTR) return -1;
  }
}

void throw_if_interrupted() {
  if (g_interrupted) {
    g_interrupted = 0;
    throw Interrupted(g_signal);
  }
}

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) throw ProcessError(std::string("pipe: ") + std::strerror(errno));
  }
  ~Pipe() { close_all(); }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  void close_all() {
    close_end(0);
    close_end(1);
  }
  // The end `i`, now the caller's to close.
  int release(int i) {
    const int end = fd[i];
    fd[i] = -1;
    return end;
  }
};

void write_int(int fd, int value) {
  ssize_t ignored = ::write(fd, &value, sizeof value);
  (void)ignored;
}

// What a bound child's keeper is given: everything is ready before the fork, so that the keeper
// and the child only make async-signal-safe calls (other threads may hold locks at the fork).
struct KeptStart {
  const ExecArgs* exec;
  int null_fd;          // standard input, when not the terminal's
  int out_fd, err_fd;   // the streams, when not the terminal's (-1)
  int exec_report;  // why the exec (or the keeper's fork) failed; closed unwritten by an exec
  int report;       // the child's wait status; closed when the keeper ends
  pid_t run;        // this process
  pid_t job;        // the process group the child joins
  sigset_t defaults;
};

// Signals of job control, which the run handles while a job of its own runs (JobGroup).
void add_job_control_signals(sigset_t* set) {
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) sigaddset(set, sig);
}

// A parent-death signal follows the thread that forked, not the process: forked from another
// thread, a helper would be told of that thread's end and not of the run's.
void require_main_thread() {
  if (::gettid() != ::getpid())
    throw ProcessError("a child bound to the run is started from the main thread only");
}

// The keeper's room for the processes under it, mapped for itself: a forked copy of a process
// that may have had other threads may not allocate. What does not fit is found in a later round,
// once some of those found have gone.
template <class T>
class KeeperRoom {
 public:
  explicit KeeperRoom(std::size_t capacity) {
    void* at = ::mmap(nullptr, capacity * sizeof(T), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED) {
      items_ = static_cast<T*>(at);
      capacity_ = capacity;
    }
  }
  KeeperRoom(const KeeperRoom&) = delete;
  KeeperRoom& operator=(const KeeperRoom&) = delete;
  bool add(const T& item) {
    if (size_ == capacity_) return false;
    items_[size_++] = item;
    return true;
  }
  void clear() { size_ = 0; }
  T* begin() { return items_; }
  T* end() { return items_ + size_; }

 private:
  T* items_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// The keeper's end of a run that ended outright (killed, so that it could end nothing itself):
// everything under the keeper is killed at once, the child's group first, as the kernel kills the
// child when the keeper goes. A stop's grace would let them go on writing into the project with
// nobody left to clean up after them. The keeper ends once nothing is left under it.
[[noreturn]] void end_everything_under(pid_t keeper, pid_t job) {
  ::kill(-job, SIGKILL);
  struct Found {
    int pid, ppid;
    bool under;
  };
  KeeperRoom<Found> found(std::size_t{1} << 16);
  auto kill_under = [&] {
    found.clear();
    each_process([&](const ProcEntry& p) {
      // Without room, the keeper's own children are still found, and theirs once they have gone.
      if (!found.add({p.pid, p.ppid, p.ppid == keeper}) && p.ppid == keeper)
        ::kill(p.pid, SIGKILL);
    });
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.pid < b.pid; });
    auto parent_under = [&](const Found& p) {
      const Found* at = std::lower_bound(found.begin(), found.end(), p.ppid,
                                         [](const Found& f, int pid) { return f.pid < pid; });
      return at != found.end() && at->pid == p.ppid && at->under;
    };
    for (bool more = true; more;) {
      more = false;
      for (Found& p : found) {
        if (!p.under && parent_under(p)) p.under = more = true;
      }
    }
    for (const Found& p : found) {
      if (p.under) ::kill(p.pid, SIGKILL);
    }
  };
  // True once nothing is left under the keeper; collects what has ended meanwhile.
  auto nothing_left = [] {
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(-1, &st, WNOHANG)) > 0 || (r < 0 && errno == EINTR)) {
    }
    return r < 0;
  };
  // A process that cannot be killed (one waiting on a hung file system) is left to the system in
  // the end, rather than keep the keeper looking for ever.
  const struct timespec period = {0, static_cast<long>(kGoneCheckPeriod.count()) * 1000 * 1000};
  for (int round = 0; round < 500 && !nothing_left(); ++round) {
    kill_under();
    ::nanosleep(&period, nullptr);
  }
  ::_exit(0);
}

// The signals of `set` back at their default handling.
void set_defaults(const sigset_t& set) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&set, sig) == 1) ::sigaction(sig, &dfl, nullptr);
  }
}

// Has the kernel send this forked process `sig` when `parent` ends, and ends it at once when
// `parent` has ended already, before the signal was set up to come.
void follow_parent(pid_t parent, int sig) {
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, sig, 0, 0, 0);
  if (::getppid() != parent) ::_exit(127);
#endif
}

// The child, forked by its keeper: this program's handling of signals undone, ended with its
// keeper, in its job's group, its streams in place, then the program.
[[noreturn]] void exec_kept_child(const KeptStart& k, pid_t keeper) {
  set_defaults(k.defaults);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  follow_parent(keeper, SIGKILL);
  if (::setpgid(0, k.job) != 0 || (k.null_fd >= 0 && ::dup2(k.null_fd, STDIN_FILENO) < 0) ||
      (k.out_fd >= 0 && ::dup2(k.out_fd, STDOUT_FILENO) < 0) ||
      (k.err_fd >= 0 && ::dup2(k.err_fd, STDERR_FILENO) < 0)) {
    write_int(k.exec_report, errno);
    ::_exit(127);
  }
  ::execve(k.exec->program.c_str(), k.exec->argv.data(), environ);
  write_int(k.exec_report, errno);
  ::_exit(127);
}

// The keeper: starts the child and stays, adopting as the subreaper whatever the child leaves
// when a process under it ends, until nothing under it is left. It reports the child's wait
// status once it has it; a stop signal sent to it by a process (the child signalling its
// parent, as it would this program) is passed on to the run, while one the terminal gave the
// whole group has reached the run already. When the run is killed outright, the keeper is told
// by a parent-death signal and kills everything under it before it goes itself.
[[noreturn]] void keep(const KeptStart& k) {
  // The stop signals and those of job control are blocked since the fork; with SIGCHLD the stop
  // signals are taken one by one below, so the run's own handlers never run here. The run's end
  // comes as SIGCHLD too, and every wake-up looks at who the parent is: a signal from the run's
  // end is never passed on to the run, and one that came before it was set up is not missed.
  sigset_t taken;
  sigemptyset(&taken);
  add_stop_signals(&taken);
  sigaddset(&taken, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &taken, nullptr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  add_job_control_signals(&defaults);
  set_defaults(defaults);
  sigdelset(&defaults, SIGCHLD);
  ::sigprocmask(SIG_UNBLOCK, &defaults, nullptr);
  follow_parent(k.run, SIGCHLD);
#ifdef __linux__
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
#endif
  const pid_t keeper = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) exec_kept_child(k, keeper);
  if (child < 0) {
    write_int(k.exec_report, errno);
    ::_exit(127);
  }
  // As a shell does for a job, both make the child a member of its group, whichever comes first.
  ::setpgid(child, k.job);
  // Nothing of the run's is held here: the streams reach their reader's end with the child's
  // last process, and the terminal and the run's files are the child's and the run's alone.
  if (k.report > 0) ::close_range(0, static_cast<unsigned>(k.report) - 1, 0);
  ::close_range(static_cast<unsigned>(k.report) + 1, ~0U, 0);
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(-1, &st, WNOHANG);
    if (r == child) write_int(k.report, st);
    if (r > 0 || (r < 0 && errno == EINTR)) continue;
    if (r < 0) ::_exit(0);  // nothing is left under the keeper
    siginfo_t info {};
    const int sig = ::sigwaitinfo(&taken, &info);
    if (::getppid() != k.run) end_everything_under(keeper, k.job);
    if (sig > 0 && sig != SIGCHLD && info.si_code <= 0) ::kill(k.run, sig);
  }
}

// Starts a child bound to the run (Lifetime::WithinRun) in the process group `job`, with its
// output on `out_fd` and `err_fd` (the terminal's when -1), under a keeper of its own: a forked
// copy of this process that is the child's parent and the subreaper of all it starts. Returns
// the keeper, and the pipe on which it reports. posix_spawn can do none of this, so this forks.
std::pair<pid_t, int> spawn_kept(const std::vector<std::string>& argv, Stdin in, int out_fd,
                                 int err_fd, pid_t job) {
  const ExecArgs exec = exec_args(argv);
  require_main_thread();
  console::keep_terminal_settings();
  int null_fd = -1;
  if (in == Stdin::Null) {
    null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) throw ProcessError(errno_text(errno, "/dev/null"));
  }
  Pipe exec_report, report;
  KeptStart k{&exec, null_fd,  out_fd, err_fd, exec_report.fd[1], report.fd[1], ::getpid(), job,
              {}};
  sigemptyset(&k.defaults);
  add_child_defaults(&k.defaults);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = -1;
  int fork_errno = 0;
  {
    StopSignalsBlocked blocked(true);
    pid = ::fork();
    fork_errno = errno;
    if (pid == 0) keep(k);
  }
  if (null_fd >= 0) ::close(null_fd);
  if (pid < 0) throw ProcessError(errno_text(fork_errno, argv[0]));
  exec_report.close_end(1);
  report.close_end(1);
  int exec_errno = 0;
  ssize_t n;
  while ((n = ::read(exec_report.fd[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    // The keeper ends once it has collected the child, or at once when it could not fork it.
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    throw ProcessError(errno_text(exec_errno, argv[0]));
  }
  ::fcntl(report.fd[0], F_SETFL, O_NONBLOCK);
  return {pid, report.release(0)};
}

// The leader of a job (JobGroup): it leads the group from its start to its end, so that the group
// exists before the child joins it and its id is never another's, and waits for signals. What a
// process sends the group is the group's own business and stays here; what the terminal gives the
// group while the group holds its foreground (Ctrl-C, Ctrl-\, Ctrl-Z, a hang-up, a read or a
// write from the background) no longer reaches the run, so the leader passes it on. It passes on
// too a stop that the job sends its whole group itself (a full-screen program suspends itself so
// on its own Ctrl-Z): a stopped job the run went on waiting for would keep the terminal from the
// shell that could continue it. It ends with the run.
[[noreturn]] void lead_job(pid_t run) {
  sigset_t taken;
  sigemptyset(&taken);
  add_stop_signals(&taken);
  add_job_control_signals(&taken);
  ::sigprocmask(SIG_BLOCK, &taken, nullptr);
  follow_parent(run, SIGKILL);
  ::setpgid(0, 0);
  ::close_range(0, ~0U, 0);
  for (;;) {
    siginfo_t info {};
    const int sig = ::sigwaitinfo(&taken, &info);
    const bool job_stop = sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
    const bool from_terminal = info.si_code == SI_KERNEL;
    const bool stops_itself =
        job_stop && info.si_code == SI_USER && ::getpgid(info.si_pid) == ::getpgrp();
    if (sig <= 0 || sig == SIGCONT || !(from_terminal || stops_itself)) continue;
    union sigval nothing {};
    ::sigqueue(run, sig, nothing);
  }
}

// The job in front again (when this process holds the terminal: `fg`) and going on, in the
// background too (`bg`).
void continue_job() {
  const pid_t job = g_job;
  if (job <= 0) return;
  console::give_terminal_foreground(job);
  ::kill(-job, SIGCONT);
}

void on_job_continued(int) {
  const int saved_errno = errno;
  continue_job();
  errno = saved_errno;
}

// This process stopped by the terminal or by a kill (SIGTSTP, SIGTTIN, SIGTTOU), or its job by
// the terminal: both stop, as the default action would stop this process, and go on together.
// When nothing could continue this process (its group is orphaned), the system drops the stop
// and the job goes on at once.
void on_job_stop(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const pid_t job = g_job;
  if (job > 0 && !from_job_leader(info)) ::kill(-job, sig);
  struct sigaction dfl {}, mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, &mine);
  sigset_t only, old;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, &old);
  ::raise(sig);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::sigaction(sig, &mine, nullptr);
  continue_job();
  errno = saved_errno;
}

// A bound child's own process group, its job as a shell would say: what its processes send to
// their group reaches only them, never the run. Its leader is a process of this program's
// (lead_job). While the job lives, this process handles job control for it as a shell does.
class JobGroup {
 public:
  // The job of the child `argv` (named in a failure to start it).
  explicit JobGroup(const std::vector<std::string>& argv) {
    require_main_thread();
    const pid_t run = ::getpid();
    int fork_errno = 0;
    {
      StopSignalsBlocked blocked(true);
      leader_ = ::fork();
      fork_errno = errno;
      if (leader_ == 0) lead_job(run);
    }
    if (leader_ < 0) throw ProcessError(errno_text(fork_errno, argv.empty() ? "" : argv[0]));
    // Both make the group, whichever comes first, so that it exists once this returns.
    ::setpgid(leader_, leader_);
    g_job = leader_;
    struct sigaction stop {};
    stop.sa_sigaction = on_job_stop;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_SIGINFO | SA_RESTART;
    struct sigaction cont {};
    cont.sa_handler = on_job_continued;
    sigemptyset(&cont.sa_mask);
    cont.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kJobSignals); ++i)
      ::sigaction(kJobSignals[i], kJobSignals[i] == SIGCONT ? &cont : &stop, &old_[i]);
  }
  ~JobGroup() {
    for (std::size_t i = 0; i < std::size(kJobSignals); ++i)
      ::sigaction(kJobSignals[i], &old_[i], nullptr);
    g_job = 0;
    // Unless someone else ended it and it was collected with the run's orphans, the id is still
    // the leader's.
    siginfo_t info {};
    if (::waitid(P_PID, static_cast<id_t>(leader_), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      ::kill(leader_, SIGKILL);
    while (::waitpid(leader_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  JobGroup(const JobGroup&) = delete;
  JobGroup& operator=(const JobGroup&) = delete;
  pid_t id() const { return leader_; }

 private:
  static constexpr int kJobSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
  pid_t leader_ = -1;
  struct sigaction old_[std::size(kJobSignals)] {};
};

// The terminal as a child found it, once the child has ended: the foreground back with this
// process's group where it held it (from a group the child made, or the job it was given), and
// the settings as they were kept.
class TerminalHandback {
 public:
  TerminalHandback() : held_(console::holds_terminal_foreground()) {
    console::keep_terminal_settings();
  }
  ~TerminalHandback() {
    if (held_) console::take_terminal_foreground_back(group_);
    console::restore_terminal_settings();
  }
  TerminalHandback(const TerminalHandback&) = delete;
  TerminalHandback& operator=(const TerminalHandback&) = delete;
  // The child that may make a group of its own (an interactive shell's id is its own).
  void child(pid_t group) { group_ = group; }
  // Gives the job the terminal's foreground while it runs, as a shell gives it to a job.
  void give_to(pid_t job) {
    group_ = job;
    // Written later, from the background, what waits here might stop this process (TOSTOP).
    std::fflush(stdout);
    std::fflush(stderr);
    if (held_) console::give_terminal_foreground(job);
  }

 private:
  bool held_;
  pid_t group_ = -1;
};

// Starts the bound child `argv` in `job` under a keeper of its own (spawn_kept), the job holding
// the terminal's foreground while it runs where this process held it.
void start_in_job(ChildRun& run, TerminalHandback& terminal, const JobGroup& job,
                  const std::vector<std::string>& argv, Stdin in, int out_fd, int err_fd) {
  terminal.give_to(job.id());
  const auto [keeper, report_fd] = spawn_kept(argv, in, out_fd, err_fd, job.id());
  run.started(keeper, report_fd, job.id());
}

// Keeps a bound child and its helpers from outliving the call, however it is left: unless the
// call finishes the run, the child is asked to stop with what it left running and, after the
// grace, killed.
class BoundChild {
 public:
  explicit BoundChild(ChildRun& run) : run_(run) {}
  ~BoundChild() {
    if (!finished_) run_.end();
  }
  BoundChild(const BoundChild&) = delete;
  BoundChild& operator=(const BoundChild&) = delete;
  // The child has ended: what it left running gets until `deadline` to end on its own (a stop
  // cuts that short), and is then asked to stop and, after the grace, killed.
  void finish(Clock::time_point deadline) {
    finished_ = true;
    run_.wait_gone(deadline, true);
    run_.end();
  }

 private:
  ChildRun& run_;
  bool finished_ = false;
};

}  // namespace

std::optional<std::string> which(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string n(name);
  if (n.find('/') != std::string::npos) {
    if (is_executable_file(n)) return n;
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/bin:/usr/bin";
  size_t start = 0;
  while (true) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry stands for the current folder, as in a shell.
    std::string candidate = dir.empty() ? n : (dir.back() == '/' ? dir + n : dir + "/" + n);
    if (is_executable_file(candidate)) return dir.empty() ? "./" + n : candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

void trim_to_tail(std::string& sink, std::size_t& dropped, std::optional<std::size_t> keep_tail) {
  if (!keep_tail || sink.size() <= *keep_tail) return;
  const std::size_t cut = sink.size() - *keep_tail;
  sink.erase(0, cut);
  dropped += cut;
}

// Appends a chunk to a captured stream; with a tail limit, the front is let go in batches, so
// the stream never holds much more than twice the limit and the copying stays in proportion to
// the output.
void append_capped(std::string& sink, std::size_t& dropped, const char* data, std::size_t n,
                   std::optional<std::size_t> keep_tail) {
  sink.append(data, n);
  if (keep_tail && sink.size() > 2 * *keep_tail) trim_to_tail(sink, dropped, keep_tail);
}

// The bytes a child reads on its standard input, waiting in an unlinked temporary file that
// only that child is given: any amount goes over whole, and this process's own standard input
// (the terminal whose settings a stop puts back) is never touched.
class InputFile {
 public:
  explicit InputFile(std::string_view input) : file_(std::tmpfile()) {
    if (!file_) throw ProcessError(errno_text(errno, "tmpfile"));
    errno = 0;
    if (::fcntl(::fileno(file_), F_SETFD, FD_CLOEXEC) != 0 ||
        std::fwrite(input.data(), 1, input.size(), file_) != input.size() ||
        std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
      const int err = errno != 0 ? errno : EIO;
      std::fclose(file_);
      throw ProcessError(errno_text(err, "stdin"));
    }
  }
  ~InputFile() { std::fclose(file_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  int fd() const { return ::fileno(file_); }

 private:
  std::FILE* file_;
};

// run_capture, with `in_fd` (when not -1) as the child's standard input in place of `in`, and
// `envp` as its environment (a child bound to the run gets this process's).
ProcResult capture(const std::vector<std::string>& argv, Stdin in, int in_fd,
                   std::optional<std::size_t> keep_tail, Lifetime lifetime,
                   char* const* envp = environ) {
  Pipe out_pipe, err_pipe;
  TerminalHandback terminal;
  std::optional<JobGroup> job;
  InterruptCheckpoint guard;
  ChildRun run(lifetime);
  std::optional<BoundChild> bound;
  if (lifetime == Lifetime::WithinRun) {
    job.emplace(argv);
    start_in_job(run, terminal, *job, argv, in, out_pipe.fd[1], err_pipe.fd[1]);
    bound.emplace(run);
  } else {
    FileActions fa;
    if (in_fd >= 0)
      posix_spawn_file_actions_adddup2(fa.get(), in_fd, 0);
    else if (in == Stdin::Null)
      posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(fa.get(), out_pipe.fd[1], 1);
    posix_spawn_file_actions_adddup2(fa.get(), err_pipe.fd[1], 2);
    const pid_t pid = spawn(argv, fa, envp);
    run.started(pid);
    terminal.child(pid);
  }
  out_pipe.close_end(1);
  err_pipe.close_end(1);

  ProcResult res;
  // The two streams, and a bound child's keeper's report of the child's end.
  struct pollfd fds[3] = {
      {out_pipe.fd[0], POLLIN, 0}, {err_pipe.fd[0], POLLIN, 0}, {-1, POLLIN, 0}};
  std::string* sinks[2] = {&res.out, &res.err};
  std::size_t* dropped[2] = {&res.out_dropped, &res.err_dropped};
  int open_count = 2;
  char buf[65536];
  std::optional<Clock::time_point> deadline;
  // A bound child that has exited: its streams are read until this time, and then no longer,
  // even though something it started may still hold them open.
  std::optional<Clock::time_point> exit_deadline;
  auto ms_until = [](Clock::time_point t, Clock::time_point now) {
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(t - now).count());
  };
  while (open_count > 0) {
    int timeout = -1;
    const auto now = Clock::now();
    if (g_interrupted) {
      // A stop: the run gets it at once; keep draining while it ends, but not past the grace.
      if (!deadline) {
        deadline = now + kStopGrace;
        run.pass_stop();
      }
      if (now >= *deadline) break;
      timeout = ms_until(*deadline, now);
    } else if (bound) {
      if (!exit_deadline && run.child_status()) exit_deadline = now + kLeftoverGrace;
      if (exit_deadline && now >= *exit_deadline) break;
      if (exit_deadline) timeout = ms_until(*exit_deadline, now);
    }
    fds[2].fd = run.report_fd();
    int rc = ::poll(fds, 3, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) run.read_report();
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        append_capped(*sinks[i], *dropped[i], buf, static_cast<size_t>(n), keep_tail);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  trim_to_tail(res.out, res.out_dropped, keep_tail);
  trim_to_tail(res.err, res.err_dropped, keep_tail);
  res.status = wait_status(run, deadline);
  if (bound) bound->finish(exit_deadline.value_or(Clock::now() + kLeftoverGrace));
  res.left_running = run.left_running();
  throw_if_interrupted();
  return res;
}

// run_inherit, with `in_fd` (when not -1) as the child's standard input and `envp` as its
// environment.
int inherit(const std::vector<std::string>& argv, Stdio io, int in_fd,
            char* const* envp = environ) {
  FileActions fa;
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(fa.get(), in_fd, 0);
  if (io == Stdio::Null) {
    posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(fa.get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(fa.get(), 2, "/dev/null", O_WRONLY, 0);
  }
  TerminalHandback terminal;
  InterruptCheckpoint guard;
  ChildRun run(Lifetime::Own);
  const pid_t pid = spawn(argv, fa, envp);
  run.started(pid);
  terminal.child(pid);
  int status = wait_status(run);
  throw_if_interrupted();
  return status;
}

// A bound child on the terminal's streams: run_capture's WithinRun without the capture.
ProcResult bound_on_terminal(const std::vector<std::string>& argv) {
  TerminalHandback terminal;
  JobGroup job(argv);
  InterruptCheckpoint guard;
  ChildRun run(Lifetime::WithinRun);
  start_in_job(run, terminal, job, argv, Stdin::Inherit, -1, -1);
  BoundChild bound(run);
  ProcResult res;
  res.status = wait_status(run);
  bound.finish(Clock::now() + kLeftoverGrace);
  res.left_running = run.left_running();
  throw_if_interrupted();
  return res;
}

}  // namespace

ProcResult run_capture(const std::vector<std::string>& argv, Stdin in,
                       std::optional<std::size_t> keep_tail, Lifetime lifetime) {
  return capture(argv, in, -1, keep_tail, lifetime);
}

int run_inherit(const std::vector<std::string>& argv, Stdio io) { return inherit(argv, io, -1); }

namespace {

// This process's environment with the variables of `env` set over it, as a child's list.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const ChildEnv& env) {
    // The entries are complete before the list points into them.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('='));
      if (std::none_of(env.begin(), env.end(), [&](const auto& v) { return v.first == name; }))
        entries_.emplace_back(entry);
    }
    for (const auto& [name, value] : env) entries_.push_back(name + "=" + value);
    list_.reserve(entries_.size() + 1);
    for (std::string& entry : entries_) list_.push_back(entry.data());
    list_.push_back(nullptr);
  }
  char* const* get() const { return list_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> list_;
};

}  // namespace

ProcResult run_capture_input(const std::vector<std::string>& argv, std::string_view input,
                             const ChildEnv& env) {
  InputFile in(input);
  const ChildEnvironment environment(env);
  return capture(argv, Stdin::Inherit, in.fd(), std::nullopt, Lifetime::Own, environment.get());
}

int run_inherit_input(const std::vector<std::string>& argv, std::string_view input,
                      const ChildEnv& env) {
  InputFile in(input);
  const ChildEnvironment environment(env);
  return inherit(argv, Stdio::Inherit, in.fd(), environment.get());
}

ProcResult run_capture_env(const std::vector<std::string>& argv, const ChildEnv& env, Stdin in) {
  const ChildEnvironment environment(env);
  return capture(argv, in, -1, std::nullopt, Lifetime::Own, environment.get());
}

namespace {

// Ignores Ctrl-C and Ctrl-\ in this process for its lifetime; the previous handling comes back
// afterwards, so nothing pressed meanwhile is left pending.
class TerminalSignalsIgnored {
 public:
  TerminalSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_int_);
    ::sigaction(SIGQUIT, &ignore, &old_quit_);
  }
  ~TerminalSignalsIgnored() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  TerminalSignalsIgnored(const TerminalSignalsIgnored&) = delete;
  TerminalSignalsIgnored& operator=(const TerminalSignalsIgnored&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

}  // namespace

ProcResult run_foreground(const std::vector<std::string>& argv) {
  // The child starts with the default dispositions, so the signals still reach it; any other
  // stop signal ends the run the usual way.
  TerminalSignalsIgnored ignored;
  return bound_on_terminal(argv);
}

std::string shell_quote(std::string_view word) {
  if (word.empty()) return "''";
  bool safe = true;
  for (unsigned char c : word) {
    bool word_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!word_char && (c == 0 || std::strchr("@%+=:,./-_", c) == nullptr)) {
      safe = false;
      break;
    }
  }
  if (safe) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\"'\"'";
    else
      out += c;
  }
  out += "'";
  return out;
}

std::string shell_join(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += shell_quote(words[i]);
  }
  return out;
}

std::string describe_failure(const std::vector<std::string>& argv, int status) {
  const std::string list = py_list_repr(argv);
  if (status < 0) return "Command '" + list + "' died with signal " + std::to_string(-status) + ".";
  return "Command '" + list + "' returned non-zero exit status " + std::to_string(status) + ".";
}

StopSignalsBlocked::StopSignalsBlocked(bool job_control) {
  sigset_t block;
  sigemptyset(&block);
  add_stop_signals(&block);
  if (job_control) add_job_control_signals(&block);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_);
}

StopSignalsBlocked::~StopSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void install_interrupt_handling() {
  struct sigaction sa {};
  sa.sa_sigaction = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  add_stop_signals(&sa.sa_mask);
  // No SA_RESTART: a blocked read or poll must wake up so the flag is seen. The signal's origin
  // tells a stop typed at the terminal from one sent by kill.
  sa.sa_flags = SA_SIGINFO;
  for (int sig : kStopSignals) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
#ifdef __linux__
  // Processes whose parent ends before them (the helpers of an editor or of git) stay in this
  // tree, so that a stop can still find and end those of the run it stops (ChildRun says which
  // those are; a bound child's stay under its keeper).
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
#endif
}

bool interrupt_pending() { return g_interrupted != 0; }

void clear_interrupt() { g_interrupted = 0; }

InterruptCheckpoint::InterruptCheckpoint() { g_checkpoints = g_checkpoints + 1; }
InterruptCheckpoint::~InterruptCheckpoint() { g_checkpoints = g_checkpoints - 1; }

void check_interrupt() { throw_if_interrupted(); }

RemoveOnAbort::RemoveOnAbort(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    // The handler may run after nothing else can say where the run was working.
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return;
    absolute = std::string(cwd) + "/" + absolute;
  }
  char* copy = ::strdup(absolute.c_str());
  if (copy == nullptr) return;
  for (int i = 0; i < kAbortSlots; ++i) {
    char* expected = nullptr;
    if (g_abort_files[i].compare_exchange_strong(expected, copy)) {
      slot_ = i;
      return;
    }
  }
  std::free(copy);
}

RemoveOnAbort::~RemoveOnAbort() {
  if (slot_ >= 0) std::free(g_abort_files[slot_].exchange(nullptr));
}

RemoveOnAbort& RemoveOnAbort::operator=(RemoveOnAbort&& other) noexcept {
  if (this != &other) {
    if (slot_ >= 0) std::free(g_abort_files[slot_].exchange(nullptr));
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

ProcResult run_capture_checked(const std::vector<std::string>& argv, Stdin in) {
  ProcResult r = run_capture(argv, in);
  if (r.status != 0) throw ProcessError(describe_failure(argv, r.status));
  return r;
}

void run_inherit_checked(const std::vector<std::string>& argv, Stdio io) {
  const int status = run_inherit(argv, io);
  if (status != 0) throw ProcessError(describe_failure(argv, status));
}

}  // namespace support

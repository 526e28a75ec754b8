// The job: its leader, the keeper of the child, and job control while it runs.
#include "support/process/job.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "support/console.hpp"
#include "support/process/spawn.hpp"
#include "support/process/stop.hpp"
#include "support/process/tree.hpp"

namespace support::detail {

volatile std::sig_atomic_t g_job = 0;

bool from_job_leader(const siginfo_t* info) {
  return info != nullptr && info->si_code == SI_QUEUE && g_job > 0 && info->si_pid == g_job;
}

namespace {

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

}  // namespace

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

JobGroup::JobGroup(const std::vector<std::string>& argv) {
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

JobGroup::~JobGroup() {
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

}  // namespace support::detail

// The job: its leader, the keeper of the child, and job control while it runs.
#include "support/process/job.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "support/process/shared.hpp"
#include "support/process/spawn.hpp"
#include "support/process/stop.hpp"
#include "support/process/terminal.hpp"
#include "support/process/tree.hpp"

namespace support::detail {

namespace {
// What the run sends the job's leader to have it answer once it has passed on what came before
// (JobGroup::settle): a real-time signal, which comes after every signal pending before it.
int settle_signal() { return SIGRTMIN; }
// What the leader writes on its watch: its answer to a settle, and its word that a process of a
// shell's job told the job's group to stop (a full-screen program's own Ctrl-Z), which the run then
// looks at at once (JobGroup::take_look_asked).
constexpr char kSettled = 0;
constexpr char kLookAsked = 1;
}  // namespace

bool from_job_leader(const siginfo_t* info) {
  const pid_t leader = g_shared.job_leader;
  return info != nullptr && info->si_code == SI_QUEUE && leader > 0 && info->si_pid == leader;
}

namespace {

void write_int(int fd, int value) {
  ssize_t ignored = ::write(fd, &value, sizeof value);
  (void)ignored;
}

// What a bound child's keeper is given: everything is ready before the fork, so that the keeper
// and the child only make async-signal-safe calls (other threads may hold locks at the fork).
struct KeptStart {
  ChildExec child;  // its exec report also tells why the keeper's fork failed
  int report;       // the child's wait statuses; closed when the keeper ends
  int terminal;     // the controlling terminal (controlling_terminal), or -1
  pid_t run;           // this process
  pid_t run_group;     // its process group, which the terminal goes back to when it is killed
  pid_t job;           // the process group the child joins, unless it leads one of its own
  bool take_terminal;  // the child takes the foreground from run_group once in its job
  bool own_session;    // the child then leaves for a session of its own, without a terminal
  // A shell that leads its job: where it waits for the word that the leader has joined it (the
  // pipe's other end is the run's alone, and the keeper closes its copy), else -1.
  int go;
  int go_other_end;
};

// A parent-death signal follows the thread that forked, not the process: forked from another
// thread, a helper would be told of that thread's end and not of the run's.
void require_main_thread() {
  if (::gettid() != ::getpid())
    throw ProcessError("a child bound to the run is started from the main thread only");
}

// Closes every descriptor but `keep` and `also` (-1 for none): what a helper of the run must not
// hold.
void close_all_but(int keep, int also) {
  if (keep > also) std::swap(keep, also);
  unsigned from = 0;
  for (const int fd : {keep, also}) {
    if (fd < 0) continue;
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0U, 0);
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

// The keeper's end of a run that ended outright (killed, so that it could end nothing itself,
// perhaps with its whole process group): the terminal's foreground goes back to the run's group
// where the job holds it, so that what started the run (a script's next read) is not stopped for
// the terminal, and everything under the keeper is killed at once, the child's group first, as
// the kernel kills the child when the keeper goes. A stop's grace would let them go on writing
// into the project with nobody left to clean up after them. The keeper ends once nothing is left
// under it.
[[noreturn]] void end_everything_under(const KeptStart& k, pid_t keeper, pid_t job) {
  take_terminal_foreground_back(job, k.run_group);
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
  // A group that one of them made and left in front (an interactive shell makes its own) is
  // without a process now.
  take_terminal_foreground_back(job, k.run_group);
  ::_exit(0);
}

// Has the kernel send this forked process `sig` when `parent` ends, and ends it at once when
// `parent` has ended already, before the signal was set up to come.
void follow_parent(pid_t parent, int sig) {
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, sig, 0, 0, 0);
  if (::getppid() != parent) ::_exit(127);
#endif
}

// The child, forked by its keeper: ended with its keeper, in its job's group (a shell that leads
// its job: in a group of its own, once the leader has joined it there), in front where the run's
// group still is, then the program. The keeper ignores the stops of job control; the child has
// them back at their defaults before it joins its job, blocked until its program's way is clear
// (become_program), so that a Ctrl-Z typed at the job meanwhile stops it then. (Blocked, SIGTTOU
// lets the child take the foreground from the background.)
[[noreturn]] void exec_kept_child(const KeptStart& k, pid_t keeper) {
  follow_parent(keeper, SIGKILL);
  sigset_t stops, defaults;
  sigemptyset(&stops);
  add_job_stop_signals(&stops);
  ::sigprocmask(SIG_BLOCK, &stops, nullptr);
  sigemptyset(&defaults);
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    // One ignored from the run's start stays ignored.
    if (!ignored_at_start(sig)) sigaddset(&defaults, sig);
  }
  set_signal_defaults(defaults);
  pid_t job = k.job;
  if (k.go >= 0) {
    job = ::getpid();
    if (::setpgid(0, job) != 0) exec_failed(k.child.exec_report, errno);
    // The run's word that the leader has joined the group; without it (the run has gone) the
    // child never runs its program.
    char word = 0;
    ssize_t n;
    while ((n = ::read(k.go, &word, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) ::_exit(127);
  } else if (::setpgid(0, job) != 0) {
    exec_failed(k.child.exec_report, errno);
  }
  if (k.take_terminal && k.terminal >= 0 && ::tcgetpgrp(k.terminal) == k.run_group)
    ::tcsetpgrp(k.terminal, job);
  // Not a group's leader (the job's leader is; a shell that leads its job never goes this way), so
  // it may start a session.
  if (k.own_session && ::setsid() < 0) exec_failed(k.child.exec_report, errno);
  become_program(k.child);
}

// The keeper: starts the child and stays, adopting as the subreaper whatever the child leaves
// when a process under it ends, until nothing under it is left. It reports the child's wait
// statuses as they come: its stops and continues, and its end. A stop signal sent to it by a
// process (the child signalling its parent, as it would this program) is passed on to the run.
// It stands in a process group of its own, so that no signal sent to the run's group or the
// child's reaches it, and job control never stops it. When the run is killed outright, the
// keeper is told by a parent-death signal and ends everything under it before it goes itself.
[[noreturn]] void keep(const KeptStart& k) {
  ::setpgid(0, 0);
  if (k.go_other_end >= 0) ::close(k.go_other_end);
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
  sigaddset(&defaults, SIGCONT);
  set_signal_defaults(defaults);
  // The child gets these back at their defaults (k.child.defaults).
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) ::sigaction(sig, &ignore, nullptr);
  sigset_t job_control;
  sigemptyset(&job_control);
  add_job_control_signals(&job_control);
  ::sigprocmask(SIG_UNBLOCK, &job_control, nullptr);
  follow_parent(k.run, SIGCHLD);
#ifdef __linux__
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
#endif
  // The child runs in the project, where a core file it dumped (Ctrl-\ typed at it, a crash)
  // would be taken for one of the project's files and committed with them, with whatever the
  // child held in memory (an agent's tokens). A soft limit of 0, for it and all it starts, keeps
  // the kernel from writing one; the hard limit stays, so a program that wants a core may raise it.
  struct rlimit core {};
  if (::getrlimit(RLIMIT_CORE, &core) == 0) {
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);
  }
  const pid_t keeper = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) exec_kept_child(k, keeper);
  if (child < 0) exec_failed(k.child.exec_report, errno);
  // As a shell does for a job, both make the child a member of its group, whichever comes first.
  const pid_t job = k.go >= 0 ? child : k.job;
  ::setpgid(child, job);
  // The run learns that the child is in its job, and which process it is.
  write_int(k.report, child);
  // Nothing of the run's is held here but the terminal, which the keeper may have to hand back:
  // the streams reach their reader's end with the child's last process, and the run's files are
  // the child's and the run's alone.
  close_all_but(k.report, k.terminal);
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(-1, &st, WNOHANG | WUNTRACED | WCONTINUED);
    if (r == child) write_int(k.report, st);
    if (r > 0 || (r < 0 && errno == EINTR)) continue;
    if (r < 0) ::_exit(0);  // nothing is left under the keeper
    siginfo_t info {};
    const int sig = ::sigwaitinfo(&taken, &info);
    if (::getppid() != k.run) end_everything_under(k, keeper, job);
    if (sig > 0 && sig != SIGCHLD && info.si_code <= 0) ::kill(k.run, sig);
  }
}

// The leader of a job (JobGroup): it leads the group from its start to its end, so that the group
// exists before the child joins it and its id is never another's (or it joins the group that a
// shell leading its job made, and keeps that id from being another's from then on), and waits for
// signals. What a process sends the group is the group's own business and stays here; what the
// terminal gives the group while the group holds its foreground (Ctrl-C, Ctrl-\, a hang-up,
// Ctrl-Z) no longer reaches the run, so the leader passes it on. Stopping is not its business: the
// keeper sees the child stop, and the run stops with it; a Ctrl-Z that came once the child had
// ended reached nobody else, and the run takes it (on_job_stop). Nor is a read from the terminal's
// background (SIGTTIN, SIGTTOU), unless the group is a shell's (`shell_job`), which does not stop
// for it itself and never says that one of its programs did: the leader passes that on too, and
// says on its watch when a process of the job (not the run) told the group to stop, as a
// full-screen program does at its own Ctrl-Z, so that the run looks at the job at once. It holds
// `watch` open, so that the run sees its end, and answers `settle` with a byte there once it has
// passed on what came before (JobGroup::settle); it ends with the run.
[[noreturn]] void lead_job(pid_t run, int watch, int settle, bool shell_job) {
  sigset_t taken;
  sigemptyset(&taken);
  add_stop_signals(&taken);
  add_job_control_signals(&taken);
  sigaddset(&taken, settle);
  ::sigprocmask(SIG_BLOCK, &taken, nullptr);
  follow_parent(run, SIGKILL);
  close_all_but(watch, -1);
  // A run that never reads the answers must not hold the leader.
  ::fcntl(watch, F_SETFL, O_NONBLOCK);
  for (;;) {
    siginfo_t info {};
    // The lowest pending signal comes first: a settle (a real-time signal) only after every
    // signal the terminal gave before it.
    const int sig = ::sigwaitinfo(&taken, &info);
    if (sig == settle) {
      ssize_t ignored = ::write(watch, &kSettled, 1);
      (void)ignored;
      continue;
    }
    if (shell_job && (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU) &&
        info.si_code != SI_KERNEL && info.si_pid != run) {
      ssize_t ignored = ::write(watch, &kLookAsked, 1);
      (void)ignored;
      continue;
    }
    if (sig <= 0 || info.si_code != SI_KERNEL || sig == SIGCONT ||
        ((sig == SIGTTIN || sig == SIGTTOU) && !shell_job))
      continue;
    union sigval nothing {};
    ::sigqueue(run, sig, nothing);
  }
}

// Whom a stop of the job stops (stop_with_job), as kill takes it: this process's group where it
// is its terminal's job (its group in front there, or the job it gave the foreground to); this
// process alone in its terminal's background, or without a terminal where it was told to stop
// itself; nobody (0) otherwise.
pid_t stopped_with_job(bool told) noexcept {
  const int terminal = controlling_terminal();
  if (terminal < 0) return told ? ::getpid() : 0;
  const pid_t front = ::tcgetpgrp(terminal);
  const pid_t job = g_shared.job_group;
  if (front == ::getpgrp() || (job > 0 && front == job && gave_terminal_foreground_to(job)))
    return -::getpgrp();
  return ::getpid();
}

void on_job_continued(int) {
  const int saved_errno = errno;
  continue_job();
  errno = saved_errno;
}

// Whether the job's child stops for the stop `sig`: it is in its job, neither ended nor a zombie,
// and takes the stop itself; or it is a shell that leads its job, which ignores the stops of job
// control (they are for the programs it runs) from early in its start: such a shell is stopped
// here, so that nothing of the job goes on behind the shell's prompt (the shell's own read of the
// terminal, a `read` of the alias, would take the next line typed there). Either way the keeper's
// report of the child's stop stops the run with it. A child that is no shell and ignores the stop
// keeps the run going too, as it would keep a shell's job going.
bool job_child_stops(int sig) noexcept {
  const pid_t child = g_shared.job_child;
  if (g_shared.job_child_ended || !process_living(child)) return false;
  if (g_shared.job_led_by_shell && ignores_signal(child, sig)) ::kill(child, SIGSTOP);
  return true;
}

// A stop of job control for this process.
//   Ctrl-Z typed at the job while it holds the terminal, passed on by its leader: the child had
//   it too and stops with it (or does not, its own business; a shell that leads the job is
//   stopped with it, job_child_stops), unless it had ended, when nobody of the job took it: then
//   the run stops for it itself, with the job, as stop_with_job says.
//   A read from the terminal's background by a program of a shell's job, passed on the same way:
//   the job is brought in front where this process's group is, else the run stops for it alone.
//   Told to stop itself (SIGTSTP, SIGTTIN, SIGTTOU: Ctrl-Z with its group in front, `kill -TSTP
//   %1` to its group, or to it alone): the job is told too, and once it has stopped, this process
//   stops with it as stop_with_job says (with its group where it is a terminal's job, else
//   alone), so that the two stop and go on together; without a child to take it, at once. A
//   child that does not stop for it keeps this process going too, as the child alone would keep
//   a shell's job going, until it ends (take_stop_told_meanwhile).
void on_job_stop(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const pid_t job = g_shared.job_group;
  if (from_job_leader(info) && (sig == SIGTTIN || sig == SIGTTOU)) {
    // A program of a shell's job read from the terminal's background (or wrote there), which the
    // shell never tells: unless the shell has ended (what it left is not the run's to follow), the
    // job goes on in front where this process's group is (a `fg` sends no SIGCONT to a job that
    // was running), and the run stops for it, alone, where it is itself in the background, so that
    // `fg` brings them in front; where the job is in front again already, its program was
    // continued with it.
    const pid_t front = ::tcgetpgrp(controlling_terminal());
    if (g_shared.job_child_ended || job <= 0 || front == job) {
      // nothing to do
    } else if (front == ::getpgrp()) {
      continue_job();
    } else {
      stop_with_job(sig);
    }
  } else if (from_job_leader(info)) {
    if (!job_child_stops(sig)) stop_with_job(sig);
  } else {
    g_shared.stop_told = sig;
    if (job > 0) ::kill(-job, sig);
    if (job <= 0 || !job_child_stops(sig)) stop_with_job(sig);
  }
  errno = saved_errno;
}

}  // namespace

void job_child_is(pid_t pid) noexcept { g_shared.job_child = pid; }

void job_child_ended() noexcept {
  g_shared.job_child_ended = 1;
  const pid_t job = g_shared.job_group;
  if (job > 0) take_terminal_foreground_back(job);
}

void take_stop_told_meanwhile() noexcept {
  const int sig = g_shared.stop_told;
  if (sig != 0) stop_with_job(sig);
}

JobStopsWait::JobStopsWait() {
  sigset_t stops;
  sigemptyset(&stops);
  add_job_stop_signals(&stops);
  ::pthread_sigmask(SIG_BLOCK, &stops, &old_);
}

JobStopsWait::~JobStopsWait() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

namespace {

// Whether a stop of the run has come, or waits to come in (blocked while the main thread looks at
// the flag, or while this handler runs). A signal ignored from the start waits there too while it
// is blocked (the system keeps a blocked signal whatever its action), but comes to nothing.
bool stop_coming() noexcept {
  if (g_shared.stop_pending) return true;
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (int sig : kStopSignals)
    if (sigismember(&pending, sig) == 1 && !ignored_at_start(sig)) return true;
  return false;
}

// Says once a job, on the standard error, how a run that cannot stop goes on.
void say_cannot_stop(bool ends) noexcept {
  if (g_shared.cannot_stop_said) return;
  g_shared.cannot_stop_said = 1;
  static const char goes_on[] =
      "\nbri-vane: nothing could continue this run once stopped (its process group is orphaned), "
      "so it goes on without stopping.\n";
  static const char ends_so[] =
      "\nbri-vane: nothing could continue this run once stopped (its process group is orphaned), "
      "nor give it the terminal back, so it ends as on a hang-up.\n";
  const int saved_errno = errno;
  ssize_t ignored = ends ? ::write(STDERR_FILENO, ends_so, sizeof ends_so - 1)
                         : ::write(STDERR_FILENO, goes_on, sizeof goes_on - 1);
  (void)ignored;
  errno = saved_errno;
}

// How a stop of the run went (stop_run_with_job).
//   Done:   the run stopped, and has been continued.
//   Not:    nobody was to stop (the stop was ignored from the start, nobody is to stop without a
//           terminal, or the run is ending: a stop that came to end it ends it).
//   Cannot: the run's group is orphaned, where the system drops the stops of job control as
//           nothing could continue it: where the job or the run is in front, the run goes on as a
//           program there whose stop is dropped; in the terminal's background, where nothing can
//           bring it in front again, it ends as on a hang-up (what the system sends a stopped
//           group that comes to be orphaned). Never tried again: it would only be dropped again.
enum class Stop { Done, Not, Cannot };

// Stops this process as stop_with_job says, and returns once it is continued.
Stop stop_run_with_job(int sig) noexcept {
  const bool told = g_shared.stop_told != 0;
  g_shared.stop_told = 0;
  // A child stopped with SIGSTOP stops the group as Ctrl-Z would, which an orphaned group drops.
  const int stop = (sig == SIGTTIN || sig == SIGTTOU) ? sig : SIGTSTP;
  // Ignored from the start, the stop stays ignored here too.
  if (ignored_at_start(stop) || stop_coming()) return Stop::Not;
  const pid_t stopped = stopped_with_job(told);
  if (stopped == 0) return Stop::Not;
  if (group_orphaned(::getpgrp())) {
    const int terminal = controlling_terminal();
    const pid_t front = terminal >= 0 ? ::tcgetpgrp(terminal) : -1;
    const bool in_front = terminal < 0 || front == ::getpgrp() ||
                          (g_shared.job_group > 0 && front == g_shared.job_group);
    say_cannot_stop(!in_front);
    if (!in_front) stop_as_if(SIGHUP);
    return Stop::Cannot;
  }
  // The job's terminal settings, where it stops in front, for when it is continued there.
  if (stopped == -::getpgrp()) keep_job_settings(g_shared.job_group);
  // The stop waits, blocked, while its default action is in place: the job's leader may pass on
  // the same Ctrl-Z at any moment, and had it come before the group was sent the stop, this
  // process would have stopped alone, its group going on (the pipe's other end, the timeout or
  // make that started it), and the shell would never see its job stopped. Blocked, the two are
  // one pending stop, taken as it is let in. The continue's own handling (on_job_continued) waits
  // too, until this process's handling of the stop is back: it takes a while (it looks through
  // the system's processes), and a late word of the leader's coming meanwhile would find the
  // stop's default action in place and stop this process again, alone, with nobody to continue it.
  sigset_t only, with_continue, old;
  sigemptyset(&only);
  sigaddset(&only, stop);
  with_continue = only;
  sigaddset(&with_continue, SIGCONT);
  ::pthread_sigmask(SIG_BLOCK, &with_continue, &old);
  struct sigaction dfl {}, mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(stop, &dfl, &mine);
  ::kill(stopped, stop);
  // This process stops as the call returns (with the rest of its group); it goes on from here,
  // and its own handling is back before the stop is let in again: a late word of the leader's
  // then finds the child there to have taken it. The continue is handled once the mask is put
  // back.
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
  ::sigaction(stop, &mine, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return Stop::Done;
}

// A shell that leads the job, stopped with it while it read the terminal itself (a `read` of the
// alias): continued where the job is not in front, it would take that read up again from the
// background, which a shell ignoring SIGTTIN is refused at once (the read fails).
bool shell_stopped_reading_terminal() noexcept {
  const pid_t child = g_shared.job_child;
  return g_shared.job_led_by_shell && !g_shared.job_child_ended && process_stopped(child) &&
         controlling_terminal() >= 0 && waits_reading_terminal(child);
}

// Continues the processes of the group `job`, all but `held`.
void continue_all_but(pid_t job, pid_t held) noexcept {
  each_process([&](const ProcEntry& p) {
    if (p.pgid == job && p.pid != held) ::kill(p.pid, SIGCONT);
  });
}

}  // namespace

void stop_with_job(int sig) noexcept {
  if (stop_run_with_job(sig) != Stop::Not) continue_job();
}

void continue_job() noexcept {
  for (;;) {
    const pid_t job = g_shared.job_group;
    if (job <= 0) return;
    // Once its child has ended, the job is never in front again: a key typed there would reach
    // only what the child left.
    // In front again, the job has the terminal's settings it stopped with first (a `read -s` of
    // the alias reads unseen again, a `read -n 1` a key at a time).
    bool in_front = false;
    if (!g_shared.job_child_ended && holds_terminal_foreground()) {
      restore_job_settings();
      in_front = give_terminal_foreground(job);
    }
    // A shell held while the job ends stays stopped; so does the shell of a run that is about to
    // end (a stop came with the continue, as `kill %1` sends them), which holds it next. A
    // program the shell's `exec` put in its place is the alias's program: it goes on, to take
    // the stop.
    pid_t held = g_shared.job_shell_held;
    if (held <= 0 && stop_coming() && g_shared.job_led_by_shell && !g_shared.job_child_ended &&
        job_child_runs_its_shell())
      held = g_shared.job_child;
    if (held > 0) {
      continue_all_but(job, held);
      return;
    }
    // Continued in the background (`bg`) while the job's shell waits to read the terminal: the
    // run stops again, as that read would stop it were it any program's, and goes on with the
    // job once it is continued in front (`fg`).
    if (!in_front && shell_stopped_reading_terminal()) {
      const Stop stop = stop_run_with_job(SIGTTIN);
      // Once continued; or, unable to stop, ending: its shell is then held as above.
      if (stop == Stop::Done || (stop == Stop::Cannot && stop_coming())) continue;
    }
    ::kill(-job, SIGCONT);
    return;
  }
}

bool job_child_runs_its_shell() noexcept {
  const pid_t child = g_shared.job_child;
  if (child <= 0 || (g_shared.job_shell_dev == 0 && g_shared.job_shell_ino == 0)) return true;
  char path[32] = "/proc/";
  char digits[16];
  char* at = digits + sizeof digits;
  *--at = '\0';
  auto n = static_cast<unsigned>(child);
  do {
    *--at = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  std::strcat(path, at);
  std::strcat(path, "/exe");
  struct stat file {};
  if (::stat(path, &file) != 0) return true;
  return file.st_dev == g_shared.job_shell_dev && file.st_ino == g_shared.job_shell_ino;
}

std::uint64_t stop_job_for_program_stopped(pid_t keeper) noexcept {
  const pid_t job = g_shared.job_group;
  const pid_t child = g_shared.job_child;
  if (job <= 0 || child <= 0 || keeper <= 0 || !g_shared.job_led_by_shell ||
      g_shared.job_child_ended || g_shared.job_shell_held > 0 || stop_coming())
    return 0;
  const int terminal = controlling_terminal();
  if (terminal < 0 || ::tcgetpgrp(terminal) != job) return 0;
  // The job's programs are all below its keeper (the shell's, and what outlived its parent there),
  // and in this process's session: below one that left it, none can be in the job's group.
  const pid_t session = ::getsid(0);
  bool found = false, shell_stopped = false;
  std::uint64_t seen = 1;
  each_process_below(keeper, [&](const ProcEntry& p) {
    if (p.pid == child && (p.state == 'T' || p.state == 't')) shell_stopped = true;
    if (p.pgid == job && p.pid != child && p.state == 'T') found = true;
    // What was seen, as one number that changes with any process's coming, going or state.
    seen = (seen ^ (static_cast<std::uint64_t>(p.pid) << 8 ^ static_cast<unsigned char>(p.state))) *
           0x100000001b3ULL;
    return !found && p.sid == session;
  });
  // The shell waits for the stopped program, and would never tell: stopped too, as it is for a
  // Ctrl-Z, it stops the run with the whole job once its keeper reports it.
  if (found && !shell_stopped) ::kill(child, SIGSTOP);
  return seen;
}

KeptChild spawn_kept(const std::vector<std::string>& argv, Stdin in, int out_fd, int err_fd,
                     pid_t job, bool take_terminal, bool shell_leads, char* const* envp,
                     bool own_session) {
  const ExecArgs exec = exec_args(argv);
  require_main_thread();
  keep_terminal_settings();
  Fd null_in;
  if (in == Stdin::Null) null_in = null_device(O_RDONLY);
  Pipe exec_report, report;
  std::optional<Pipe> go;
  if (shell_leads) go.emplace();
  KeptStart k{{&exec, envp, {null_in.get(), out_fd, err_fd}, {}, exec_report.write.get()},
              report.write.get(),
              controlling_terminal(),
              ::getpid(),
              ::getpgrp(),
              job,
              take_terminal,
              own_session,
              go ? go->read.get() : -1,
              go ? go->write.get() : -1};
  sigemptyset(&k.child.defaults);
  add_child_defaults(&k.child.defaults);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork_into(argv[0], [&] { keep(k); });
  // As for the child's job, both put the keeper in its own group, whichever comes first.
  ::setpgid(pid, pid);
  ::fcntl(exec_report.read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(report.read.get(), F_SETFL, O_NONBLOCK);
  return {pid, std::move(report.read), std::move(exec_report.read),
          go ? std::move(go->write) : Fd()};
}

namespace {

// `text` as one word for bash, on one line: $'...' with the controls written as octal escapes, so
// that a line end in it leaves the words after it on the line they are on.
std::string one_line_word(const std::string& text) {
  std::string word = "$'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'') {
      word += '\\';
      word += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      word += '\\';
      word += static_cast<char>('0' + (byte >> 6));
      word += static_cast<char>('0' + ((byte >> 3) & 7));
      word += static_cast<char>('0' + (byte & 7));
    } else {
      word += c;
    }
  }
  return word + "'";
}

}  // namespace

std::string shell_job_line(const std::string& command_line) {
  // The start is one compound command before the words on their first line: a syntax error on
  // that line is one before anything runs, as it is for the words alone, and the words keep their
  // line numbers. What the start-up files left ($? and $_) is handed through a here-string and a
  // function's argument, both expanded before anything of the start runs, and given back by the
  // function's status and its last argument; the function has gone before the words run. Each
  // word of it is the builtin's: `\command \builtin` is neither an alias nor a function of the
  // start-up files' (`command` passes over functions, and a `.bashrc` may well have one named
  // `builtin`). Its traces and errors go nowhere, and `&&` keeps a status other than 0 from
  // `set -e` and the ERR trap.
  return "{ __brivane_alias_start() { \\command \\builtin local s; "
         "IFS= \\command \\builtin read -r s; \\command \\builtin set +m; "
         "\\command \\builtin trap : RTMAX; BASH_EXECUTION_STRING=" +
         one_line_word(command_line) +
         "; \\command \\builtin unset -f __brivane_alias_start; "
         "\\command \\builtin return \"$s\"; }; "
         "__brivane_alias_start \"$_\" && \\command \\builtin : \"$_\"; } 2>/dev/null "
         "<<<\"$?\"; " +
         command_line;
}

JobGroup::JobGroup(const std::vector<std::string>& argv, Led led) : led_(led) {
  require_main_thread();
  Pipe watch;
  const pid_t run = ::getpid();
  const int settle = settle_signal();
  leader_ = fork_into(argv.empty() ? "" : argv[0],
                      [&] { lead_job(run, watch.write.get(), settle, led == Led::ByShell); });
  // The run makes the group, so that it exists once this returns; the leader never does it itself:
  // one slow to start would take itself out again of the shell's group it may have been moved
  // into by then (join_group_of), and the terminal's keys would reach nobody of the run's.
  ::setpgid(leader_, leader_);
  group_ = leader_;
  watch_ = std::move(watch.read);
  ::fcntl(watch_.get(), F_SETFL, O_NONBLOCK);
  g_shared.job_group = leader_;
  g_shared.job_leader = leader_;
  g_shared.job_led_by_shell = led_ == Led::ByShell;
  g_shared.job_child = 0;
  g_shared.job_child_ended = 0;
  g_shared.stop_told = 0;
  g_shared.job_settings_kept = 0;
  g_shared.cannot_stop_said = 0;
  g_shared.job_shell_dev = 0;
  g_shared.job_shell_ino = 0;
  struct stat shell {};
  if (led_ == Led::ByShell && !argv.empty() && ::stat(argv[0].c_str(), &shell) == 0) {
    g_shared.job_shell_dev = shell.st_dev;
    g_shared.job_shell_ino = shell.st_ino;
  }
  struct sigaction stop {};
  stop.sa_sigaction = on_job_stop;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART | SA_SIGINFO;
  struct sigaction cont {};
  cont.sa_handler = on_job_continued;
  sigemptyset(&cont.sa_mask);
  cont.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kJobSignals); ++i) {
    const int sig = kJobSignals[i];
    // A stop that was ignored at the start stays ignored.
    const struct sigaction* mine =
        sig == SIGCONT ? &cont : (ignored_at_start(sig) ? nullptr : &stop);
    ::sigaction(sig, mine, &old_[i]);
  }
}

JobGroup::~JobGroup() {
  for (std::size_t i = 0; i < std::size(kJobSignals); ++i)
    ::sigaction(kJobSignals[i], &old_[i], nullptr);
  g_shared.job_group = 0;
  g_shared.job_leader = 0;
  g_shared.job_led_by_shell = 0;
  g_shared.job_child = 0;
  g_shared.job_settings_kept = 0;
  // Unless someone else ended it and it was collected with the run's orphans, the id is still
  // the leader's.
  siginfo_t info {};
  if (::waitid(P_PID, static_cast<id_t>(leader_), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
    ::kill(leader_, SIGKILL);
  while (::waitpid(leader_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void JobGroup::join_group_of(pid_t shell) {
  // The leader has not run a program, so the run, its parent, may move it into a group of the
  // same session; a leader that has gone meanwhile is seen on its watch.
  ::setpgid(leader_, shell);
  const bool in_front = gave_terminal_foreground_to(group_);
  group_ = shell;
  g_shared.job_group = shell;
  if (in_front) note_foreground_given_to(shell);
}

bool JobGroup::take_watch() const {
  char words[64];
  for (;;) {
    const ssize_t n = ::read(watch_.get(), words, sizeof words);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    for (ssize_t i = 0; i < n; ++i) {
      if (words[i] == kLookAsked) look_asked_ = true;
      else settled_ = true;
    }
  }
}

bool JobGroup::take_look_asked() {
  const bool asked = look_asked_;
  look_asked_ = false;
  return asked;
}

void JobGroup::settle() const {
  union sigval nothing {};
  if (::sigqueue(leader_, settle_signal(), nothing) != 0) return;
  // The stop signals come in meanwhile, what the leader passes on among them.
  sigset_t waiting;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &waiting);
  for (int sig : kStopSignals) sigdelset(&waiting, sig);
  // A leader that cannot answer (stopped by someone) holds the run only so long.
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::seconds(5);
  settled_ = false;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::nanoseconds>(until - Clock::now()).count();
    if (left <= 0) return;
    const struct timespec bound = {static_cast<time_t>(left / 1000000000),
                                   static_cast<long>(left % 1000000000)};
    struct pollfd answer = {watch_.get(), POLLIN, 0};
    // A word of another kind (a look asked for) is kept for the run's wait, and the answer still
    // waited for.
    if (::ppoll(&answer, 1, &bound, &waiting) <= 0 || take_watch() || settled_) return;
  }
}

void JobGroup::stop_for_leader_end() const {
  // Its end closed the watch as it exited: it is about to be a zombie, if it is not one already
  // (or collected with the run's orphans, when its status is lost).
  siginfo_t info {};
  while (::waitid(P_PID, static_cast<id_t>(leader_), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  const bool killed =
      info.si_pid == leader_ && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED);
  stop_as_if(killed ? info.si_status : SIGKILL);
}

}  // namespace support::detail

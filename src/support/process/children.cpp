// Children of the run: starting them, capturing their output, waiting for them and ending them
// with what they started, on their own end or on a stop.
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "support/process/job.hpp"
#include "support/process/shared.hpp"
#include "support/process/spawn.hpp"
#include "support/process/stop.hpp"
#include "support/process/terminal.hpp"
#include "support/process/tree.hpp"

namespace support {
namespace {

using namespace detail;

// How long the processes of a run get to end on their own before they are asked again, and then
// before they are killed: after a stop, so that one ignoring it cannot keep the program from
// stopping, yet an editor has the time to put the terminal back (a pager that takes Ctrl-C for a
// key of its own ends on SIGTERM, which it is sent once this grace has passed, and has a further
// one to put the screen back); and after the helpers a bound child left running are asked to stop.
constexpr std::chrono::milliseconds kStopGrace{500};
// How long the helpers a bound child leaves running get to finish once it has exited, all alike
// whether they hold its streams or not: their output is still read meanwhile, and an answer
// they write still arrives.
constexpr std::chrono::milliseconds kLeftoverGrace{1000};
using Clock = std::chrono::steady_clock;

// From `now` until `until`, as ppoll takes a wait's bound.
struct timespec time_left(Clock::time_point until, Clock::time_point now) {
  const auto left = std::chrono::ceil<std::chrono::nanoseconds>(until - now).count();
  return {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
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
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  // The child.
  void started(pid_t pid) { pid_ = pid; }
  // A bound child, by its keeper, in `job`; its exec report is returned.
  Fd started(KeptChild kept, JobGroup& job) {
    pid_ = kept.keeper;
    report_ = std::move(kept.report);
    go_ = std::move(kept.go);
    job_ = &job;
    return std::move(kept.exec_report);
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
        if (p.pgid == job_->group() && p.pid != job_->leader()) left.push_back(p);
    }
    return left;
  }

  // After a bound child's keeper was killed by someone else: the processes handed to this
  // process meanwhile that may be the child's, which were left running. Empty otherwise.
  const std::vector<int>& left_running() const { return left_running_; }

  // The keeper's pipe while it is open, for the caller to wait on; -1 once the keeper has gone.
  int report_fd() const { return report_.get(); }
  // The job's leader, for the caller to wait on: it comes to its end once the leader has gone; -1
  // once that was seen (or for a child that is not bound).
  int leader_watch() const {
    return job_ != nullptr && !leader_seen_gone_ ? job_->leader_watch() : -1;
  }
  // Whether the job's leader asked for a look at the job since this was last asked.
  bool take_look_asked() { return job_ != nullptr && job_->take_look_asked(); }
  // Takes what the leader's watch holds, now that a wait found something there; when it says the
  // leader has gone, the run stops as on a stop by the signal that ended it: true then.
  bool stop_if_leader_gone() {
    if (!job_->take_watch()) return false;
    leader_seen_gone_ = true;
    job_->stop_for_leader_end();
    return true;
  }
  // Takes what the keeper has reported: the child's id once it is in its job (a shell that leads
  // its job then has the leader join it, and goes on), its stops and continues, its wait status
  // once it has ended, and the end of the pipe once the keeper has gone with everything under it.
  // A child found stopped stops the run's group with it until it is continued, unless the run is
  // ending, when the child is continued at once to take the stop it is passed. Once the child has
  // ended, a stop the run was told meanwhile is taken.
  void read_report() {
    int stopped = 0;
    while (report_.get() >= 0) {
      int st = 0;
      const ssize_t n = ::read(report_.get(), &st, sizeof st);
      if (n == static_cast<ssize_t>(sizeof st)) {
        if (!in_job_) {
          in_job_ = true;
          child_ = st;
          job_child_is(st);
          if (go_.get() >= 0) {
            job_->join_group_of(st);
            const char go = 1;
            ssize_t ignored = ::write(go_.get(), &go, 1);
            (void)ignored;
            go_.reset();
          }
        } else if (WIFSTOPPED(st)) {
          // A shell held while the job ends stays stopped (hold_shell) until it is let go.
          if (!shell_held_) stopped = WSTOPSIG(st);
        } else if (WIFCONTINUED(st)) {
          stopped = 0;
        } else {
          stopped = 0;
          child_status_ = decode_status(st);
          job_child_ended();
          if (!g_shared.stop_pending) job_->settle();
          if (!g_shared.stop_pending) take_stop_told_meanwhile();
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      report_.reset();
    }
    // A stop reported late, once the child has been continued meanwhile (the run stopped for it
    // already, by its job's leader's word, and `fg` came), is over. The look and the stop are one
    // act: the leader's word may stop the run, and `fg` continue it, in between, after which the
    // stop looked at is over too.
    if (stopped == 0) return;
    const JobStopsWait stops;
    if (!process_stopped(child_)) return;
    if (g_shared.stop_pending)
      continue_job();
    else
      stop_with_job(stopped);
  }
  // Waits until a bound child is in its job, as its keeper reports, or the keeper has gone, or a
  // stop came.
  void await_child_in_job() {
    StopSignalsBlocked blocked;
    while (!g_shared.stop_pending && !in_job_ && report_.get() >= 0) {
      struct pollfd fds[2] = {{report_fd(), POLLIN, 0}, {leader_watch(), POLLIN, 0}};
      if (::ppoll(fds, 2, nullptr, blocked.waiting_mask()) <= 0) continue;
      if (fds[1].fd >= 0 && fds[1].revents != 0 && stop_if_leader_gone()) continue;
      if (fds[0].revents != 0) read_report();
    }
  }

  // Waits until the child runs its program, with the stop signals let in: a stop ends the wait at
  // once (the caller's wait passes it on), and a bound child that stops on its way there (a
  // Ctrl-Z to its job in front) stops the run with it as it would later. Throws ProcessError,
  // once the child (or its keeper) is collected, when the program could not be run.
  void await_program(const Fd& exec_report, const std::string& name) {
    StopSignalsBlocked blocked;
    int err = -1;
    while (!g_shared.stop_pending && (err = read_exec_report(exec_report.get())) < 0) {
      struct pollfd fds[3] = {
          {exec_report.get(), POLLIN, 0}, {report_fd(), POLLIN, 0}, {leader_watch(), POLLIN, 0}};
      if (::ppoll(fds, 3, nullptr, blocked.waiting_mask()) <= 0) continue;
      if (fds[2].fd >= 0 && fds[2].revents != 0 && stop_if_leader_gone()) continue;
      if (fds[1].fd >= 0 && fds[1].revents != 0) read_report();
    }
    if (err <= 0) return;
    // The child ends at once, and a keeper once it has collected it.
    collect(0);
    throw ProcessError(errno_text(err, name));
  }

  // A bound child's status, once it has ended (-SIGKILL when its keeper was killed before it
  // could tell).
  std::optional<int> child_status() const {
    if (child_status_ || report_.get() >= 0) return child_status_;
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
        if (p.pgid == skip_group) continue;
        ::kill(p.pid, sig);
        continue_to_take_it(p.pid);
        if (sig == SIGTERM) terminated_.push_back(p.pid);
      }
      if (!found_new) return;
    }
  }

  // Passes the stop this process received on to the run, once. A stop typed at the terminal has
  // reached the members in the group it was typed to (this process's, or the job's) already. A
  // shell that leads its job is held first (hold_shell).
  void pass_stop() {
    if (stop_passed_) return;
    stop_passed_ = true;
    note_ended_in_front();
    hold_shell();
    signal_once(passed_on(g_shared.stop_signal),
                g_shared.stop_typed ? pid_t{g_shared.stop_typed_at} : -1);
  }

  // What is left once the members had until `deadline` to end: what has not been sent SIGTERM is,
  // and gets a further grace; then a shell held meanwhile is let go and gets the grace to end;
  // then what is left is killed. The child's status.
  int finish_ending(Clock::time_point deadline) {
    if (!wait_gone(deadline) && ask_left_to_terminate()) wait_gone(Clock::now() + kStopGrace);
    if (let_shell_go()) wait_gone(Clock::now() + kStopGrace);
    return kill_rest();
  }

  // Whether the run's own signals ended what ran while it held the terminal: a stop passed on, or
  // an end asked for, while the child's programs were in front, or a member that was still there
  // killed outright (kill_rest), with no chance to put back what it had changed.
  bool ended_on_terminal() const { return killed_outright_ || ended_in_front_; }

  // Gives the members until `deadline` to end, collecting the child as it ends; true when
  // none is left, or none but a held shell. A keeper ends as soon as nothing is left under it,
  // and says so by closing its pipe.
  bool wait_gone(Clock::time_point deadline, bool until_stop = false) {
    while (true) {
      collect(WNOHANG);
      const bool keeper_tells = kept_ && !keeper_lost_;
      if (held_ > 0 ? only_held_shell_left() : keeper_tells ? report_.get() < 0 : members().empty())
        return true;
      const auto now = Clock::now();
      if (now >= deadline || (until_stop && g_shared.stop_pending)) return false;
      if (keeper_tells && report_.get() >= 0) {
        struct pollfd pfd = {report_.get(), POLLIN, 0};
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
    if (held_ > 0) {
      held_ = -1;
      g_shared.job_shell_held = 0;
    }
    if (pid_ > 0 && !kept_) collect(WNOHANG);
    if (pid_ > 0 && !collected_ && !kept_) {
      killed_outright_ = true;
      ::kill(pid_, SIGKILL);
    }
    for (int round = 0; round < 3; ++round) {
      const std::vector<ProcEntry> left = members();
      if (left.empty()) break;
      killed_outright_ = true;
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

  // Asks what is left to stop (with the stop this process received, else SIGTERM) and ends it
  // as finish_ending says.
  int end() {
    if (members().empty()) return kill_rest();
    note_ended_in_front();
    if (g_shared.stop_pending) {
      pass_stop();
    } else {
      hold_shell();
      signal_once(SIGTERM);
    }
    return finish_ending(Clock::now() + kStopGrace);
  }

  // A bound child has ended by itself: what it left running is left running, as if it had been
  // run directly. Its keeper goes without ending it, and what the keeper kept is handed to this
  // process and, once it has ended, to whatever adopts what this process leaves.
  void let_go() {
    if (pid_ > 0 && !collected_) {
      ending_keeper_ = true;
      ::kill(pid_, SIGKILL);
    }
    collect(0);
    read_report();
  }

  // The child was collected by the caller.
  void collected(int status) {
    collected_ = true;
    status_ = status;
  }

 private:
  // Holds the shell that leads the job (stops it) while the programs it runs are asked to stop:
  // it starts nothing more meanwhile, as an interactive shell would otherwise (it ignores SIGTERM
  // and SIGQUIT, and goes on to the next command of its list once the one it waits for has
  // ended), and hangs nothing up before they have had their say (a shell hung up hangs up the
  // programs it runs, and a pager dies of that with the screen left as it had it). Its id stays
  // the job's group's while the leader is in the group, and is no other's; once the shell has
  // ended or the leader has gone, it may come to name another process.
  void hold_shell() {
    if (held_ > 0 || job_ == nullptr || !job_->led_by_shell() || child_ <= 0 || child_status_ ||
        leader_seen_gone_)
      return;
    // A program the shell's `exec` put in its place is the alias's program, asked to stop as any.
    if (!job_child_runs_its_shell()) return;
    held_ = child_;
    shell_held_ = true;
    g_shared.job_shell_held = held_;
    ::kill(held_, SIGSTOP);
    // Its end is the hang-up it gets once it is let go.
    signalled_.push_back(held_);
  }

  // Lets a held shell go, hung up as its terminal closing would end it, once what it ran has
  // ended or been asked to twice; true when there was one to let go.
  bool let_shell_go() {
    if (held_ <= 0) return false;
    const pid_t shell = held_;
    held_ = -1;
    g_shared.job_shell_held = 0;
    if (child_status_ || leader_seen_gone_) return false;
    ::kill(shell, SIGHUP);
    ::kill(shell, SIGCONT);
    return true;
  }

  bool only_held_shell_left() const {
    for (const ProcEntry& p : members())
      if (p.pid != held_) return false;
    return true;
  }

  // Sends SIGTERM to each member that has not had it, a held shell aside; true when one had not.
  bool ask_left_to_terminate() {
    bool asked = false;
    for (const ProcEntry& p : members()) {
      if (p.pid == held_ || listed(terminated_, p.pid)) continue;
      terminated_.push_back(p.pid);
      ::kill(p.pid, SIGTERM);
      continue_to_take_it(p.pid);
      asked = true;
    }
    return asked;
  }

  // A member stopped (a program of a job stopped in the background, `kill %1` at it) takes a
  // signal it handles only once continued, as the shell's `kill` continues a stopped job after
  // the signal; a held shell stays held.
  void continue_to_take_it(pid_t pid) const {
    if (pid != held_ && stopped_by_job_control(pid)) ::kill(pid, SIGCONT);
  }

  // Notes whether the child's programs hold the terminal as the run ends them: the job's group in
  // front, or this process's own or the child's for a child that is not bound.
  void note_ended_in_front() {
    const int fd = controlling_terminal();
    if (ended_in_front_ || fd < 0) return;
    const pid_t front = ::tcgetpgrp(fd);
    if (front <= 0) return;
    if (kept_ ? job_ != nullptr && front == job_->group() : front == ::getpgrp() || front == pid_)
      ended_in_front_ = true;
  }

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
      if (p.ppid == ::getpid() && p.pid != job_->leader()) left_running_.push_back(p.pid);
  }

  bool kept_;
  std::vector<int> before_;
  pid_t pid_ = -1;
  Fd report_;
  Fd go_;
  bool in_job_ = false;
  pid_t child_ = -1;
  JobGroup* job_ = nullptr;
  bool leader_seen_gone_ = false;
  bool ending_keeper_ = false;
  bool keeper_lost_ = false;
  std::vector<int> left_running_;
  std::optional<int> child_status_;
  bool collected_ = false;
  int status_ = -1;
  std::vector<int> signalled_;
  std::vector<int> terminated_;
  bool stop_passed_ = false;
  pid_t held_ = -1;
  bool shell_held_ = false;
  bool killed_outright_ = false;
  bool ended_in_front_ = false;
};

// After a stop signal: the stop goes once to the child and what it started, they get until
// `deadline` to end, then whatever is left is sent SIGTERM and, after a further grace, killed
// (finish_ending). A terminal the child changed (an editor in raw mode) is put back at once, so
// that what the run prints while it unwinds reads as usual.
int end_after_stop(ChildRun& run, Clock::time_point deadline) {
  run.pass_stop();
  const int status = run.finish_ending(deadline);
  restore_terminal_settings();
  return status;
}

// Takes what a wait found on the job's leader's watch; true when the leader has gone, and the run
// then stops as on a stop.
bool stop_if_leader_gone(ChildRun& run, const struct pollfd& watch) {
  return watch.fd >= 0 && watch.revents != 0 && run.stop_if_leader_gone();
}

// When a shell's job is looked at next for a program that stopped itself. Looks come four times a
// second while the job changes, and ever further apart while it stays as it was, until, once it
// has been at rest for some seconds, they stop: what costs a waiting run its time is waking at
// all, more than the look, and a run at rest wakes no more than a plain shell does. They come
// again as soon as the run hears of anything: the keeper reports, a continue comes, the leader
// passes a key on or asks for a look (a program of the job told its group to stop), which comes a
// moment later, as the program stops only once its own handling of the stop is done. A program
// that stops itself alone once the job has been at rest (the kernel tells its parent, never the
// run) is left to the user's Ctrl-Z.
class JobLooks {
 public:
  // Whether the job is looked at at all (a shell's job, where the kernel lists children).
  bool on() const { return g_shared.job_led_by_shell != 0 && kernel_lists_children(); }
  // The wait's bound until the next look; null while the job is at rest.
  const struct timespec* bound() {
    if (at_rest()) return nullptr;
    const auto period = soon_ ? kSoon : kFirst * (1 << steps_);
    bound_ = {static_cast<time_t>(period.count() / 1000),
              static_cast<long>(period.count() % 1000) * 1000 * 1000};
    return &bound_;
  }
  // Something happened (the keeper reported, the leader said something, a continue came): looks
  // come often again.
  void changed() { steps_ = 0; }
  // The leader asked for a look.
  void asked() {
    soon_ = true;
    steps_ = 0;
  }
  // A look was made, and saw `seen`.
  void looked(std::uint64_t seen) {
    if (soon_) soon_ = false;
    else if (seen != seen_) steps_ = 0;
    else ++steps_;
    seen_ = seen;
  }

 private:
  bool at_rest() const { return !soon_ && steps_ > kLastStep; }
  static constexpr std::chrono::milliseconds kFirst{250};
  static constexpr std::chrono::milliseconds kSoon{20};
  // The last look of a job at rest, 250 ms << 5 = 8 s after the one before (some 16 s at rest).
  static constexpr int kLastStep = 5;
  int steps_ = 0;
  bool soon_ = false;
  std::uint64_t seen_ = 0;
  struct timespec bound_ {};
};

// Waits for a bound child's keeper to report the child's end. A shell's job is looked at meanwhile
// for a program that stopped itself, which nothing else tells (stop_job_for_program_stopped): a
// look reads the job's own few processes, and looks stop while the job is at rest (JobLooks), so
// that a wait costs no time however many processes the machine runs. Where the kernel cannot list
// them, the job is not looked at, and the wait is the kernel's alone.
int wait_kept_status(ChildRun& run, std::optional<Clock::time_point> deadline) {
  // The stop signals wait while the flag is looked at, and come in only during ppoll: one
  // arriving in between would otherwise leave the wait to the child's own end.
  StopSignalsBlocked blocked;
  JobLooks looks;
  while (true) {
    if (g_shared.stop_pending)
      return end_after_stop(run, deadline.value_or(Clock::now() + kStopGrace));
    run.read_report();
    if (auto status = run.child_status()) return *status;
    const bool looking = looks.on();
    struct pollfd fds[2] = {{run.report_fd(), POLLIN, 0}, {run.leader_watch(), POLLIN, 0}};
    const int rc = ::ppoll(fds, 2, looking ? looks.bound() : nullptr, blocked.waiting_mask());
    if (rc > 0) {
      stop_if_leader_gone(run, fds[1]);
      if (run.take_look_asked()) looks.asked();
      else looks.changed();
      continue;
    }
    if (rc < 0) {
      // a signal (a continue among them) came meanwhile
      looks.changed();
      continue;
    }
    if (looking) {
      // Looked at with the job's stops held, as a Ctrl-Z's own handling would otherwise come in
      // the middle of it.
      const JobStopsWait stops;
      looks.looked(stop_job_for_program_stopped(run.pid()));
    }
  }
}

// A descriptor that becomes readable once the process `pid` (a child not yet collected) has ended,
// where the system gives one; -1 otherwise.
Fd end_watch(pid_t pid) {
#ifdef SYS_pidfd_open
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return Fd();
#endif
}

// Waits for the child `pid` to end, the stop signals (blocked by the caller) let in only meanwhile;
// its status (-1 when it cannot be waited for), or nullopt when a stop signal came first. The end
// is watched through a descriptor for the process (`ended`) where the system gives one; else
// waitpid waits with the signals let in, and one arriving just before it is seen only at the
// child's end.
std::optional<int> wait_for_end(pid_t pid, int ended, const sigset_t* waiting) {
  int st = 0;
  pid_t r;
  if (ended >= 0) {
    if ((r = ::waitpid(pid, &st, WNOHANG)) != 0) return r == pid ? decode_status(st) : -1;
    struct pollfd pfd = {ended, POLLIN, 0};
    ::ppoll(&pfd, 1, nullptr, waiting);
    return std::nullopt;
  }
  sigset_t held;
  ::pthread_sigmask(SIG_SETMASK, waiting, &held);
  r = ::waitpid(pid, &st, 0);
  const int wait_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &held, nullptr);
  if (r == pid) return decode_status(st);
  if (wait_errno == EINTR) return std::nullopt;
  return -1;
}

int wait_status(ChildRun& run, std::optional<Clock::time_point> deadline = std::nullopt) {
  if (run.kept()) return wait_kept_status(run, deadline);
  // The stop signals wait while the flag is looked at, and come in only during the wait: one
  // arriving in between would otherwise leave the wait to the child's own end.
  StopSignalsBlocked blocked;
  const Fd ended = end_watch(run.pid());
  while (true) {
    if (g_shared.stop_pending)
      return end_after_stop(run, deadline.value_or(Clock::now() + kStopGrace));
    if (const auto status = wait_for_end(run.pid(), ended.get(), blocked.waiting_mask())) {
      run.collected(*status);
      return *status;
    }
  }
}

// Starts the bound child `argv` in `job` under a keeper of its own (spawn_kept), the job holding
// the terminal's foreground while it runs where this process's group holds it (the child takes it
// once it is in the job); returns once the child runs its program, or a stop came. Until the child
// is in its job, a Ctrl-Z typed at this process's group, still in front, waits: passed on to the
// job before then, it would reach nobody. (A shell that leads its job is in its job once the
// leader has joined it there.)
void start_in_job(ChildRun& run, TerminalHandback& terminal, JobGroup& job,
                  const std::vector<std::string>& argv, Stdin in, int out_fd, int err_fd,
                  char* const* envp = environ, bool own_session = false) {
  Fd exec_report;
  {
    const JobStopsWait stops;
    // A child that leaves for a session of its own has no use for the terminal: the run keeps it.
    const bool hand = !own_session && terminal.note_job_takes_foreground(job.group());
    exec_report = run.started(spawn_kept(argv, in, out_fd, err_fd, job.group(), hand,
                                         job.led_by_shell(), envp, own_session),
                              job);
    run.await_child_in_job();
    terminal.child(job.group());
  }
  run.await_program(exec_report, argv[0]);
}

// Starts `argv` with `streams` and `envp`, not bound to the run; returns once it runs its
// program, or a stop came.
void start_own(ChildRun& run, TerminalHandback& terminal, const std::vector<std::string>& argv,
               ChildStreams streams, char* const* envp) {
  StartedChild child = spawn(argv, streams, envp);
  run.started(child.pid);
  terminal.child(child.pid);
  run.await_program(child.exec_report, argv[0]);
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
  // The child has ended by itself: what it left running is left running (ChildRun::let_go).
  void let_go() {
    finished_ = true;
    run_.let_go();
  }

 private:
  ChildRun& run_;
  bool finished_ = false;
};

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

// Whether a captured child's standard error is read, or is this process's own.
enum class ErrStream { Captured, Shown };

// What a stream holds at this moment, read and handed to `take` a piece at a time; nothing written
// after it is waited for.
template <typename Take>
void take_what_is_there(int fd, char* buf, std::size_t size, Take&& take) {
  int left = 0;
  if (::ioctl(fd, FIONREAD, &left) != 0) return;
  while (left > 0) {
    const ssize_t n = ::read(fd, buf, std::min(size, static_cast<std::size_t>(left)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    take(static_cast<std::size_t>(n));
    left -= static_cast<int>(n);
  }
}

// run_capture, with `in_fd` (when not -1) as the child's standard input in place of `in`, and
// `envp` as its environment. A bound child with a `detached_for` (run_capture_detached) runs in a
// session of its own, away from the terminal, and is ended once that time has passed. A child
// that is not bound is read as `until` says (a bound child's streams have their own end, its
// helpers' grace).
ProcResult capture(const std::vector<std::string>& argv, Stdin in, int in_fd,
                   std::optional<std::size_t> keep_tail, Lifetime lifetime,
                   char* const* envp = environ,
                   std::optional<Clock::duration> detached_for = std::nullopt,
                   ErrStream err = ErrStream::Captured, const OutputSeen* seen = nullptr,
                   ReadUntil until_end = ReadUntil::EndOfOutput) {
  Pipe out_pipe, err_pipe;
  const int err_fd = err == ErrStream::Captured ? err_pipe.write.get() : -1;
  TerminalHandback terminal;
  std::optional<JobGroup> job;
  InterruptCheckpoint guard;
  ChildRun run(lifetime);
  std::optional<BoundChild> bound;
  if (lifetime == Lifetime::WithinRun) {
    job.emplace(argv);
    start_in_job(run, terminal, *job, argv, in, out_pipe.write.get(), err_fd, envp,
                 detached_for.has_value());
    bound.emplace(run);
  } else {
    Fd null_in;
    if (in_fd < 0 && in == Stdin::Null) null_in = null_device(O_RDONLY);
    start_own(run, terminal, argv,
              {in_fd >= 0 ? in_fd : null_in.get(), out_pipe.write.get(), err_fd}, envp);
  }
  out_pipe.write.reset();
  err_pipe.write.reset();
  if (err == ErrStream::Shown) err_pipe.read.reset();

  // Without a watch on the child's end (a system without one), its output is read to the end.
  const Fd child_end = !bound && until_end == ReadUntil::ChildEnds ? end_watch(run.pid()) : Fd();

  ProcResult res;
  // The two streams, a bound child's keeper's report of the child's end, its job's leader, and
  // the end of a child read until it ends.
  struct pollfd fds[5] = {{out_pipe.read.get(), POLLIN, 0},
                          {err_pipe.read.get(), POLLIN, 0},
                          {-1, POLLIN, 0},
                          {-1, POLLIN, 0},
                          {child_end.get(), POLLIN, 0}};
  std::string* sinks[2] = {&res.out, &res.err};
  std::size_t* dropped[2] = {&res.out_dropped, &res.err_dropped};
  int open_count = err == ErrStream::Captured ? 2 : 1;
  char buf[65536];
  std::optional<Clock::time_point> deadline;
  // A bound child that has exited: its streams are read until this time, and then no longer,
  // even though something it started may still hold them open.
  std::optional<Clock::time_point> exit_deadline;
  // A bound child that may take only so long: ended, with all it started, once this time comes.
  std::optional<Clock::time_point> limit_at;
  if (bound && detached_for) limit_at = Clock::now() + *detached_for;
  {
    // The stop signals wait while the flag is looked at, and come in only during ppoll: one
    // arriving in between would otherwise leave the wait to the child's next output.
    StopSignalsBlocked blocked;
    while (open_count > 0) {
      std::optional<Clock::time_point> until;
      const auto now = Clock::now();
      if (g_shared.stop_pending) {
        // A stop: the run gets it at once; keep draining while it ends, but not past the grace.
        if (!deadline) {
          deadline = now + kStopGrace;
          run.pass_stop();
        }
        if (now >= *deadline) break;
        until = deadline;
      } else if (bound) {
        if (limit_at && !exit_deadline && now >= *limit_at) {
          // Out of time: asked to stop, killed after the grace, as on a stop of the run.
          res.timed_out = true;
          limit_at.reset();
          run.end();
          continue;
        }
        if (!exit_deadline && run.child_status()) exit_deadline = now + kLeftoverGrace;
        if (exit_deadline && now >= *exit_deadline) break;
        until = exit_deadline;
        if (limit_at && !exit_deadline) until = limit_at;
      }
      const struct timespec timeout = time_left(until.value_or(now), now);
      fds[2].fd = run.report_fd();
      fds[3].fd = g_shared.stop_pending ? -1 : run.leader_watch();
      int rc = ::ppoll(fds, 5, until ? &timeout : nullptr, blocked.waiting_mask());
      if (rc < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (stop_if_leader_gone(run, fds[3])) continue;
      if (fds[2].fd >= 0 && fds[2].revents != 0) run.read_report();
      // `n` bytes of stream `i` read into `buf`: the output handed on as it comes, and kept.
      const auto take = [&](int i, std::size_t n) {
        if (i == 0 && seen && *seen) (*seen)(std::string_view(buf, n));
        append_capped(*sinks[i], *dropped[i], buf, n, keep_tail);
      };
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          take(i, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          fds[i].fd = -1;
          --open_count;
        }
      }
      if (fds[4].fd >= 0 && fds[4].revents != 0) {
        // The child has ended: what it wrote is all in the streams by now. What something it
        // left running writes from here on is that one's own, and is not waited for.
        for (int i = 0; i < 2; ++i) {
          if (fds[i].fd < 0) continue;
          take_what_is_there(fds[i].fd, buf, sizeof buf, [&](std::size_t n) { take(i, n); });
          fds[i].fd = -1;
          --open_count;
        }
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

// A child that made a group of its own and took the terminal (an interactive bash, which runs the
// user's alias there) gets the terminal's keys alone, and the run never sees them: when the
// interrupt or quit key ends it, the key stops the run as it would have had it reached the run
// too, and what the child left running ends as on any stop. The child's own status says which
// signal ended it; a signal the run found ignored stays the child's.
void stop_if_ended_by_key(ChildRun& run, const TerminalHandback& terminal, int status) {
  const int sig = -status;
  if ((sig != SIGINT && sig != SIGQUIT) || ignored_at_start(sig)) return;
  const pid_t group = terminal.child_group_in_front();
  if (group <= 0) return;
  stop_by_key_at(sig, group);
  run.end();
}

// run_inherit, with `in_fd` (when not -1) as the child's standard input and `envp` as its
// environment.
int inherit(const std::vector<std::string>& argv, Stdio io, int in_fd,
            char* const* envp = environ) {
  ChildStreams streams{in_fd, -1, -1};
  Fd null_in, null_out;
  if (io == Stdio::Null) {
    null_in = null_device(O_RDONLY);
    null_out = null_device(O_WRONLY);
    streams = {null_in.get(), null_out.get(), null_out.get()};
  }
  TerminalHandback terminal;
  InterruptCheckpoint guard;
  ChildRun run(Lifetime::Own);
  start_own(run, terminal, argv, streams, envp);
  int status = wait_status(run);
  if (io == Stdio::Inherit && run.ended_on_terminal()) terminal.ended_on_terminal();
  if (!g_shared.stop_pending) stop_if_ended_by_key(run, terminal, status);
  throw_if_interrupted();
  return status;
}

// A bound child on the terminal's streams, in a job `led` as it says: run_capture's WithinRun
// without the capture, except that what the child leaves running when it ends by itself is left
// running.
ProcResult bound_on_terminal(const std::vector<std::string>& argv,
                             JobGroup::Led led = JobGroup::Led::ByLeader) {
  TerminalHandback terminal;
  JobGroup job(argv, led);
  InterruptCheckpoint guard;
  ChildRun run(Lifetime::WithinRun);
  start_in_job(run, terminal, job, argv, Stdin::Inherit, -1, -1);
  BoundChild bound(run);
  ProcResult res;
  res.status = wait_status(run);
  if (run.ended_on_terminal()) terminal.ended_on_terminal();
  if (!g_shared.stop_pending) bound.let_go();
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
                             const ChildEnv& env, ReadUntil until) {
  InputFile in(input);
  const ChildEnvironment environment(env);
  return capture(argv, Stdin::Inherit, in.fd(), std::nullopt, Lifetime::Own, environment.get(),
                 std::nullopt, ErrStream::Captured, nullptr, until);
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

ProcResult run_capture_output(const std::vector<std::string>& argv, const ChildEnv& env,
                              const OutputSeen& seen) {
  const ChildEnvironment environment(env);
  // Handed on, the output is not kept as well: however much the child writes, the run holds
  // none of it.
  const std::optional<std::size_t> keep_tail = seen ? std::optional<std::size_t>(0) : std::nullopt;
  return capture(argv, Stdin::Inherit, -1, keep_tail, Lifetime::Own, environment.get(),
                 std::nullopt, ErrStream::Shown, &seen, ReadUntil::ChildEnds);
}

ProcResult run_capture_detached(const std::vector<std::string>& argv, const ChildEnv& env,
                                std::chrono::milliseconds limit) {
  const ChildEnvironment environment(env);
  return capture(argv, Stdin::Null, -1, std::nullopt, Lifetime::WithinRun, environment.get(),
                 limit);
}

ProcResult run_foreground(const std::vector<std::string>& argv) {
  // The child starts with the default dispositions, so the keys still reach it; any other stop
  // signal, and these sent by a process, end the run the usual way.
  TerminalKeysToChild keys;
  return bound_on_terminal(argv);
}

int run_in_interactive_shell(const std::string& shell, const std::string& command_line) {
  return bound_on_terminal({shell, "-i", "-c", shell_job_line(command_line)},
                           JobGroup::Led::ByShell)
      .status;
}

ProcResult run_capture_checked(const std::vector<std::string>& argv, Stdin in) {
  ProcResult r = run_capture(argv, in);
  if (r.status != 0) throw ProcessError(describe_failure(argv, r.status));
  return r;
}

}  // namespace support

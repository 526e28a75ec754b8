// A child bound to the run, as a shell would run a job: in a process group of its own led by a
// process of this program's, under a keeper that is its parent and the subreaper of all it
// starts, with job control (Ctrl-Z, fg, bg) handled for it while it runs.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/process/spawn.hpp"

namespace support::detail {

// Whether `info` is a signal that the leader of the job passes on: one the terminal gave the job.
bool from_job_leader(const siginfo_t* info);

// A bound child's own process group, its job as a shell would say: what its processes send to
// their group reaches only them, never the run. Its leader is a process of this program's
// (lead_job) that passes on what the terminal gives the group. While the job lives, this process
// handles job control for it as a shell does, and the run and the job stop and go on together.
class JobGroup {
 public:
  // Who leads the job's process group.
  //   ByLeader: the leader, from its start to its end; the child joins the leader's group.
  //   ByShell:  the child, an interactive shell, which leads the group it runs in or makes one
  //             of its own (as a shell with job control does, stopping itself until its group
  //             is in front). It is started leading a group of its own, and the leader joins it
  //             there before the group is given the terminal (join_group_of), so that it still
  //             passes on what the terminal gives the group; the shell keeps the programs it runs
  //             in that group (its own job control off, shell_job_line). Such a shell ignores the
  //             stops of job control, which are for the programs it runs, and never says that one
  //             of them stopped: a stop for the job, and a read from the terminal's background by
  //             one of its programs (which the leader passes on too), are the run's to take at
  //             once.
  enum class Led { ByLeader, ByShell };
  // The job of the child `argv` (named in a failure to start it).
  explicit JobGroup(const std::vector<std::string>& argv, Led led = Led::ByLeader);
  ~JobGroup();
  JobGroup(const JobGroup&) = delete;
  JobGroup& operator=(const JobGroup&) = delete;
  // The leader, a process of the run's.
  pid_t leader() const { return leader_; }
  // The job's process group: the leader's, or the shell's once the leader has joined it.
  pid_t group() const { return group_; }
  bool led_by_shell() const { return led_ == Led::ByShell; }
  // The leader joins the group that the job's child `shell` made and leads (Led::ByShell), which
  // is the job's group from now on, in front instead of the leader's where that was to be.
  void join_group_of(pid_t shell);
  // A descriptor that comes to its end once the leader has gone, for the run's waits; what it
  // has to read may also be a late answer to settle.
  int leader_watch() const { return watch_.get(); }
  // Reads what the leader's watch holds, once a wait found something there: an answer to settle,
  // which is used up here, its word that the job was told to stop by one of its processes (kept
  // for take_look_asked), or the end of the watch. Whether it was the end: the leader has gone.
  bool take_watch() const;
  // Whether the leader said, since this was last asked, that a process of a shell's job told the
  // job's group to stop (a full-screen program's own Ctrl-Z), which the shell never tells.
  bool take_look_asked();
  // The leader has gone (someone killed it): without it what the terminal gives the job no longer
  // reaches the run, so the run stops as if told by the signal that ended the leader.
  void stop_for_leader_end() const;
  // Once the child has ended: what the terminal gave the job until now has reached the run. A
  // Ctrl-C that ends the child reaches the leader at the same moment, yet the leader may not have
  // run since; its word must neither come after the child's end has been acted on (taken for a
  // failure, and the run gone on to another try) nor be lost with the leader. The leader passes
  // on what is pending with it before it answers.
  void settle() const;

 private:
  static constexpr int kJobSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
  Led led_;
  pid_t leader_ = -1;
  pid_t group_ = -1;
  Fd watch_;
  mutable bool look_asked_ = false;
  mutable bool settled_ = false;
  struct sigaction old_[std::size(kJobSignals)] {};
};

// The child of the job is in its group, as process `pid` (the keeper's first word): a stop of the
// job reaches it from now on.
void job_child_is(pid_t pid) noexcept;
// The child of the job has ended: a stop that comes to this process now stops it at once, as no
// stop of the child's can come any more, and the terminal's foreground comes back to this
// process's group where the job holds it, so that a key typed from now on reaches the run.
void job_child_ended() noexcept;
// Whether the job's child still runs the shell that leads the job, not a program the shell's
// `exec` put in its place (true where that cannot be looked at, or the job is no shell's). Only
// system calls: the job's handlers use it.
bool job_child_runs_its_shell() noexcept;
// Where a program of a shell's job holding the terminal has stopped itself (a full-screen
// program's own Ctrl-Z stops its group, `kill -STOP $$` only itself), which the shell, its own job
// control off, never tells: the shell is stopped too, as it is for a Ctrl-Z, and its keeper's
// report of that stops the run with the whole job, so that the user's shell has its prompt back;
// `fg` continues them all. The kernel tells a stop only to the stopped program's parent (the
// shell, or a program of the job), never to the run: the job's processes below its keeper
// `keeper` are looked at, and nothing else of the machine. For the run's wait to call when the
// leader asks (JobGroup::take_look_asked) and now and then, where the kernel lists each task's
// children (kernel_lists_children). Returns a number that changes with what was seen (a process
// of the job come or gone, or in another state), 0 where the job was not looked at.
std::uint64_t stop_job_for_program_stopped(pid_t keeper) noexcept;
// Once the child has ended and what the terminal gave the job has reached the run (settle): a
// stop this process was told while the child ran, which the child never took (it ended first, or
// does not stop for it), is taken now.
void take_stop_told_meanwhile() noexcept;
// While one lives, the stops of job control wait for this process: until the child is in its
// job, a stop passed on to the job would miss it.
class JobStopsWait {
 public:
  JobStopsWait();
  ~JobStopsWait();
  JobStopsWait(const JobStopsWait&) = delete;
  JobStopsWait& operator=(const JobStopsWait&) = delete;

 private:
  sigset_t old_;
};
// The child stopped with `sig`. Where the run is a terminal's job (its group is the one in front
// on its controlling terminal, or gave the foreground to the job), this process's whole group
// stops with it, as the terminal stops a shell's job, so that the shell sees its job stopped and
// takes the terminal back. In its terminal's background the run stops alone, as any program
// there that is stopped: the shell sees it, and nothing else of what started it stops. With no
// terminal, whoever started the run (a CI runner, a supervisor) is never stopped by the agent: the
// run goes on waiting, and whoever stopped the child continues it; only a run that was itself
// told to stop stops, alone. Once continued, the job goes on (continue_job). Where nothing could
// continue the stopped group (it is orphaned), the system drops the stop and the job goes on at
// once.
void stop_with_job(int sig) noexcept;
// The job in front again where this process's group is (`fg`), and going on, in the background
// too (`bg`); but a job whose shell was stopped in a read of the terminal (a `read` of the alias)
// is not continued in the background, where that read would fail: the run stops again for it, as
// for any read from there, and goes on once it is continued in front. A shell held while the job
// ends, or about to be (a stop of the run came with the continue), stays stopped.
void continue_job() noexcept;

// A child bound to the run, started: its keeper, the pipe on which the keeper reports the
// child's id once it is in its job and then its wait statuses (its stops and continues too) and
// which it closes when it ends, and the child's exec report (read_exec_report), which also tells
// why the keeper could not fork it. A shell that leads its job (JobGroup::Led::ByShell) waits in
// its own group until a byte on `go` says the leader has joined it.
struct KeptChild {
  pid_t keeper = -1;
  Fd report;
  Fd exec_report;
  Fd go;
};

// Starts a child bound to the run (Lifetime::WithinRun) in the process group `job`, with its
// output on `out_fd` and `err_fd` (the terminal's when -1), under a keeper of its own: a forked
// copy of this process that is the child's parent and the subreaper of all it starts, in a
// process group of its own. With `take_terminal`, the child, once in its job, takes the
// terminal's foreground from this process's group (where that still holds it) before its program
// runs, as a shell's child does for its job: the job is never in front without it, so that no key
// typed at the terminal reaches the job while nobody but its leader is there. It returns at once,
// as spawn does: until the child runs its program the run waits for its exec report together with
// the keeper's reports, since the child may stop on its way (a Ctrl-Z to the job that holds the
// terminal), which the run must stop with. The child gets `envp` as its environment.
// A job led by its shell (`shell_leads`) has the child make a group of its own instead of
// joining `job`, and wait for the word on KeptChild::go before it takes the terminal and runs its
// program. With `own_session` (and neither `take_terminal` nor `shell_leads`), it leaves the job
// for a session of its own once it is there: neither it nor anything it starts has a terminal,
// while the keeper still holds all of it.
KeptChild spawn_kept(const std::vector<std::string>& argv, Stdin in, int out_fd, int err_fd,
                     pid_t job, bool take_terminal, bool shell_leads = false,
                     char* const* envp = environ, bool own_session = false);

// The command line an interactive shell that leads its job runs in place of `command_line`: the
// words as they are, after a start on their first line that they never see. The start turns the
// shell's own job control off, so that the programs it runs stay in the job's group, where the
// leader hears what the terminal gives them; and sets a trap (on SIGRTMAX, which nothing sends),
// so that the shell forks every program it runs, with the stops at their defaults (without a
// trap bash runs a last simple command in its own place, with the stops it ignores left
// ignored). $?, $_ and BASH_EXECUTION_STRING are as the start-up files left them. Nothing is put
// around the words, so that they mean to the shell what they mean to a plain `bash -i -c`: a `\`
// at their end, a here-document running to their end, a `}` or a `&&` of their own.
std::string shell_job_line(const std::string& command_line);

}  // namespace support::detail

// The terminal a run works on: which process group is in front, and the terminal as a child
// found it once the child has ended (the settings are kept and put back by
// keep_terminal_settings and restore_terminal_settings, support/process.hpp).
#pragma once

#include <sys/types.h>

namespace support::detail {

// The controlling terminal, whatever the standard streams are (all three may be redirected while
// a child still opens the terminal): /dev/tty, opened once and kept open (close-on-exec); -1 when
// this process has none. Async-signal-safe.
int controlling_terminal() noexcept;

// The controlling terminal's foreground process group. A child may take it (an interactive shell
// makes its own group the foreground) or be given it (a group of its own, as a shell gives it to
// each job); this process takes it back once the child has ended. All of these make only
// async-signal-safe calls, and none takes the foreground from a group of the user's shell: only
// what this process's group held or handed on.
//
// Whether this process's group holds the foreground.
bool holds_terminal_foreground() noexcept;
// Makes `group` the foreground, when this process's group holds it; true when it did.
bool give_terminal_foreground(pid_t group) noexcept;
// Whether `group` is the last group this process gave the foreground to.
bool gave_terminal_foreground_to(pid_t group) noexcept;
// Only notes that `group` (a job whose child takes the foreground itself) has it from now on, as
// if this process had given it, where this process's group holds it; true when it does. The
// terminal is left as it is.
bool note_foreground_given_to(pid_t group) noexcept;
// Puts the group `to` (this process's own when -1) in front again when `group` holds the
// foreground, or a group that no process is left in (one that a child made and left in front when
// it ended), and leaves it with any other group, which the user's shell put in front meanwhile.
void take_terminal_foreground_back(pid_t group, pid_t to = -1) noexcept;

// The terminal's settings of a job that stops while it holds the foreground, as a shell with job
// control keeps them (`job` is the group in front; nothing is kept otherwise); and put back, once,
// where this process's group holds the foreground, before the job is continued there. Only
// async-signal-safe calls: the job's handlers use them.
void keep_job_settings(pid_t job) noexcept;
void restore_job_settings() noexcept;

// The terminal as a child found it, once the child has ended: the foreground back with this
// process's group where it held it or handed it to the child's job (from a group the child made,
// or the job it was given), and the settings as they were kept.
class TerminalHandback {
 public:
  TerminalHandback();
  ~TerminalHandback();
  TerminalHandback(const TerminalHandback&) = delete;
  TerminalHandback& operator=(const TerminalHandback&) = delete;
  // The child that may make a group of its own (an interactive shell's id is its own).
  void child(pid_t group) { group_ = group; }
  // Notes that the job is to hold the terminal's foreground while it runs, as a shell gives it to
  // a job, where this process's group holds it: true when it does. It only notes it: the job's
  // child is then to take it (spawn_kept) once it is in the job.
  bool note_job_takes_foreground(pid_t job);
  // The group of the child's that holds the foreground this process held when the child started
  // (the child made it and took the terminal), what the terminal's keys reach alone; -1 when
  // the foreground is anywhere else.
  pid_t child_group_in_front() const noexcept;
  // The run's own signals ended what the child ran while it held the terminal, which this process
  // held when the child started (a stop passed on to programs in front, or a kill outright): a
  // full-screen program (a pager, an editor) that died of them, or was stopped and hung up, had
  // no chance to put the screen back, so the terminal is put back once it is here again, as such
  // a program's end would have done (leave_full_screen_modes).
  void ended_on_terminal() { ended_on_terminal_ = true; }

 private:
  bool held_;
  pid_t group_ = -1;
  bool ended_on_terminal_ = false;
};

}  // namespace support::detail

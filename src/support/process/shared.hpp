// What the run's signal handlers share with the code they interrupt, all in one place. Each field
// is read and written whole in one step (a volatile sig_atomic_t, a lock-free atomic, or a value
// written once before any handler that reads it is installed), and each says who writes it and
// when; the handlers are:
//   the stop handler      (stop.cpp, on_stop_signal): SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
//                         SIGUSR2, SIGALRM
//   the job stop handler  (job.cpp, on_job_stop): SIGTSTP, SIGTTIN, SIGTTOU while a job lives
//   the continue handlers (job.cpp, on_job_continued while a job lives; stop.cpp,
//                         on_continued while a question waits for its answer): SIGCONT
// Everything else runs in the main thread; a child bound to the run is only ever started there.
// The names of the files a stop removes at once have a place of their own, with its own rules for
// taking and giving up a place from any thread (RemoveOnAbort, stop.cpp).
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <csignal>

namespace support::detail {

struct SharedWithHandlers {
  // ---- A stop of the run (stop.cpp) ----

  // A stop came that the run has not yet turned into Interrupted. Set by note_stop (the stop
  // handler, and stop_as_if or stop_by_key_at in the main thread); cleared in the main thread by
  // throw_if_interrupted and clear_interrupt, the only readers that act on it as taken.
  volatile std::sig_atomic_t stop_pending = 0;
  // The signal of the pending stop, whether it was typed at the terminal (or passed on by the
  // job's leader, which had it from the terminal), and the process group the key reached (this
  // process's, or the job's). Written by note_stop together with stop_pending, only while no stop
  // is pending: a second stop keeps the first one's, as the run is already stopping for it.
  volatile std::sig_atomic_t stop_signal = SIGINT;
  volatile std::sig_atomic_t stop_typed = 0;
  volatile std::sig_atomic_t stop_typed_at = 0;
  // How many places are ready to turn a stop into Interrupted (a running child, a question);
  // outside them the stop handler ends the process itself. InterruptCheckpoint counts, in the
  // main thread.
  volatile std::sig_atomic_t checkpoints = 0;
  // Ctrl-C and Ctrl-\ typed at the terminal are the child's that holds it (TerminalKeysToChild,
  // in the main thread), and the stop handler leaves them to it.
  volatile std::sig_atomic_t keys_to_child = 0;
  // The signals found ignored at the start (nohup, a shell's background): they stay ignored.
  // Written once by install_interrupt_handling before it installs any handler.
  sigset_t ignored_at_start{};

  // ---- The job of a child bound to the run (job.cpp) ----

  // The job's process group while a JobGroup lives, else 0: the leader's, or the group the child
  // leads once the leader has joined it (a shell that leads its own job). Written in the main
  // thread by JobGroup and ChildRun as the job is made, changes hands or ends, with the job's
  // stops held (JobStopsWait) while it changes hands.
  volatile std::sig_atomic_t job_group = 0;
  // The job's leader, the run's process that passes on what the terminal gives the job: the only
  // sender whose word counts as the terminal's (from_job_leader). Written with job_group.
  volatile std::sig_atomic_t job_leader = 0;
  // The child is a shell that leads its job and leaves the stops of job control to the programs
  // it runs (JobGroup::Led::ByShell): it never stops for them itself. Written with job_group.
  volatile std::sig_atomic_t job_led_by_shell = 0;
  // The job's child once it is in its job (job_child_is), else 0; and whether it has ended
  // (job_child_ended). Written in the main thread as the keeper reports them.
  volatile std::sig_atomic_t job_child = 0;
  volatile std::sig_atomic_t job_child_ended = 0;
  // The shell that leads the job, held (stopped) while a stop of the run ends what it runs, so
  // that it starts nothing more meanwhile and hangs nothing up before they have had their say;
  // else 0. Written in the main thread by ChildRun as it holds and lets go of the shell; read by
  // continue_job, which leaves it stopped while it continues the rest of the job.
  volatile std::sig_atomic_t job_shell_held = 0;
  // The stop signal this process was told itself (not a key the job's leader passed on) and
  // passed on to its job, until it stops for it; 0 when there is none. Set by the job stop
  // handler; cleared by stop_with_job, in the job stop handler or the main thread.
  volatile std::sig_atomic_t stop_told = 0;
  // The file of the shell that leads the job (JobGroup::Led::ByShell), to tell it from a program
  // the shell's `exec` put in its place; 0 and 0 when there is none or it cannot be looked at.
  // Written by JobGroup before it installs the job's handlers.
  dev_t job_shell_dev = 0;
  ino_t job_shell_ino = 0;
  // The terminal's settings as the job had them when it stopped in front (job_settings_kept
  // says there are some), put back before it is continued in front again, as a shell with job
  // control puts back a job's. Written by the job stop handler's stop of the run, or the main
  // thread's; read by continue_job, which clears job_settings_kept.
  struct termios job_settings {};
  volatile std::sig_atomic_t job_settings_kept = 0;
  // The run was found unable to stop (its group orphaned) and said so, once a job.
  volatile std::sig_atomic_t cannot_stop_said = 0;

  // ---- The terminal (terminal.cpp) ----

  // The controlling terminal, opened once: -2 until it is looked for, -1 when there is none.
  // Looked for by whoever asks first, a handler or the main thread; one of two at once is kept.
  std::atomic<int> tty{-2};
  // The group this process last gave the terminal's foreground to, or noted as given (a job whose
  // child takes it itself). Written by give_terminal_foreground (the main thread, and the continue
  // handler of a job) and note_foreground_given_to (the main thread).
  volatile std::sig_atomic_t foreground_given_to = 0;
  // The terminal's settings as the run found them, once settings_kept says there are some.
  // Written once, in the main thread, before settings_kept is set (keep_terminal_settings); read
  // by restore_terminal_settings, the stop handler's too.
  struct termios settings {};
  volatile std::sig_atomic_t settings_kept = 0;

  // ---- A question waiting for its answer (stop.cpp, ContinueNotice) ----

  // This process was continued (fg, bg) while a question waited: set by on_continued, taken by
  // ContinueNotice::continued in the main thread.
  volatile std::sig_atomic_t continued = 0;
};
static_assert(std::atomic<int>::is_always_lock_free);

extern SharedWithHandlers g_shared;

}  // namespace support::detail

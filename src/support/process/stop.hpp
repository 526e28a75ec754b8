// The stop signals: which they are, what a stop passes on to the run's children, and how the run
// ends by one. The handler itself, its abort clean-up and the public handling are in stop.cpp; what
// it shares with the rest is in shared.hpp.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <csignal>

namespace support::detail {

// Every signal that stops a run. Their default action would end the process at once, leaving a
// replaced file under its hidden name or a clone area behind, and the agent running.
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

void add_stop_signals(sigset_t* set);
// Whether `sig` was ignored when the handling was installed, as a signal is under `nohup` (SIGHUP)
// or for a command that a shell without job control runs in the background (SIGINT, SIGQUIT):
// it stays ignored, for the run and for every child it starts.
bool ignored_at_start(int sig) noexcept;
// The stops of job control: SIGTSTP, SIGTTIN, SIGTTOU.
void add_job_stop_signals(sigset_t* set);
// Signals of job control, the stops and SIGCONT, which the run handles while a job of its own
// runs (JobGroup).
void add_job_control_signals(sigset_t* set);

// What a stop passes on to the processes the run started. Ctrl-C, SIGTERM and SIGHUP go on as
// they came, as a child may treat them apart; the other stop signals mean something else to
// many programs (SIGUSR1 opens Node's inspector, SIGQUIT dumps core), so those children are
// asked to stop with SIGTERM. So is a child that holds the terminal's keys
// (TerminalKeysToChild) for a SIGINT, which is then never its key: a full-screen program takes
// SIGINT for a Ctrl-C to act on, not for an end.
int passed_on(int sig);

// A stop as if `sig` had been sent to this process (a part of the run killed with it).
void stop_as_if(int sig) noexcept;
// A stop by the terminal's key `sig`, typed at `group`, a group a child of the run made and took
// the terminal to, which the key reached alone.
void stop_by_key_at(int sig, pid_t group) noexcept;

// Ends the process by `sig` (end_by_signal); `to_own_group`: by way of this process's group.
// Returns only where `sig` may not end the run. The stop handler calls it too, so it makes only
// system calls (sigaction, setrlimit, prctl, getpid, getpgrp, kill, pthread_sigmask) and reads
// the signals found ignored at the start (sigismember). POSIX's list of what is safe in a signal
// handler names all of these but setrlimit and prctl; on Linux those two are each one system call
// that takes no lock and touches no buffer, as the others.
void end_by(int sig, bool to_own_group) noexcept;

// Throws Interrupted (clearing the flag) when a stop is pending.
void throw_if_interrupted();

// While one lives, Ctrl-C and Ctrl-\ typed at the terminal are the child's that holds it, as
// system() leaves them to its child: they neither stop the run nor stay pending. The same signals
// sent by a process (kill, timeout, a supervisor) stop the run as ever.
class TerminalKeysToChild {
 public:
  TerminalKeysToChild();
  ~TerminalKeysToChild();
  TerminalKeysToChild(const TerminalKeysToChild&) = delete;
  TerminalKeysToChild& operator=(const TerminalKeysToChild&) = delete;

 private:
  std::sig_atomic_t before_;
};

}  // namespace support::detail

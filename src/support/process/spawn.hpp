// Starting a program: resolving it the way it will be started, the words exec takes, the signals
// a child gets back at their defaults, pipes that close themselves, and a start that never holds
// the run while the child is on its way to its program.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "support/fd.hpp"
#include "support/process.hpp"

extern char** environ;

namespace support::detail {

// Reads like the OSError text a Python caller would have shown.
std::string errno_text(int err, std::string_view name);

// A command as exec takes it: the program resolved the way it will be started, and the words as
// a null-terminated list pointing into the caller's argv, which must outlive it.
struct ExecArgs {
  std::string program;
  std::vector<char*> argv;
};
// Throws ProcessError (the Python-like error) when the program cannot be found or run.
ExecArgs exec_args(const std::vector<std::string>& argv);

// The signals whose handling this process changes (handled or ignored), which a child gets back
// at their defaults, unless this process found one ignored at its start: that one a child finds
// ignored too.
void add_child_defaults(sigset_t* set);
// The signals of `set` back at their default handling.
void set_signal_defaults(const sigset_t& set) noexcept;

// Forks a copy of this process that runs `become` (which never returns), with every signal
// blocked across the fork until the copy sets up its own handling: one arriving before would run
// this process's handler there, or end the copy by its default. Throws ProcessError naming `name`
// when no copy can be made.
template <class Become>
pid_t fork_into(std::string_view name, Become&& become) {
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  const int fork_errno = errno;
  if (pid == 0) become();
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) throw ProcessError(errno_text(fork_errno, name));
  return pid;
}

// A pipe (close-on-exec at both ends); throws ProcessError when none can be made.
struct Pipe {
  Fd read;
  Fd write;
  Pipe();
};

// /dev/null opened with `flags` (close-on-exec); throws ProcessError when it cannot be.
Fd null_device(int flags);

// The standard streams a child starts with: descriptors of this process's (none of the standard
// three) put in their place; -1 leaves that stream as this process has it.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Everything a forked child needs to become its program, made ready before the fork: between
// the fork and the exec a copy of a process that may have had other threads makes only
// async-signal-safe calls.
struct ChildExec {
  const ExecArgs* exec;
  char* const* envp;
  ChildStreams streams;
  sigset_t defaults;  // add_child_defaults
  int exec_report;    // where a failure is reported (its errno); closed unwritten by the exec
};

// The forked child's way to its program: the signals this process handles back at their defaults
// and none blocked, the streams in place, then the program; a failure is reported and ends it.
[[noreturn]] void become_program(const ChildExec& c);
// Reports `err` as the reason the child could not become its program, and ends it.
[[noreturn]] void exec_failed(int exec_report, int err);

// A child on its way to its program: its id, and the pipe on which it reports why its exec failed
// (readable at its end; at its end without a word once the program runs).
struct StartedChild {
  pid_t pid = -1;
  Fd exec_report;
};
// Forks a child that becomes `argv` with `streams` and `envp`; the terminal's settings are kept
// first (keep_terminal_settings). It returns at once: the child may yet stop (a Ctrl-Z typed
// meanwhile) before its program runs, and the run must be free to take signals until it does
// (posix_spawn holds its caller until the exec).
StartedChild spawn(const std::vector<std::string>& argv, ChildStreams streams,
                   char* const* envp = environ);

// What a child's exec report says, read without waiting: 0 once the program runs, the errno of
// a failed exec, or -1 while there is no word yet.
int read_exec_report(int fd);

// A wait status as ProcResult::status gives it.
int decode_status(int st);

}  // namespace support::detail

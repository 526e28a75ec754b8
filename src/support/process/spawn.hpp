// Starting a program: resolving it the way it will be started, the words exec takes, the signals
// a child gets back at their defaults, and pipes that close themselves.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/fd.hpp"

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

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

// Starts `argv` with `fa` applied and the signal handling of a fresh program; the terminal's
// settings are kept first (console::keep_terminal_settings).
pid_t spawn(const std::vector<std::string>& argv, FileActions& fa, char* const* envp = environ);

// A pipe (close-on-exec at both ends); throws ProcessError when none can be made.
struct Pipe {
  Fd read;
  Fd write;
  Pipe();
};

// A wait status as ProcResult::status gives it.
int decode_status(int st);

}  // namespace support::detail

// The terminal around a child: its foreground and settings as the child found them, once the
// child has ended (console's terminal functions do the work).
#pragma once

#include <sys/types.h>

namespace support::detail {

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
  // Gives the job the terminal's foreground while it runs, as a shell gives it to a job.
  void give_to(pid_t job);

 private:
  bool held_;
  pid_t group_ = -1;
};

}  // namespace support::detail

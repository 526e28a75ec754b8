// Terminal I/O: echo, colours, prompts and confirmations that read lines from standard input
// whether or not it is a terminal. End of input at a question raises Aborted.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "support/cancel.hpp"

namespace support::console {

// End of input at a question: the entry prints "Aborted!" and exits 1.
class Aborted : public Cancelled {
 public:
  Aborted() noexcept : Cancelled("Aborted!", 1) {}
};

enum class Color { None, Red, Green, Yellow, Blue, Magenta, Cyan, White };

void echo(std::string_view text, bool newline = true);      // standard output
void echo_err(std::string_view text, bool newline = true);  // standard error
// Colour only when the stream is a terminal, NO_COLOR is unset and TERM is not "dumb".
bool colour_enabled(std::FILE* stream);
// The environment's part of that test: NO_COLOR unset and a terminal type that shows colour.
bool colour_allowed_by_environment() noexcept;
std::string ansi(std::string_view text, Color fg, bool bold = false);
void secho(std::string_view text, Color fg, bool to_err = false, bool bold = false);

// One line from standard input without its line end; nullopt at end of input.
std::optional<std::string> read_line();
// "text: " or "text [default]: "; Enter alone gives the default, or re-asks without one.
std::string prompt(std::string_view text, const std::optional<std::string>& default_value = {});
// "text [Y/n]: " / "text [y/N]: "; y/yes/n/no in any case; Enter alone gives the default;
// anything else re-asks.
bool confirm(std::string_view text, bool default_value = false);

// The controlling terminal, whatever the standard streams are (all three may be redirected while
// a child still opens the terminal): /dev/tty, opened once and kept open (close-on-exec); -1 when
// this process has none. Async-signal-safe.
int controlling_terminal() noexcept;

// The terminal's settings as the run found them. keep_terminal_settings notes them the first time
// it finds the controlling terminal with this process's group in front (it is called before each
// child starts, the first moment anything could change them); restore_terminal_settings puts
// them back where a child left them changed (an editor ended by a stop in raw mode, an agent that
// crashed in raw mode), after every child and on every way out. Both leave a terminal alone while
// this process is in its background, where it is another program's.
// restore_terminal_settings makes only async-signal-safe calls, so the stop handler uses it too.
void keep_terminal_settings() noexcept;
void restore_terminal_settings() noexcept;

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
// Puts the group `to` (this process's own when -1) in front again when `group` holds the
// foreground, or a group that no process is left in (one that a child made and left in front when
// it ended), and leaves it with any other group, which the user's shell put in front meanwhile.
void take_terminal_foreground_back(pid_t group, pid_t to = -1) noexcept;

// Tests feed answers from a stream instead of standard input; nullptr restores standard input.
void set_input_for_testing(std::istream* in);

}  // namespace support::console

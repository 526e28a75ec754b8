// Terminal I/O: echo, colours, prompts and confirmations that read lines from standard input
// whether or not it is a terminal. End of input at a question raises Aborted.
#pragma once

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

// One line from standard input without its line end; nullopt at end of input. `question`, what
// was shown to ask for it, is shown again when the run is continued while it waits (Ctrl-Z at
// the question, then `fg`), as a shell redraws its prompt: only where standard input is a
// terminal the run is then in front on. Continued in its background (`bg`), the run reads the
// terminal at once, which stops it until `fg`, as any program reading there.
std::optional<std::string> read_line(std::string_view question = {});
// "text: " or "text [default]: "; Enter alone gives the default, or re-asks without one.
std::string prompt(std::string_view text, const std::optional<std::string>& default_value = {});
// "text [Y/n]: " / "text [y/N]: "; y/yes/n/no in any case; Enter alone gives the default;
// anything else re-asks.
bool confirm(std::string_view text, bool default_value = false);

// Tests feed answers from a stream instead of standard input; nullptr restores standard input.
void set_input_for_testing(std::istream* in);

}  // namespace support::console

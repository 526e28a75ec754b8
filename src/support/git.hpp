// git as a child process. Every git run of the program goes through here, so that what git
// prints can be read back, parsed or handed on as plain text whatever the user's configuration
// says (color.ui=always, a colour setting of one command family, a pager).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"

namespace support::git {

// A git step that ended with a non-zero status: its argument list and status and, when its
// output was captured, git's own explanation on the lines after them.
class Failure : public ProcessError {
 public:
  using ProcessError::ProcessError;
};

// The argument list that runs `git args...` with colour off and no pager, for output that is
// captured. `args` leaves out the word "git".
std::vector<std::string> command(const std::vector<std::string>& args);

// Runs git with both output streams captured; the status is the caller's to judge. Throws
// ProcessError when git cannot be started, Interrupted on Ctrl-C.
ProcResult run(const std::vector<std::string>& args, Stdin in = Stdin::Null);
// The same; a non-zero status raises Failure with git's explanation.
ProcResult checked(const std::vector<std::string>& args, Stdin in = Stdin::Null);
// What `checked` captured on standard output, as text (below).
std::string output(const std::vector<std::string>& args);
// git's own explanation of a captured run that failed: its error stream, else its output
// ("nothing to commit" comes on standard output), as stripped text; "" when it said nothing.
std::string explanation(const ProcResult& r);
// Runs git on the terminal, where only the user reads what it says (in the user's colours, but
// never through a pager that would wait for a key); returns the status.
int on_terminal(const std::vector<std::string>& args);
// The same; a non-zero status raises Failure (git has already explained itself on the terminal).
void on_terminal_checked(const std::vector<std::string>& args);

// Captured output as text: UTF-8 with every undecodable byte shown as U+FFFD (a file in another
// encoding keeps its other characters), and every CR LF or lone CR made one LF.
std::string text(std::string_view bytes);

}  // namespace support::git

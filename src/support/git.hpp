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

// `checked` and `on_terminal_checked` with `input` as git's standard input: a commit message for
// `commit -F -` or a list for `--pathspec-from-file=-`, which no argument could carry whole (an
// argument ends at a NUL and is limited in length).
ProcResult checked_input(const std::vector<std::string>& args, std::string_view input);
void on_terminal_checked_input(const std::vector<std::string>& args, std::string_view input);

// The paths of files of the git folder as git names them from here (`rev-parse --git-path`), one
// per name and in the same order, as bytes: in a linked work tree they lie in its own git folder,
// and a folder whose path holds a line end is still named whole.
std::vector<std::string> git_paths(const std::vector<std::string>& names);

// ---- trees: what a commit takes ----

// HEAD's commit, or "" before the first commit.
std::string head_commit();
// The tree of an empty folder, the other side of a first commit's changes.
std::string empty_tree();
// The work tree as a commit would take it after `git add -A` (with_untracked) or `git add -u`,
// written as a tree object through a temporary copy of the index: the index itself is left as
// it is. What git said while staging (an embedded repository, line ends it will convert) goes
// to `messages`, as text.
std::string worktree_tree(bool with_untracked, std::string* messages = nullptr);

// One path that differs between two trees: 'A' added, 'D' deleted, 'M' changed (content, mode or
// kind). Paths run from the top of the work tree, bytes as stored.
struct PathChange {
  char status;
  std::string path;

  bool operator==(const PathChange&) const = default;
};
// Every file that differs between two trees, each on its own (no rename pairing), in git's order.
std::vector<PathChange> tree_changes(const std::string& from, const std::string& to);
// Every folder of a tree, at every depth ("docs", "docs/api").
std::vector<std::string> tree_folders(const std::string& tree);

// The index made to hold `tree`; an entry whose content is unchanged keeps what git knows of the
// file, and the work tree is not touched.
void read_tree(const std::string& tree);
// The index entries of `paths` (from the top of the work tree, taken literally) set to what
// `tree_ish` holds there; an entry it lacks is dropped.
void reset_paths(const std::string& tree_ish, const std::vector<std::string>& paths);

// What the index holds, without what git keeps of the files' stat data: HEAD's commit and every
// entry's mode, object, stage and path. Equal as long as nobody staged, unstaged or committed.
std::string index_state();

// Captured output as text: UTF-8 with every undecodable byte shown as U+FFFD (a file in another
// encoding keeps its other characters), and every CR LF or lone CR made one LF.
std::string text(std::string_view bytes);

}  // namespace support::git

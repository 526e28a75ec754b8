// git as a child process. Every git run of the program goes through here, so that what git
// prints can be read back, parsed or handed on as plain text whatever the user's configuration
// says (color.ui=always, a colour setting of one command family, a pager).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/paths.hpp"
#include "support/process.hpp"

namespace support::git {

// A git step that ended with a non-zero status: its argument list and status and, when its
// output was captured, git's own explanation on the lines after them.
class Failure : public ProcessError {
 public:
  using ProcessError::ProcessError;
};

// The argument list that runs `git args...` with colour off, no pager and no replace refs, for
// output that is captured. `args` leaves out the word "git". Every git run of the program ignores
// replace refs, so that it sees the objects the repository holds.
std::vector<std::string> command(const std::vector<std::string>& args);

// Runs git with both output streams captured; the status is the caller's to judge. Throws
// ProcessError when git cannot be started, Interrupted on Ctrl-C.
ProcResult run(const std::vector<std::string>& args, Stdin in = Stdin::Null);
// The same; a non-zero status raises Failure with git's explanation. `env` is set in git's
// environment only.
ProcResult checked(const std::vector<std::string>& args, Stdin in = Stdin::Null,
                   const ChildEnv& env = {});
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

// Runs git with its standard error on the terminal, where what it says to the user shows as it
// says it (its progress, a hook's words, the remote's messages, in the user's language), and its
// standard output handed to `seen` as it comes (a --porcelain report; not kept besides when
// `seen` is given, as run_capture_output says) until git ends, whatever a hook left running
// still holds it; standard
// input stays the user's (a password asked). `env` is set in git's environment only; the status
// is the caller's to judge.
ProcResult reporting(const std::vector<std::string>& args, const ChildEnv& env = {},
                     const OutputSeen& seen = {});
// `run` with git speaking plain English (LC_ALL=C for this call alone), for the rare decision
// that only git's words carry: what it says to the user comes from another run, in the user's
// own language.
ProcResult run_in_plain_english(const std::vector<std::string>& args);

// `checked` and `on_terminal_checked` with `input` as git's standard input: a commit message for
// `commit -F -` or a list for `--pathspec-from-file=-`, which no argument could carry whole (an
// argument ends at a NUL and is limited in length).
// `env` is set in git's environment only (GIT_INDEX_FILE for a commit of a tree the index
// itself does not hold). Its output is read as `until` says (git's commit, done when git ends
// whatever a hook left running, ReadUntil::ChildEnds).
ProcResult checked_input(const std::vector<std::string>& args, std::string_view input,
                         const ChildEnv& env = {}, ReadUntil until = ReadUntil::EndOfOutput);
void on_terminal_checked_input(const std::vector<std::string>& args, std::string_view input,
                               const ChildEnv& env = {});

// The paths of files of the git folder as git names them from here (`rev-parse --git-path`), one
// per name and in the same order, as bytes: in a linked work tree they lie in its own git folder,
// and a folder whose path holds a line end is still named whole.
std::vector<std::string> git_paths(const std::vector<std::string>& names);

// ---- trees: what a commit takes ----

// HEAD's commit, or "" before the first commit.
std::string head_commit();
// The tree of an empty folder, the other side of a first commit's changes.
std::string empty_tree();
// An index file of the run's own beside the index, for git runs that must not touch the index
// itself: it is a held temporary of the git folder, so that one a run killed outright leaves
// behind is removed by a later run. Only the git runs made through it see it.
class TemporaryIndex {
 public:
  enum class Start { CopyOfIndex, Empty };
  explicit TemporaryIndex(Start start);
  TemporaryIndex(const TemporaryIndex&) = delete;
  TemporaryIndex& operator=(const TemporaryIndex&) = delete;

  // `checked` with git pointed at this index.
  ProcResult checked(const std::vector<std::string>& args) const;
  // What a git run needs in its environment to use this index.
  ChildEnv env() const { return {{"GIT_INDEX_FILE", path_}}; }

 private:
  paths::HeldTemp holder_;
  std::string path_;
};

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

// A regular file as a commit holds it.
struct TreeFile {
  std::string mode;    // "100644" or "100755"
  std::string object;  // its blob
  std::string path;    // from the top of the work tree
};
// The regular file at `path` (as the working folder names it) in `commit`; none when `commit`
// holds no regular file there.
std::optional<TreeFile> file_in_tree(const std::string& commit, const std::string& path);
// The bytes of a blob, as the repository keeps them.
std::string blob_bytes(const std::string& object);
// The tree of `commit` with `file` holding `content` instead, stored as it is (no filter
// applied: it is taken to be in the form the repository keeps, as a blob read from it) and
// keeping the file's mode.
std::string tree_with_file(const std::string& commit, const TreeFile& file,
                           std::string_view content);
// The tree a commit holds.
std::string tree_of(const std::string& commit);

// The paths of the index's unmerged entries (a conflict not yet resolved), each once, from the
// top of the work tree, in the index's order.
std::vector<std::string> unmerged_paths();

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

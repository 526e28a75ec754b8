// The user's index as a run found it, put back when the run staged and then made no commit.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kelmtools/app_logging.hpp"

namespace brivane::hearthkit {

// The index as a run found it, for a run that stages and may then make no commit. Once the run
// has staged, the copy is put back byte for byte on every way out that made no commit (a
// declined message, a failure before the commit or of the commit itself, end of input, Ctrl-C at
// a question), but only while the index still holds what the run staged: when anyone else
// staged, unstaged or committed meanwhile (the user in another terminal, the agent, a hook), it
// is left as it stands and the log says so in one line.
class IndexGuard {
 public:
  // Copies the index file (nothing outside a work tree; an index not yet made is remembered as
  // absent).
  explicit IndexGuard(const kelmtools::Logger* logger);
  ~IndexGuard();
  IndexGuard(const IndexGuard&) = delete;
  IndexGuard& operator=(const IndexGuard&) = delete;

  // Runs one step of the run that stages (its failure passes on).
  void staging(const std::function<void()>& step);
  // The staged changes are in a commit now: the index stays as it is.
  void committed() { touched_ = false; }
  // Puts the copy back now if the run staged anything and nobody else changed the index since
  // (under git's own index.lock, so that a git run at the same moment is never overwritten);
  // false, with a warning, when it leaves the index as it stands.
  bool restore();

 private:
  std::optional<std::string> state() const;

  const kelmtools::Logger* logger_;
  std::string path_;                  // the index file, as git names it from here
  std::optional<std::string> bytes_;  // its content; none when there was no index file
  unsigned mode_ = 0644;
  std::string copy_error_;  // why no copy could be taken
  // What the index holds as the run last left it (none: unknown), and whether anyone else
  // changed it before one of the run's steps.
  std::optional<std::string> expected_;
  bool changed_by_others_ = false;
  bool touched_ = false;
};

}  // namespace brivane::hearthkit

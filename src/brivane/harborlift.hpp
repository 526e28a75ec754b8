// commit-push: work-tree checks and the diff against HEAD, an agent-written commit message with
// one backup model, the user's go-ahead, then staging, commit, push and the git-log-status alias.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "support/result.hpp"
#include "support/yaml.hpp"

namespace brivane::harborlift {

using support::Result;

// The module logger, "CommitPush".
kelmtools::Logger& log();

// The built-in configuration record, also written by --generate-config.
extern const char* const DEFAULT_YAML_CONTENT;

// Scratch files: the agent's input and its answer.
inline constexpr const char* kDiffFile = "_agy/current-diff.txt";
inline constexpr const char* kAnswerFile = "_agy/generated-commit.txt";

// ---- git ----
// The names after "?? " in `git status --porcelain` output, as git prints them, in its order.
std::vector<std::string> parse_untracked(std::string_view porcelain);

// ---- the index ----
// The index as the run found it. Once the run has staged anything, the copy is put back byte
// for byte on every way out that made no commit: a declined message, a failure before the
// commit or of the commit itself, end of input, Ctrl-C at a question.
class IndexGuard {
 public:
  // Copies the index file (nothing outside a work tree; an index not yet made is remembered as
  // absent).
  IndexGuard();
  ~IndexGuard();
  IndexGuard(const IndexGuard&) = delete;
  IndexGuard& operator=(const IndexGuard&) = delete;

  // Called before each step that stages.
  void staging() { touched_ = true; }
  // The staged changes are in a commit now: the index stays as it is.
  void committed() { touched_ = false; }
  // Puts the copy back now if the run staged anything (under git's own index.lock, so that a
  // git run at the same moment is never overwritten); false, with a warning, when it cannot.
  bool restore();

 private:
  std::string path_;                  // the index file, as git names it from here
  std::optional<std::string> bytes_;  // its content; none when there was no index file
  unsigned mode_ = 0644;
  std::string copy_error_;  // why no copy could be taken
  bool touched_ = false;
};

// ---- agent ----
// The four-line prompt naming the goal, skill, diff and answer files by absolute path.
std::string build_commit_prompt(const std::string& goal_path, const std::string& dozud_path);
// The second try's model: the backup's first entry (or the backup text), else the low flash
// model; when that equals the default, Low and Medium swap so a different model is tried.
std::string backup_candidate(const std::string& default_model, const support::Value& backup_model);

// ---- the last stage ----
// Stages (tracked changes only when the user declined the untracked files), commits, pushes
// (with an upstream for a branch that has none) and shows git-log-status. `index` hears of the
// staging and of the commit.
Result commit_and_push(const std::string& commit_msg, bool untracked_declined, IndexGuard& index);

// ---- application object ----
class CommitPushApp {
 public:
  explicit CommitPushApp(const support::Value& config_dict);
  Result run();

  support::Map config;
  std::string goal_path;
  std::string dozud_path;
  std::string default_model;
  support::Value backup_model;

 private:
  std::string generate_message(const std::string& prompt) const;
};

}  // namespace brivane::harborlift

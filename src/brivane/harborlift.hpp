// commit-push: work-tree checks and the diff against HEAD, an agent-written commit message with
// one backup model, the user's go-ahead, then staging, commit, push and the git-log-status alias.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "support/process.hpp"
#include "support/yaml.hpp"

namespace brivane::harborlift {

using Result = std::pair<bool, std::string>;

// The module logger, "CommitPush".
kelmtools::Logger& log();

// The built-in configuration record, also written by --generate-config.
extern const char* const DEFAULT_YAML_CONTENT;

// Scratch files: the agent's input and its answer.
inline constexpr const char* kDiffFile = "_agy/current-diff.txt";
inline constexpr const char* kAnswerFile = "_agy/generated-commit.txt";

// ---- git ----
// Captured child output as text: UTF-8 with bad bytes dropped, CR LF and lone CR made LF.
std::string captured_text(const std::string& bytes);

// A git step that ended with a non-zero status: the argument list, the status and, when the
// output was captured, git's own explanation.
class GitFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Runs git with its output captured; a non-zero status raises GitFailure.
support::ProcResult git_checked(const std::vector<std::string>& argv);

// The names after "?? " in `git status --porcelain` output, as git prints them, in its order.
std::vector<std::string> parse_untracked(std::string_view porcelain);

// ---- agent ----
// The four-line prompt naming the goal, skill, diff and answer files by absolute path.
std::string build_commit_prompt(const std::string& goal_path, const std::string& dozud_path);
// The second try's model: the backup's first entry (or the backup text), else the low flash
// model; when that equals the default, Low and Medium swap so a different model is tried.
std::string backup_candidate(const std::string& default_model, const support::Value& backup_model);

// ---- the last stage ----
// Stages (tracked changes only when the user declined the untracked files), commits, pushes
// (with an upstream for a branch that has none) and shows git-log-status.
Result commit_and_push(const std::string& commit_msg, bool untracked_declined);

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

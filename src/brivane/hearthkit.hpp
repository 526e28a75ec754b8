// Shared command utilities: README field lines, latest git tag, commit log, and the user's shell
// aliases run through an interactive bash.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "support/result.hpp"

namespace brivane::hearthkit {

struct ReadmeInfo {
  std::optional<std::string> author;
  std::optional<std::string> project_name;
  std::optional<std::string> version;
};

// 從現有的 README.md 內容中解析出 Author, ProjectName, Version。
// 若讀取或解析失敗，對應欄位回傳 None。
ReadmeInfo parse_readme_info(const std::string& readme_path,
                             const kelmtools::Logger* logger = nullptr);

// 使用 git 抓取目前最新的版本 (local tag information)。
// 若偵測成功，回傳去掉 'v' 開頭的版本號字串；否則回傳 None。
std::optional<std::string> get_latest_git_tag(const kelmtools::Logger* logger = nullptr);

// 使用 git log 抓取特定 tag (compare_target) 以來或是所有的 commit 訊息。
std::string get_git_commit_log(const std::optional<std::string>& compare_target = std::nullopt);

// The arguments of `git status --porcelain` that list every untracked file, an untracked folder
// as one entry ("docs/"), whatever the user's status.showUntrackedFiles says: a file that git
// leaves unlisted would still be taken by a later `git add -A` without the user having seen it.
std::vector<std::string> status_porcelain_args();

// Lists what a question is about, one "  - " line per entry (a status line, a path), with its
// control characters made visible.
void list_paths(const std::vector<std::string>& entries);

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

// 使用 bash -i -c 執行別名指令，支援別名載入
support::Result run_alias_cmd_via_bash_interactive(
    const std::vector<std::string>& cmd_args, const std::string& label = "指令",
    const kelmtools::Logger* logger = nullptr);

}  // namespace brivane::hearthkit

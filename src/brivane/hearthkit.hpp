// Shared command utilities: README field lines, latest git tag, commit log, and the user's shell
// aliases run through an interactive bash.
#pragma once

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

// The arguments of `git status --porcelain` that list every untracked file on a line of its own
// (as -uall does), whatever the user's status.showUntrackedFiles says: a file that git leaves
// unlisted would still be taken by a later `git add -A` without the user having seen it.
std::vector<std::string> status_porcelain_args();

// 使用 bash -i -c 執行別名指令，支援別名載入
support::Result run_alias_cmd_via_bash_interactive(
    const std::vector<std::string>& cmd_args, const std::string& label = "指令",
    const kelmtools::Logger* logger = nullptr);

}  // namespace brivane::hearthkit

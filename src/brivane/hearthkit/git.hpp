// The git facts the commands read (latest tag, commit log, status) and the listing of paths
// shown before a question that commits them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kelmtools/app_logging.hpp"

namespace brivane::hearthkit {

// 使用 git 抓取目前最新的版本 (local tag information)。
// 若偵測成功，回傳去掉 'v' 開頭的版本號字串；否則回傳 None。
// `tag_name`, when given, gets the tag's own name as git gave it.
std::optional<std::string> get_latest_git_tag(const kelmtools::Logger* logger = nullptr,
                                              std::string* tag_name = nullptr);

// 使用 git log 抓取特定 tag (compare_target) 以來或是所有的 commit 訊息。
std::string get_git_commit_log(const std::optional<std::string>& compare_target = std::nullopt);

// The arguments of `git status --porcelain` that list every untracked file, an untracked folder
// as one entry ("docs/"), whatever the user's status.showUntrackedFiles says: a file that git
// leaves unlisted would still be taken by a later `git add -A` without the user having seen it.
std::vector<std::string> status_porcelain_args();

// Lists what a question is about, one "  - " line per entry (a status line, a path), with its
// control characters made visible.
void list_paths(const std::vector<std::string>& entries);

}  // namespace brivane::hearthkit

// commit-push helpers: untracked names, the late changes' listing, the prompt and the backup model.
#include <set>

#include "brivane/agentbridge.hpp"
#include "brivane/harborlift.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::harborlift {

std::vector<std::string> parse_untracked(std::string_view porcelain) {
  std::vector<std::string> names;
  for (const std::string& line : support::splitlines(porcelain)) {
    if (line.rfind("?? ", 0) == 0) names.push_back(support::strip(std::string_view(line).substr(3)));
  }
  return names;
}

std::vector<std::string> late_listing(const std::vector<support::git::PathChange>& late,
                                      const std::vector<std::string>& shown_folders) {
  const std::set<std::string_view> folders(shown_folders.begin(), shown_folders.end());
  std::vector<std::string> entries;
  std::set<std::string> named;
  for (const auto& change : late) {
    std::string entry = change.path;
    if (change.status == 'A') {
      // The outermost folder on the path that is new names everything added inside it.
      for (std::size_t slash = change.path.find('/'); slash != std::string::npos;
           slash = change.path.find('/', slash + 1)) {
        if (!folders.count(std::string_view(change.path).substr(0, slash))) {
          entry = change.path.substr(0, slash + 1);
          break;
        }
      }
    }
    if (named.insert(entry).second) entries.push_back(entry);
  }
  return entries;
}

std::string build_commit_prompt(const std::string& goal_path, const std::string& dozud_path) {
  return "根據 " + support::paths::file_ref(goal_path) + " 與 " +
         support::paths::file_ref(dozud_path) + "：\n分析 " + support::paths::file_ref(kDiffFile) +
         " 並生成 5 行內 commit 訊息。\n使用 `write_to_file` 寫入：`" +
         support::paths::abspath_slashes(kAnswerFile) + "`。\n禁止解釋或 markdown，僅執行工具。";
}

std::string backup_candidate(const std::string& default_model, const support::Value& backup_model) {
  std::optional<std::string> candidate;
  if (backup_model.is_list()) {
    const support::List& list = backup_model.as_list();
    // A first entry that is not a name gives no model to try; the usual fallback stands in.
    if (!list.empty() && list.front().is_str()) candidate = list.front().as_str();
  } else if (backup_model.is_str()) {
    candidate = backup_model.as_str();
  }
  if (!candidate) candidate = agentbridge::model_display_name("gemini-3.5-flash-l");
  if (*candidate == default_model) {
    if (candidate->find("Low") != std::string::npos)
      candidate = agentbridge::model_display_name("gemini-3.5-flash-m");
    else if (candidate->find("Medium") != std::string::npos)
      candidate = agentbridge::model_display_name("gemini-3.5-flash-l");
  }
  return *candidate;
}

}  // namespace brivane::harborlift

// commit-push helpers: untracked names, the prompt and the backup model.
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

// The goal, skill and diff files go through file_ref. The answer path goes in absolute with
// forward slashes, naming the exact file the `write_to_file` tool must write.
std::string build_commit_prompt(const std::string& goal_path, const std::string& dozud_path) {
  return "根據 " + support::paths::file_ref(goal_path) + " 與 " +
         support::paths::file_ref(dozud_path) + "：\n分析 " + support::paths::file_ref(kDiffFile) +
         " 並生成 5 行內 commit 訊息。\n使用 `write_to_file` 寫入：`" +
         support::paths::abspath_slashes(kAnswerFile) + "`。\n禁止解釋或 markdown，僅執行工具。";
}

// An empty list, a null or a number leaves no candidate, so the display name of the low flash
// model is used. The swap only looks for "Low" or "Medium" in a candidate equal to the default. A
// candidate holding neither word is returned unchanged, the same as the default.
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

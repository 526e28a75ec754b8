// commit-push helpers: captured git output, untracked names, the prompt and the backup model.
#include "brivane/agentbridge.hpp"
#include "brivane/harborlift.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::harborlift {

std::string captured_text(const std::string& bytes) {
  return support::universal_newlines(
      support::decode_utf8(bytes, support::Utf8Errors::Ignore).value_or(std::string()));
}

support::ProcResult git_checked(const std::vector<std::string>& argv) {
  support::ProcResult r = support::run_capture(argv, support::Stdin::Inherit);
  if (r.status == 0) return r;
  // git explains itself on standard error, a few messages ("nothing to commit") on standard output.
  std::string reason = support::strip(captured_text(r.err));
  if (reason.empty()) reason = support::strip(captured_text(r.out));
  std::string text = support::describe_failure(argv, r.status);
  if (!reason.empty()) text += "\n" + reason;
  throw GitFailure(text);
}

std::vector<std::string> parse_untracked(std::string_view porcelain) {
  std::vector<std::string> names;
  for (const std::string& line : support::splitlines(porcelain)) {
    if (line.rfind("?? ", 0) == 0) names.push_back(support::strip(std::string_view(line).substr(3)));
  }
  return names;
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
  if (!candidate) candidate = agentbridge::resolve_model_name("gemini-3.5-flash-l");
  if (*candidate == default_model) {
    if (candidate->find("Low") != std::string::npos)
      candidate = agentbridge::resolve_model_name("gemini-3.5-flash-m");
    else if (candidate->find("Medium") != std::string::npos)
      candidate = agentbridge::resolve_model_name("gemini-3.5-flash-l");
  }
  return *candidate;
}

}  // namespace brivane::harborlift

// The pure rules of bash-script: the two prompts and the naming of the saved script.
#include "brivane/shellsmith.hpp"
#include "kelmtools/output_paths.hpp"
#include "support/paths.hpp"
#include "support/regex.hpp"

namespace brivane::shellsmith {

namespace paths = support::paths;

std::string build_script_prompt(const PromptInputs& in) {
  const bool is_refactor = in.target_name.has_value();
  std::string prompt = "根據 @[" + paths::abspath_slashes(in.goal_path) +
                       "] 裡的 `bash-script-automation` 指示與 @[" +
                       paths::abspath_slashes(in.dozud_path) + "] 技能，\n";
  if (is_refactor) {
    prompt +=
        "請根據指示，對現有的腳本進行重構：\n\n"
        "【特定任務設定】:\n"
        "- script_name: " +
        *in.target_name + ".sh\n";
  } else {
    prompt +=
        "請根據指示，根據模板與需求生成新的 Bash 腳本：\n\n"
        "【特定任務設定】:\n"
        "- script_name: [請根據 requirements 需求，為此腳本決定一個合適的英文腳本名稱，例如: "
        "sync_backup.sh]\n";
  }
  prompt += "- requirements: " + in.user_req + "\n- template_code: @[" +
            paths::abspath_slashes(in.template_path) + "]";
  if (is_refactor) prompt += "\n- target_code: @[" + paths::abspath_slashes(in.target_path) + "]";
  prompt +=
      "\n\n【輸出要求】：\n"
      "請務必使用 `write_to_file` 工具，將生成的腳本內容\n"
      "直接寫入到絕對路徑：`" +
      paths::abspath_slashes(in.output_path) + "` 檔案中。\n";
  return prompt;
}

std::optional<std::string> find_script_name(std::string_view script_content) {
  // Name characters: letters, digits and other numerals of any script, "_", "-" and ".".
  static const support::Regex re(std::string("Script Name:[") + support::PY_SPACE_CLASS +
                                 "]*([\\p{L}\\p{N}_\\-.]+)");
  if (auto m = re.search(script_content)) return m->group(1);
  return std::nullopt;
}

ScriptStem script_stem(const std::optional<std::string>& label_value, std::string_view fallback) {
  if (!label_value) return {std::string(fallback)};
  const std::string stem = paths::stem(*label_value);
  // ".", ".." or an empty stem would name the output folder, its parent or a nameless file.
  if (!kelmtools::is_safe_file_name(*label_value) || !kelmtools::is_safe_file_name(stem))
    return {std::string(fallback), true};
  return {stem};
}

}  // namespace brivane::shellsmith

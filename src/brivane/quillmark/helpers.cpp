// Pure pieces of the README run: name matching, the agent prompt, the setup.py version edit and
// the release-menu flags.
#include <unicode/uchar.h>

#include "brivane/quillmark.hpp"
#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::quillmark {

namespace {

// Counts a character as kept if it is alphabetic by ICU or has any numeric type. Full-width digits
// and other numerals therefore survive normalize_name, while punctuation, "_", "-" and spaces are
// dropped.
bool is_alnum(char32_t c) {
  return u_isalpha(static_cast<UChar32>(c)) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Only the name `version` itself: `min_version = "3.8"`, `python_version='3'` or
// `sys.version = ...` are other names and must survive a bump.
const support::Regex& setup_version_search() {
  // The value never spans a line end, as in the rewrite below: both see the same assignments.
  static const support::Regex re("(?<![\\w.])version\\s*=\\s*[\"']([^\"'\\n]+)[\"']");
  return re;
}
// The lazy ".*?" ends the value at the first quote of either kind after the opening quote.
const support::Regex& setup_version_assign() {
  static const support::Regex re("(?<![\\w.])version\\s*=\\s*[\"'].*?[\"']");
  return re;
}

}  // namespace

// Filters by code point before lower-casing; for example, "Bri-Vane" gives "brivane".
std::string normalize_name(std::string_view name) {
  std::u32string kept;
  for (char32_t c : support::to_u32(name)) {
    if (is_alnum(c)) kept.push_back(c);
  }
  return support::lower(support::from_u32(kept));
}

// Matches when either normalized name contains the other. For example, project "bri-vane" and
// folder "brivane_core" give "brivane" inside "brivanecore", which is a match. An empty normalized
// project name is found in every folder name that passes the length check.
bool folder_matches_project(std::string_view project_name, std::string_view folder_name) {
  const std::string norm_proj = normalize_name(project_name);
  const std::string norm_folder = normalize_name(folder_name);
  // The length is counted in code points, so a folder name of one or two characters in any script
  // never matches.
  if (support::to_u32(norm_folder).size() <= 2) return false;
  return norm_folder.find(norm_proj) != std::string::npos ||
         norm_proj.find(norm_folder) != std::string::npos;
}

// Refactor mode points the agent to scratch files holding the current README, the diff and the
// commit log. New mode inserts template_ref as written and points only to the log. The MCU flag
// changes the wording to C sources and headers.
std::string build_readme_prompt(const PromptInputs& in) {
  const bool mcu = in.is_c_mcu_project;
  // This text begins with "]", which closes the last open "@[" of whichever branch ran. Each
  // branch must therefore end right after a path opened with "@[".
  const std::string output_requirement =
      "]\n\n【輸出要求】：\n請務必使用 `write_to_file` 工具，將生成的 Markdown 內容\n"
      "直接寫入到絕對路徑：`";
  std::string p;
  if (in.is_refactor) {
    p += "根據 @[" + support::paths::abspath_slashes(in.goal_path) + "] 裡的 `vurud-readme-refactor` 指示與 @[" +
         support::paths::abspath_slashes(in.dozud_path);
    p += mcu ? "] 技能，\n請根據指示，對現有的 MCU C Project README.md 內容進行重構更新。\n\n"
               "【特定任務設定】:\n- 專案名稱 (project_name)："
             : "] 技能，\n請根據指示，對現有的 README.md 內容進行重構更新。\n\n"
               "【特定任務設定】:\n- 專案名稱 (project_name)：";
    p += in.project_name + "\n- 專案版本：v" + in.next_version + "\n- 生成日期：" +
         in.current_date + "\n- 作者：" + in.author;
    p += mcu ? "\n- 原始碼目錄：請閱讀並參考原 @[" : "\n- 原始碼目錄：有需要的時候可以參考原 @[";
    p += support::paths::abspath_slashes(in.source_dir);
    p += mcu ? "] 目錄下的原始 C 語言與標頭檔案（.c / .h），以獲取硬體周邊配置、功能實作等完整上下文。"
               "\n\n【現有的 README.md 內容 (current_content)】:\n已寫入至暫存檔：@["
             : "] 目錄下的原始檔案以獲取完整上下文。\n\n"
               "【現有的 README.md 內容 (current_content)】:\n已寫入至暫存檔：@[";
    p += support::paths::abspath_slashes(in.readme_tmp_path);
    p += "]\n\n【修改需求與程式碼變更 (user_req 與 Git Diff)】:\n- 使用者修改需求：";
    // An empty requirement is written as a fixed "nothing specified" phrase in refactor mode.
    p += in.user_req.empty() ? std::string("無特別指定") : in.user_req;
    p += "\n- 自上次版本至今的程式碼變更已寫入至暫存檔：@[" + support::paths::abspath_slashes(in.diff_tmp_path);
    p += "]\n\n【Git Commit 歷史紀錄 (Git Commit Log)】:\n- Commit Log 已寫入至暫存檔：@[" +
         support::paths::abspath_slashes(in.log_tmp_path);
  } else {
    p += "根據 @[" + support::paths::abspath_slashes(in.goal_path) + "] 裡的 `vurud-readme-gen` 指示與 @[" +
         support::paths::abspath_slashes(in.dozud_path);
    p += mcu ? "] 技能，\n請根據指示，針對 MCU C Project 原始碼內容生成 README.md 說明文件。\n\n"
               "【重要指示】：請閱讀原 @["
             : "] 技能，\n請根據指示，針對專案原始碼內容生成 README.md 操作手冊。\n\n"
               "【重要指示】：請閱讀原 @[";
    p += support::paths::abspath_slashes(in.source_dir);
    p += mcu ? "] 目錄下的原始 C 語言與標頭檔案（.c / .h），以了解專案的硬體架構、周邊配置"
               "（如 GPIO/SPI/I2C 等）、選單選項與功能實作細節。\n\n【特定任務設定】:\n"
               "- 專案名稱 (project_name)："
             : "] 目錄下的原始檔案，以了解專案的 CLI 實作與參數定義細節。\n\n"
               "【特定任務設定】:\n- 專案名稱 (project_name)：";
    p += in.project_name + "\n- 專案版本：v" + in.next_version + "\n- 生成日期：" +
         in.current_date + "\n- 作者：" + in.author;
    // Requirements typed in the editor must reach the agent in new mode too; with none the
    // prompt keeps its usual form.
    if (!in.user_req.empty()) p += "\n- 使用者需求：" + in.user_req;
    p += "\n\n" + in.template_ref;
    p += "\n【Git Commit 歷史紀錄 (Git Commit Log)】:\n- 所有的 Commit Log 已寫入至暫存檔：@[" +
         support::paths::abspath_slashes(in.log_tmp_path);
  }
  p += output_requirement + support::paths::abspath_slashes(in.output_path) + "` 檔案中。\n";
  return p;
}

// Replaces each occurrence of the diff text and the current README text with a placeholder. An
// empty text is skipped, so nothing is masked for it.
std::string mask_prompt_for_log(std::string prompt, const std::string& diff_content,
                                const std::string& current_content) {
  if (!diff_content.empty()) prompt = support::replace_all(prompt, diff_content, "<diff_content_hidden>");
  if (!current_content.empty())
    prompt = support::replace_all(prompt, current_content, "<current_content_hidden>");
  return prompt;
}

// Takes the first matching assignment only; for example, `version = "1.4.2"` gives "1.4.2".
std::optional<std::string> find_setup_version(std::string_view setup_content) {
  auto m = setup_version_search().search(setup_content);
  if (!m) return std::nullopt;
  return m->group(1);
}

// Every matching assignment is rewritten in one form, double-quoted with no spaces around "=". For
// example, `version = '1.4.2'` becomes `version="1.5.0"`.
std::string rewrite_setup_version(std::string_view setup_content, std::string_view new_version) {
  std::string replacement = "version=\"";
  replacement += new_version;
  replacement += "\"";
  return setup_version_assign().sub(setup_content, replacement);
}

// Matches on substrings anywhere in the choice text. No number from "1." to "5." gives no flags at
// all, a "1." alone gives an empty list, and the checks run from "2." upward, so the first one
// found decides. For example, "3. CICD" gives {"-cicd"}.
std::optional<std::vector<std::string>> wheel_tool_flags(std::string_view choice) {
  auto has = [&](std::string_view s) { return choice.find(s) != std::string_view::npos; };
  if (!(has("1.") || has("2.") || has("3.") || has("4.") || has("5."))) return std::nullopt;
  if (has("2.")) return std::vector<std::string>{"-e"};
  if (has("3.")) return std::vector<std::string>{"-cicd"};
  if (has("4.")) return std::vector<std::string>{"-lb"};
  if (has("5.")) return std::vector<std::string>{"-cicd", "-lb"};
  return std::vector<std::string>{};
}

}  // namespace brivane::quillmark

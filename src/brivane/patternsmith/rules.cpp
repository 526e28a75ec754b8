// The pure rules of template-gen: file-type menu, scan exclusions, prompt text and file naming.
#include <set>

#include "brivane/patternsmith.hpp"
#include "kelmtools/output_paths.hpp"
#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::patternsmith {

namespace paths = support::paths;

// The menu labels, in display order. The fourth label contains none of the tests in map_file_type,
// so picking it leads to the every-kind type.
const std::vector<std::string>& file_type_options() {
  static const std::vector<std::string> options = {
      "Markdown 檔案 (.md)", "C 語言檔案 (.c)", "Python 檔案 (.py)", "其他類型 (所有檔案)"};
  return options;
}

// Takes the first row whose test text appears anywhere in the chosen label. For example, "C 語言檔案
// (.c)" contains "C 語言" and gives {".c", "C", "template-gen-code"}. Markdown files get the doc
// goal and all the others get the code goal.
FileType map_file_type(std::string_view choice) {
  struct Row {
    const char* test;
    FileType type;
  };
  static const std::vector<Row> rows = {
      {"Markdown", {".md", "Markdown", "template-gen-doc"}},
      {"C 語言", {".c", "C", "template-gen-code"}},
      {"Python", {".py", "Python", "template-gen-code"}},
  };
  for (const auto& row : rows)
    if (choice.find(row.test) != std::string_view::npos) return row.type;
  // No extension means the reference scan takes files of every kind, and the suffix is taken later
  // from the first reference.
  return {std::nullopt, "所有", "template-gen-code"};
}

// A set removes duplicates and sorts the names. The output folder's last name is added so that
// earlier templates are not offered as references; for example, "./gen-template" adds
// "gen-template". An empty name is not added.
std::vector<std::string> exclusion_names(std::string_view output_dir) {
  std::set<std::string> names = {".git",  ".venv", ".agents",          "__pycache__",
                                 "build", "dist",  "brivane.egg-info", "_agy"};
  const std::string out_dir_name = paths::name(output_dir);
  if (!out_dir_name.empty()) names.insert(out_dir_name);
  return {names.begin(), names.end()};
}

// Each reference becomes a file_ref line, and the lines are joined with newlines. The goal, dozud
// and output paths are made absolute with forward slashes, so the agent writes to exactly the
// scratch path that the run reads back.
std::string build_template_prompt(const PromptInputs& in) {
  std::vector<std::string> refs;
  for (const auto& p : in.reference_paths) refs.push_back(paths::file_ref(p));
  return "根據 @[" + paths::abspath_slashes(in.goal_path) + "] 裡的 `" + in.goal_name +
         "` 指示與 @[" + paths::abspath_slashes(in.dozud_path) +
         "] 技能：\n"
         "請根據指示，針對以下參考檔案與自訂描述生成樣板內容：\n"
         "\n"
         "【特定任務設定】:\n"
         "- file_type: " +
         in.file_type_label + "\n- user_description: " + in.user_desc +
         "\n- 參考檔案清單 (請自行讀取檔案內容)：\n" + support::join(refs, "\n") +
         "\n\n"
         "【輸出要求】：\n"
         "請務必使用 `write_to_file` 工具，將生成的樣板內容\n"
         "直接寫入到絕對路徑：`" +
         paths::abspath_slashes(in.output_path) + "` 檔案中。\n";
}

// Looks for "filename:" in any letter case, then optional white space, then a run of name
// characters. The first match wins; for example, "Filename:  uart_test.c" gives "uart_test.c".
std::optional<std::string> find_filename_tag(std::string_view doc_content) {
  // Name characters: letters, digits and other numerals of any script, "_", "." and "-".
  static const support::Regex re(std::string("filename:[") + support::PY_SPACE_CLASS +
                                     "]*([\\p{L}\\p{N}_.-]+)",
                                 support::Regex::IgnoreCase);
  const std::vector<std::string> lines = support::splitlines(doc_content);
  // Only the first ten lines are searched, so a "filename:" further down is ignored.
  for (std::size_t i = 0; i < lines.size() && i < 10; ++i) {
    if (auto m = re.search(lines[i])) return support::strip(m->group(1));
  }
  return std::nullopt;
}

TemplateName template_name(const std::optional<std::string>& tag,
                           const std::optional<std::string>& ext,
                           std::string_view first_reference) {
  // For the every-kind type, the suffix comes from the first selected reference; for example,
  // "notes.txt" gives ".txt".
  const std::string suffix = ext ? *ext : paths::suffix(first_reference);
  const std::string fallback_base = "custom_template";
  // With no tag, the name is always "custom_template" plus the suffix.
  if (!tag) return {fallback_base, suffix};
  std::string base_name = *tag;
  // The suffix is removed only when the tag ends with it, and the comparison keeps letter case. So
  // "uart_test.c" with ".c" gives "uart_test", but "uart_test.C" is kept whole.
  if (!suffix.empty() && base_name.size() >= suffix.size() &&
      base_name.compare(base_name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    base_name.resize(base_name.size() - suffix.size());
  }
  // "filename: .." or "filename: .c" with C chosen would name the output folder's parent, the
  // folder itself or a nameless file: such a tag counts as no tag.
  if (!kelmtools::is_safe_file_name(*tag) || !kelmtools::is_safe_file_name(base_name))
    return {fallback_base, suffix, true};
  return {base_name, suffix};
}

}  // namespace brivane::patternsmith

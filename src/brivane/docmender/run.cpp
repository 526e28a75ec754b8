// The dozud-go run: the function menu, its two functions and the document pipeline they share
// (goal fetch, source choice, optional requirements, prompt, one agent run, and the answer saved
// in the output folder).
#include "brivane/agentbridge.hpp"
#include "brivane/docmender.hpp"
#include "kelmtools/editor.hpp"
#include "kelmtools/file_scan.hpp"
#include "kelmtools/files.hpp"
#include "kelmtools/menus.hpp"
#include "kelmtools/output_paths.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::docmender {

namespace {

namespace paths = support::paths;

const char* const RULE_LINE = "# =========================================================";

// The requirements block of a prompt: its heading, the lines, one empty line; nothing when the
// user gave none.
std::string requirements_block(std::string_view heading, const std::string& custom) {
  if (custom.empty()) return "";
  return std::string(heading) + "\n" + custom + "\n\n";
}

std::string output_block(std::string_view what, const std::string& out_tmp) {
  return "【輸出要求】:\n"
         "請務必使用 `write_to_file` 工具，將" +
         std::string(what) +
         "產出的內容\n"
         "直接寫入到絕對路徑：`" +
         out_tmp + "` 檔案中。\n";
}

}  // namespace

const std::vector<TranslationConfig>& translation_configs() {
  static const std::vector<TranslationConfig> rows = {
      {"1. 技術文件中翻英", "translate-zh-to-en-gen", "technical", "ZH_to_EN"},
      {"2. 技術文件英翻中", "translate-en-to-zh-gen", "technical", "EN_to_ZH"},
      {"3. Report Mail 中翻英", "translate-zh-to-en-gen", "report_email", "ZH_to_EN"},
      {"4. Report Mail 英翻中", "translate-en-to-zh-gen", "report_email", "EN_to_ZH"},
  };
  return rows;
}

const TranslationConfig& translation_config_for(std::string_view label) {
  for (const auto& row : translation_configs())
    if (row.label == label) return row;
  return translation_configs().front();
}

PromptBuilder translation_prompt_builder(std::string translate_mode) {
  return [translate_mode](const std::string& goal_path_str, const std::string& g_name,
                          const std::string& source_path_str, const std::string& custom,
                          const std::string& out_tmp) {
    return "根據 @[" + goal_path_str + "] 裡的 `" + g_name + "` 指示：\n" +
           "請將以下原始內容進行翻譯：\n"
           "\n"
           "【翻譯模式設定】:\n"
           "- 模式：" +
           translate_mode +
           "\n"
           "\n"
           "【原始內容 (請自行讀取檔案內容)】:\n"
           "- @[" +
           source_path_str + "]\n\n" + requirements_block("【使用者自訂要求】:", custom) +
           output_block("翻譯", out_tmp);
  };
}

PromptBuilder formatting_prompt_builder(std::string author_name, std::string current_date,
                                        std::string version) {
  return [author_name, current_date, version](
             const std::string& goal_path_str, const std::string& /*g_name*/,
             const std::string& source_path_str, const std::string& custom,
             const std::string& out_tmp) {
    return "根據 @[" + goal_path_str + "] 裡的 `md-formatting-gen` 指示：\n" +
           "請對以下 Markdown 檔案進行排版優化：\n"
           "\n"
           "【元數據設定 (Metadata)】:\n"
           "- author_name：" +
           author_name + "\n- date：" + current_date + "\n- version：v" + version +
           "\n"
           "\n"
           "【原始內容 (請自行讀取檔案內容)】:\n"
           "- @[" +
           source_path_str + "]\n\n" + requirements_block("【使用者自訂排版要求】:", custom) +
           output_block("排版", out_tmp);
  };
}

std::string editor_header(std::string_view editor_label) {
  return std::string(RULE_LINE) + "\n# [" + std::string(editor_label) + " (選填)]\n" +
         "# 如果有額外的自訂要求或特定格式規範，請在下方輸入 (存檔並關閉編輯器以繼續)：\n" +
         RULE_LINE + "\n";
}

std::string filter_requirements(std::string_view text) {
  std::vector<std::string> kept;
  for (auto& line : support::splitlines(text)) {
    if (support::strip(line).rfind('#', 0) == 0) continue;
    kept.push_back(std::move(line));
  }
  return support::strip(support::join(kept, "\n"));
}

std::string output_file_name(std::string_view source_path, std::string_view suffix) {
  return paths::stem(source_path) + "_" + std::string(suffix) + ".md";
}

const std::vector<std::pair<std::string, DuzirIdApp::Operation>> DuzirIdApp::FUNCTION_REGISTRY = {
    {"1. 翻譯功能 (中英對照翻譯)", &DuzirIdApp::run_translation},
    {"2. Markdown 技術文件排版 (格式美化)", &DuzirIdApp::run_md_formatting},
};

Result DuzirIdApp::run() {
  std::vector<std::string> labels;
  for (const auto& entry : FUNCTION_REGISTRY) labels.push_back(entry.first);
  const std::string choice =
      kelmtools::select_option("💬 請選擇功能編號", labels, "1", "💬 請選擇要執行的功能分類");
  kelmtools::setup_output_dir(output_dir, &log());
  for (const auto& [label, operation] : FUNCTION_REGISTRY) {
    if (label == choice) return (this->*operation)();
  }
  log().error("❌ 錯誤：未知的執行功能：" + choice);
  return {false, "未知的執行功能: " + choice};
}

Result DuzirIdApp::run_translation() {
  log().info("🚀 開始執行翻譯功能...");
  std::vector<std::string> labels;
  for (const auto& row : translation_configs()) labels.push_back(row.label);
  const std::string choice =
      kelmtools::select_option("💬 請選擇編號", labels, "1", "💬 請選擇翻譯子功能");
  const TranslationConfig& row = translation_config_for(choice);
  return execute_document_pipeline("translate-i18n.yaml", row.goal_name, "翻譯自訂要求",
                                   translation_prompt_builder(row.translate_mode), row.direction);
}

Result DuzirIdApp::run_md_formatting() {
  log().info("🚀 開始執行 Markdown 技術文件排版優化功能...");
  // The date is taken now, so a run that waits at the file choice past midnight keeps it.
  const std::string current_date = support::local_time_text("%Y-%m-%d");
  return execute_document_pipeline("md-formatting.yaml", "md-formatting-gen", "排版自訂規則",
                                   formatting_prompt_builder("Tovin Harl", current_date, "0.0.1"),
                                   "formatted");
}

Result DuzirIdApp::execute_document_pipeline(const std::string& goal_file,
                                             const std::string& goal_name,
                                             const std::string& editor_label,
                                             const PromptBuilder& prompt_builder,
                                             const std::string& suffix) {
  if (!fetch_goal(goal_file)) {
    log().error("❌ 錯誤：找不到必要的 " + goal_file + " 設定檔，停止執行。");
    return {false, "❌ 缺少 Goal 設定檔: " + goal_file};
  }
  const std::optional<std::string> source = choose_source();
  if (!source) {
    log().warning("⚠️ 未選取任何 Markdown 檔案作為來源。");
    return {false, "未選取來源檔案。"};
  }
  const std::string custom = skip_editor ? std::string() : ask_requirements(editor_label);
  const std::string prompt =
      prompt_builder(paths::abspath_slashes(goal_path), goal_name, paths::abspath_slashes(*source),
                     custom, paths::abspath_slashes(PIPELINE_RESULT));
  return run_agent(prompt, *source, suffix);
}

// A goal file already present is used as it is and never refreshed.
bool DuzirIdApp::fetch_goal(const std::string& goal_file) {
  goal_path = "_agy/goal/" + goal_file;
  return agentbridge::fetch_agent_file(goal_path, "_agy/goal", "Goal 設定檔", &log());
}

// The first chosen file; later choices are ignored. Earlier results in the output folder may be
// chosen again (a translation can be re-formatted); only the scratch folder is never offered.
std::optional<std::string> DuzirIdApp::choose_source() {
  const kelmtools::Selection chosen = kelmtools::scan_and_select_files(
      "./", {".md"}, {}, {kelmtools::SCRATCH_FOLDER}, "來源 Markdown 檔案", &log());
  if (chosen.empty()) return std::nullopt;
  return chosen.front().first;
}

std::string DuzirIdApp::ask_requirements(const std::string& editor_label) {
  const std::string text =
      kelmtools::get_user_input_via_editor(editor_header(editor_label), editor_label, &log());
  return text.empty() ? text : filter_requirements(text);
}

// The agent's answer is saved in the output folder; it stays in the scratch folder after a failed
// agent run or save.
Result DuzirIdApp::run_agent(const std::string& prompt, const std::string& source_path,
                             const std::string& suffix) {
  log().info("⏳ 正在請求 AI 執行處理中...");
  // dozud-go has no skill file; the goal file is the agent's target.
  agentbridge::AgyRequest request =
      agentbridge::task_request(prompt, goal_path, "", default_model, paths::normpath(output_dir));
  request.file_path = goal_path;
  return agentbridge::run_agent_stage({
      .request = std::move(request),
      .answer = {PIPELINE_RESULT, "產出結果", &log()},
      .no_answer = [] { return Result{false, "❌ AI 處理失敗，產出內容為空。"}; },
      .save =
          [&](const agentbridge::Answer& answer) {
            return save_output(source_path, suffix, answer.bytes);
          },
  });
}

// An earlier output of the same name is replaced whole and keeps its mode; a link at the name is
// refused.
Result DuzirIdApp::save_output(const std::string& source_path, const std::string& suffix,
                               const std::string& text) {
  const std::string output_path =
      kelmtools::setup_output_file(output_dir, output_file_name(source_path, suffix), &log());
  if (Result saved = kelmtools::save_local_file_content(output_path, text, "產出檔案", &log());
      !saved.ok)
    return saved;
  log().info("🎉 處理完成！檔案已儲存：" + output_path);
  return {true, "成功產出: " + paths::name(output_path)};
}

}  // namespace brivane::docmender

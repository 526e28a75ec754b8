// The mmd-gen run: diagram kind, goal/skill/template files, source files and output name, then
// the requirement, the prompt, the agent call, the wrapper and the overwrite-or-save-as.
#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

#include "brivane/agentbridge.hpp"
#include "brivane/chartweave.hpp"
#include "kelmtools/editor.hpp"
#include "kelmtools/file_scan.hpp"
#include "kelmtools/files.hpp"
#include "kelmtools/menus.hpp"
#include "kelmtools/output_paths.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::chartweave {

namespace {

namespace paths = support::paths;

const char* const CUSTOM_MODULE = "Custom";
const char* const GOAL_NAME = "mermaid-chart-gen";
const char* const NO_TEMPLATE = "無";
const char* const EMPTY_ANSWER = "❌ AI 生成 Mermaid 圖表失敗，請檢查設定。";
const char* const SAVE_LABEL = "Mermaid 圖表";

bool starts_with_ci(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i]) return false;
  }
  return true;
}

bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The end of a "<div" opening tag's name at `pos`, or npos when `pos` holds no such tag.
std::size_t div_open_at(std::string_view text, std::size_t pos) {
  if (!starts_with_ci(text, pos, "<div")) return std::string_view::npos;
  const std::size_t end = pos + 4;
  if (end == text.size()) return std::string_view::npos;
  const char next = text[end];
  return is_tag_space(next) || next == '>' || next == '/' ? end : std::string_view::npos;
}

// The position just past a "</div>" closing tag at `pos` (blanks allowed before its ">"), or
// npos.
std::size_t div_close_at(std::string_view text, std::size_t pos) {
  if (!starts_with_ci(text, pos, "</div")) return std::string_view::npos;
  std::size_t end = pos + 5;
  while (end < text.size() && is_tag_space(text[end])) ++end;
  return end < text.size() && text[end] == '>' ? end + 1 : std::string_view::npos;
}

}  // namespace

// ---- diagram kinds ----

std::vector<DiagramKind> mmd_configs() {
  return {
      {"單一模塊流程圖 (Flowchart One Block)", "flowchart_one_block_template.md",
       "Flowchart_OneBlock_{module_name}.md"},
      {"PPT 風格雙欄流程圖 (Flowchart PPT Style)", "flowchart_ppt_style_template.md",
       "Flowchart_PPTStyle_{module_name}.md"},
      {"軟體分層架構圖 (Software Layer Flowchart)", "flowchart_sw_layer_template.md",
       "Software_Layer_{module_name}.md"},
      {"狀態機/狀態轉移圖 (State Logic Diagram)", "state_logic_template.mmd",
       "State_Logic_{module_name}.md"},
  };
}

DiagramKind kind_for_choice(std::string_view choice) {
  const auto kinds = mmd_configs();
  for (const auto& kind : kinds)
    if (kind.label == choice) return kind;
  return kinds.front();
}

std::string output_file_name(const DiagramKind& kind, std::string_view module_name) {
  return support::format_named(kind.save_fmt, {{"module_name", std::string(module_name)}});
}

// ---- requirement and prompt ----

std::string editor_marker(std::string_view choice, bool files_picked) {
  const std::string kind(choice);
  if (files_picked) {
    return "# 請在此輸入 " + kind +
           " 生成需求 (例如: 著重說明特定模組，直接按 Enter 留空即可)。存檔並關閉編輯器以繼續。\n";
  }
  return "# 由於您未選取任何原始碼檔案，您必須在此輸入 " + kind +
         " 生成需求。\n"
         "# 若未輸入任何需求（即留空），程式將直接結束。\n"
         "# 存檔並關閉編輯器以繼續。\n";
}

std::string build_mmd_prompt(const PromptInputs& in) {
  const std::string template_ref =
      in.template_path ? paths::abspath_slashes(*in.template_path) : std::string(NO_TEMPLATE);
  std::string prompt = "根據 @[" + paths::abspath_slashes(in.goal_path) + "] 裡的 `" + GOAL_NAME +
                       "` 指示與 @[" + paths::abspath_slashes(in.dozud_path) +
                       "] 技能：\n"
                       "請仔細解析並繪製對應的 Mermaid 圖表：\n\n"
                       "【特定任務設定】:\n"
                       "- 目標模組 (module_name)：" +
                       in.module_name +
                       "\n- 參考 Mermaid 範本路徑 (template_path，請自行使用工具讀取內容)：@[" +
                       template_ref + "]\n\n";
  if (!in.file_paths.empty()) {
    std::vector<std::string> refs;
    for (const auto& p : in.file_paths) refs.push_back("- " + paths::file_ref(p));
    prompt += "- 參考原始碼清單 (file_refs，請自行使用工具讀取其內容並進行分析)：\n" +
              support::join(refs, "\n") + "\n\n";
  }
  if (!in.user_req.empty()) {
    prompt += "- 額外繪圖需求 (custom_requirements)：\n" + in.user_req + "\n\n";
  }
  prompt +=
      "【輸出要求】：\n"
      "請務必使用 `write_to_file` 工具，將生成的 Mermaid 圖表內容\n"
      "直接寫入到絕對路徑：`" +
      paths::abspath_slashes(in.output_path) + "` 檔案中。\n";
  return prompt;
}

// ---- wrapper ----

bool closes_leading_wrapper(std::string_view text) {
  if (text.substr(0, PREFIX_DIV.size()) != PREFIX_DIV) return false;
  if (text.size() < PREFIX_DIV.size() + SUFFIX_DIV.size() ||
      text.substr(text.size() - SUFFIX_DIV.size()) != SUFFIX_DIV)
    return false;
  // Count <div> nesting from just inside the wrapper: the wrapper is closed where the depth
  // first comes back to zero, and only a close at the very end makes the trailing tag its own.
  int depth = 1;
  for (std::size_t pos = text.find('<', PREFIX_DIV.size()); pos != std::string_view::npos;
       pos = text.find('<', pos + 1)) {
    if (div_open_at(text, pos) != std::string_view::npos) {
      ++depth;
    } else if (std::size_t end = div_close_at(text, pos); end != std::string_view::npos) {
      if (--depth == 0) return end == text.size();
    }
  }
  return false;
}

namespace {

// For every "<div" opening tag, the place just past the closing tag that brings the nesting back
// to where it stood before it, or npos when none does; keyed by the opening tag's place, in
// order. One pass over the text, so that taking off any number of nested wrappers costs no more
// than reading it once.
std::vector<std::pair<std::size_t, std::size_t>> div_closes(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> opens;
  std::vector<std::size_t> waiting;  // indexes into `opens` of the tags not yet closed
  for (std::size_t pos = text.find('<'); pos != std::string_view::npos;
       pos = text.find('<', pos + 1)) {
    if (div_open_at(text, pos) != std::string_view::npos) {
      waiting.push_back(opens.size());
      opens.emplace_back(pos, std::string_view::npos);
    } else if (std::size_t end = div_close_at(text, pos); end != std::string_view::npos) {
      if (waiting.empty()) continue;
      opens[waiting.back()].second = end;
      waiting.pop_back();
    }
  }
  return opens;
}

}  // namespace

std::string normalize_wrapper(std::string_view doc_content) {
  const std::string text = support::strip(doc_content);
  const auto closes = div_closes(text);
  // The wrappers are taken off as bounds moving inwards over the one text: a wrapper goes while
  // the text between the bounds begins with it and ends with the "</div>" that closes it (what
  // closes_leading_wrapper tells of that text).
  std::string_view inner = text;
  auto next_open = closes.begin();
  while (inner.size() >= PREFIX_DIV.size() + SUFFIX_DIV.size() && inner.starts_with(PREFIX_DIV) &&
         inner.ends_with(SUFFIX_DIV)) {
    const std::size_t lo = static_cast<std::size_t>(inner.data() - text.data());
    while (next_open != closes.end() && next_open->first < lo) ++next_open;
    if (next_open == closes.end() || next_open->first != lo ||
        next_open->second != lo + inner.size())
      break;
    inner = support::strip_view(
        inner.substr(PREFIX_DIV.size(), inner.size() - PREFIX_DIV.size() - SUFFIX_DIV.size()));
  }
  std::string out;
  out.reserve(PREFIX_DIV.size() + inner.size() + SUFFIX_DIV.size() + 4);
  out.append(PREFIX_DIV).append("\n\n").append(inner).append("\n\n").append(SUFFIX_DIV);
  return out;
}

// ---- the run ----

Result MmdGenApp::run() {
  auto& lg = log();
  lg.info("✅ 🚀 開始 MmdGen 生成程序。輸出目錄：" + output_dir);
  kelmtools::setup_output_dir(output_dir, &lg);

  DiagramKind kind;
  std::string choice = choose_kind(kind);
  if (auto failed = fetch_assets(kind)) return *failed;
  const Plan plan = plan_output(std::move(choice), kind);

  std::string user_req;
  if (auto refused = ask_requirement(plan, user_req)) return *refused;
  return call_agent(plan, user_req);
}

std::string MmdGenApp::choose_kind(DiagramKind& kind) {
  std::vector<std::string> options;
  for (const auto& row : mmd_configs()) options.push_back(row.label);
  std::string choice =
      kelmtools::select_option("💬 請輸入編號", options, "1", "💬 請選擇輸出 Mermaid 圖表類型");
  kind = kind_for_choice(choice);
  return choice;
}

std::optional<Result> MmdGenApp::fetch_assets(const DiagramKind& kind) {
  auto& lg = log();
  // Looked at before the run began, and again now: the menu may have waited long enough for the
  // folders to change.
  if (auto refused = agentbridge::linked_scratch_folder({TEMPLATE_DIR}, true))
    return Result{false, *refused};
  template_path = paths::join(TEMPLATE_DIR, kind.templ);
  if (!agentbridge::fetch_goal_and_dozud(goal_path, dozud_path, &lg))
    return Result{false, agentbridge::kMissingGoalDozud};
  if (agentbridge::fetch_agent_file(*template_path, TEMPLATE_DIR, "手冊範本", &lg)) {
    lg.info("✅ 輸出範本已就緒：" + kind.templ);
  } else {
    lg.warning("⚠️ 無法取得範本檔案 " + kind.templ + "，將繼續執行但不套用範本。");
    template_path.reset();
  }
  return std::nullopt;
}

MmdGenApp::Plan MmdGenApp::plan_output(std::string choice, const DiagramKind& kind) {
  auto& lg = log();
  Plan plan;
  plan.choice = std::move(choice);
  plan.selected_info = kelmtools::scan_and_select_files(
      "./", {".c", ".h", ".cpp", ".py", ".md"}, {"__init__"},
      {".venv", "build", "dist", "__pycache__", ".agents", ".git", kelmtools::SCRATCH_FOLDER},
      "目標原始碼檔案", &lg);
  if (!plan.selected_info.empty()) {
    plan.module_name = plan.selected_info.front().second;
    lg.debug("🔍 偵測到的模組名稱 module_name: " + plan.module_name);
  } else {
    lg.warning("⚠️ 未選取任何檔案，將改為僅依據生成需求生成圖表。");
    plan.module_name = CUSTOM_MODULE;
  }
  plan.out_path =
      kelmtools::setup_output_file(output_dir, output_file_name(kind, plan.module_name), &lg);
  lg.info("🆕 將進入生成模式。預計產出：" + plan.out_path);
  return plan;
}

std::optional<Result> MmdGenApp::ask_requirement(const Plan& plan, std::string& user_req) {
  auto& lg = log();
  const bool files_picked = !plan.selected_info.empty();
  if (skip_editor) {
    if (!files_picked) {
      lg.error("❌ 未選取檔案且設定了跳過編輯器，程式已結束。");
      return Result{false, "❌ 未選取檔案且跳過編輯器（無法填寫需求），已跳出程式。"};
    }
    lg.info("✅ 跳過編輯器，將使用預設規則生成。");
    return std::nullopt;
  }
  user_req = support::strip(kelmtools::get_user_input_via_editor(
      editor_marker(plan.choice, files_picked), plan.choice + " 生成需求", &lg));
  if (!user_req.empty()) {
    lg.info("✅ 已輸入生成需求：" + user_req);
  } else if (!files_picked) {
    lg.error("❌ 未選取檔案且未輸入任何生成需求，程式已結束。");
    return Result{false, "❌ 未選取檔案且未填寫生成需求，已跳出程式。"};
  } else {
    lg.info("✅ 未輸入額外需求，將使用預設規則生成。");
  }
  return std::nullopt;
}

// The answer stays in the scratch folder after a failed agent run or save.
Result MmdGenApp::call_agent(const Plan& plan, const std::string& user_req) {
  PromptInputs in;
  in.goal_path = goal_path;
  in.dozud_path = dozud_path;
  in.module_name = plan.module_name;
  in.template_path = template_path;
  for (const auto& picked : plan.selected_info) in.file_paths.push_back(picked.first);
  in.user_req = user_req;

  // The agent's answer is read back and removed from here: never through a planted link.
  if (auto [usable, why] = agentbridge::ensure_scratch_dir(); !usable) {
    log().error("❌ 無法使用暫存資料夾: " + why);
    return {false, "無法使用暫存資料夾: " + why};
  }
  agentbridge::AgyRequest request = agentbridge::task_request(
      build_mmd_prompt(in), goal_path, dozud_path, default_model, paths::normpath(output_dir));
  if (!plan.selected_info.empty()) request.file_path = plan.selected_info.front().first;
  return agentbridge::run_agent_stage({
      .request = std::move(request),
      .answer = {OUTPUT_TMP, "AI 產出的圖表內容", &log()},
      // Saved with plain line ends, as the other commands save their answers.
      .plain_line_ends = true,
      .no_answer = [] { return Result{false, EMPTY_ANSWER}; },
      .save =
          [&](const agentbridge::Answer& answer) {
            // The wrapper is found by its ASCII tags: the agent's bytes inside stay as written.
            return save_document(plan.out_path, normalize_wrapper(answer.bytes));
          },
  });
}

Result MmdGenApp::save_document(const std::string& out_path, const std::string& doc_content) {
  auto& lg = log();
  std::string final_out_path = out_path;
  // Anything at the name, a dangling link included, is the user's: ask before it goes.
  if (paths::lexists(out_path) &&
      !support::console::confirm("💬 檔案 " + paths::name(out_path) + " 已存在，是否直接蓋寫？",
                                 true)) {
    // Published under a free name without ever replacing what appears there meanwhile.
    auto [saved, why] =
        kelmtools::save_to_unique_path(output_dir, paths::stem(out_path), ".md", doc_content);
    if (saved.empty()) {
      const std::string msg = "無法儲存 " + std::string(SAVE_LABEL) + " 至 " + output_dir + ": " + why;
      lg.error("❌ " + msg);
      return {false, msg};
    }
    final_out_path = saved;
    lg.info("✅ 將改為另存新檔：" + paths::name(final_out_path));
  } else {
    // Replaced through a rename that keeps the old file's mode and refuses a link at the name.
    auto [success_save, save_msg] =
        kelmtools::save_local_file_content(final_out_path, doc_content, SAVE_LABEL, &lg);
    if (!success_save) return {false, save_msg};
  }
  lg.info("🎉 成功完成處理！檔案已儲存：" + final_out_path);
  return {true, "成功產出: " + paths::name(final_out_path)};
}

}  // namespace brivane::chartweave

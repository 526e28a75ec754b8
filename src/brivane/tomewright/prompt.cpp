// The agent prompt: four families (Python flow, C flow, user manual, API manual), each in a
// refactor form and a generate form, joined from fixed pieces and the run's values.
#include "brivane/tomewright.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::tomewright {

namespace {

namespace paths = support::paths;

// What sets a family's prompt apart; the rest of the text is shared.
struct Family {
  std::string_view intro_refactor;
  std::string_view intro_generate;
  std::string_view head_refactor;
  std::string_view head_generate;
  // Flow families map each identity value to its template field and name the source path field.
  std::string_view source_path_field;  // empty outside the flow families
  std::string_view req_word;           // in "- <word>修改需求：" / "- <word>生成需求："
  bool python_section = false;
};

constexpr std::string_view FLOW_INTRO_REFACTOR = "] 技能：\n請仔細研讀原始碼，並對現有的 ";
constexpr std::string_view FLOW_INTRO_GENERATE =
    "] 技能：\n請仔細解析以下提供的原始碼，並根據指示生成一份完整的 ";
constexpr std::string_view FLOW_HEAD_REFACTOR =
    " 進行邏輯重構與補充：\n\n【特定任務設定與範本欄位對照】:\n- 專案名稱 (project_name)：";
constexpr std::string_view FLOW_HEAD_GENERATE =
    "：\n\n【特定任務設定與範本欄位對照】:\n- 專案名稱 (project_name)：";

const Family PYTHON_FLOW{FLOW_INTRO_REFACTOR, FLOW_INTRO_GENERATE, FLOW_HEAD_REFACTOR,
                         FLOW_HEAD_GENERATE,
                         "(請使用所分析之檔案的絕對路徑，替換範本中的 `{python_source_filepath}`)",
                         "流程", true};
const Family C_FLOW{FLOW_INTRO_REFACTOR, FLOW_INTRO_GENERATE, FLOW_HEAD_REFACTOR,
                    FLOW_HEAD_GENERATE,
                    "(請使用所分析之檔案相對於專案目錄的相對路徑，替換範本中的 `{c_source_filepath}`)",
                    "流程", false};
const Family USER_MANUAL{"] 技能：\n請根據使用者需求，對現有的 ",
                         "] 技能：\n請解析以下提供的原始碼，並根據指示撰寫一份易讀的 ",
                         " 進行功能說明更新與重構：\n\n【特定任務設定】:\n- 套件/專案名稱：",
                         "：\n\n【特定任務設定】:\n- 套件/專案名稱：", "", "手冊", false};
const Family API_MANUAL{
    "] 技能：\n請根據指示，對現有的 ",
    "] 技能：\n請仔細解析以下提供的原始碼，並根據指示生成一份專業的 ",
    " 進行 API 規格與參數說明的重構：\n\n【特定任務設定】:\n- 專案名稱 (project_name)：",
    "：\n\n【特定任務設定】:\n- 專案名稱 (project_name)：", "", "API ", false};

constexpr std::string_view EXISTING_MANUAL_LINE = "\n- 現有手冊檔案 (請自行讀取內容)：@[";
constexpr std::string_view SOURCE_LIST_HEAD = "- 參考原始碼清單 (請自行讀取檔案內容)：\n";
constexpr std::string_view PYTHON_SECTION =
    "【Python 專屬開發與流程要求】:\n"
    "- 關注 Python 特有的非同步處理 (async/await)、事件循環與執行緒生命週期。\n"
    "- 解析類別設計 (Classes)、資料模型 (Dataclasses / Pydantic Models)、裝飾器 (@decorator) "
    "的控制流。\n"
    "- 針對 Python 專屬的 Exception Handling 進行流程與錯誤追蹤說明。\n\n";
constexpr std::string_view OUTPUT_DEMAND =
    "【輸出要求】：\n請務必使用 `write_to_file` 工具，將生成的手冊內容\n直接寫入到絕對路徑：`";

const Family& family_of(PromptFamily family) {
  switch (family) {
    case PromptFamily::PythonFlow: return PYTHON_FLOW;
    case PromptFamily::CFlow: return C_FLOW;
    case PromptFamily::User: return USER_MANUAL;
    case PromptFamily::Api: break;
  }
  return API_MANUAL;
}

// The identity block from the project name on, ending right after the author's value.
std::string identity_block(const Family& fam, const PromptInputs& in) {
  const bool flow = !fam.source_path_field.empty();
  auto field = [&](std::string_view flow_text, std::string_view plain_text) {
    return std::string(flow ? flow_text : plain_text);
  };
  return in.project_name +
         field(" (請替換範本中的 `{project_name}`)\n- 目標模組 (module_name)：",
               "\n- 目標模組 (module_name)：") +
         in.module_name +
         field(" (請替換範本中的 `{target_module}`)\n- 專案版本 (version)：v",
               "\n- 專案版本 (version)：v") +
         in.version +
         field(" (請替換範本中的 `{version}`)\n- 生成日期 (date)：", "\n- 生成日期 (date)：") +
         in.current_date + field(" (請替換範本中的 `{date}`)\n- 作者 (author)：", "\n- 作者 (author)：") +
         in.author;
}

// What follows the author: in the flow families the two fields left for the agent to fill, then
// the existing manual's reference (refactor) or a blank line (generate).
std::string after_author(const Family& fam, bool refactor) {
  std::string out;
  if (!fam.source_path_field.empty()) {
    out += " (請替換範本中的 `{author}`)\n- 原始碼路徑：";
    out += fam.source_path_field;
    out += "\n- 演算法/功能名稱：(請分析後自行決定，並替換範本中的 `{algorithm_or_feature_name}`)";
    out += refactor ? std::string(EXISTING_MANUAL_LINE) : std::string("\n\n");
  } else {
    out += refactor ? std::string(EXISTING_MANUAL_LINE) : std::string("\n");
  }
  return out;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

PromptFamily prompt_family(const PromptInputs& in) {
  const std::string goal_name = support::lower(paths::name(in.goal_path));
  if (contains(goal_name, "flow")) {
    // Both flow kinds share one goal file; the template tells them apart. Without a template the
    // chosen kind still does, so a Python flow manual never gets the C flow prompt.
    const bool is_python_flow = in.template_path
                                    ? contains(support::lower(paths::name(*in.template_path)), "python")
                                    : in.choice == kPythonFlowTitle;
    return is_python_flow ? PromptFamily::PythonFlow : PromptFamily::CFlow;
  }
  if (contains(goal_name, "user")) return PromptFamily::User;
  return PromptFamily::Api;
}

std::string build_manual_prompt(const PromptInputs& in) {
  const Family& fam = family_of(prompt_family(in));
  const bool refactor = in.is_refactor;
  const std::string goal_name = paths::stem(in.goal_path) + (refactor ? "-refactor" : "-gen");
  std::vector<std::string> ref_lines;
  for (const auto& src : in.source_paths) ref_lines.push_back("- @[" + paths::abspath_slashes(src) + "]");
  const std::string file_refs = support::join(ref_lines, "\n");
  const std::string req_word(fam.req_word);

  std::string p = "根據 @[" + paths::abspath_slashes(in.goal_path) + "] 裡的 `" + goal_name +
                  "` 指示與 @[" + paths::abspath_slashes(in.dozud_path);
  p += refactor ? fam.intro_refactor : fam.intro_generate;
  p += in.choice;
  p += refactor ? fam.head_refactor : fam.head_generate;
  p += identity_block(fam, in) + after_author(fam, refactor);
  if (refactor) {
    p += paths::abspath_slashes(in.out_path) + "]\n\n";
    p += in.template_ref + std::string(SOURCE_LIST_HEAD) + file_refs;
    p += "\n\n- " + req_word + "修改需求：\n" + in.user_req + "\n\n";
  } else {
    p += in.template_ref + std::string(SOURCE_LIST_HEAD) + file_refs + "\n\n";
    if (!in.user_req.empty()) p += "- " + req_word + "生成需求：\n" + in.user_req + "\n\n";
  }
  if (fam.python_section) p += PYTHON_SECTION;
  p += OUTPUT_DEMAND;
  p += paths::abspath_slashes(kAnswerPath) + "` 檔案中。\n";
  return p;
}

}  // namespace brivane::tomewright

/*
 * Checks the tomewright prompt builder and its helpers against expectations built here on their
 * own. Each manual kind's prompt is rebuilt from numbered fixed pieces and the test's inputs, then
 * compared byte for byte with tw::build_manual_prompt. Table-driven cases then cover family
 * selection, the menu table, the interactive identity questions, fields read from an existing
 * manual, requirement markers and the application's configuration defaults. Identity tests feed
 * typed answers through TypedAnswers and compare the captured prompts. Apart from the piece table,
 * the only thing shared between tests is the working folder, which every expected absolute path is
 * joined onto.
 */
#include <gtest/gtest.h>

#include <map>

#include "brivane/tomewright.hpp"
#include "kelmtools/package_info.hpp"
#include "kelmtools/yaml_files.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "test_support.hpp"

namespace tw = brivane::tomewright;
namespace console = support::console;

namespace {

// The prompts' fixed pieces by number, exactly as the agent must receive them.
const std::map<int, std::string>& piece() {
  // Built once on first use and handed out by reference, so the many P calls reuse one table.
  static const std::map<int, std::string> p = {
      {1, "根據 @["},
      {2, "] 裡的 `"},
      {3, "` 指示與 @["},
      {4, "] 技能：\n請仔細研讀原始碼，並對現有的 "},
      {5, "] 技能：\n請仔細解析以下提供的原始碼，並根據指示生成一份完整的 "},
      {6, "] 技能：\n請根據使用者需求，對現有的 "},
      {7, "] 技能：\n請解析以下提供的原始碼，並根據指示撰寫一份易讀的 "},
      {8, "] 技能：\n請根據指示，對現有的 "},
      {9, "] 技能：\n請仔細解析以下提供的原始碼，並根據指示生成一份專業的 "},
      {10, " 進行邏輯重構與補充：\n\n【特定任務設定與範本欄位對照】:\n- 專案名稱 (project_name)："},
      {11, "：\n\n【特定任務設定與範本欄位對照】:\n- 專案名稱 (project_name)："},
      {12, " 進行功能說明更新與重構：\n\n【特定任務設定】:\n- 套件/專案名稱："},
      {13, "：\n\n【特定任務設定】:\n- 套件/專案名稱："},
      {14, " 進行 API 規格與參數說明的重構：\n\n【特定任務設定】:\n- 專案名稱 (project_name)："},
      {15, "：\n\n【特定任務設定】:\n- 專案名稱 (project_name)："},
      {16, " (請替換範本中的 `{project_name}`)\n- 目標模組 (module_name)："},
      {17, " (請替換範本中的 `{target_module}`)\n- 專案版本 (version)：v"},
      {18, " (請替換範本中的 `{version}`)\n- 生成日期 (date)："},
      {19, " (請替換範本中的 `{date}`)\n- 作者 (author)："},
      {20, "\n- 目標模組 (module_name)："},
      {21, "\n- 專案版本 (version)：v"},
      {22, "\n- 生成日期 (date)："},
      {23, "\n- 作者 (author)："},
      {24, " (請替換範本中的 `{author}`)\n- 原始碼路徑：(請使用所分析之檔案的絕對路徑，替換範本中的 `{python_source_filepath}`)\n- 演算法/功能名稱：(請分析後自行決定，並替換範本中的 `{algorithm_or_feature_name}`)\n- 現有手冊檔案 (請自行讀取內容)：@["},
      {25, " (請替換範本中的 `{author}`)\n- 原始碼路徑：(請使用所分析之檔案的絕對路徑，替換範本中的 `{python_source_filepath}`)\n- 演算法/功能名稱：(請分析後自行決定，並替換範本中的 `{algorithm_or_feature_name}`)\n\n"},
      {26, " (請替換範本中的 `{author}`)\n- 原始碼路徑：(請使用所分析之檔案相對於專案目錄的相對路徑，替換範本中的 `{c_source_filepath}`)\n- 演算法/功能名稱：(請分析後自行決定，並替換範本中的 `{algorithm_or_feature_name}`)\n- 現有手冊檔案 (請自行讀取內容)：@["},
      {27, " (請替換範本中的 `{author}`)\n- 原始碼路徑：(請使用所分析之檔案相對於專案目錄的相對路徑，替換範本中的 `{c_source_filepath}`)\n- 演算法/功能名稱：(請分析後自行決定，並替換範本中的 `{algorithm_or_feature_name}`)\n\n"},
      {28, "\n- 現有手冊檔案 (請自行讀取內容)：@["},
      {29, "\n"},
      {30, "]\n\n"},
      {31, "- 參考原始碼清單 (請自行讀取檔案內容)：\n"},
      {32, "\n\n- 流程修改需求：\n"},
      {33, "\n\n- 手冊修改需求：\n"},
      {34, "\n\n- API 修改需求：\n"},
      {35, "\n\n"},
      {36, "- 流程生成需求：\n"},
      {37, "- 手冊生成需求：\n"},
      {38, "- API 生成需求：\n"},
      {39, "\n\n【Python 專屬開發與流程要求】:\n- 關注 Python 特有的非同步處理 (async/await)、事件循環與執行緒生命週期。\n- 解析類別設計 (Classes)、資料模型 (Dataclasses / Pydantic Models)、裝飾器 (@decorator) 的控制流。\n- 針對 Python 專屬的 Exception Handling 進行流程與錯誤追蹤說明。\n\n【輸出要求】：\n請務必使用 `write_to_file` 工具，將生成的手冊內容\n直接寫入到絕對路徑：`"},
      {40, "【Python 專屬開發與流程要求】:\n- 關注 Python 特有的非同步處理 (async/await)、事件循環與執行緒生命週期。\n- 解析類別設計 (Classes)、資料模型 (Dataclasses / Pydantic Models)、裝飾器 (@decorator) 的控制流。\n- 針對 Python 專屬的 Exception Handling 進行流程與錯誤追蹤說明。\n\n【輸出要求】：\n請務必使用 `write_to_file` 工具，將生成的手冊內容\n直接寫入到絕對路徑：`"},
      {41, "\n\n【輸出要求】：\n請務必使用 `write_to_file` 工具，將生成的手冊內容\n直接寫入到絕對路徑：`"},
      {42, "【輸出要求】：\n請務必使用 `write_to_file` 工具，將生成的手冊內容\n直接寫入到絕對路徑：`"},
      {43, "` 檔案中。\n"},
  };
  return p;
}

// map::at throws std::out_of_range for a number missing from the table, so a wrong piece number in
// a Variant fails loudly instead of adding empty text.
std::string P(int n) { return piece().at(n); }

// One manual kind in one mode. The ints name the pieces that differ between variants: intro
// follows the dozud path, head precedes the project name, fields follow project name, module,
// version and date, after_author follows the author, then the requirement header and the output
// block.
struct Variant {
  std::string name;
  std::string choice;
  std::string goal;
  std::string dozud;
  std::optional<std::string> templ;
  bool refactor;
  int intro, head, fields[4], after_author, req_header, output;
};

// Taken from the library so the flow cases use whatever title text it defines for these kinds.
const std::string kPyFlow = tw::kPythonFlowTitle;
const std::string kCFlow = tw::kCFlowTitle;

// One variant's text assembled in the documented order from its pieces.
std::string expected_prompt(const Variant& v, const tw::PromptInputs& in) {
  // Every path in the prompt is the working folder, "/", then the relative path exactly as given,
  // with no normalising, e.g. cwd + "/_agy/goal/flow-manual.yaml".
  const std::string cwd = support::paths::cwd();
  // The goal's stem with "-refactor" or "-gen" after it, depending on the mode.
  const std::string goal_name =
      support::paths::stem(v.goal) + (v.refactor ? "-refactor" : "-gen");
  std::string file_refs;
  // Joined with newlines and none after the last, so the three sources give "-
  // @[cwd/pkg/cli.py]\n- @[cwd/pkg/core.py]\n- @[cwd/lib/x.c]".
  for (const auto& s : in.source_paths) file_refs += (file_refs.empty() ? "" : "\n") + ("- @[" + cwd + "/" + s + "]");
  // Pieces 1 to 3 frame goal path, goal name and dozud path in every variant. The variant's own
  // pieces then interleave kind, project name, module, version, date and author. Values go in raw,
  // backticks and "@[" included, so any escaping by the builder would break equality.
  std::string e = P(1) + cwd + "/" + v.goal + P(2) + goal_name + P(3) + cwd + "/" + v.dozud +
                  P(v.intro) + v.choice + P(v.head) + in.project_name + P(v.fields[0]) +
                  in.module_name + P(v.fields[1]) + in.version + P(v.fields[2]) + in.current_date +
                  P(v.fields[3]) + in.author + P(v.after_author);
  // Refactor names the existing manual as an absolute path, then the template reference (empty
  // without a template), the sources, and a header with the requirement, which is never left out.
  if (v.refactor) {
    e += cwd + "/" + in.out_path + P(30) + in.template_ref + P(31) + file_refs + P(v.req_header) +
         in.user_req + P(v.output);
  } else {
    // Generate has no manual path. Piece 35 follows the source list, and the requirement with its
    // header appears only when it is non-empty, also followed by 35.
    e += in.template_ref + P(31) + file_refs + P(35);
    if (!in.user_req.empty()) e += P(v.req_header) + in.user_req + P(35);
    e += P(v.output);
  }
  // Both modes name the same output file under the working folder, whatever out_path says, and
  // piece 43 closes the prompt.
  return e + cwd + "/_agy/generated-leafbook.md" + P(43);
}

// The template reference line is built here only when a template is given and passed in
// ready-made, so the builder uses it as it is.
tw::PromptInputs inputs_for(const Variant& v, std::string user_req) {
  tw::PromptInputs in;
  in.goal_path = v.goal;
  in.dozud_path = v.dozud;
  in.template_path = v.templ;
  in.choice = v.choice;
  if (v.templ)
    in.template_ref = "- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：@[" +
                      support::paths::cwd() + "/" + *v.templ + "]\n";
  // Python and C sources mixed, to show the list keeps its order whatever the language.
  in.source_paths = {"pkg/cli.py", "pkg/core.py", "lib/x.c"};
  in.module_name = "cli";
  in.is_refactor = v.refactor;
  // Only refactor prompts contain this path.
  in.out_path = "gen-docs/sub/Old_Manual.md";
  in.project_name = "demo `x`";
  in.version = "1.4.0";
  in.author = "Ann @[Lee]";
  in.current_date = "2025-01-31";
  in.user_req = std::move(user_req);
  return in;
}

// Twelve variants, each with an empty and a multi-line requirement, less the six refactor ones
// with an empty requirement: 18 comparisons.
TEST(TomewrightPrompt, EveryVariantByteForByte) {
  const std::string pyflow_t = "template/python_code_flow_template.md";
  const std::string cflow_t = "template/c_code_flow_template.md";
  const std::string flow_g = "_agy/goal/flow-manual.yaml";
  const std::string flow_d = "_agy/dozud/flow-manual-expert.yaml";
  // Refactor rows use intro 4, 6 or 8 and generate rows 5, 7 or 9. The API kind's generate row
  // uses the AI-oriented goal, dozud and template, unlike its refactor row.
  const std::vector<Variant> variants = {
      {"python flow refactor", kPyFlow, flow_g, flow_d, pyflow_t, true, 4, 10, {16, 17, 18, 19}, 24, 32, 39},
      {"python flow generate", kPyFlow, flow_g, flow_d, pyflow_t, false, 5, 11, {16, 17, 18, 19}, 25, 36, 40},
      {"c flow refactor", kCFlow, flow_g, flow_d, cflow_t, true, 4, 10, {16, 17, 18, 19}, 26, 32, 41},
      {"c flow generate", kCFlow, flow_g, flow_d, cflow_t, false, 5, 11, {16, 17, 18, 19}, 27, 36, 42},
      {"user refactor", "Python 使用手冊 (Python User Manual)", "_agy/goal/pyuser-manual.yaml",
       "_agy/dozud/pyuser-manual-expert.yaml", "template/python_user_manual_template.md", true, 6,
       12, {20, 21, 22, 23}, 28, 33, 41},
      {"user generate", "Python 使用手冊 (Python User Manual)", "_agy/goal/pyuser-manual.yaml",
       "_agy/dozud/pyuser-manual-expert.yaml", "template/python_user_manual_template.md", false, 7,
       13, {20, 21, 22, 23}, 29, 37, 42},
      {"api refactor", "Python API 手冊 (Python API)", "_agy/goal/pyapi-manual.yaml",
       "_agy/dozud/pyapi-manual-expert.yaml", "template/python_api_manual_template.md", true, 8, 14,
       {20, 21, 22, 23}, 28, 34, 41},
      {"api generate", "AI 導向 Python API 手冊 (AI Python API)", "_agy/goal/pyapi-ai-manual.yaml",
       "_agy/dozud/pyapi-ai-manual-expert.yaml",
       "template/python_api_manual_ai_oriented_template.md", false, 9, 15, {20, 21, 22, 23}, 29, 38,
       42},
      // Without a template the reference line is gone; the Python flow kind still gets its own
      // family, which only the template used to tell apart from the C flow kind.
      {"python flow, no template", kPyFlow, flow_g, flow_d, std::nullopt, true, 4, 10, {16, 17, 18, 19}, 24, 32, 39},
      {"python flow generate, no template", kPyFlow, flow_g, flow_d, std::nullopt, false, 5, 11, {16, 17, 18, 19}, 25, 36, 40},
      {"c flow, no template", kCFlow, flow_g, flow_d, std::nullopt, false, 5, 11, {16, 17, 18, 19}, 27, 36, 42},
      {"api, no template", "Python API 手冊 (Python API)", "_agy/goal/pyapi-manual.yaml",
       "_agy/dozud/pyapi-manual-expert.yaml", std::nullopt, true, 8, 14, {20, 21, 22, 23}, 28, 34, 41},
  };
  for (const auto& v : variants) {
    // Copied into a std::string so it can be moved into inputs_for.
    for (const std::string req : {"", "請補充 `--flag` 說明\n@[x] 也要"}) {
      if (v.refactor && req.empty()) continue;  // refactor mode always has a requirement
      const tw::PromptInputs in = inputs_for(v, req);
      EXPECT_EQ(tw::build_manual_prompt(in), expected_prompt(v, in)) << v.name << " / req=" << req;
    }
  }
}

// Unlike expected_prompt, which joins paths raw, this source starts with "./" and is expected as
// cwd + "/a.py", so the builder must drop the "./". With no requirement, piece 35 goes straight
// into output block 42.
TEST(TomewrightPrompt, GenerateWithoutRequirementHasNoHeader) {
  const Variant v{"api", "Python API 手冊 (Python API)", "_agy/goal/pyapi-manual.yaml",
                  "_agy/dozud/pyapi-manual-expert.yaml", std::nullopt, false, 9, 15,
                  {20, 21, 22, 23}, 29, 38, 42};
  tw::PromptInputs in = inputs_for(v, "");
  in.source_paths = {"./a.py"};
  const std::string cwd = support::paths::cwd();
  const std::string prompt = tw::build_manual_prompt(in);
  EXPECT_EQ(prompt.find("生成需求"), std::string::npos);
  EXPECT_NE(prompt.find(P(31) + "- @[" + cwd + "/a.py]" + P(35) + P(42)), std::string::npos);
}

// With a template, its name decides even against the kind: a mixed-case "PYTHON" name with the C
// flow title still gives PythonFlow. Without one, the flow goal falls back to the kind title,
// while user and API goals decide on their own, whatever "x" says.
TEST(TomewrightPrompt, FamilyFromGoalTemplateAndKind) {
  struct Case {
    std::string goal;
    std::optional<std::string> templ;
    std::string choice;
    tw::PromptFamily family;
  };
  const std::vector<Case> cases = {
      {"_agy/goal/flow-manual.yaml", "template/python_code_flow_template.md", kPyFlow, tw::PromptFamily::PythonFlow},
      {"_agy/goal/flow-manual.yaml", "template/c_code_flow_template.md", kCFlow, tw::PromptFamily::CFlow},
      {"_agy/goal/flow-manual.yaml", std::nullopt, kPyFlow, tw::PromptFamily::PythonFlow},
      {"_agy/goal/flow-manual.yaml", std::nullopt, kCFlow, tw::PromptFamily::CFlow},
      // The template decides when there is one, whatever the kind.
      {"_agy/goal/FLOW-manual.yaml", "template/My_PYTHON_flow.md", kCFlow, tw::PromptFamily::PythonFlow},
      {"_agy/goal/pyuser-manual.yaml", std::nullopt, "x", tw::PromptFamily::User},
      {"_agy/goal/pyapi-manual.yaml", "template/python_api_manual_template.md", "x", tw::PromptFamily::Api},
  };
  for (const auto& c : cases) {
    tw::PromptInputs in;
    in.goal_path = c.goal;
    in.template_path = c.templ;
    in.choice = c.choice;
    EXPECT_EQ(tw::prompt_family(in), c.family) << c.goal << " " << c.templ.value_or("-") << " " << c.choice;
  }
}

// save_fmt holds a {module_name} placeholder, filled here with "cli". The two flow rows share goal
// and dozud and differ only in template and file name. An unknown kind falls back to the second
// row, the plain API manual, not the first.
TEST(TomewrightKinds, MenuOrderRowsAndFallback) {
  ASSERT_EQ(tw::MANUAL_CONFIGS.size(), 5u);
  std::vector<std::string> titles, names;
  for (const auto& row : tw::MANUAL_CONFIGS) {
    titles.push_back(row.title);
    names.push_back(support::replace_all(row.save_fmt, "{module_name}", "cli"));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "AI 導向 Python API 手冊 (AI Python API)", "Python API 手冊 (Python API)",
                        "Python 使用手冊 (Python User Manual)",
                        "Python 程式流程說明手冊 (Python Flow Manual)",
                        "C程式流程說明手冊 (C Flow Manual)"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Python_API_Manual_cli_ai.md", "Python_API_Manual_cli.md",
                                             "Python_User_Manual_cli.md", "pyFlow_Manual_cli.md",
                                             "cFlow_Manual_cli.md"}));
  EXPECT_EQ(tw::MANUAL_CONFIGS[3].goal, tw::MANUAL_CONFIGS[4].goal);
  EXPECT_EQ(tw::MANUAL_CONFIGS[3].dozud, tw::MANUAL_CONFIGS[4].dozud);
  EXPECT_EQ(tw::select_manual_config("no such kind").title, "Python API 手冊 (Python API)");
  EXPECT_EQ(tw::select_manual_config(kCFlow).templ, "template/c_code_flow_template.md");
}

using Typed = testsupport::TypedAnswers;

// Prompts end without a newline, so the captured output is simply these texts run together.
const char* const Q_NAME_MISSING = "💬 未偵測到專案名稱，請手動輸入專案/系統名稱 (Project/Package Name): ";
const char* const Q_VERSION_MISSING = "💬 未偵測到版本號，請手動輸入 Version (例如 0.1.0): ";
const char* const Q_AUTHOR_MISSING = "💬 未偵測到作者，請手動輸入作者 (Author) [Tovin Harl]: ";

// Each case derives the identity from package data, then answers questions from the typed text;
// the shown output tells which questions were asked. A leading v is dropped from known and typed
// versions ("v0.9.0" gives "0.9.0"), an author "unknown" or a blank version counts as missing, and
// typed answers lose surrounding blanks. In the C flow the name question appears twice because its
// first answer is empty.
TEST(TomewrightIdentity, QuestionsPerKind) {
  struct Case {
    std::string what;
    std::string choice;
    kelmtools::PackageInfo pkg;
    std::string typed;
    std::string shown;
    std::string name, version, author;
  };
  const kelmtools::PackageInfo none{};
  const kelmtools::PackageInfo full{"demo", "v0.9.0", "Ann"};
  const std::string api = "Python API 手冊 (Python API)";
  const std::vector<Case> cases = {
      {"nothing known: three questions, Enter takes the default author", api, none,
       "demo\n0.2.0\n\n", std::string(Q_NAME_MISSING) + Q_VERSION_MISSING + Q_AUTHOR_MISSING,
       "demo", "0.2.0", "Tovin Harl"},
      {"everything known: no question", "AI 導向 Python API 手冊 (AI Python API)", full, "", "",
       "demo", "0.9.0", "Ann"},
      {"author 'unknown' is no author", "Python 使用手冊 (Python User Manual)",
       {"demo", "1.0", "unknown"}, "  Bo Chen \n", Q_AUTHOR_MISSING, "demo", "1.0", "Bo Chen"},
      {"empty name and version from setup.py are asked for", api, {"", " ", "Ann"},
       "demo\nv3.1\n", std::string(Q_NAME_MISSING) + Q_VERSION_MISSING, "demo", "3.1", "Ann"},
      {"python flow confirms present values", kPyFlow, full, "\nV2.0.0\n\n",
       "💬 請確認專案/系統名稱 (Project/Package Name) [demo]: "
       "💬 請確認 Version (例如 0.1.0) [v0.9.0]: 💬 請確認作者 (Author) [Ann]: ",
       "demo", "2.0.0", "Ann"},
      {"python flow asks for missing values", kPyFlow, none, "p\n1\nx\n",
       std::string(Q_NAME_MISSING) + Q_VERSION_MISSING + Q_AUTHOR_MISSING, "p", "1", "x"},
      {"c flow asks everything afresh, without defaults", kCFlow, full, "\nfw\n1.0\n Cy \n",
       "💬 請手動輸入專案/系統名稱 (Project/Package Name): "
       "💬 請手動輸入專案/系統名稱 (Project/Package Name): "
       "💬 請手動輸入 Version (例如 0.1.0): 💬 請手動輸入作者 (Author): ",
       "fw", "1.0", "Cy"},
  };
  for (const auto& c : cases) {
    tw::Identity id = tw::identity_from_package(c.pkg);
    Typed t(c.typed);
    tw::ask_identity(c.choice, id);
    EXPECT_EQ(t.shown(), c.shown) << c.what;
    EXPECT_EQ(id.project_name, c.name) << c.what;
    EXPECT_EQ(id.version, c.version) << c.what;
    EXPECT_EQ(id.author, c.author) << c.what;
  }
}

// Only one line is typed for the three questions, so input runs out at the second, and that throws
// Aborted instead of giving an empty answer.
TEST(TomewrightIdentity, EndOfInputAtAQuestionAborts) {
  tw::Identity id = tw::identity_from_package({});
  Typed t("demo\n");
  EXPECT_THROW(tw::ask_identity("Python API 手冊 (Python API)", id), console::Aborted);
}

// The author is taken without backticks and cut at " & ". The version is only taken while the
// current one is "unknown", can sit on the next indented line, and loses a "-beta" tail but keeps
// its "v".
TEST(TomewrightIdentity, FieldsOfAnExistingManual) {
  struct Case {
    std::string text;
    std::string version_before;
    std::optional<std::string> author;
    std::string version;
  };
  const std::vector<Case> cases = {
      {"# M\n**Author:** `Bo Chen`\n**Version:** v1.4.0\n", "unknown", "Bo Chen", "v1.4.0"},
      {"**Author:** Ann & Bo\n", "unknown", "Ann", "unknown"},
      {"**Version:** v1.4.0\n", "0.9.0", "Meta", "0.9.0"},  // setup.py's version stays
      {"**Version:** 2.1.0-beta\n", "unknown", "Meta", "2.1.0"},
      {"**Version:**\n  `1.2`\n**Author:**\n  Dee \n", "unknown", "Dee", "1.2"},
      // A version needs a digit; the next line that has one is taken.
      {"**Version:** v.\n**Version:** 3.0\n", "unknown", "Meta", "3.0"},
      {"**Version:** .\n**Version:** v\n", "unknown", "Meta", "unknown"},
      {"**author:** x\n**VERSION:** 1\n", "unknown", "Meta", "unknown"},  // case-sensitive
  };
  for (const auto& c : cases) {
    tw::Identity id;
    id.version = c.version_before;
    id.author = "Meta";
    tw::apply_manual_fields(c.text, id);
    EXPECT_EQ(id.author, c.author) << c.text;
    EXPECT_EQ(id.version, c.version) << c.text;
  }
}

// Exactly one leading v or V goes, whatever follows: "vv1" gives "v1" and "version" gives
// "ersion"; an empty string stays empty.
TEST(TomewrightIdentity, VersionPrefixDroppedOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"v1.2.0", "1.2.0"}, {"V0.3", "0.3"}, {"vv1", "v1"}, {"1.0", "1.0"}, {"", ""}, {"version", "ersion"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(tw::strip_version_prefix(in), out) << in;
}

// Each picked path loses "./" pieces and becomes absolute, one line per path in the order picked,
// with no newline after the last.
TEST(TomewrightRequirements, DiffReferencesMarkersAndDefault) {
  const std::string cwd = support::paths::cwd();
  const std::vector<std::string> picked = {"./_ref/b.diff", "_ref/./a.diff"};
  const std::string refs = tw::diff_reference_lines(picked);
  EXPECT_EQ(refs, "請參考 @[" + cwd + "/_ref/b.diff] 更新現有文件。\n請參考 @[" + cwd +
                      "/_ref/a.diff] 更新現有文件。");
  const std::string kind = "Python API 手冊 (Python API)";
  EXPECT_EQ(tw::refactor_marker(kind, {}),
            "# 請在此輸入 Python API 手冊 (Python API) 修改需求 (例如: 補充特定邏輯或參數說明)。"
            "存檔並關閉編輯器以繼續。\n");
  // The refactor marker gets the extra line listing the diffs only when some are picked.
  EXPECT_EQ(tw::refactor_marker(kind, picked),
            tw::refactor_marker(kind, {}) + "# 目前已包含參考diff_file:@[" + cwd +
                "/_ref/b.diff], @[" + cwd + "/_ref/a.diff] ，您可以在下方繼續輸入追加需求。\n");
  EXPECT_EQ(tw::generate_marker(kind),
            "# 請在此輸入 Python API 手冊 (Python API) 生成需求 (例如: 著重說明特定模組，直接按 "
            "Enter 留空即可)。存檔並關閉編輯器以繼續。\n");

  // With references, typed text loses trailing blanks and follows them after a newline. Without
  // references it comes back untouched, trailing blanks and all. When both are empty a fixed
  // default requirement is used.
  EXPECT_EQ(tw::refactor_requirement(refs, ""), refs);
  EXPECT_EQ(tw::refactor_requirement(refs, "more  \n"), refs + "\nmore");
  EXPECT_EQ(tw::refactor_requirement("", "typed  \n"), "typed  \n");
  EXPECT_EQ(tw::refactor_requirement("", ""), "請依照更新的部分 更新文件");
}

// Settings come from the config section; without one, output_dir and the model take the defaults
// of the built-in text.
TEST(TomewrightConfig, BuiltInTextAndApplicationSettings) {
  EXPECT_STREQ(tw::DEFAULT_YAML_CONTENT,
               "config:\n  output_dir: \"./gen-docs\"\n  default_model: \"gemini-3.5-flash-m\"\n"
               "  backup_model:\n    - \"gemini-3.5-flash-l\"\n");
  auto load = [](const std::string& text) { return *kelmtools::load_yaml_string(text); };
  tw::ManualGenApp builtin(load(tw::DEFAULT_YAML_CONTENT));
  EXPECT_EQ(builtin.output_dir, "./gen-docs");
  // The configured model id is turned into a display name, as the lower-case "gemini 3.1 pro
  // (low)" case below also shows.
  EXPECT_EQ(builtin.default_model, "Gemini 3.5 Flash (Medium)");
  tw::ManualGenApp other(load("other: 1\n"));
  EXPECT_EQ(other.output_dir, "./gen-docs");
  EXPECT_EQ(other.default_model, "Gemini 3.5 Flash (Medium)");
  // An explicitly empty model stays empty instead of falling back to the default.
  tw::ManualGenApp empty_model(load("config:\n  default_model: ''\n  output_dir: docs\n"));
  EXPECT_EQ(empty_model.default_model, "");
  EXPECT_EQ(empty_model.output_dir, "docs");
  tw::ManualGenApp named(load("config:\n  default_model: gemini 3.1 pro (low)\n"));
  EXPECT_EQ(named.default_model, "Gemini 3.1 Pro (Low)");
  // An output_dir that is a list instead of a string makes the constructor throw.
  EXPECT_THROW(tw::ManualGenApp(load("config:\n  output_dir: [a]\n")), std::runtime_error);
}

}  // namespace

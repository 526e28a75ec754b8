/*
 * Unit tests for the chartweave command. They check how normalize_wrapper wraps an answer in
 * exactly one outer prefix/suffix pair, and how closes_leading_wrapper decides whether the final
 * suffix closes the opening prefix. They also check the four-row diagram kind table and the output
 * names it yields, the editor header text, the exact prompt built from a PromptInputs record, and
 * the settings MmdGenApp reads. Every expectation is a whole string, so any change of wording,
 * spacing or blank lines in the code under test must be matched here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brivane/chartweave.hpp"
#include "support/paths.hpp"
#include "support/yaml.hpp"
#include "test_support.hpp"

namespace cw = brivane::chartweave;

namespace {

// P and S copy the library's opening and closing wrapper tags, and every case is assembled from
// them, so the tests follow the tags if those change.
const std::string P(cw::PREFIX_DIV);
const std::string S(cw::SUFFIX_DIV);

// Builds the saved form normalize_wrapper is expected to produce for content it keeps: each tag on
// its own line, with a blank line between each tag and the body.
std::string wrapped(const std::string& inner) { return P + "\n\n" + inner + "\n\n" + S; }

// `depth` wrappers around `inner`, `gap` between the tags.
std::string nested(int depth, const std::string& gap, const std::string& inner) {
  std::string out;
  // For depth 2 and gap "\n" this yields P\nP\n, then inner, then \nS\nS, so each opening tag has
  // its matching close in mirror order.
  for (int i = 0; i < depth; ++i) out += P + gap;
  out += inner;
  for (int i = 0; i < depth; ++i) out += gap + S;
  return out;
}

// One row of the wrapper table: what labels a failure, answer is the raw input, and saved is the
// expected result of normalize_wrapper.
struct WrapCase {
  const char* what;
  std::string answer;
  std::string saved;
};

TEST(ChartweaveWrapper, OneOuterWrapperWhateverTheAnswerBrings) {
  const std::string body = "```mermaid\nflowchart TB\n  A --> B\n```";
  const std::string inner_div = "<div class=\"x\">\nnote\n</div>";
  // A prefix counts as a wrapper only when it opens the text and the final suffix closes it;
  // repeated wrappers are all stripped and outer whitespace is trimmed. A tag that differs from P
  // in attributes, letter case or spacing is plain content and gets wrapped whole. An empty
  // wrapper comes back as P plus four newlines plus S, which is wrapped("") traced through.
  const std::vector<WrapCase> cases = {
      {"no wrapper", body, wrapped(body)},
      {"wrapper on one line", P + "graph TD; A-->B" + S, wrapped("graph TD; A-->B")},
      {"wrapper with blank lines", P + "\n\n\n" + body + "\n \n" + S, wrapped(body)},
      {"doubly wrapped", P + "\n" + P + "\n" + body + "\n" + S + "\n  " + S, wrapped(body)},
      {"only the wrapper", P + S, P + "\n\n\n\n" + S},
      {"only the wrapper with blanks", P + " \n\t " + S, P + "\n\n\n\n" + S},
      {"inner divs kept", P + "\n" + inner_div + "\n" + body + "\n" + S,
       wrapped(inner_div + "\n" + body)},
      {"other style is content", "<div style=\"margin: 0px\">\n" + body + "\n</div>",
       wrapped("<div style=\"margin: 0px\">\n" + body + "\n</div>")},
      {"other case is content", "<DIV style=\"margin: 0px 60px; width: 40%;\" markdown=\"1\">x</div>",
       wrapped("<DIV style=\"margin: 0px 60px; width: 40%;\" markdown=\"1\">x</div>")},
      {"other spacing is content",
       "<div  style=\"margin: 0px 60px; width: 40%;\" markdown=\"1\">x</div>",
       wrapped("<div  style=\"margin: 0px 60px; width: 40%;\" markdown=\"1\">x</div>")},
      {"trailing remark after the close", P + "\nx\n" + S + "\nDone.",
       wrapped(P + "\nx\n" + S + "\nDone.")},
      // The trailing tag closes an inner block, not the wrapper: taking it off would leave the
      // inner block open, so the answer stays whole.
      {"wrapper left open, inner block closed last", P + "\n" + body + "\n<div>\nnote\n" + S,
       wrapped(P + "\n" + body + "\n<div>\nnote\n" + S)},
      // The wrapper closes early and a second block follows: also not one wrapper.
      {"wrapper closed before a second block", P + "a" + S + "\n<div>b</div>",
       wrapped(P + "a" + S + "\n<div>b</div>")},
      {"closing tag in another case counts", P + "<div>x</DIV >" + S, wrapped("<div>x</DIV >")},
      {"second pass stops where the inner wrapper closes early",
       P + P + "a" + S + "<div>b" + S + S, wrapped(P + "a" + S + "<div>b" + S)},
      {"white space around the answer", "\n\t " + body + " \n", wrapped(body)},
      {"deeply nested", nested(3000, "\n", body), wrapped(body)},
      {"deeply nested, an inner wrapper closed early",
       nested(50, " ", P + "a" + S + "<div>b" + S), wrapped(P + "a" + S + "<div>b" + S)},
  };
  // The case label is streamed into the failure message, so a mismatch names its row.
  for (const auto& c : cases) EXPECT_EQ(cw::normalize_wrapper(c.answer), c.saved) << c.what;
}

TEST(ChartweaveWrapper, PrefixIsTheFixedTag) {
  // The prefix is 56 characters and its first '>' sits at index 55, its last character, so the tag
  // holds no earlier '>'.
  EXPECT_EQ(P.size(), 56u);
  EXPECT_EQ(P.find('>'), 55u);
  // A bare prefix has no closing tag, so it does not close the leading wrapper.
  EXPECT_FALSE(cw::closes_leading_wrapper(P));
  EXPECT_TRUE(cw::closes_leading_wrapper(P + "<div><div></div></div>" + S));
  // "<divider>" is not taken as an opening div, so the first S already closes the wrapper and the
  // second S is left over; the text is therefore not one wrapper.
  EXPECT_FALSE(cw::closes_leading_wrapper(P + "<divider>" + S + S));
  EXPECT_TRUE(cw::closes_leading_wrapper(P + "<divider>" + S));
}

TEST(ChartweaveKinds, MenuRowsAndOutputNames) {
  const auto kinds = cw::mmd_configs();
  // mmd_configs is expected to hold exactly four kinds in menu order, and the rows below pin each
  // label, template and generated name.
  ASSERT_EQ(kinds.size(), 4u);
  struct Row {
    std::string label, templ, name_for_parser;
  };
  const std::vector<Row> rows = {
      {"單一模塊流程圖 (Flowchart One Block)", "flowchart_one_block_template.md",
       "Flowchart_OneBlock_parser.md"},
      {"PPT 風格雙欄流程圖 (Flowchart PPT Style)", "flowchart_ppt_style_template.md",
       "Flowchart_PPTStyle_parser.md"},
      {"軟體分層架構圖 (Software Layer Flowchart)", "flowchart_sw_layer_template.md",
       "Software_Layer_parser.md"},
      {"狀態機/狀態轉移圖 (State Logic Diagram)", "state_logic_template.mmd",
       "State_Logic_parser.md"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(kinds[i].label, rows[i].label);
    EXPECT_EQ(kinds[i].templ, rows[i].templ);
    // The output name is a kind-specific stem, an underscore, the module name and .md: kinds[0]
    // with "parser" gives Flowchart_OneBlock_parser.md.
    EXPECT_EQ(cw::output_file_name(kinds[i], "parser"), rows[i].name_for_parser);
    EXPECT_EQ(cw::kind_for_choice(rows[i].label).templ, rows[i].templ);
  }
  // A choice that matches no label falls back to the first kind rather than failing.
  EXPECT_EQ(cw::kind_for_choice("something else").templ, "flowchart_one_block_template.md");
  // The module name is inserted as it stands, braces included.
  EXPECT_EQ(cw::output_file_name(kinds[2], "Custom"), "Software_Layer_Custom.md");
  EXPECT_EQ(cw::output_file_name(kinds[0], "a{b}"), "Flowchart_OneBlock_a{b}.md");
}

TEST(ChartweaveEditor, HeaderDependsOnPickedFiles) {
  // With picked files the header is one line and the requirement is optional. Without them the
  // header is three lines and says an empty requirement ends the program; K is inserted as the
  // kind name in both.
  EXPECT_EQ(cw::editor_marker("K", true),
            "# 請在此輸入 K 生成需求 (例如: 著重說明特定模組，直接按 Enter "
            "留空即可)。存檔並關閉編輯器以繼續。\n");
  EXPECT_EQ(cw::editor_marker("K", false),
            "# 由於您未選取任何原始碼檔案，您必須在此輸入 K 生成需求。\n"
            "# 若未輸入任何需求（即留空），程式將直接結束。\n"
            "# 存檔並關閉編輯器以繼續。\n");
}

class ChartweavePrompt : public ::testing::Test {
 protected:
  // Each test gets a fresh scratch directory and enters it as the working directory, so relative
  // paths in the prompt resolve under it.
  testsupport::ScratchDir dir_{"chartweave", testsupport::ScratchDir::Cwd::Enter};
  // W is initialised from dir_, which works because dir_ is declared first and therefore
  // constructed first.
  std::string W = dir_.str();
};

TEST_F(ChartweavePrompt, FilesAndRequirement) {
  cw::PromptInputs in;
  in.goal_path = "_agy/goal/mermaid-chart.yaml";
  in.dozud_path = "./_agy/dozud/mermaid-chart-expert.yaml";
  in.module_name = "parser";
  in.template_path = "template/mmd/flowchart_one_block_template.md";
  in.file_paths = {"./src/parser.c", "./src/../lib/a.h", "./b.py"};
  in.user_req = "著重錯誤處理\n\n以及重試";
  // A leading ./ is dropped and the path is joined to W, but .. segments stay as given
  // (src/../lib/a.h). Each source file gets its own "- @[...]" line, and the requirement is
  // inserted verbatim with its inner blank line.
  EXPECT_EQ(cw::build_mmd_prompt(in),
            "根據 @[" + W + "/_agy/goal/mermaid-chart.yaml] 裡的 `mermaid-chart-gen` 指示與 @[" + W +
                "/_agy/dozud/mermaid-chart-expert.yaml] 技能：\n"
                "請仔細解析並繪製對應的 Mermaid 圖表：\n\n"
                "【特定任務設定】:\n"
                "- 目標模組 (module_name)：parser\n"
                "- 參考 Mermaid 範本路徑 (template_path，請自行使用工具讀取內容)：@[" + W +
                "/template/mmd/flowchart_one_block_template.md]\n\n"
                "- 參考原始碼清單 (file_refs，請自行使用工具讀取其內容並進行分析)：\n"
                "- @[" + W + "/src/parser.c]\n"
                "- @[" + W + "/src/../lib/a.h]\n"
                "- @[" + W + "/b.py]\n\n"
                "- 額外繪圖需求 (custom_requirements)：\n"
                "著重錯誤處理\n\n以及重試\n\n"
                "【輸出要求】：\n"
                "請務必使用 `write_to_file` 工具，將生成的 Mermaid 圖表內容\n"
                "直接寫入到絕對路徑：`" + W + "/_agy/generated-mmd.md` 檔案中。\n");
}

TEST_F(ChartweavePrompt, RequirementOnlyAndNoTemplate) {
  cw::PromptInputs in;
  in.goal_path = "g.yaml";
  in.dozud_path = "d.yaml";
  in.module_name = "Custom";
  in.user_req = "畫出登入流程";
  // With no template the template line shows a placeholder where a path would be, and with no
  // files the whole file list section is left out. The output path is still
  // W/_agy/generated-mmd.md.
  EXPECT_EQ(cw::build_mmd_prompt(in),
            "根據 @[" + W + "/g.yaml] 裡的 `mermaid-chart-gen` 指示與 @[" + W +
                "/d.yaml] 技能：\n"
                "請仔細解析並繪製對應的 Mermaid 圖表：\n\n"
                "【特定任務設定】:\n"
                "- 目標模組 (module_name)：Custom\n"
                "- 參考 Mermaid 範本路徑 (template_path，請自行使用工具讀取內容)：@[無]\n\n"
                "- 額外繪圖需求 (custom_requirements)：\n畫出登入流程\n\n"
                "【輸出要求】：\n"
                "請務必使用 `write_to_file` 工具，將生成的 Mermaid 圖表內容\n"
                "直接寫入到絕對路徑：`" + W + "/_agy/generated-mmd.md` 檔案中。\n");
}

TEST(ChartweaveApp, ConstructorDefaultsAndConfiguredValues) {
  // LogCapture collects every log line for the whole test, so the empty check after the bare case
  // covers the default and configured constructions too.
  testsupport::LogCapture cap;
  auto record = [](const char* text) { return support::yaml_parse(text); };
  cw::MmdGenApp from_default(record(cw::DEFAULT_YAML_CONTENT));
  EXPECT_FALSE(from_default.skip_editor);
  EXPECT_EQ(from_default.output_dir, "./mmd-gen");
  EXPECT_EQ(from_default.goal_path, "_agy/goal/mermaid-chart.yaml");
  EXPECT_EQ(from_default.dozud_path, "_agy/dozud/mermaid-chart-expert.yaml");
  EXPECT_EQ(from_default.default_model, "Gemini 3.5 Flash (Medium)");
  ASSERT_TRUE(from_default.backup_model.is_list());
  ASSERT_EQ(from_default.backup_model.as_list().size(), 1u);
  EXPECT_EQ(from_default.backup_model.as_list()[0].as_str(), "Gemini 3.5 Flash (Low)");
  // The built-in YAML gives a one-element backup list and no template path.
  EXPECT_FALSE(from_default.template_path);

  // Without a backup_model key the fallback is one name, not a list; paths are taken as paths.
  cw::MmdGenApp configured(
      record("config:\n  output_dir: out/x\n  goal_path: ./g/goal.yaml\n"
             "  default_model: gemini-3.1-pro-h\n"),
      true);
  EXPECT_TRUE(configured.skip_editor);
  EXPECT_EQ(configured.output_dir, "out/x");
  EXPECT_EQ(configured.goal_path, "g/goal.yaml");
  // The second constructor argument sets skip_editor. The short id gemini-3.1-pro-h maps to its
  // display name, and ./g/goal.yaml loses its leading ./ while output_dir keeps the form it was
  // given.
  EXPECT_EQ(configured.default_model, "Gemini 3.1 Pro (High)");
  ASSERT_TRUE(configured.backup_model.is_str());
  EXPECT_EQ(configured.backup_model.as_str(), "Gemini 3.5 Flash (Low)");

  // A record without a config mapping takes every default.
  cw::MmdGenApp bare(record("other: 1\n"));
  EXPECT_EQ(bare.output_dir, "./mmd-gen");
  EXPECT_TRUE(cap.lines.empty());

  // An unknown backup model draws the bridge's warning although nothing uses it.
  cw::MmdGenApp unknown(record("config:\n  backup_model: nope\n"));
  EXPECT_TRUE(cap.has(kelmtools::Level::Warning, "'nope'"));
}

}  // namespace

/*
 * Unit tests for the patternsmith helpers that turn a file-type menu choice, reference files and a
 * user description into a template-generation prompt and a saved file name. Each test drives one
 * helper through a table of cases and compares the result field by field, streaming the input as
 * the failure message. Only the prompt test touches the file system: it enters a scratch folder so
 * that relative paths resolve against it.
 */
#include <gtest/gtest.h>

#include "brivane/patternsmith.hpp"
#include "test_support.hpp"

namespace ps = brivane::patternsmith;

namespace {

// The first four rows use the real menu strings. The last two show that matching is by substring
// and by row order: a choice naming both Python and Markdown still maps to Markdown, and a choice
// that mentions C in other wording falls through to the catch-all row with no extension.
TEST(PatternsmithFileType, EachMenuEntryMapsToItsExtensionLabelAndGoal) {
  struct Case {
    std::string choice;
    std::optional<std::string> ext;
    std::string label;
    std::string goal;
  };
  const auto& options = ps::file_type_options();
  // Exactly four entries are expected, so the indices in the table stay in range; an added menu
  // entry fails here before the table is built.
  ASSERT_EQ(options.size(), 4u);
  const std::vector<Case> cases = {
      {options[0], ".md", "Markdown", "template-gen-doc"},
      {options[1], ".c", "C", "template-gen-code"},
      {options[2], ".py", "Python", "template-gen-code"},
      {options[3], std::nullopt, "所有", "template-gen-code"},
      // the first row whose test word occurs anywhere decides
      {"Python 與 Markdown", ".md", "Markdown", "template-gen-doc"},
      {"C 檔案", std::nullopt, "所有", "template-gen-code"},
  };
  for (const auto& c : cases) {
    const ps::FileType t = ps::map_file_type(c.choice);
    EXPECT_EQ(t.ext, c.ext) << c.choice;
    EXPECT_EQ(t.label, c.label) << c.choice;
    EXPECT_EQ(t.goal_name, c.goal) << c.choice;
  }
}

TEST(PatternsmithScan, ExclusionNamesAddTheOutputFolderNameOnce) {
  const std::vector<std::string> fixed = {".agents", ".git", ".venv", "__pycache__",
                                          "_agy",    "brivane.egg-info", "build", "dist"};
  // Builds the expected sorted list: the fixed names plus the output folder's last path component.
  // That name is left out when the path has no final component, as with ./ and ., or when it is
  // already one of the fixed names, as with build, so no duplicate appears.
  auto with = [&](std::string extra) {
    auto v = fixed;
    v.push_back(std::move(extra));
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(ps::exclusion_names("./gen-template"), with("gen-template"));
  EXPECT_EQ(ps::exclusion_names("/abs/out/"), with("out"));
  EXPECT_EQ(ps::exclusion_names("./"), fixed);
  EXPECT_EQ(ps::exclusion_names("."), fixed);
  EXPECT_EQ(ps::exclusion_names("build"), fixed);
}

TEST(PatternsmithNaming, FilenameTagIsTheFirstHitInTheFirstTenLines) {
  struct Case {
    std::string text;
    std::optional<std::string> tag;
  };
  // A tag written after these nine lines sits on line ten and is still found, while one more line
  // moves it to line eleven, out of range.
  const std::string nine = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
  // The value is the run of name characters after the colon and any spaces, and it stops at a
  // space or a slash. A backtick or asterisks after the colon give no match at that spot, and a
  // later plain match on the same line is used instead. In the last rows \r, \x1c and U+2028 each
  // end a line and \r\n ends one, so late.c sits on line eleven and tenth.c on line ten.
  const std::vector<Case> cases = {
      {"// filename: uart_driver.c\nint x;", "uart_driver.c"},
      {"FILENAME: Guide.md", "Guide.md"},
      {"# output_filename:tool.py", "tool.py"},
      {"filename: main.c.", "main.c."},
      {"filename: my template.md", "my"},
      {"filename: src/main.c", "src"},
      {"filename: `a.c`", std::nullopt},
      {"**filename:** a.c", std::nullopt},
      {"filename: `a.c` and filename: b.c", "b.c"},
      {"filename:\n  x.c", std::nullopt},  // the value never comes from the next line
      {"filename: a.c\nfilename: b.c", "a.c"},
      {"filename: 範本_測試.md", "範本_測試.md"},
      {"filename: v١٢.py", "v١٢.py"},  // Arabic-Indic digits are name characters
      {nine + "filename: ten.c", "ten.c"},
      {nine + "x\nfilename: eleven.c", std::nullopt},
      {"a\rb\x1c" "c\u2028d\ne\nf\ng\nh\ni\nj\r\nfilename: late.c", std::nullopt},
      {"a\rb\x1c" "c\u2028d\ne\nf\ng\nh\ni\r\nfilename: tenth.c", "tenth.c"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ps::find_filename_tag(c.text), c.tag) << c.text;
}

TEST(PatternsmithNaming, SavedNameFromTagExtensionAndFirstReference) {
  struct Case {
    std::optional<std::string> tag;
    std::optional<std::string> ext;
    std::string first_ref;
    std::string file;
    bool refused;
  };
  // The tag is kept whole when it already ends with the extension exactly as written; case counts,
  // so Guide.MD gains .md. Otherwise the extension is appended. With no menu extension, the first
  // reference's last suffix is used, so pack.tar.gz gives .gz. A reference with no suffix, a
  // dot-file or a trailing dot adds nothing, and custom_template is the base when no tag is
  // usable.
  const std::vector<Case> cases = {
      {"uart_driver.c", ".c", "./a.c", "uart_driver.c", false},
      {"foo.h", ".c", "./a.c", "foo.h.c", false},
      {"Guide.md", ".md", "./a.md", "Guide.md", false},
      {"Guide.MD", ".md", "./a.md", "Guide.MD.md", false},
      {"src", ".c", "./a.c", "src.c", false},
      {std::nullopt, ".py", "./a.py", "custom_template.py", false},
      {"summary.md", std::nullopt, "./docs/notes.txt", "summary.md.txt", false},
      {std::nullopt, std::nullopt, "./docs/notes.txt", "custom_template.txt", false},
      {std::nullopt, std::nullopt, "./pack.tar.gz", "custom_template.gz", false},
      {"build-rules", std::nullopt, "./Makefile", "build-rules", false},
      {std::nullopt, std::nullopt, "./.bashrc", "custom_template", false},
      {std::nullopt, std::nullopt, "./run.", "custom_template", false},
      {"main.c.", ".c", "./a.c", "main.c..c", false},
      // a tag that would name the folder itself, its parent or a nameless file counts as none
      {".", ".c", "./a.c", "custom_template.c", true},
      {"..", ".md", "./a.md", "custom_template.md", true},
      {".c", ".c", "./a.c", "custom_template.c", true},
      {"..c", ".c", "./a.c", "custom_template.c", true},
      {"...c", ".c", "./a.c", "custom_template.c", true},
      {".", std::nullopt, "./Makefile", "custom_template", true},
      {"..", std::nullopt, "./Makefile", "custom_template", true},
      {".hidden", ".md", "./a.md", ".hidden.md", false},
  };
  for (const auto& c : cases) {
    const ps::TemplateName n = ps::template_name(c.tag, c.ext, c.first_ref);
    // Only the joined file name is compared, so the split between base_name and ext can vary
    // without failing these rows.
    EXPECT_EQ(n.base_name + n.ext, c.file) << c.tag.value_or("<none>");
    EXPECT_EQ(n.tag_refused, c.refused) << c.tag.value_or("<none>");
  }
}

// Paths are made absolute without normalising: ./b.c loses only its leading ./, src/../a.c keeps
// its .., and an absolute path is kept as it is. Each reference ends its own line and a blank line
// follows the list. The user description goes in verbatim, inner newline and trailing space
// included.
TEST(PatternsmithPrompt, ReferencesFollowEachOtherWithoutATrailingBreak) {
  // Entering makes the scratch folder the working folder, so w is the prefix that
  // build_template_prompt puts before every relative path, the fixed output file included.
  testsupport::ScratchDir dir("patternsmith", testsupport::ScratchDir::Cwd::Enter);
  const std::string w = dir.str();
  ps::PromptInputs in;
  in.goal_path = "_agy/goal/template-generator.yaml";
  in.dozud_path = "_agy/dozud/template-expert.yaml";
  in.goal_name = "template-gen-code";
  in.file_type_label = "C";
  in.user_desc = "line one\n  line two ";
  in.reference_paths = {"./b.c", "./src/../a.c", "/abs/x.c"};
  EXPECT_EQ(ps::build_template_prompt(in),
            "根據 @[" + w + "/_agy/goal/template-generator.yaml] 裡的 `template-gen-code` 指示與 @[" +
                w +
                "/_agy/dozud/template-expert.yaml] 技能：\n"
                "請根據指示，針對以下參考檔案與自訂描述生成樣板內容：\n"
                "\n"
                "【特定任務設定】:\n"
                "- file_type: C\n"
                "- user_description: line one\n  line two \n"
                "- 參考檔案清單 (請自行讀取檔案內容)：\n"
                "@[" + w + "/b.c]\n@[" + w + "/src/../a.c]\n@[/abs/x.c]\n"
                "\n"
                "【輸出要求】：\n"
                "請務必使用 `write_to_file` 工具，將生成的樣板內容\n"
                "直接寫入到絕對路徑：`" + w + "/_agy/generated-template.txt` 檔案中。\n");
}

}  // namespace

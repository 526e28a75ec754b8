/*
 * Unit tests for the docmender command. They check the exact text of its translation and
 * formatting prompt builders, the four-row translation table with its fallback, how user
 * requirements are cleaned, how output names are derived, and how DuzirIdApp reads settings and
 * maps model names. G, S and O are fixed absolute paths passed straight through, so each prompt
 * can be compared as one whole string.
 */
#include <gtest/gtest.h>

#include "brivane/docmender.hpp"
#include "kelmtools/yaml_files.hpp"
#include "test_support.hpp"

namespace dm = brivane::docmender;
using support::Value;

namespace {

const std::string G = "/w/_agy/goal/translate-i18n.yaml";
const std::string S = "/w/docs/notes.md";
const std::string O = "/w/_agy/pipeline-result.md";

TEST(DocmenderPrompt, TranslationExactWithAndWithoutRequirements) {
  // The builder binds the mode and returns a callable taking goal path, goal name, source path,
  // requirements and output path; the goal name appears in the first line.
  const auto build = dm::translation_prompt_builder("report_email");
  const std::string head =
      "根據 @[" + G + "] 裡的 `translate-zh-to-en-gen` 指示：\n"
      "請將以下原始內容進行翻譯：\n"
      "\n"
      "【翻譯模式設定】:\n"
      "- 模式：report_email\n"
      "\n"
      "【原始內容 (請自行讀取檔案內容)】:\n"
      "- @[" + S + "]\n"
      "\n";
  const std::string tail =
      "【輸出要求】:\n"
      "請務必使用 `write_to_file` 工具，將翻譯產出的內容\n"
      "直接寫入到絕對路徑：`" + O + "` 檔案中。\n";
  // An empty requirement drops its section entirely. A non-empty one is inserted verbatim between
  // head and tail, indentation kept, followed by a blank line.
  EXPECT_EQ(build(G, "translate-zh-to-en-gen", S, "", O), head + tail);
  EXPECT_EQ(build(G, "translate-zh-to-en-gen", S, "第一行\n  第二行", O),
            head + "【使用者自訂要求】:\n第一行\n  第二行\n\n" + tail);
}

TEST(DocmenderPrompt, FormattingExactAndIgnoresTheGoalNameArgument) {
  // The version is printed with a "v" prefix: 0.0.1 appears as v0.0.1.
  const auto build = dm::formatting_prompt_builder("Tovin Harl", "2024-05-06", "0.0.1");
  const std::string head =
      "根據 @[" + G + "] 裡的 `md-formatting-gen` 指示：\n"
      "請對以下 Markdown 檔案進行排版優化：\n"
      "\n"
      "【元數據設定 (Metadata)】:\n"
      "- author_name：Tovin Harl\n"
      "- date：2024-05-06\n"
      "- version：v0.0.1\n"
      "\n"
      "【原始內容 (請自行讀取檔案內容)】:\n"
      "- @[" + S + "]\n"
      "\n";
  const std::string tail =
      "【輸出要求】:\n"
      "請務必使用 `write_to_file` 工具，將排版產出的內容\n"
      "直接寫入到絕對路徑：`" + O + "` 檔案中。\n";
  // The formatting builder writes md-formatting-gen even when handed another goal name, so that
  // argument has no effect on its text.
  EXPECT_EQ(build(G, "something-else", S, "", O), head + tail);
  EXPECT_EQ(build(G, "md-formatting-gen", S, "用表格", O),
            head + "【使用者自訂排版要求】:\n用表格\n\n" + tail);
}

TEST(DocmenderTranslation, SubFunctionTableAndFallback) {
  struct Row { const char* label; const char* goal; const char* mode; const char* dir; };
  const Row rows[] = {
      {"1. 技術文件中翻英", "translate-zh-to-en-gen", "technical", "ZH_to_EN"},
      {"2. 技術文件英翻中", "translate-en-to-zh-gen", "technical", "EN_to_ZH"},
      {"3. Report Mail 中翻英", "translate-zh-to-en-gen", "report_email", "ZH_to_EN"},
      {"4. Report Mail 英翻中", "translate-en-to-zh-gen", "report_email", "EN_to_ZH"},
  };
  ASSERT_EQ(dm::translation_configs().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Lookup is by the full menu label, and each row's goal, mode and direction must match the
    // table in order.
    const auto& c = dm::translation_config_for(rows[i].label);
    EXPECT_EQ(dm::translation_configs()[i].label, rows[i].label);
    EXPECT_EQ(c.goal_name, rows[i].goal);
    EXPECT_EQ(c.translate_mode, rows[i].mode);
    EXPECT_EQ(c.direction, rows[i].dir);
  }
  // A label not in the table falls back to the first row.
  EXPECT_EQ(dm::translation_config_for("5. nothing").label, "1. 技術文件中翻英");
}

TEST(DocmenderRequirements, CommentLinesDroppedInnerIndentKept) {
  struct Case { std::string in, out; };
  // Lines whose first non-blank character is # are dropped, while a # later in a line is kept.
  // \r\n and \r become \n. The whole result is trimmed at both ends, so "  keep" loses its indent
  // while the later "  indented" and inner blank lines stay.
  const std::vector<Case> cases = {
      {"", ""},
      {"# only\n  # comments\n", ""},
      {"\n  \n\t\n", ""},
      {"  keep # not a comment\n   # dropped\n  indented\n", "keep # not a comment\n  indented"},
      {"a\r\nb\rc\n\n", "a\nb\nc"},
      {"first\n\n  second\n", "first\n\n  second"},
  };
  for (const auto& c : cases) EXPECT_EQ(dm::filter_requirements(c.in), c.out) << c.in;
}

TEST(DocmenderOutput, NameFromTheLastExtensionOnly) {
  // Only the last extension is split off and the directories are dropped: ./notes.final.md with
  // "formatted" gives notes.final_formatted.md.
  EXPECT_EQ(dm::output_file_name("./notes.final.md", "formatted"), "notes.final_formatted.md");
  EXPECT_EQ(dm::output_file_name("./sub/dir/a.md", "ZH_to_EN"), "a_ZH_to_EN.md");
}

TEST(DocmenderApp, SettingsFromDefaultsAndTheBuiltInText) {
  testsupport::LogCapture logs;
  // An empty map takes every default, and the backup model stays a single string when nothing
  // supplies a list.
  dm::DuzirIdApp bare(Value(support::Map{}));
  EXPECT_EQ(bare.output_dir, "./dozud-go-gen");
  EXPECT_EQ(bare.goal_path, "_agy/goal/dozud-go-goal.yaml");
  EXPECT_EQ(bare.dozud_path, "_agy/dozud/dozud-go-expert.yaml");
  EXPECT_EQ(bare.default_model, "Gemini 3.5 Flash (Medium)");
  EXPECT_EQ(bare.backup_model, Value("Gemini 3.5 Flash (Low)"));
  EXPECT_FALSE(bare.skip_editor);

  // The built-in YAML sets the translate goal path and a one-element backup list, and reading it
  // logs no warning.
  auto record = kelmtools::load_yaml_string(dm::DEFAULT_YAML_CONTENT);
  ASSERT_TRUE(record);
  dm::DuzirIdApp built(*record, true);
  EXPECT_EQ(built.goal_path, "_agy/goal/translate-i18n.yaml");
  EXPECT_EQ(built.backup_model, Value(support::List{Value("Gemini 3.5 Flash (Low)")}));
  EXPECT_TRUE(built.skip_editor);
  EXPECT_TRUE(logs.messages(kelmtools::Level::Warning).empty());
}

TEST(DocmenderApp, ModelNamesMapped) {
  testsupport::LogCapture logs;
  auto cfg = [](const char* model) {
    support::Map m;
    m.set("default_model", Value(model));
    support::Map top;
    top.set("config", Value(m));
    return Value(top);
  };
  // Names match regardless of case and in short id form, and an empty name stays empty without a
  // warning. An unknown name is replaced by the default display name and logged as a warning
  // quoting both names.
  EXPECT_EQ(dm::DuzirIdApp(cfg("claude opus 4.6 (thinking)")).default_model,
            "Claude Opus 4.6 (Thinking)");
  EXPECT_EQ(dm::DuzirIdApp(cfg("gemini-3.1-pro-h")).default_model, "Gemini 3.1 Pro (High)");
  EXPECT_EQ(dm::DuzirIdApp(cfg("")).default_model, "");
  EXPECT_TRUE(logs.messages(kelmtools::Level::Warning).empty());
  EXPECT_EQ(dm::DuzirIdApp(cfg("gpt-9")).default_model, "Gemini 3.5 Flash (Medium)");
  EXPECT_TRUE(logs.logged(kelmtools::Level::Warning,
                          "⚠️ 無法識別的模型名稱：'gpt-9'，已自動變更為 'Gemini 3.5 Flash (Medium)'"));
}

}  // namespace

/*
 * Checks the harborlift commit-push helper on fixed inputs: which backup model is picked, how
 * CommitPushApp's constructor fills its paths and models from a YAML record, which names git's
 * porcelain status yields as untracked, the exact prompt text and the built-in YAML. Each test
 * compares exact results.
 */
#include <gtest/gtest.h>

#include "brivane/harborlift.hpp"
#include "kelmtools/yaml_files.hpp"
#include "support/paths.hpp"
#include "test_support.hpp"

namespace hl = brivane::harborlift;
using support::List;
using support::Value;

namespace {

// The pick depends on both arguments: the same list {Flash (Low)} gives Flash (Low) under a Flash
// (Medium) default but Flash (Medium) under a Flash (Low) default, and an empty list or null acts
// the same way.
TEST(HarborliftModels, BackupCandidateTable) {
  struct Case {
    std::string default_model;
    Value backup;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Gemini 3.5 Flash (Medium)", List{"Gemini 3.5 Flash (Low)"}, "Gemini 3.5 Flash (Low)"},
      {"Gemini 3.5 Flash (Low)", List{"Gemini 3.5 Flash (Low)"}, "Gemini 3.5 Flash (Medium)"},
      {"Gemini 3.1 Pro (Low)", "Gemini 3.1 Pro (Low)", "Gemini 3.5 Flash (Medium)"},
      {"Gemini 3.5 Flash (Medium)", "Gemini 3.5 Flash (Medium)", "Gemini 3.5 Flash (Low)"},
      {"Claude Opus 4.6 (Thinking)", List{"Claude Opus 4.6 (Thinking)"},
       "Claude Opus 4.6 (Thinking)"},
      {"Gemini 3.5 Flash (High)", List{}, "Gemini 3.5 Flash (Low)"},
      {"Gemini 3.5 Flash (High)", Value(), "Gemini 3.5 Flash (Low)"},
      {"Gemini 3.5 Flash (Low)", List{}, "Gemini 3.5 Flash (Medium)"},
      // only the first entry counts; one that is no name gives way to the fallback
      {"Gemini 3.1 Pro (High)", List{"GPT-OSS 120B (Medium)", "x"}, "GPT-OSS 120B (Medium)"},
      {"Gemini 3.1 Pro (High)", List{5, "Gemini 3.1 Pro (Low)"}, "Gemini 3.5 Flash (Low)"},
      {"Gemini 3.1 Pro (High)", 7, "Gemini 3.5 Flash (Low)"},
      // an empty backup text is tried as it stands
      {"Gemini 3.1 Pro (High)", "", ""},
  };
  // Streaming the default model names the failing row, since several rows share an expected value.
  for (const auto& c : cases)
    EXPECT_EQ(hl::backup_candidate(c.default_model, c.backup), c.expected) << c.default_model;
}

// The built-in YAML holds short lower-case ids such as gemini-3.5-flash-m, which the constructor
// stores as display names.
TEST(HarborliftModels, ConstructorResolvesConfiguredModels) {
  testsupport::LogCapture logs;
  const hl::CommitPushApp builtin(*kelmtools::load_yaml_string(hl::DEFAULT_YAML_CONTENT));
  EXPECT_EQ(builtin.goal_path, "_agy/goal/commit-push-goal.yaml");
  EXPECT_EQ(builtin.dozud_path, "_agy/dozud/commit-push-expert.yaml");
  EXPECT_EQ(builtin.default_model, "Gemini 3.5 Flash (Medium)");
  EXPECT_EQ(builtin.backup_model, Value(List{"Gemini 3.5 Flash (Low)"}));

  // Keys left out keep their defaults (dozud_path); the empty default_model stays empty, and in
  // the list a known id is expanded, 5 kept and the blank '  ' turned into Flash (Medium).
  const hl::CommitPushApp custom(*kelmtools::load_yaml_string(
      "config:\n  goal_path: cfg/g.yaml\n  default_model: ''\n"
      "  backup_model: [gemini-3.1-pro-h, 5, '  ']\n"));
  EXPECT_EQ(custom.goal_path, "cfg/g.yaml");
  EXPECT_EQ(custom.dozud_path, "_agy/dozud/commit-push-expert.yaml");
  EXPECT_EQ(custom.default_model, "");
  EXPECT_EQ(custom.backup_model,
            Value(List{"Gemini 3.1 Pro (High)", 5, "Gemini 3.5 Flash (Medium)"}));

  // The id lookup ignores case, and a single text stays a single value, not a one-entry list.
  const hl::CommitPushApp single(
      *kelmtools::load_yaml_string("config:\n  backup_model: GEMINI-3.1-PRO-L\n"));
  EXPECT_EQ(single.backup_model, Value("Gemini 3.1 Pro (Low)"));
  // a section-less record takes every default
  EXPECT_EQ(hl::CommitPushApp(*kelmtools::load_yaml_string("other: 1\n")).default_model,
            "Gemini 3.5 Flash (Medium)");
  // A path given as a list is no text and is rejected with std::runtime_error.
  EXPECT_THROW(hl::CommitPushApp(*kelmtools::load_yaml_string("config:\n  goal_path: [a]\n")),
               std::runtime_error);
}

TEST(HarborliftGit, UntrackedNamesFromPorcelainStatus) {
  const std::string status =
      " M tracked.txt\n?? new file.txt\n?? docs/\nA  staged.txt\n?? \"sp\\303\\251cial.txt\"\n"
      "?? last.txt";
  EXPECT_EQ(hl::parse_untracked(status),
            (std::vector<std::string>{"new file.txt", "docs/", "\"sp\\303\\251cial.txt\"",
                                      "last.txt"}));
  EXPECT_TRUE(hl::parse_untracked("").empty());
}

// The scratch folder is the working folder, so "./cfg/../g.yaml" becomes w + "/cfg/../g.yaml": the
// "./" goes, the ".." stays.
TEST(HarborliftPrompt, FourLinesNamingEveryFileByAbsolutePath) {
  testsupport::ScratchDir dir("harborlift", testsupport::ScratchDir::Cwd::Enter);
  const std::string w = dir.str();
  EXPECT_EQ(hl::build_commit_prompt("./cfg/../g.yaml", "/abs/d.yaml"),
            "根據 @[" + w + "/cfg/../g.yaml] 與 @[/abs/d.yaml]：\n分析 @[" + w +
                "/_agy/current-diff.txt] 並生成 5 行內 commit 訊息。\n使用 `write_to_file` 寫入：`" +
                w + "/_agy/generated-commit.txt`。\n禁止解釋或 markdown，僅執行工具。");
}

// These ids are the ones the constructor test sees expanded.
TEST(HarborliftCommand, TemplateTextIsTheBuiltInConfiguration) {
  EXPECT_EQ(std::string(hl::DEFAULT_YAML_CONTENT),
            "config:\n"
            "  goal_path: \"_agy/goal/commit-push-goal.yaml\"\n"
            "  dozud_path: \"_agy/dozud/commit-push-expert.yaml\"\n"
            "  default_model: \"gemini-3.5-flash-m\"\n"
            "  backup_model:\n"
            "    - \"gemini-3.5-flash-l\"\n");
}

}  // namespace

/*
 * Checks how the limbgraft app derives names, defaults and prompts from YAML configuration text.
 * Each test builds a VozidEvoDovuzodApp through app_from and reads back the fields it fills: three
 * names derived from sub_cli_name, default paths and models, and the mapped model lists.
 * editor_marker, build_feature_prompt and build_register_prompt are compared word for word, with
 * relative paths resolved inside a scratch working folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brivane/limbgraft.hpp"
#include "kelmtools/yaml_files.hpp"
#include "test_support.hpp"

namespace lg = brivane::limbgraft;

namespace {

// A parse failure throws, so the test stops instead of building an app from nothing.
lg::VozidEvoDovuzodApp app_from(const std::string& yaml) {
  auto loaded = kelmtools::load_yaml_string(yaml);
  if (!loaded) throw std::runtime_error("bad test YAML");
  return lg::VozidEvoDovuzodApp(*loaded);
}

// class_name capitalises the first letter of each '-'-separated part, lower-cases the rest and
// drops empty parts. file_name and cmd_name only turn '-' into '_', keeping case and doubled
// separators. So "data-API-sync" gives Data+Api+Sync = "DataApiSync" but "data_API_sync". '_' is
// no separator, so "my_feature" gives "My_feature", and a leading digit stays as in "2faLogin".
TEST(LimbgraftNames, NamingTable) {
  struct Case {
    std::string sub, class_name, file_name, cmd_name;
  };
  const std::vector<Case> cases = {
      {"my-feature", "MyFeature", "my_feature.py", "my_feature"},
      {"data-API-sync", "DataApiSync", "data_API_sync.py", "data_API_sync"},
      {"report", "Report", "report.py", "report"},
      {"my--feature", "MyFeature", "my__feature.py", "my__feature"},
      {"myFeature", "Myfeature", "myFeature.py", "myFeature"},
      {"my_feature", "My_feature", "my_feature.py", "my_feature"},
      {"2fa-login", "2faLogin", "2fa_login.py", "2fa_login"},
      {"  my-feature \t", "MyFeature", "my_feature.py", "my_feature"},
  };
  for (const auto& c : cases) {
    // Quoting keeps the last case's spaces and tab, which the app trims before deriving names.
    const auto app = app_from("config:\n  sub_cli_name: \"" + c.sub + "\"\n");
    EXPECT_EQ(app.class_name, c.class_name) << c.sub;
    EXPECT_EQ(app.file_name, c.file_name) << c.sub;
    EXPECT_EQ(app.cmd_name, c.cmd_name) << c.sub;
  }
}

// _update_naming_vars recomputes all three names from the current sub_cli_name, but an empty name
// leaves the previous values in place instead of clearing them.
TEST(LimbgraftNames, UpdateReplacesAllThreeAndLeavesThemForAnEmptyName) {
  auto app = app_from("config:\n  sub_cli_name: my-feature\n");
  app.sub_cli_name = "report-gen";
  app._update_naming_vars();
  EXPECT_EQ(app.class_name, "ReportGen");
  EXPECT_EQ(app.file_name, "report_gen.py");
  EXPECT_EQ(app.cmd_name, "report_gen");
  app.sub_cli_name = "";
  app._update_naming_vars();
  EXPECT_EQ(app.class_name, "ReportGen");

  // A whitespace-only name is trimmed to empty at load time, and nothing is derived from it, so
  // class_name stays empty.
  EXPECT_EQ(app_from("config:\n  sub_cli_name: \" \\t \"\n").sub_cli_name, "");
  EXPECT_EQ(app_from("config:\n  sub_cli_name: \" \"\n").class_name, "");
}

// An empty config block and a record with no config block at all give the same built-in values,
// with backup_model kept as a list Value.
TEST(LimbgraftApp, DefaultsWithoutWarningsAndConfiguredModels) {
  testsupport::LogCapture logs;
  for (const char* yaml : {"config: {}\n", "other: 1\n"}) {
    const auto app = app_from(yaml);
    EXPECT_EQ(app.sub_cli_name, "");
    EXPECT_EQ(app.file_name, "");
    EXPECT_EQ(app.feature_desc, "功能維持不變");
    EXPECT_EQ(app.goal_path, "_agy/goal/vurud-feature.yaml");
    EXPECT_EQ(app.dozud_path, "_agy/dozud/vurud-expert.yaml");
    EXPECT_EQ(app.default_model, "Gemini 3.5 Flash (Medium)");
    EXPECT_EQ(app.backup_model,
              support::Value(support::List{support::Value("Gemini 3.5 Flash (Low)")}));
    EXPECT_EQ(app.debug, support::Value(false));
    EXPECT_FALSE(app.prj_folder);
  }
  EXPECT_TRUE(logs.lines.empty());

  // The unknown default_model falls back to the built-in one, while the short backup codes map in
  // order to display names; this record logs a single warning.
  const auto app = app_from(
      "config:\n  feature_desc: \"  two\\nlines  \"\n  default_model: nonsense\n"
      "  backup_model: [gemini-3.1-pro-l, claude-sonnet-4.6-t]\n");
  EXPECT_EQ(app.feature_desc, "  two\nlines  ");  // taken as configured
  EXPECT_EQ(app.default_model, "Gemini 3.5 Flash (Medium)");
  EXPECT_EQ(app.backup_model,
            support::Value(support::List{support::Value("Gemini 3.1 Pro (Low)"),
                                         support::Value("Claude Sonnet 4.6 (Thinking)")}));
  EXPECT_EQ(logs.messages(kelmtools::Level::Warning).size(), 1u);
}

// The current description follows the header behind '# '. Its first line sits after the
// current-setting label, and each later line, split on \n or \r\n, gets its own '# '. An empty
// line becomes '# ', and an empty description still yields the label line.
TEST(LimbgraftEditor, EveryLineOfTheCurrentDescriptionIsCommented) {
  const std::string head = "# 請在此輸入功能描述，未輸入就使用目前設定。存檔並關閉編輯器以繼續。\n";
  EXPECT_EQ(lg::editor_marker("功能維持不變"), head + "# 目前設定: 功能維持不變\n");
  EXPECT_EQ(lg::editor_marker(""), head + "# 目前設定: \n");
  EXPECT_EQ(lg::editor_marker("first\nsecond\r\n\nthird"),
            head + "# 目前設定: first\n# second\n# \n# third\n");
}

// The scratch folder is the base that turns relative paths into absolute @[...] references.
// Derived values: app_class_name is the class name plus "App", the output folder and default goal
// and skill paths are built from the subcommand name, and config_filename_prefix repeats the
// command name; {{...}} stays literal.
TEST(LimbgraftPrompts, FeaturePromptWordForWord) {
  testsupport::ScratchDir dir("limbgraft_prompt", testsupport::ScratchDir::Cwd::Enter);
  const std::string w = dir.str();
  const std::string prompt = lg::build_feature_prompt(
      {"_agy/goal/vurud-feature.yaml", "_agy/dozud/vurud-expert.yaml", "mytool/my_feature.py",
       "MyFeature", "bri-vane", "my-feature", "my_feature", "第一行\n第二行",
       "_agy/generated-pycli-feature.txt"});
  const std::string module = w + "/mytool/my_feature.py";
  EXPECT_EQ(prompt,
            "根據 @[" + w + "/_agy/goal/vurud-feature.yaml] 裡的 `vurud-feature` 指示與 @[" + w +
                "/_agy/dozud/vurud-expert.yaml] 技能，\n"
                "利用以下參數將包含花括號佔位符的範本檔案 @[" + module +
                "] 重構為新的功能模組。\n"
                "請依據功能描述將代碼重構，並嚴格將範本中的所有佔位符變數替換為以下新參數值：\n"
                "【重構參數與佔位符對應關係】:\n"
                "- app_name (替換 {{app_name}}): MyFeature\n"
                "- app_class_name (替換 {{app_class_name}}): MyFeatureApp\n"
                "- app_logger_name (替換 {{app_logger_name}}): MyFeature\n"
                "- cli_name (替換 {{cli_name}}): bri-vane\n"
                "- sub_cli_name (替換 {{sub_cli_name}}): my-feature\n"
                "- cli_func_name (替換 {{cli_func_name}}): my_feature\n"
                "- config_filename_prefix (替換 {{config_filename_prefix}}): my_feature\n"
                "- default_output_dir (替換 {{default_output_dir}}): ./my-feature-gen\n"
                "- default_goal_path (替換 {{default_goal_path}}): _agy/goal/my-feature-goal.yaml\n"
                "- default_dozud_path (替換 {{default_dozud_path}}): "
                "_agy/dozud/my-feature-expert.yaml\n"
                "\n"
                "【其他變數與需求描述】:\n"
                "- feature_desc: 第一行\n第二行\n"
                "- template_code: @[" + module + "]\n"
                "\n"
                "請注意：\n"
                "1. 請根據 `feature_desc` 功能描述，推導決定該功能合適的目標副檔名 "
                "{{target_file_extension}}（如 Python 檔使用 .py，Markdown 使用 .md）與對應名稱 "
                "{{file_label}}（如 Python 檔案 或 Markdown 檔案）並進行替換。\n"
                "【輸出要求】：\n"
                "請務必使用 `write_to_file` 工具，將生成的程式碼\n"
                "直接寫入到絕對路徑：`" + w + "/_agy/generated-pycli-feature.txt` 檔案中。\n");
}

// Absolute goal and skill paths pass unchanged, while the relative cli path is joined to the
// working folder and appears both as the file to edit and as cli_code.
TEST(LimbgraftPrompts, RegisterPromptWordForWord) {
  testsupport::ScratchDir dir("limbgraft_prompt", testsupport::ScratchDir::Cwd::Enter);
  const std::string w = dir.str();
  EXPECT_EQ(lg::build_register_prompt("/g/goal.yaml", "/d/skill.yaml", "mytool/cli.py",
                                      "my-feature", "my_feature.py", "cmd_my_feature",
                                      "_agy/generated-pycli-reg.txt"),
            "根據 @[/g/goal.yaml] 裡的 `vurud-register` 指示與 @[/d/skill.yaml] 技能，\n"
            "在主進入點檔案 @[" + w + "/mytool/cli.py] 中註冊新子指令，變數如下：\n"
            "- sub_cli_name: my-feature\n"
            "- file_name: my_feature.py\n"
            "- func_name: cmd_my_feature\n"
            "- cli_code: @[" + w + "/mytool/cli.py]\n"
            "\n"
            "【輸出要求】：\n"
            "請務必使用 `write_to_file` 工具，將生成的程式碼\n"
            "直接寫入到絕對路徑：`" + w + "/_agy/generated-pycli-reg.txt` 檔案中。\n");
}

}  // namespace

#include <gtest/gtest.h>

#include "brivane/shellsmith.hpp"
#include "test_support.hpp"

namespace ss = brivane::shellsmith;

namespace {

TEST(ShellsmithNaming, ScriptNameLabelIsSearchedOverTheWholeText) {
  struct Case {
    std::string text;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"#!/bin/bash\n# Script Name: sync_backup.sh\necho", "sync_backup.sh"},
      {"# Script Name:\n#\n  deploy.sh", std::nullopt},  // "#" is not a name character
      {"# Script Name:\n  deploy.sh", "deploy.sh"},       // the value may follow a line break
      {"# Script Name: my script.sh", "my"},
      {"# Script Name: tools/deploy.sh", "tools"},
      {"# script name: x.sh", std::nullopt},
      {"# Script Name: [名稱]\n# Script Name: cleanup.sh", "cleanup.sh"},
      {"#Script Name:備份.sh", "備份.sh"},
      {"# Script  Name: x.sh", std::nullopt},
      {"echo done\n# Script Name:", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::find_script_name(c.text), c.value) << c.text;
}

TEST(ShellsmithNaming, StemDropsTheLastExtensionAndRefusesNamesOutsideTheFolder) {
  struct Case {
    std::optional<std::string> value;
    std::string stem;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"sync_backup.sh", "sync_backup", false},
      {"release-2.1", "release-2", false},
      {"backup.tar.sh", "backup.tar", false},
      {"deploy", "deploy", false},
      {".bashrc", ".bashrc", false},
      {"run.", "run.", false},
      {"備份.sh", "備份", false},
      {std::nullopt, "FALLBACK", false},
      {".", "FALLBACK", true},
      {"..", "FALLBACK", true},
      {"..sh", "FALLBACK", true},  // stem "."
      {"...sh", "FALLBACK", true},  // stem ".."
  };
  for (const auto& c : cases) {
    const ss::ScriptStem s = ss::script_stem(c.value, "FALLBACK");
    EXPECT_EQ(s.stem, c.stem) << c.value.value_or("<none>");
    EXPECT_EQ(s.label_refused, c.refused) << c.value.value_or("<none>");
  }
}

TEST(ShellsmithPrompt, GenerateAndRefactorPromptsExactly) {
  testsupport::ScratchDir dir("shellsmith", testsupport::ScratchDir::Cwd::Enter);
  const std::string w = dir.str();
  ss::PromptInputs in;
  in.goal_path = "./cfg/goal.yaml";
  in.dozud_path = "_agy/dozud/bash-script-expert.yaml";
  in.template_path = "template/shellsmith_template.sh";
  in.user_req = "備份 ~/docs\n";
  const std::string head = "根據 @[" + w + "/cfg/goal.yaml] 裡的 `bash-script-automation` 指示與 @[" +
                           w + "/_agy/dozud/bash-script-expert.yaml] 技能，\n";
  const std::string tail =
      "\n\n【輸出要求】：\n"
      "請務必使用 `write_to_file` 工具，將生成的腳本內容\n"
      "直接寫入到絕對路徑：`" + w + "/_agy/generated-bash.sh` 檔案中。\n";
  EXPECT_EQ(ss::build_script_prompt(in),
            head +
                "請根據指示，根據模板與需求生成新的 Bash 腳本：\n\n"
                "【特定任務設定】:\n"
                "- script_name: [請根據 requirements 需求，為此腳本決定一個合適的英文腳本名稱，例如: "
                "sync_backup.sh]\n"
                "- requirements: 備份 ~/docs\n\n"
                "- template_code: @[" + w + "/template/shellsmith_template.sh]" + tail);
  in.target_name = "backup";
  in.target_path = "./scripts/backup.sh";
  EXPECT_EQ(ss::build_script_prompt(in),
            head +
                "請根據指示，對現有的腳本進行重構：\n\n"
                "【特定任務設定】:\n"
                "- script_name: backup.sh\n"
                "- requirements: 備份 ~/docs\n\n"
                "- template_code: @[" + w + "/template/shellsmith_template.sh]\n"
                "- target_code: @[" + w + "/scripts/backup.sh]" + tail);
}

}  // namespace

/*
 * Checks the launchdeck helpers: build_base_cmd returns a fixed argument list with the optional
 * parts appended in a set order, and build_init_prompt names a skill file by its absolute path.
 */
#include <gtest/gtest.h>

#include "brivane/launchdeck.hpp"
#include "test_support.hpp"

namespace ld = brivane::launchdeck;

namespace {

TEST(LaunchdeckCommand, ArgumentListKeepsItsOrder) {
  const std::vector<std::string> fixed = {"/opt/bin/agy", "--add-dir", "./_agy/goal",
                                          "--add-dir",    "./_agy/dozud", "--add-dir",
                                          "./",           "--sandbox"};
  EXPECT_EQ(ld::build_base_cmd("/opt/bin/agy", std::nullopt, false, std::nullopt), fixed);

  auto all = fixed;
  for (const char* extra : {"--model", "Gemini 3.1 Pro (High)", "--dangerously-skip-permissions",
                            "--prompt-interactive", "/goal 載入 x"})
    all.push_back(extra);
  // Optional parts follow in this order: model, skip flag, then --prompt-interactive with the
  // prompt prefixed by "/goal ".
  EXPECT_EQ(ld::build_base_cmd("/opt/bin/agy", "Gemini 3.1 Pro (High)", true, "載入 x"), all);

  auto skip_and_prompt = fixed;
  for (const char* extra : {"--dangerously-skip-permissions", "--prompt-interactive", "/goal p"})
    skip_and_prompt.push_back(extra);
  // With no model, both --model and its value are left out.
  EXPECT_EQ(ld::build_base_cmd("/opt/bin/agy", std::nullopt, true, "p"), skip_and_prompt);
}

TEST(LaunchdeckCommand, FirstPromptNamesTheSkillFileByAbsolutePath) {
  // The folder name holds quotes, a space and $(x); the prompt must carry them unchanged.
  testsupport::ScratchDir dir("launch 'q' $(x)", testsupport::ScratchDir::Cwd::Enter);
  EXPECT_EQ(ld::build_init_prompt(), "載入 @[" + dir.str() +
                                         "/_agy/dozud/agy-commands.yaml] 並強制中文回覆。"
                                         "確認已讀取該設定且更新 @.agents 設定。");
}

}  // namespace

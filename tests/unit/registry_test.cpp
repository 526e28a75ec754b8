#include "brivane/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each command is registered under the name and module its definition carries, so looking it up
// by either (before or after the others are built) finds that same definition.
TEST(Registry, CommandsFoundByTheirOwnNameAndModule) {
  for (const char* name : {"inkpress", "html-index", "readme-gen"}) {
    const auto* cmd = brivane::find_command(name);
    ASSERT_NE(cmd, nullptr) << name;
    EXPECT_EQ(cmd->name, name);
    EXPECT_EQ(brivane::find_module(cmd->module), cmd) << name;
  }
  std::vector<std::string> names;
  for (const auto* cmd : brivane::registered_commands()) {
    names.push_back(cmd->name);
    EXPECT_EQ(brivane::find_command(cmd->name), cmd) << cmd->name;
    EXPECT_EQ(brivane::find_module(cmd->module), cmd) << cmd->name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "bash-script", "commit-push", "dozud-go", "html-index", "inkpress",
                       "manual-gen", "mmd-gen", "readme-gen", "start", "template-gen",
                       "vurud-add-feature", "vurud-new-project", "vurud-refactor"}));
  EXPECT_EQ(brivane::find_command("no-such-command"), nullptr);
  EXPECT_EQ(brivane::find_module("nosuchmodule"), nullptr);
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brivane/seedbed.hpp"
#include "kelmtools/yaml_files.hpp"
#include "support/paths.hpp"
#include "test_support.hpp"

namespace sb = brivane::seedbed;

namespace {

struct NamingCase {
  std::string subcommand;
  std::string class_name;
  std::string file_name;
  std::string base_name;
};

TEST(SeedbedNames, SubcommandGivesClassFileAndBaseName) {
  const std::vector<NamingCase> cases = {
      {"start-task", "StartTask", "start_task.py", "start_task"},
      {"fetch-URL-list", "FetchUrlList", "fetch_URL_list.py", "fetch_URL_list"},
      {"-start--task-", "StartTask", "_start__task_.py", "_start__task_"},
      {"build", "Build", "build.py", "build"},
      {"my.pyx-tool", "My.pyxTool", "my.pyx_tool.py", "myx_tool"},  // every ".py" goes
      {"ärger-ß", "ÄrgerSs", "ärger_ß.py", "ärger_ß"},
  };
  for (const auto& c : cases) {
    const sb::ProjectNames n = sb::derive_names("MyProject", "my-cli", c.subcommand);
    EXPECT_EQ(n.class_name, c.class_name) << c.subcommand;
    EXPECT_EQ(n.file_name, c.file_name) << c.subcommand;
    EXPECT_EQ(sb::base_name_of(n.file_name), c.base_name) << c.subcommand;
    EXPECT_EQ(n.pkg_name, "myproject");
  }
}

TEST(SeedbedNames, UnsafeNamesAreRefusedWithTheNameAndReason) {
  struct Case {
    std::string project, command, module, expect;  // expect: part of the message, "" = fine
  };
  const std::vector<Case> cases = {
      {"MyProject", "my-cli", "start-task", ""},
      {"Wrenfold", "wren_cli2", "a.b", ""},
      {"我的專案", "工具", "開始-任務", ""},
      {"..", "my-cli", "x", "專案名稱 '..' 不可為「.」或「..」"},
      {".", "my-cli", "x", "專案名稱 '.' 不可為"},
      {"a/b", "my-cli", "x", "專案名稱 'a/b' 不可包含「/」"},
      {"a\\b", "my-cli", "x", "不可包含「\\」"},
      {"My Project", "my-cli", "x", "專案名稱 'My Project' 不可包含空白"},
      {"My\tProject", "my-cli", "x", "不可包含控制字元"},
      {"a\x1b[31m", "my-cli", "x", "不可包含控制字元"},
      {"a\u0085b", "my-cli", "x", "不可包含控制字元"},
      {"a\u3000b", "my-cli", "x", "不可包含空白"},
      {"My\"Project", "my-cli", "x", "不可包含「\"」"},
      {"My'Project", "my-cli", "x", "不可包含「'」"},
      {std::string("a\xff", 2), "my-cli", "x", "無效的 UTF-8"},
      {"P", "my cli", "x", "指令名稱 'my cli' 不可包含空白"},
      {"P", "my=cli", "x", "指令名稱 'my=cli' 不可包含「=」"},
      {"P", "it's", "x", "不可包含「'」"},
      {"P", "../cli", "x", "指令名稱 '../cli' 不可包含「/」"},
      {"P", "cli", "..", "子指令名稱 '..' 不可為"},
      {"P", "cli", "../evil", "子指令名稱 '../evil' 不可包含「/」"},
      {"P", "cli", "start task", "子指令名稱 'start task' 不可包含空白"},
      {"P", "cli", "a\nb", "不可包含控制字元"},
  };
  for (const auto& c : cases) {
    const std::string problem = sb::check_names(c.project, c.command, c.module);
    if (c.expect.empty()) {
      EXPECT_EQ(problem, "") << c.project << " / " << c.command << " / " << c.module;
    } else {
      EXPECT_NE(problem.find(c.expect), std::string::npos)
          << c.project << " / " << c.command << " / " << c.module << ": " << problem;
    }
  }
}

TEST(SeedbedSetup, ThreeEditsWithEitherQuoteAndLiteralNames) {
  const std::string original =
      "setup(\n"
      "    name='wrenfold',\n"
      "    description=\"Wrenfold CLI Application',\n"
      "    entry_points={'console_scripts': [\"wren-cli=wrenfold.cli:main']},\n"
      "    other='wren-cli=wrenfoldXcli:main',\n"
      ")\n";
  EXPECT_EQ(sb::rewrite_setup_py(original, "myproject", "MyProject", "my-cli"),
            "setup(\n"
            "    name=\"myproject\",\n"
            "    description=\"MyProject CLI Application\",\n"
            "    entry_points={'console_scripts': ['my-cli=myproject.cli:main']},\n"
            "    other='wren-cli=wrenfoldXcli:main',\n"
            ")\n");
  // replacement syntax in a name is inserted as it stands
  EXPECT_EQ(sb::rewrite_setup_py("name=\"wrenfold\" 'wren-cli=wrenfold.cli:main'", "$1&\\g<0>",
                                 "P", "${0}"),
            "name=\"$1&\\g<0>\" '${0}=$1&\\g<0>.cli:main'");
  // every match is replaced, a text without matches comes back unchanged, CR LF stays
  EXPECT_EQ(sb::rewrite_setup_py("name='wrenfold'\r\nname=\"wrenfold\"\r\n", "p", "P", "c"),
            "name=\"p\"\r\nname=\"p\"\r\n");
  EXPECT_EQ(sb::rewrite_setup_py("name='other'\n", "p", "P", "c"), "name='other'\n");
}

TEST(SeedbedClone, FolderNameGitGivesAClone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://github.com/brivane/Wrenfold.git", "Wrenfold"},
      {"git@github.com:brivane/Wrenfold.git", "Wrenfold"},
      {"/srv/repos/Wrenfold.git/", "Wrenfold"},
      {"/srv/repos/Wrenfold/.git", "Wrenfold"},
      {"https://host/x/Wrenfold", "Wrenfold"},
      {"host:Wrenfold.git", "Wrenfold"},
      {"https://host/x/Other.git", "Other"},
      {"https://host/x/wrenfold.git", "wrenfold"},
  };
  for (const auto& [repo, name] : cases) EXPECT_EQ(sb::clone_folder_name(repo), name) << repo;

  // both built-in addresses name the starter template, the configuration text the HTTPS one
  auto builtin = kelmtools::load_yaml_string(sb::DEFAULT_YAML_CONTENT);
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->as_map().find("config")->as_map().find("template_repo")->as_str(),
            sb::TEMPLATE_REPO_HTTPS);
  EXPECT_EQ(sb::clone_folder_name(sb::TEMPLATE_REPO_HTTPS), "Wrenfold");
  EXPECT_EQ(sb::clone_folder_name(sb::TEMPLATE_REPO_SSH), "Wrenfold");
}

TEST(SeedbedClone, CredentialsAreHiddenInLoggedText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://ann:s3cret@example.com/x/Wrenfold.git", "https://***@example.com/x/Wrenfold.git"},
      {"https://ghp_TOKEN@github.com/x/Wrenfold.git", "https://***@github.com/x/Wrenfold.git"},
      {"fatal: unable to access 'http://u:p@h/r.git/': 403",
       "fatal: unable to access 'http://***@h/r.git/': 403"},
      {"ssh://git@h:22/r.git", "ssh://***@h:22/r.git"},
      // nothing to hide
      {"git@github.com:brivane/Wrenfold.git", "git@github.com:brivane/Wrenfold.git"},
      {"https://host/path@v1/Wrenfold.git", "https://host/path@v1/Wrenfold.git"},
      {"/srv/repos/Wrenfold.git", "/srv/repos/Wrenfold.git"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sb::mask_credentials(in), out) << in;
}

TEST(SeedbedPrompts, BothStagesWordForWord) {
  testsupport::ScratchDir dir("seedbed_prompt", testsupport::ScratchDir::Cwd::Enter);
  const std::string w = dir.str();
  const sb::ProjectNames n = sb::derive_names("MyProject", "my-cli", "start-task");
  EXPECT_EQ(sb::build_core_prompt(n, "_agy/goal/vurud-new-project.yaml",
                                  "MyProject/myproject/start_task.py", "",
                                  "_agy/generated-pycli-new.txt"),
            "根據 @[" + w + "/_agy/goal/vurud-new-project.yaml]：\n"
            "將 @[" + w + "/MyProject/myproject/start_task.py] 重構為核心模組。\n"
            "【參數設定】\n"
            "- 專案名稱: MyProject\n"
            "- 指令名稱: my-cli\n"
            "- 子指令名稱: start-task\n"
            "- 類別名稱: StartTask\n"
            "- 功能描述: \n"
            "使用 `write_to_file` 寫入：`" + w + "/_agy/generated-pycli-new.txt`。\n"
            "禁止解釋或 markdown，僅執行工具。");
  EXPECT_EQ(sb::build_register_prompt(n, "/abs/goal.yaml", "MyProject/myproject/cli.py",
                                      "cmd_start_task", "_agy/generated-pycli-reg.txt"),
            "根據 @[/abs/goal.yaml]：\n"
            "重構 @[" + w + "/MyProject/myproject/cli.py] 註冊子指令。\n"
            "【參數設定】\n"
            "- 專案名稱: MyProject\n"
            "- 指令名稱: my-cli\n"
            "- 子指令名稱: start-task\n"
            "- 檔案名稱: start_task.py\n"
            "- 函式名稱: cmd_start_task\n"
            "使用 `write_to_file` 寫入：`" + w + "/_agy/generated-pycli-reg.txt`。\n"
            "禁止解釋或 markdown，僅執行工具。");
}

TEST(SeedbedApp, DefaultsAndConfiguredValues) {
  testsupport::ScratchDir dir("seedbed_app", testsupport::ScratchDir::Cwd::Enter);
  testsupport::EnvGuard env;
  env.set("BRIVANE_REPO_URL", dir.str() + "/no-repo");
  testsupport::LogCapture logs;

  const sb::ZeredAduVuzaderApp plain(support::Value(support::Map{}));
  EXPECT_EQ(plain.template_repo, sb::TEMPLATE_REPO_SSH);
  EXPECT_EQ(plain.goal_path, "_agy/goal/vurud-new-project.yaml");
  EXPECT_EQ(plain.dozud_path, "_agy/dozud/vurud-expert.yaml");
  EXPECT_EQ(plain.default_model, "Gemini 3.5 Flash (Medium)");
  EXPECT_EQ(plain.backup_model,
            support::Value(support::List{support::Value("Gemini 3.5 Flash (Low)")}));
  EXPECT_EQ(plain.project_desc, "");
  EXPECT_FALSE(plain.debug);
  // the folders are made even though the downloads failed
  EXPECT_TRUE(support::paths::is_dir("_agy/goal"));
  EXPECT_TRUE(support::paths::is_dir("_agy/dozud"));

  // A configured path of another name is filled from the default file's address, and present
  // files are left alone.
  testsupport::write_file(dir.path() / "repo/_agy/goal/vurud-new-project.yaml", "goal: default\n");
  testsupport::write_file(dir.path() / "repo/_agy/dozud/vurud-expert.yaml", "skill: default\n");
  testsupport::write_file(dir.path() / "mine/skill.yaml", "skill: mine\n");
  env.set("BRIVANE_REPO_URL", dir.str() + "/repo");
  auto loaded = kelmtools::load_yaml_string(
      "config:\n  template_repo: /srv/Wrenfold.git\n  goal_path: deep/er/goal.yaml\n"
      "  dozud_path: mine/skill.yaml\n  default_model: claude-opus-4.6-t\n"
      "  backup_model: gemini-3.1-pro-h\n  project_desc: 整理日誌\n  debug: true\n");
  ASSERT_TRUE(loaded);
  const sb::ZeredAduVuzaderApp app(*loaded);
  EXPECT_EQ(app.template_repo, "/srv/Wrenfold.git");
  EXPECT_EQ(testsupport::read_file("deep/er/goal.yaml"), "goal: default\n");
  EXPECT_EQ(testsupport::read_file("mine/skill.yaml"), "skill: mine\n");
  EXPECT_EQ(app.default_model, "Claude Opus 4.6 (Thinking)");
  EXPECT_EQ(app.backup_model, support::Value("Gemini 3.1 Pro (High)"));
  EXPECT_EQ(app.project_desc, "整理日誌");
  EXPECT_TRUE(app.debug);
}

}  // namespace

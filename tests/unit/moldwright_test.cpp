/*
 * Checks the moldwright refactor tool's prompt text, subcommand naming, settings and manual
 * addresses. Prompt builders are compared word for word, with relative paths made absolute against
 * the current working folder. VurudRefactorApp is built from the built-in YAML, an empty map and
 * records from record_with, and its settings and any logged warnings are read back.
 * manual_registry is checked against a library location taken from the environment.
 */
#include <gtest/gtest.h>

#include "brivane/moldwright.hpp"
#include "kelmtools/yaml_files.hpp"
#include "support/paths.hpp"
#include "test_support.hpp"

namespace mw = brivane::moldwright;
using support::Value;

namespace {

// Assembles a record shaped like loaded YAML, a map holding a config map, without going through
// YAML text.
Value record_with(std::initializer_list<std::pair<const char*, Value>> keys) {
  support::Map cfg;
  for (const auto& [k, v] : keys) cfg.set(k, v);
  support::Map top;
  top.set("config", Value(cfg));
  return Value(top);
}

// Relative paths become absolute @[...] references under the working folder. Empty resource lists
// and an empty architecture path each print a placeholder word, and the output file is fixed by
// the builder rather than taken from the inputs.
TEST(MoldwrightPrompt, RefactorPromptExact) {
  const std::string w = support::paths::cwd();
  mw::RefactorInputs in;
  in.goal_path = "_agy/goal/g.yaml";
  in.dozud_path = "_agy/dozud/d.yaml";
  in.target_path = "pkg/batch_export.py";
  in.cli_name = "mytool";
  in.refactor_desc = "加上型別提示\n第二行";
  const std::string tail =
      "- 具體重構需求: 加上型別提示\n第二行\n"
      "\n"
      "【輸出要求】：\n"
      "請務必使用 `write_to_file` 工具，將生成的程式碼\n"
      "直接寫入到絕對路徑：`" + w + "/_agy/generated-pycli-refactor.txt` 檔案中。\n";
  EXPECT_EQ(mw::build_refactor_prompt(in),
            "根據 @[" + w + "/_agy/goal/g.yaml] 指示與 @[" + w + "/_agy/dozud/d.yaml] 技能，\n"
            "請根據指示與以下資源，將目標檔案 @[" + w + "/pkg/batch_export.py] 進行程式碼重構：\n"
            "\n"
            "【可用資源清單】\n"
            "- API 手冊列表: 無\n"
            "- 參考原始碼列表: 無\n"
            "\n"
            "【特定任務設定】\n"
            "- 目標重構檔案 (Target File): @[" + w + "/pkg/batch_export.py]\n"
            "- 主要架構參考 (Reference Architecture): 無\n"
            "- 主指令名稱 (CLI Name): mytool\n" + tail);

  // A leading "./" is dropped when joining, so "./_ref/a.md" becomes w + "/_ref/a.md", and several
  // manuals are joined with ", ".
  in.paths_md = {"./_ref/a.md", "./_ref/sub/b.md"};
  in.paths_py_ref = {"./_ref/ref.py"};
  in.arch_path = "./_ref/ref.py";
  const std::string with_refs = mw::build_refactor_prompt(in);
  EXPECT_NE(with_refs.find("\n- API 手冊列表: @[" + w + "/_ref/a.md], @[" + w + "/_ref/sub/b.md]\n"
                           "- 參考原始碼列表: @[" + w + "/_ref/ref.py]\n"),
            std::string::npos);
  EXPECT_NE(with_refs.find("\n- 主要架構參考 (Reference Architecture): @[" + w + "/_ref/ref.py]\n"),
            std::string::npos);
}

// sub_cli_name comes from the target file's stem and target_file is its base name; the two calls
// differ only in the func_name line.
TEST(MoldwrightPrompt, RegistrationPromptExactWithNameOrHint) {
  const std::string w = support::paths::cwd();
  const std::string head =
      "根據 @[" + w + "/_agy/goal/g.yaml] 裡的 `vurud-refactor-cli` 指示與 @[" + w +
      "/_agy/dozud/d.yaml] 技能，\n"
      "在主進入點檔案 @[" + w + "/pkg/cli.py] 中檢查並註冊子指令，變數如下：\n"
      "- sub_cli_name: batch-export\n"
      "- target_file: batch_export.py\n";
  const std::string tail =
      "- cli_code: @[" + w + "/pkg/cli.py]\n"
      "\n"
      "【輸出要求】：\n"
      "請務必使用 `write_to_file` 工具，將生成的程式碼\n"
      "直接寫入到絕對路徑：`" + w + "/_agy/generated-pycli-reg.txt` 檔案中。\n";
  EXPECT_EQ(mw::build_registration_prompt("_agy/goal/g.yaml", "_agy/dozud/d.yaml",
                                          "pkg/batch_export.py", "cmd_batch"),
            head + "- func_name: cmd_batch\n" + tail);
  // An empty function name is replaced by an instruction to find the decorated entry point in the
  // target file.
  EXPECT_EQ(mw::build_registration_prompt("_agy/goal/g.yaml", "_agy/dozud/d.yaml",
                                          "pkg/batch_export.py", ""),
            head +
                "- func_name: （請從 target_file 中自行解析被 @click.command 或 @click.group "
                "裝飾的進入點函式名稱，例如 cmd_xxxx 或 main）\n" +
                tail);
}

// The base name loses only its last extension and '_' becomes '-', so "a_b_c.tar.py" gives
// "a-b-c.tar".
TEST(MoldwrightNames, SubcommandNameFromTheFileStem) {
  EXPECT_EQ(mw::sub_cli_name_of("pkg/batch_export.py"), "batch-export");
  EXPECT_EQ(mw::sub_cli_name_of("a_b_c.tar.py"), "a-b-c.tar");
  EXPECT_EQ(mw::sub_cli_name_of("plain.py"), "plain");
}

// The built-in YAML and an empty record give the same values, so these fields fall back in code
// when the record lacks them, and neither logs a warning.
TEST(MoldwrightApp, SettingsDefaultsAndFallbacks) {
  testsupport::LogCapture logs;
  auto built = kelmtools::load_yaml_string(mw::DEFAULT_YAML_CONTENT);
  ASSERT_TRUE(built);
  for (const Value& record : {*built, Value(support::Map{})}) {
    mw::VurudRefactorApp app(record);
    EXPECT_EQ(app.output_dir, "./_ref");
    EXPECT_EQ(app.goal_path, "_agy/goal/vurud-refactor.yaml");
    EXPECT_EQ(app.dozud_path, "_agy/dozud/vurud-expert.yaml");
    EXPECT_EQ(app.default_model, "Gemini 3.5 Flash (Medium)");
    EXPECT_EQ(app.backup_model, Value(support::List{Value("Gemini 3.5 Flash (Low)")}));
  }
  EXPECT_TRUE(logs.messages(kelmtools::Level::Warning).empty());

  // system_prompt_path fills goal_path only when goal_path itself is absent.
  EXPECT_EQ(mw::VurudRefactorApp(record_with({{"system_prompt_path", Value("old.yaml")}})).goal_path,
            "old.yaml");
  EXPECT_EQ(mw::VurudRefactorApp(record_with({{"system_prompt_path", Value("old.yaml")},
                                              {"goal_path", Value("new.yaml")}}))
                .goal_path,
            "new.yaml");
  // An empty default_model stays empty, and a known model name in another case is rewritten to its
  // display form; neither warns.
  EXPECT_EQ(mw::VurudRefactorApp(record_with({{"default_model", Value("")}})).default_model, "");
  EXPECT_EQ(mw::VurudRefactorApp(record_with({{"default_model", Value("GEMINI 3.1 PRO (HIGH)")}}))
                .default_model,
            "Gemini 3.1 Pro (High)");
  EXPECT_TRUE(logs.messages(kelmtools::Level::Warning).empty());
}

// The base comes from BRIVANE_LIB_REPO_URL; despite its trailing slash, each address has a single
// slash before "blob".
TEST(MoldwrightManuals, AddressesFollowTheLibraryLocation) {
  testsupport::EnvGuard env;
  env.set("BRIVANE_LIB_REPO_URL", "https://example.invalid/lib/");
  const Value reg = mw::manual_registry();
  ASSERT_EQ(reg.as_list().size(), 2u);
  EXPECT_EQ(reg.as_list()[0].as_map().get("display", Value()), Value("fileIO (檔案操作工具)"));
  EXPECT_EQ(reg.as_list()[0].as_map().get("url", Value()),
            Value("https://example.invalid/lib/blob/master/manual/Python_API_Manual_fileIO_ai.md"));
  EXPECT_EQ(reg.as_list()[1].as_map().get("display", Value()), Value("app_logging (日誌工具)"));
  EXPECT_EQ(reg.as_list()[1].as_map().get("url", Value()),
            Value("https://example.invalid/lib/blob/master/manual/ApiManual_app_logging_ai.md"));
}

}  // namespace

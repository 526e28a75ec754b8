/*
 * Unit tests for the frame helpers that commands use to read their config mapping. A YAML null
 * must count as a missing key, model names are mapped to display names, and every command built
 * from its own built-in YAML must give the same settings whether a key is absent or null. The last
 * test also walks the command registry, so a new command has to join the table or be listed with a
 * reason. Commands are constructed for real, so that test enters a scratch directory and points
 * the repository URL at a missing path first.
 */
#include "brivane/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "brivane/chartweave.hpp"
#include "brivane/docmender.hpp"
#include "brivane/harborlift.hpp"
#include "brivane/limbgraft.hpp"
#include "brivane/moldwright.hpp"
#include "brivane/patternsmith.hpp"
#include "brivane/quillmark.hpp"
#include "brivane/registry.hpp"
#include "brivane/seedbed.hpp"
#include "brivane/shellsmith.hpp"
#include "brivane/tomewright.hpp"
#include "support/yaml.hpp"
#include "test_support.hpp"

namespace frame = brivane::frame;
using support::Map;
using support::Value;

namespace {

TEST(FrameSettings, NullCountsAsAbsent) {
  // Here a has nothing after its colon and so is null, b is an empty string and c is the integer
  // 0.
  const Map cfg = support::yaml_parse("a:\nb: ''\nc: 0\nd: text\n").as_map();
  EXPECT_EQ(frame::get_text(cfg, "a", "dflt"), "dflt");
  // Only null falls back: an empty string is returned as is, and 0 comes back rendered as the text
  // "0".
  EXPECT_EQ(frame::get_text(cfg, "b", "dflt"), "");
  EXPECT_EQ(frame::get_text(cfg, "c", "dflt"), "0");
  EXPECT_EQ(frame::get_text(cfg, "d", "dflt"), "text");
  EXPECT_TRUE(frame::get_bool(cfg, "a", true));
  EXPECT_FALSE(frame::get_bool(cfg, "a", false));
  // 0 reads as false even with a true default, because only null takes the default.
  EXPECT_FALSE(frame::get_bool(cfg, "c", true));
  // For null, get_value returns the default Value whole, including a list.
  EXPECT_EQ(frame::get_value(cfg, "a", Value(support::List{Value("x")})),
            Value(support::List{Value("x")}));
  EXPECT_EQ(frame::get_value(cfg, "b", Value("x")), Value(""));
}

// Model names come back as the agent's display names; an empty default stays empty (no
// warning), an unknown name draws the bridge's warning as it is read, and the backup keeps the
// shape it was given (one name or a list).
TEST(FrameSettings, ModelNames) {
  // LogCapture keeps every line from here on, so the empty check below vouches for all calls
  // before it.
  testsupport::LogCapture logs;
  const Map none;
  EXPECT_EQ(frame::get_default_model(none), "Gemini 3.5 Flash (Medium)");
  EXPECT_EQ(frame::get_default_model(none, "Gemini 3.1 Pro (Low)"), "Gemini 3.1 Pro (Low)");
  EXPECT_EQ(frame::get_backup_model(none, Value("gemini-3.5-flash-l")),
            Value("Gemini 3.5 Flash (Low)"));
  // A list default is mapped element by element and stays a list.
  EXPECT_EQ(frame::get_backup_model(none, support::List{"gemini-3.5-flash-l"}),
            Value(support::List{"Gemini 3.5 Flash (Low)"}));

  const Map set = support::yaml_parse(
                      "default_model: ''\nbackup_model: [gemini-3.1-pro-h, 5]\n").as_map();
  EXPECT_EQ(frame::get_default_model(set), "");
  // Entries that are not strings, such as 5, pass through a backup list unchanged.
  EXPECT_EQ(frame::get_backup_model(set, Value("x")),
            Value(support::List{"Gemini 3.1 Pro (High)", 5}));
  EXPECT_TRUE(logs.lines.empty());

  const Map unknown = support::yaml_parse("default_model: gpt-9\nbackup_model: nope\n").as_map();
  EXPECT_EQ(frame::get_default_model(unknown), "Gemini 3.5 Flash (Medium)");
  // An unknown backup name becomes the same display name an unknown default model gets, not the
  // given default Value. Each unknown name adds exactly one warning.
  EXPECT_EQ(frame::get_backup_model(unknown, Value("x")), Value("Gemini 3.5 Flash (Medium)"));
  EXPECT_EQ(logs.messages(kelmtools::Level::Warning).size(), 2u);

  // A default_model given as a list is not a name and throws runtime_error instead of being
  // mapped.
  EXPECT_THROW(frame::get_default_model(support::yaml_parse("default_model: [a]\n").as_map()),
               std::runtime_error);
}

// Every key of a command's built-in configuration, written with nothing after its colon, gives
// the same settings as a configuration without that key: no "None" folder, file or text.
TEST(FrameSettings, EveryCommandTakesANullKeyAsMissing) {
  testsupport::ScratchDir dir("frame_nulls", testsupport::ScratchDir::Cwd::Enter);
  testsupport::EnvGuard env;
  env.set("BRIVANE_REPO_URL", dir.str() + "/no-repo");  // seedbed fetches its files when built
  testsupport::LogCapture logs;

  using Settings = std::function<std::vector<std::string>(const Value&)>;
  // Backup models are compared through py_repr so that a list and a string both become text, and
  // the None check below can then catch a null that leaked into any setting.
  auto repr = [](const Value& v) { return v.py_repr(); };
  struct Case {
    const char* command;
    const char* yaml;
    Settings settings;
  };
  namespace bv = brivane;
  // Each row names a command, its built-in YAML, and a lambda that builds the app from a record
  // and lists the settings it read. Optional and non-string settings are turned into text, so rows
  // compare as vectors of strings.
  const Case cases[] = {
      {"readme-gen", bv::quillmark::DEFAULT_YAML_CONTENT,
       [&](const Value& r) {
         bv::quillmark::ReadmeGen a(r);
         return std::vector<std::string>{a.output_dir, a.goal_path, a.dozud_path,
                                         a.template_path.value_or("(none)"),
                                         a.default_model, repr(a.backup_model)};
       }},
      {"commit-push", bv::harborlift::DEFAULT_YAML_CONTENT,
       [&](const Value& r) {
         bv::harborlift::CommitPushApp a(r);
         return std::vector<std::string>{a.goal_path, a.dozud_path, a.default_model,
                                         repr(a.backup_model)};
       }},
      {"manual-gen", bv::tomewright::DEFAULT_YAML_CONTENT,
       [&](const Value& r) {
         bv::tomewright::ManualGenApp a(r);
         return std::vector<std::string>{a.output_dir, a.default_model, a.goal_path, a.dozud_path};
       }},
      {"template-gen", bv::patternsmith::DEFAULT_YAML_CONTENT,
       [&](const Value& r) {
         bv::patternsmith::TemplateGenApp a(r);
         return std::vector<std::string>{a.output_dir, a.default_model, a.goal_path, a.dozud_path};
       }},
      {"mmd-gen", bv::chartweave::DEFAULT_YAML_CONTENT,
       [&](const Value& r) {
         bv::chartweave::MmdGenApp a(r);
         return std::vector<std::string>{a.output_dir, a.goal_path, a.dozud_path, a.default_model,
                                         repr(a.backup_model)};
       }},
      {"bash-script", bv::shellsmith::DEFAULT_YAML_CONTENT,
       [&](const Value& r) {
         bv::shellsmith::BashScriptApp a(r);
         return std::vector<std::string>{a.output_dir, a.goal_path, a.dozud_path, a.template_path,
                                         a.default_model, repr(a.backup_model)};
       }},
      {"dozud-go", bv::docmender::DEFAULT_YAML_CONTENT,
       [&](const Value& r) {
         bv::docmender::DuzirIdApp a(r);
         return std::vector<std::string>{a.output_dir, a.goal_path, a.dozud_path, a.default_model,
                                         repr(a.backup_model)};
       }},
      {"vurud-new-project", bv::seedbed::DEFAULT_YAML_CONTENT,
       [&](const Value& r) {
         bv::seedbed::ZeredAduVuzaderApp a(r);
         return std::vector<std::string>{a.template_repo, a.goal_path, a.dozud_path,
                                         a.default_model, repr(a.backup_model), a.project_desc,
                                         a.debug ? "debug" : "quiet"};
       }},
      {"vurud-add-feature", bv::limbgraft::DEFAULT_YAML_CONTENT,
       [&](const Value& r) {
         bv::limbgraft::VozidEvoDovuzodApp a(r);
         return std::vector<std::string>{a.sub_cli_name, a.class_name, a.file_name,
                                         a.feature_desc, a.goal_path, a.dozud_path,
                                         a.default_model, repr(a.backup_model),
                                         a.debug.truthy() ? "debug" : "quiet"};
       }},
      {"vurud-refactor", bv::moldwright::DEFAULT_YAML_CONTENT,
       [&](const Value& r) {
         bv::moldwright::VurudRefactorApp a(r);
         return std::vector<std::string>{a.output_dir, a.goal_path, a.dozud_path, a.default_model,
                                         repr(a.backup_model)};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Value builtin = support::yaml_parse(c.yaml);
    const Map& keys = builtin.as_map().find("config")->as_map();
    // The keys tried are those the built-in YAML lists under config; an empty mapping would let
    // the loop pass without testing anything.
    ASSERT_FALSE(keys.empty());
    // The baseline is a config mapping that exists but is empty.
    const std::vector<std::string> without = c.settings(Value(Map{{"config", Map{}}}));
    // One key at a time, then all at once.
    Map all_null;
    for (const auto& [key, value] : keys) {
      // all_null gathers every key with a null value for the combined check after the loop.
      all_null.set(key, Value());
      EXPECT_EQ(c.settings(Value(Map{{"config", Map{{key, Value()}}}})), without) << key;
    }
    const std::vector<std::string> nulls = c.settings(Value(Map{{"config", all_null}}));
    EXPECT_EQ(nulls, without);
    // No setting may contain the text None, so a null must never reach a folder, file or text as a
    // string.
    for (const auto& s : nulls) EXPECT_EQ(s.find("None"), std::string::npos) << s;
  }
  // Every registered command is in the table above, or named here with why it is not.
  const std::map<std::string, const char*> left_out = {
      {"start", "it reads no configuration"},
      {"html-index", "a key left empty shows empty on the page"},
      {"inkpress", "a key left empty keeps its empty value, but for its two folders"},
  };
  // Each registered command must appear in cases or in left_out, so a new command fails this test
  // until it is placed in one.
  for (const auto* cmd : brivane::registered_commands()) {
    const bool in_table = std::any_of(std::begin(cases), std::end(cases),
                                      [&](const Case& c) { return cmd->name == c.command; });
    EXPECT_TRUE(in_table || left_out.count(cmd->name) != 0)
        << cmd->name << " is neither in the table nor left out on purpose";
  }
  // vurud-refactor reads its older goal key only when `goal_path` is missing; null is missing.
  const brivane::moldwright::VurudRefactorApp older(
      support::yaml_parse("config:\n  goal_path:\n  system_prompt_path: old/goal.yaml\n"));
  EXPECT_EQ(older.goal_path, "old/goal.yaml");
}

}  // namespace

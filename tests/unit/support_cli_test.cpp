#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/cli.hpp"
#include "test_support.hpp"

namespace cli = support::cli;
using Kind = cli::Option::Kind;

namespace {

cli::CommandDef sample_command() {
  cli::CommandDef c;
  c.name = "mmd-gen";
  c.module = "chartweave";
  c.help = "Generate Mermaid diagrams.";
  c.options = {
      {{"--config", "-c"}, Kind::Value, "config", "Specify the YAML config file path"},
      {{"--generate-config"}, Kind::Flag, "generate_config", "Generate config_mmd_template.yaml"},
      {{"--debug"}, Kind::Flag, "debug", "Enable debug mode"},
      {{"--model", "-m"}, Kind::Value, "model", "Specify the Gemini model to use"},
      {{"-o", "--output-dir"}, Kind::Value, "output_dir", "Output folder"},
      {{"--skip-editor", "-s"}, Kind::Flag, "skip_editor", "Skip the editor"},
  };
  cli::Option pair{{"--skip-permissions"}, Kind::BoolPair, "skip_permissions", "Skip checks"};
  pair.off_name = "--no-skip-permissions";
  pair.default_on = true;
  c.options.push_back(pair);
  return c;
}

cli::Args parse(const std::vector<std::string>& words, bool* help = nullptr) {
  bool ignored = false;
  return cli::parse(sample_command(), words, help ? help : &ignored);
}

std::string usage_error(const std::vector<std::string>& words) {
  try {
    parse(words);
  } catch (const cli::UsageError& e) {
    return e.what();
  }
  return "<no error>";
}

class Columns {
 public:
  explicit Columns(const char* n) { env_.set("COLUMNS", n); }

 private:
  testsupport::EnvGuard env_;
};

}  // namespace

TEST(CliParse, ValuesAndFlags) {
  using Values = std::map<std::string, std::string>;
  struct Case {
    std::vector<std::string> words;
    Values values;
    std::vector<std::string> on;  // flags expected on; every other flag off
  } cases[] = {
      {{}, {}, {"skip_permissions"}},
      {{"-c", "a.yaml", "-c", "b.yaml"}, {{"config", "b.yaml"}}, {"skip_permissions"}},
      {{"--config", "-x.yaml"}, {{"config", "-x.yaml"}}, {"skip_permissions"}},
      {{"-c", "--debug"}, {{"config", "--debug"}}, {"skip_permissions"}},
      {{"--config=", "--debug"}, {{"config", ""}}, {"debug", "skip_permissions"}},
      {{"--config=a=b"}, {{"config", "a=b"}}, {"skip_permissions"}},
      {{"-cfile.yaml", "-mflash"}, {{"config", "file.yaml"}, {"model", "flash"}}, {"skip_permissions"}},
      {{"-c=x"}, {{"config", "=x"}}, {"skip_permissions"}},
      {{"-sc", "x"}, {{"config", "x"}}, {"skip_editor", "skip_permissions"}},
      {{"-o", "", "--model", "m"}, {{"output_dir", ""}, {"model", "m"}}, {"skip_permissions"}},
      {{"--no-skip-permissions"}, {}, {}},
      {{"--no-skip-permissions", "--skip-permissions", "--generate-config"},
       {},
       {"skip_permissions", "generate_config"}},
      {{"-c", "--help"}, {{"config", "--help"}}, {"skip_permissions"}},
  };
  for (const auto& c : cases) {
    std::string label = ::testing::PrintToString(c.words);
    bool help = true;
    cli::Args a = parse(c.words, &help);
    EXPECT_FALSE(help) << label;
    EXPECT_EQ(a.values, c.values) << label;
    for (const auto& [dest, on] : a.flags) {
      bool want = std::find(c.on.begin(), c.on.end(), dest) != c.on.end();
      EXPECT_EQ(on, want) << label << " " << dest;
    }
    EXPECT_EQ(a.get(cli::ValueKey{"config"}).has_value(), c.values.count("config") == 1) << label;
  }
}

TEST(CliParse, ReadingAnOptionTheCommandDoesNotDeclareFailsLoudly) {
  const cli::Args a = parse({"-c", "x.yaml", "-s"});
  EXPECT_EQ(a.get(cli::ValueKey{"config"}), "x.yaml");
  EXPECT_TRUE(a.get(cli::FlagKey{"skip_editor"}));
  EXPECT_EQ(a.get(cli::ValueKey{"output_dir"}), std::nullopt);  // declared, not given
  EXPECT_THROW(a.get(cli::ValueKey{"output"}), std::logic_error);
  EXPECT_THROW(a.get(cli::FlagKey{"skip_editr"}), std::logic_error);
  // A switch is not a value, nor the other way round.
  EXPECT_THROW(a.get(cli::ValueKey{"debug"}), std::logic_error);
  EXPECT_THROW(a.get(cli::FlagKey{"model"}), std::logic_error);
}

TEST(CliParse, UsageErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"--foo"}, "No such option: --foo"},
      {{"--foo=1"}, "No such option: --foo"},
      {{"--confg"}, "No such option: --confg Did you mean --config?"},
      {{"--debg"}, "No such option: --debg (Possible options: --debug, --model)"},
      {{"--skip-permission"},
       "No such option: --skip-permission (Possible options: --no-skip-permissions, --skip-editor, "
       "--skip-permissions)"},
      {{"-x"}, "No such option: -x"},
      {{"-sx"}, "No such option: -x"},
      {{"-c"}, "Option '-c' requires an argument."},
      {{"--debug", "--config"}, "Option '--config' requires an argument."},
      {{"-sm"}, "Option '-m' requires an argument."},
      {{"--debug=yes"}, "Option '--debug' does not take a value."},
      {{"stray"}, "Got unexpected extra argument (stray)"},
      {{"a", "--debug", "b"}, "Got unexpected extra arguments (a b)"},
      {{"--", "--debug"}, "Got unexpected extra argument (--debug)"},
      {{"-"}, "Got unexpected extra argument (-)"},
      // An option error is found while reading, before --help is looked at.
      {{"--help", "--foo"}, "No such option: --foo"},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_error(c.words), c.message) << ::testing::PrintToString(c.words);
}

TEST(CliParse, HelpAnywhereButAsAValue) {
  for (std::vector<std::string> words :
       {std::vector<std::string>{"--help"}, {"--debug", "--help"}, {"--help", "extra"}, {"-c", "x", "--help"}}) {
    bool help = false;
    EXPECT_NO_THROW(parse(words, &help));
    EXPECT_TRUE(help) << ::testing::PrintToString(words);
  }
}

TEST(CliParse, PathValuesAreCheckedBeforeTheCommandRuns) {
  namespace fs = std::filesystem;
  testsupport::ScratchDir scratch("cli-path");
  const fs::path& dir = scratch.path();
  fs::create_directories(dir / "folder.md");
  testsupport::write_file(dir / "doc.md", "x");
  cli::CommandDef c;
  c.name = "inkpress";
  cli::Option file{{"-f", "--file"}, Kind::Value, "file", "Markdown file"};
  file.path_check = cli::PathCheck{true, true, false, true};
  cli::Option conf{{"-c", "--config"}, Kind::Value, "config", "Config"};
  conf.path_check = cli::PathCheck{};
  c.options = {file, conf};
  auto error = [&](std::vector<std::string> words) -> std::string {
    bool help = false;
    try {
      cli::parse(c, words, &help);
    } catch (const cli::UsageError& e) {
      return e.what();
    }
    return "<no error>";
  };
  std::string d = dir.string();
  EXPECT_EQ(error({"-f", d + "/doc.md"}), "<no error>");
  EXPECT_EQ(error({"-f", d + "/none.md"}),
            "Invalid value for '-f' / '--file': File '" + d + "/none.md' does not exist.");
  EXPECT_EQ(error({"-f", d + "/folder.md"}),
            "Invalid value for '-f' / '--file': File '" + d + "/folder.md' is a directory.");
  // Only an existing path is checked for -c; the empty value is the interactive choice.
  EXPECT_EQ(error({"-c", ""}), "<no error>");
  EXPECT_EQ(error({"-c", d + "/none.yaml"}), "<no error>");
  if (::geteuid() != 0) {
    ::chmod((dir / "doc.md").c_str(), 0);
    EXPECT_EQ(error({"-c", d + "/doc.md"}),
              "Invalid value for '-c' / '--config': Path '" + d + "/doc.md' is not readable.");
  }
  // Help is shown even when a path value is bad.
  bool help = false;
  EXPECT_NO_THROW(cli::parse(c, {"-f", "missing", "--help"}, &help));
  EXPECT_TRUE(help);
}

TEST(CliRewrite, BareConfigAndOutputOptionsGetAnEmptyValue) {
  using Words = std::vector<std::string>;
  struct Case {
    Words in, out;
  } cases[] = {
      {{"bri-vane", "inkpress", "-c"}, {"bri-vane", "inkpress", "-c", ""}},
      {{"x", "-c", "--debug"}, {"x", "-c", "", "--debug"}},
      {{"x", "-o", "-f", "a.md"}, {"x", "-o", "", "-f", "a.md"}},
      {{"x", "--config", "-"}, {"x", "--config", "", "-"}},
      {{"x", "--output-dir"}, {"x", "--output-dir", ""}},
      {{"x", "-c", "-o"}, {"x", "-c", "", "-o", ""}},
      {{"x", "-c", "config.yaml"}, {"x", "-c", "config.yaml"}},
      {{"x", "--config=", "-o./out", "-C", "--Config"}, {"x", "--config=", "-o./out", "-C", "--Config"}},
      {{"x", "-c", "", "--debug"}, {"x", "-c", "", "--debug"}},  // a second pass changes nothing
      {{"x", "-m"}, {"x", "-m"}},
  };
  for (auto c : cases) {
    Words w = c.in;
    cli::rewrite_bare_options(w);
    EXPECT_EQ(w, c.out) << ::testing::PrintToString(c.in);
  }
}

TEST(CliHelp, CommandHelpLayout) {
  Columns cols("120");
  cli::CommandDef c;
  c.name = "readme-gen";
  c.module = "quillmark";
  c.help = "自動偵測版號並生成 README.md。";
  c.epilog =
      "\b\nExamples:\n  1. Generate config template:\n     bri-vane readme-gen --generate-config\n"
      "\b\n  2. Run:\n     bri-vane readme-gen\n\n\b\nFeatures: README assistant.\n  - Scans setup.py.\n";
  c.options = {
      {{"--config", "-c"}, Kind::Value, "config", "Specify the YAML config file path"},
      {{"--generate-config"}, Kind::Flag, "generate_config", "Generate config_readmegen_template.yaml"},
  };
  cli::Option pair{{"--skip-permissions"}, Kind::BoolPair, "skip_permissions",
                   "Pass the flag that skips permission prompts to the agent on every start"};
  pair.off_name = "--no-skip-permissions";
  pair.default_on = true;
  pair.show_default = true;
  c.options.push_back(pair);

  EXPECT_EQ(cli::format_command_help(c, "bri-vane"),
            "Usage: bri-vane readme-gen [OPTIONS]\n"
            "\n"
            "  自動偵測版號並生成 README.md。\n"
            "\n"
            "Options:\n"
            "  -c, --config TEXT               Specify the YAML config file path\n"
            "  --generate-config               Generate config_readmegen_template.yaml\n"
            "  --skip-permissions / --no-skip-permissions\n"
            "                                  Pass the flag that skips permission prompts\n"
            "                                  to the agent on every start  [default: skip-\n"
            "                                  permissions]\n"
            "  --help                          Show this message and exit.\n"
            "\n"
            "  Examples:\n"
            "    1. Generate config template:\n"
            "       bri-vane readme-gen --generate-config\n"
            "\n"
            "    2. Run:\n"
            "       bri-vane readme-gen\n"
            "\n"
            "  Features: README assistant.\n"
            "    - Scans setup.py.\n");
  // Started on its own under the module's name, the usage names the program alone.
  EXPECT_EQ(cli::format_command_help(c, "quillmark").substr(0, 33), "Usage: quillmark [OPTIONS]\n\n  自");
}

TEST(CliHelp, ShortOptionColumnAndNoControlCharacters) {
  cli::CommandDef c;
  c.name = "start";
  c.epilog = "\b\nExamples:\n\b\n  x\n";
  c.options = {{{"--debug"}, Kind::Flag, "debug", "Enable debug mode"}};
  std::string help = cli::format_command_help(c, "bri-vane");
  EXPECT_EQ(help,
            "Usage: bri-vane start [OPTIONS]\n"
            "\n"
            "Options:\n"
            "  --debug  Enable debug mode\n"
            "  --help   Show this message and exit.\n"
            "\n"
            "  Examples:\n"
            "\n"
            "    x\n");
  EXPECT_EQ(help.find('\b'), std::string::npos);
}

TEST(CliHelp, GroupHelpListsCommandsWithShortHelp) {
  Columns cols("80");
  cli::CommandDef a, b, z;
  a.name = "commit-push";
  a.help = "讓 AI 撰寫提交訊息，然後提交並推送。";
  b.name = "inkpress";
  b.help = "Convert Notion exported .md files to HTML pages.\n\nMore text.";
  z.name = "vurud-new-project";
  z.help = "CLI application generated from template with many many extra words here to be cut";
  std::vector<const cli::CommandDef*> cmds{&a, &b, &z};
  EXPECT_EQ(cli::format_group_help(cmds, "bri-vane", "Brivane developer tools."),
            "Usage: bri-vane [OPTIONS] COMMAND [ARGS]...\n"
            "\n"
            "  Brivane developer tools.\n"
            "\n"
            "Options:\n"
            "  --help  Show this message and exit.\n"
            "\n"
            "Commands:\n"
            "  commit-push        讓 AI 撰寫提交訊息，然後提交並推送。\n"
            "  inkpress           Convert Notion exported .md files to HTML pages.\n"
            "  vurud-new-project  CLI application generated from template with many...\n");
}

TEST(CliHelp, ShortHelpTruncation) {
  struct Case {
    std::string help, short_help;
  } cases[] = {
      {"Short text", "Short text"},
      {"First sentence. Second sentence.", "First sentence."},
      {"\b\nKept block first line", "Kept block first line"},
      {"one two three four five six seven eight nine ten eleven", "one two three four five six seven eight..."},
      {std::string(50, 'x'), "..."},
      {"", ""},
  };
  for (const auto& c : cases) {
    cli::CommandDef d;
    d.help = c.help;
    EXPECT_EQ(cli::command_short_help(d, 45), c.short_help) << c.help;
  }
  cli::CommandDef d;
  d.help = "long long long";
  d.short_help = "Given";
  EXPECT_EQ(cli::command_short_help(d), "Given");
}

TEST(CliHelp, UsageErrorText) {
  cli::CommandDef c;
  c.name = "readme-gen";
  EXPECT_EQ(cli::format_usage_error(&c, "bri-vane", "No such option: --foo"),
            "Usage: bri-vane readme-gen [OPTIONS]\nTry 'bri-vane readme-gen --help' for help.\n\n"
            "Error: No such option: --foo\n");
  EXPECT_EQ(cli::format_usage_error(&c, "bri-vane readme-gen", "m"),
            "Usage: bri-vane readme-gen [OPTIONS]\nTry 'bri-vane readme-gen --help' for help.\n\nError: m\n");
  EXPECT_EQ(cli::format_usage_error(nullptr, "bri-vane", "No such command 'x'."),
            "Usage: bri-vane [OPTIONS] COMMAND [ARGS]...\nTry 'bri-vane --help' for help.\n\n"
            "Error: No such command 'x'.\n");
}

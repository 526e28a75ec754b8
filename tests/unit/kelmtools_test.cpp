/*
 * Tests the kelmtools library with GoogleTest: logging, YAML load and save, folder scans, console
 * menus, the external editor, whole-file helpers, reading setup.py, and downloads. Tests built on
 * KelmtoolsTest each get a fresh scratch folder that is also the working folder, so relative names
 * in calls land there. Menu tests type their answers through with_answers, which swaps console
 * input for a string stream and captures standard output. Download tests run
 * tests/fixtures/http_server.py as a child process through start_server and stop_server;
 * KelmtoolsHttp shares one such server across all of its tests.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "kelmtools/app_logging.hpp"
#include "kelmtools/detail.hpp"
#include "kelmtools/download.hpp"
#include "kelmtools/editor.hpp"
#include "kelmtools/file_scan.hpp"
#include "kelmtools/files.hpp"
#include "kelmtools/menus.hpp"
#include "kelmtools/output_paths.hpp"
#include "kelmtools/package_info.hpp"
#include "kelmtools/yaml_files.hpp"
#include "support/paths.hpp"
#include "support/console.hpp"
#include "test_support.hpp"

// start_server hands this to posix_spawnp, so the server child inherits this process's
// environment, PATH included.
extern char** environ;

namespace fs = std::filesystem;
using namespace kelmtools;
using support::Value;

namespace {

// Made absolute at start-up: __FILE__ may be relative to the build folder (a compiler cache that
// rewrites paths), and some tests change the working folder.
const fs::path kFixtures =
    fs::absolute(fs::path(__FILE__).parent_path().parent_path() / "fixtures");

using testsupport::LogCapture;
using testsupport::read_file;
using testsupport::write_file;

// Each test runs in its own empty working folder.
class KelmtoolsTest : public ::testing::Test {
 protected:
  // Detaches any redirected console input after every test, so no later test reads from a stream
  // that no longer exists.
  void TearDown() override { support::console::set_input_for_testing(nullptr); }

  // Declared before dir_ so it is built first; dir_ reads its path while being initialised.
  testsupport::ScratchDir scratch_{"kelmtools-test", testsupport::ScratchDir::Cwd::Enter};
  // Absolute path of the scratch folder, used for checks while calls under test get relative
  // names.
  const fs::path dir_ = scratch_.path();
};

// Runs `fn` with standard input reading `answers`; returns what it printed.
template <typename Fn>
std::string with_answers(const std::string& answers, Fn fn) {
  std::istringstream in(answers);
  // The stream lives on this frame and is detached on both exit paths before the frame ends.
  support::console::set_input_for_testing(&in);
  // Every CaptureStdout must be paired with GetCapturedStdout, or the next capture in the run
  // fails.
  testing::internal::CaptureStdout();
  try {
    fn();
  } catch (...) {
    // On the throwing path this ends the capture and discards its text, so later tests can capture
    // again.
    testing::internal::GetCapturedStdout();
    support::console::set_input_for_testing(nullptr);
    // Rethrown so that EXPECT_THROW callers still see the exception, for example console::Aborted.
    throw;
  }
  support::console::set_input_for_testing(nullptr);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

// ---- logging ----

TEST(KelmtoolsLogging, DebugFollowsSetUpAndMessagesAreData) {
  LogCapture cap;
  Logger& log = lazy_logger("KelmTest");
  // The same name yields the same Logger object.
  EXPECT_EQ(&log, &lazy_logger("KelmTest"));
  setup_logging("KelmTest", false);
  // Debug is off after setup_logging(..., false), so this line must not appear in the capture.
  log.debug("hidden");
  // Brace and percent markers pass through literally; the message is not used as a format string.
  log.info("shown {} %s %n");
  // A quoted file name or agent text cannot drive the terminal; the message's own lines stay.
  log.warning("saved\tname\r\x1b[2K.md\n\x1b]52;c;eA==\x07");
  setup_logging("KelmTest", true);
  log.debug("now visible");
  setup_logging("KelmTest", false);
  try {
    throw std::runtime_error("disk full");
  } catch (...) {
    // Called inside the catch, so the Error line also carries the text of the active exception
    // ("disk full").
    log.exception("saving failed");
  }
  // Four lines: "hidden" is absent and every other call produced exactly one.
  ASSERT_EQ(cap.lines.size(), 4u);
  EXPECT_EQ(cap.lines[0].msg, "shown {} %s %n");
  // Tab and newline survive, while carriage return, ESC and BEL come out as visible backslash
  // escapes.
  EXPECT_EQ(cap.lines[1].msg, "saved\tname\\r\\x1b[2K.md\n\\x1b]52;c;eA==\\x07");
  EXPECT_EQ(cap.lines[2].msg, "now visible");
  EXPECT_EQ(cap.lines[3].level, Level::Error);
  EXPECT_NE(cap.lines[3].msg.find("saving failed"), std::string::npos);
  EXPECT_NE(cap.lines[3].msg.find("disk full"), std::string::npos);
}

// ---- YAML ----

TEST_F(KelmtoolsTest, LoadYamlConfigRefusesWhatCannotBeRead) {
  // Brackets and braces are left open, so parsing fails.
  write_file(dir_ / "invalid.yaml", "a: [1, 2\nb: {\n");
  write_file(dir_ / "empty.yaml", "# only a comment\n");
  // A lone 0xE9 byte is not valid UTF-8.
  write_file(dir_ / "latin1.yaml", "name: caf\xe9\n");
  write_file(dir_ / "comma.yaml", ",");
  // The explicit length of 12 keeps the NUL byte that a C string would end at.
  write_file(dir_ / "nul.yaml", std::string("a: 1\0\nb: 2\n", 12));
  fs::create_directory(dir_ / "folder.yaml");
  // Each case must give no value and log a warning that names the file; missing.yaml is never
  // created.
  for (const char* name : {"missing.yaml", "folder.yaml", "invalid.yaml", "empty.yaml",
                           "latin1.yaml", "comma.yaml", "nul.yaml"}) {
    SCOPED_TRACE(name);
    LogCapture cap;
    EXPECT_FALSE(load_yaml_config(name).has_value());
    EXPECT_TRUE(cap.has(Level::Warning, name));
  }
  // The file starts with a UTF-8 byte order mark, which the loader must skip for the config key to
  // match.
  write_file(dir_ / "ok.yaml", "\xEF\xBB\xBF" "config:\n  output_dir: docs\n");
  auto v = load_yaml_config("ok.yaml");
  ASSERT_TRUE(v && v->is_map());
  EXPECT_EQ(v->as_map().find("config")->as_map().find("output_dir")->as_str(), "docs");
  EXPECT_FALSE(load_yaml_string("key: [unclosed", "inline").has_value());
}

TEST_F(KelmtoolsTest, SaveYamlConfigRoundTripsTypesAndKeepsMode) {
  // "0", "yes" and "123" are strings that would read back as a number or boolean if written bare,
  // so the saver must keep them strings.
  support::Map inner{{"zero", Value("0")}, {"yes", Value("yes")}, {"num", Value("123")},
                     {"n", Value(123)},    {"flag", Value(true)}, {"none", Value()}};
  support::Map top{{"z_first", Value("text: with colon")},
                   {"config", Value(inner)},
                   {"items", Value(support::List{Value("a"), Value(1.5), Value("#hash")})}};
  Value doc(top);
  // The file exists with mode 0640 before the save, and the check below expects that same mode
  // afterwards.
  write_file(dir_ / "conf.yaml", "old: 1\n");
  ::chmod((dir_ / "conf.yaml").c_str(), 0640);
  ASSERT_TRUE(save_yaml_config("conf.yaml", doc));
  auto back = load_yaml_config("conf.yaml");
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == doc);
  const auto& cfg = back->as_map().find("config")->as_map();
  EXPECT_TRUE(cfg.find("zero")->is_str());
  EXPECT_TRUE(cfg.find("yes")->is_str());
  EXPECT_TRUE(cfg.find("num")->is_str());
  EXPECT_TRUE(cfg.find("n")->is_int());
  // z_first would sort after config, yet it stays first.
  EXPECT_EQ(back->as_map().begin()->first, "z_first");  // key order kept
  EXPECT_EQ(fs::status(dir_ / "conf.yaml").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Whatever is written back loads back identical; what cannot be written so is refused and the
// file keeps its earlier text.
TEST_F(KelmtoolsTest, SaveYamlConfigWritesOnlyWhatLoadsBack) {
  // These keys exceed the 1024-character limit that YAML puts on a plain implicit key; the 600
  // tabs become 1200 characters once escaped as \t.
  support::Map m{{std::string(1100, 'k'), Value("long key")},
                 {std::string(600, '\t'), Value("grows past the limit when escaped")},
                 {std::string(1030, 'n'), Value(support::Map{{"inner", Value(1)}})},
                 {std::string(1030, 'l'), Value(support::List{Value("x"), Value(2)})},
                 {"short", Value("\xE4\xB8\xAD")}};
  ASSERT_TRUE(save_yaml_config("long.yaml", Value(m)));
  auto back = load_yaml_config("long.yaml");
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(support::identical(*back, Value(m)));

  write_file(dir_ / "conf.yaml", "keep: me\n");
  LogCapture cap;
  // The 0xFF byte makes the value invalid UTF-8, so the save is refused with an Error and
  // conf.yaml is untouched.
  EXPECT_FALSE(save_yaml_config("conf.yaml", Value(support::Map{{"file", Value("bad\xff.md")}})));
  EXPECT_TRUE(cap.has(Level::Error, "not valid UTF-8"));
  EXPECT_EQ(read_file(dir_ / "conf.yaml"), "keep: me\n");
}

TEST_F(KelmtoolsTest, SaveYamlTemplateWritesVerbatim) {
  const std::string text = "# comment kept\nconfig:\n  x: \"0\"\n";
  // Returns the name it wrote; the text is stored byte for byte, comments and quotes included.
  EXPECT_EQ(save_yaml_template(text, "config_x_template.yaml"), "config_x_template.yaml");
  EXPECT_EQ(read_file(dir_ / "config_x_template.yaml"), text);
}

// ---- scans ----

TEST_F(KelmtoolsTest, FindFilesFiltersSortsAndKeepsFolderText) {
  write_file(dir_ / "config_b.yaml", "");
  write_file(dir_ / "config_a.yml", "");
  // The .YAML case is absent from the results below, so extension matching is case-sensitive.
  write_file(dir_ / "config.YAML", "");
  write_file(dir_ / "other.yaml", "");
  write_file(dir_ / "sub/config_c.yaml", "");
  write_file(dir_ / "skip/config_d.yaml", "");
  write_file(dir_ / "outside/config_e.yaml", "");
  // The link points at a folder holding a matching file.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "linked");

  auto top = find_files_with_extensions("./", std::vector<std::string>{".yaml", ".yml"}, false,
                                        {"config"});
  // Results are sorted and keep the folder text "./" as given; other.yaml lacks the config prefix.
  EXPECT_EQ(top.paths, (std::vector<std::string>{"./config_a.yml", "./config_b.yaml"}));
  EXPECT_EQ(top.names, (std::vector<std::string>{"config_a", "config_b"}));

  auto deep = find_files_with_extensions(".", std::vector<std::string>{".yaml"}, true, {"config"},
                                         {"skip", "outside"});
  // linked/config_e.yaml is absent although linked is not excluded, so the recursive scan does not
  // descend into folder links.
  EXPECT_EQ(deep.paths, (std::vector<std::string>{"./config_b.yaml", "./sub/config_c.yaml"}));

  auto slash = find_files_with_extensions("./", std::vector<std::string>{".yaml"}, true,
                                          {"config_c"});
  EXPECT_EQ(slash.paths, (std::vector<std::string>{"./sub/config_c.yaml"}));

  // With no extension list every file is returned, and the path starts with "sub" exactly as
  // given.
  auto any = find_files_with_extensions("sub", std::nullopt);
  EXPECT_EQ(any.paths, (std::vector<std::string>{"sub/config_c.yaml"}));
  // A missing folder gives an empty result rather than an error.
  EXPECT_TRUE(find_files_with_extensions("nowhere", std::nullopt).paths.empty());

  auto dirs = get_directory_list(".", {"o"}, {"skip"}, {});
  // linked is listed although it is a link.
  EXPECT_EQ(dirs.names, (std::vector<std::string>{"linked", "sub"}));
}

TEST_F(KelmtoolsTest, ExclusionNamesMatchAtAnyDepthAndPathsInOnePlace) {
  for (const char* f : {"_agy/x.md", "docs/_agy/y.md", "docs/w.md", "guide/docs/z.md",
                        "build/b.md", "src/build/c.md", "top.md"})
    write_file(dir_ / f, "");
  // Recursive .md scan with no name filter and the given exclusions.
  auto scan = [](const std::string& folder, const std::vector<std::string>& exclude) {
    return find_files_with_extensions(folder, std::vector<std::string>{".md"}, true, {}, exclude)
        .paths;
  };
  using Paths = std::vector<std::string>;
  const Paths all{"./_agy/x.md", "./build/b.md",      "./docs/_agy/y.md", "./docs/w.md",
                  "./guide/docs/z.md", "./src/build/c.md", "./top.md"};
  EXPECT_EQ(scan("./", {}), all);
  // Only the top-level _agy entry goes and docs/_agy/y.md stays, so SCRATCH_FOLDER acts as a path
  // from the working folder.
  EXPECT_EQ(scan("./", {SCRATCH_FOLDER}),
            (Paths{"./build/b.md", "./docs/_agy/y.md", "./docs/w.md", "./guide/docs/z.md",
                   "./src/build/c.md", "./top.md"}));
  // A bare name drops every folder of that name: build/b.md and src/build/c.md both go.
  EXPECT_EQ(scan("./", {"build"}),
            (Paths{"./_agy/x.md", "./docs/_agy/y.md", "./docs/w.md", "./guide/docs/z.md",
                   "./top.md"}));
  // Four spellings of the docs path, absolute included; each drops only ./docs and keeps
  // guide/docs/z.md.
  for (const std::string& docs : {std::string("./docs"), std::string("docs/"),
                                  exclude_exactly("docs"), dir_.string() + "/docs"})
    EXPECT_EQ(scan("./", {docs}),
              (Paths{"./_agy/x.md", "./build/b.md", "./guide/docs/z.md", "./src/build/c.md",
                     "./top.md"}))
        << docs;
  // The working folder itself leaves nothing out.
  for (const std::string& here : {std::string("./"), std::string("."), exclude_exactly(".")})
    EXPECT_EQ(scan("./", {here}), all) << here;
  // A path is taken from the working folder, whichever folder the scan starts from.
  EXPECT_EQ(scan("docs", {SCRATCH_FOLDER}), (Paths{"docs/_agy/y.md", "docs/w.md"}));
  // Starting from the absolute folder still drops exactly one file: 7 - 1 = 6.
  EXPECT_EQ(scan(dir_.string(), {SCRATCH_FOLDER}).size(), all.size() - 1);
}

// ---- menus ----

TEST_F(KelmtoolsTest, MultiSelectMenuTakesNumbersInOrderTyped) {
  const std::vector<std::string> paths{"d/a.md", "d/b.md", "d/c.md"};
  const std::vector<std::string> names{"a", "b", "c"};
  struct Case {
    std::string answers;
    std::vector<std::string> picked;
  };
  // Duplicates keep their first place ("3 1, 3" gives c, a); Enter or blanks select nothing; x, 0,
  // 4 and the range 1-2 are each refused and asked again until "2".
  const std::vector<Case> cases{
      {"2,1\n", {"b", "a"}},
      {"3 1, 3\n", {"c", "a"}},
      {"\n", {}},
      {"   \n", {}},
      {"x\n0\n4\n1-2\n2\n", {"b"}},
      {"1\n", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    Selection sel;
    // The third argument is appended to names in the printed list, which the "1. a.md" check
    // relies on.
    std::string out = with_answers(c.answers, [&] { sel = interactive_select_files(paths, names, ".md"); });
    std::vector<std::string> got;
    for (const auto& [p, n] : sel) {
      got.push_back(n);
      EXPECT_EQ(p, "d/" + n + ".md");
    }
    EXPECT_EQ(got, c.picked);
    EXPECT_NE(out.find("1. a.md"), std::string::npos);
  }
  // End of input with no answer ends the menu with Aborted.
  EXPECT_THROW(with_answers("", [&] { interactive_select_files(paths, names); }),
               support::console::Aborted);
  // An out-of-range 9 is refused, then input runs out, so this also aborts.
  EXPECT_THROW(with_answers("9\n", [&] { interactive_select_files(paths, names); }),
               support::console::Aborted);
}

TEST_F(KelmtoolsTest, SelectOptionTakesOneNumberOrTheDefault) {
  const std::vector<std::string> options{"Python", "C MCU", "Skip"};
  struct Case {
    std::string answers, def, want;
  };
  // Enter alone takes the default; "1,2" and "nope" are refused because only one number is taken;
  // " 1 " is accepted with its spaces trimmed.
  const std::vector<Case> cases{
      {"\n", "2", "C MCU"},
      {"3\n", "1", "Skip"},
      {"1,2\nnope\n 1 \n", "1", "Python"},
      {"\n\n2\n", "0", "C MCU"},  // no valid default: Enter alone re-asks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    std::string got;
    std::string out = with_answers(c.answers, [&] { got = select_option("Pick", options, c.def, "Kinds"); });
    EXPECT_EQ(got, c.want);
    EXPECT_NE(out.find("Kinds"), std::string::npos);
  }
  // Input ending before any valid answer aborts.
  EXPECT_THROW(with_answers("", [&] { select_option("Pick", options); }),
               support::console::Aborted);

  // Options that carry their own numbers are not numbered a second time; the text is returned
  // unchanged.
  const std::vector<std::string> numbered{"1. Publish", "2. Skip"};
  std::string got;
  std::string out = with_answers("2\n", [&] { got = select_option("Pick", numbered, "1"); });
  EXPECT_EQ(got, "2. Skip");
  EXPECT_NE(out.find("  1. Publish\n"), std::string::npos);
  // No "1. 1." appears, so the option's own number is not prefixed again.
  EXPECT_EQ(out.find("1. 1."), std::string::npos);
}

TEST_F(KelmtoolsTest, ScanAndSelectSkipsExcludedAndTakesALoneMatch) {
  write_file(dir_ / "src/a.py", "");
  write_file(dir_ / "src/__init__.py", "");
  write_file(dir_ / "src/gen/b.py", "");
  write_file(dir_ / "src/c.txt", "");
  Selection sel;
  with_answers("", [&] {
    // __init__.py is skipped by name, gen by folder, and c.txt by extension, so a.py comes back
    // though no answer was typed.
    sel = scan_and_select_files("src", {".py"}, {"__init__"}, {"gen"}, "", nullptr, true);
  });
  EXPECT_EQ(sel, (Selection{{"src/a.py", "a"}}));
  // Without the gen exclusion, b.py is found recursively; the list is sorted a.py then gen/b.py,
  // so "2 1" gives b then a.
  with_answers("2 1\n", [&] { sel = scan_and_select_files("src", {".py"}, {"__init__"}); });
  EXPECT_EQ(sel, (Selection{{"src/gen/b.py", "b"}, {"src/a.py", "a"}}));
}

// ---- editor ----

TEST_F(KelmtoolsTest, EditorTextLosesCommentLines) {
  // A fixture program stands in for the editor; the test drives it through FAKE_EDITOR_TEXT and
  // FAKE_EDITOR_LOG.
  const std::string editor = (kFixtures / "fake-editor").string();
  const std::string initial = "# Describe the change\n# second hint\n";
  struct Case {
    std::string editor_var;
    const char* typed;  // nullptr: the file is left as it was
    std::string want;
    bool error_logged;
  };
  // Case 1 drops #-lines and trims outer blank lines and spaces, but keeps "keep # this"; case 2
  // leaves only comment lines, so "" comes back.
  const std::vector<Case> cases{
      {"'" + editor + "' --wait", "# Describe the change\n\n  Add a flag\n#x\nkeep # this\n\n",
       "Add a flag\nkeep # this", false},
      {editor, nullptr, "", false},
      {editor, "", "", false},
      // an editor that cannot be started, or set up so that it cannot be: nothing typed
      {"/nonexistent/editor", "typed", "", true},
      {"'unterminated", "typed", "", true},
  };
  // Restores the four variables when the test ends.
  testsupport::EnvGuard env{"VISUAL", "EDITOR", "FAKE_EDITOR_TEXT", "FAKE_EDITOR_LOG"};
  // Unset so that the value set in EDITOR is the one in play for each case.
  unsetenv("VISUAL");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.editor_var);
    setenv("EDITOR", c.editor_var.c_str(), 1);
    if (c.typed) {
      setenv("FAKE_EDITOR_TEXT", c.typed, 1);
    } else {
      unsetenv("FAKE_EDITOR_TEXT");
    }
    setenv("FAKE_EDITOR_LOG", (dir_ / "seen.txt").c_str(), 1);
    LogCapture cap;
    EXPECT_EQ(get_user_input_via_editor(initial, "requirements"), c.want);
    bool errored = false;
    // Any Error-level line counts as an error being logged.
    for (const auto& l : cap.lines) errored |= l.level == Level::Error;
    EXPECT_EQ(errored, c.error_logged);
  }
  // seen.txt is rewritten on each start; the last two cases never start an editor, so this
  // reflects the third case's run.
  EXPECT_EQ(read_file(dir_ / "seen.txt"), initial);  // the editor was handed the initial text
}

// Leaving the editor with an error (vim's :cq) means "do not go on", whatever the file holds.
TEST_F(KelmtoolsTest, EditorErrorStatusCancels) {
  const std::string editor = (kFixtures / "fake-editor").string();
  testsupport::EnvGuard env{"VISUAL", "EDITOR", "FAKE_EDITOR_TEXT", "FAKE_EDITOR_EXIT"};
  unsetenv("VISUAL");
  setenv("FAKE_EDITOR_TEXT", "Add a flag\n", 1);
  // The messages are compared exactly; they carry the exit status 1 or the signal number 15 from
  // sh killing itself with SIGTERM.
  const std::pair<std::string, std::string> cases[] = {
      {"'" + editor + "'", "已取消執行：編輯器以結束狀態 1 離開，未送出需求。"},
      {"sh -c 'kill -TERM $$' sh", "已取消執行：編輯器被訊號 15 終止，未送出需求。"},
      {"false", "已取消執行：編輯器以結束狀態 1 離開，未送出需求。"},
  };
  // Only the fixture editor reads this variable; sh and false fail on their own.
  setenv("FAKE_EDITOR_EXIT", "1", 1);
  for (const auto& [editor_var, message] : cases) {
    SCOPED_TRACE(editor_var);
    setenv("EDITOR", editor_var.c_str(), 1);
    try {
      get_user_input_via_editor("# hint\n", "需求");
      // Reaching this line means no EditorCancelled was thrown.
      ADD_FAILURE() << "no cancel";
    } catch (const EditorCancelled& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(KelmtoolsShellSplit, SplitsLikeAShellWithoutExpanding) {
  struct Case {
    std::string in;
    std::optional<std::vector<std::string>> want;
  };
  // Quotes join word parts and a backslash escapes the next character; $ is not expanded and ; is
  // plain text; an open quote or a trailing backslash gives nullopt.
  const std::vector<Case> cases{
      {"code --wait", std::vector<std::string>{"code", "--wait"}},
      {"  '/opt/my editor/bin'  -f ", std::vector<std::string>{"/opt/my editor/bin", "-f"}},
      {R"(a"b c"d e\ f "\$x\"" $HOME)", std::vector<std::string>{"ab cd", "e f", "$x\"", "$HOME"}},
      {"vim; rm -rf /", std::vector<std::string>{"vim;", "rm", "-rf", "/"}},
      {"'open", std::nullopt},
      {"trail\\", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(detail::shell_split(c.in), c.want);
  }
}

// ---- whole files and output locations ----

TEST_F(KelmtoolsTest, LocalFileTextAndRemoval) {
  // The 0xFF byte makes the text invalid UTF-8.
  write_file(dir_ / "bad.txt", "ok\xff\r\n");
  // By default, undecodable text loads as "", the same as a missing file.
  EXPECT_EQ(load_local_file_content("bad.txt"), "");
  // Replace turns 0xFF into U+FFFD (bytes EF BF BD) and keeps CRLF.
  EXPECT_EQ(load_local_file_content("bad.txt", "", nullptr, support::Utf8Errors::Replace),
            "ok\xEF\xBF\xBD\r\n");
  EXPECT_EQ(load_local_file_content("missing.txt"), "");

  // Missing parent folders new/deep are created.
  auto [ok, msg] = save_local_file_content("new/deep/out.md", "héllo\n", "manual");
  EXPECT_TRUE(ok) << msg;
  EXPECT_EQ(load_local_file_content("new/deep/out.md"), "héllo\n");
  fs::create_directory(dir_ / "adir");
  // A name that is a folder cannot be written as a file.
  EXPECT_FALSE(save_local_file_content("adir", "x").ok);

  EXPECT_TRUE(remove_file("new/deep/out.md"));
  // Removing what is already gone still counts as success; the same holds for remove_directory
  // below.
  EXPECT_TRUE(remove_file("new/deep/out.md"));  // already gone
  // Removes new together with its emptied child deep.
  EXPECT_TRUE(remove_directory("new"));
  EXPECT_TRUE(remove_directory("new"));
  EXPECT_FALSE(fs::exists(dir_ / "new"));
}

TEST_F(KelmtoolsTest, UniquePathNeverNamesAnExistingOne) {
  EXPECT_EQ(get_unique_path("out", "report", ".md"), "out/report.md");
  write_file(dir_ / "out/report.md", "");
  // The first taken name gets _1 before the extension.
  EXPECT_EQ(get_unique_path("out", "report", ".md"), "out/report_1.md");
  fs::create_symlink("nowhere", dir_ / "out/report_1.md");  // a dangling link is taken too
  write_file(dir_ / "out/report_2.md", "");
  // _1 is a dangling link and _2 a file, so _3 is the first free name; the trailing slash in
  // "out/" is not doubled.
  EXPECT_EQ(get_unique_path("out/", "report", ".md"), "out/report_3.md");

  EXPECT_EQ(setup_output_file("./docs", "a.md"), "./docs/a.md");
  EXPECT_EQ(setup_output_dir("x/y"), "x/y");
  // 0 for a folder, 1 for a file, -1 for nothing there.
  EXPECT_EQ(get_path_type("x/y"), 0);
  EXPECT_EQ(get_path_type("out/report.md"), 1);
  EXPECT_EQ(get_path_type("none"), -1);
}

TEST_F(KelmtoolsTest, SaveToUniquePathNeverReplacesAnything) {
  fs::create_directories(dir_ / "out");
  write_file(dir_ / "out/a.sh", "old");
  // Writing through this link would create dir_/victim, which the check below rules out.
  fs::create_symlink("../victim", dir_ / "out/a_1.sh");  // a planted link is a taken name
  // The requested mode 0755 must appear exactly on the new file.
  auto [path, err] = save_to_unique_path("out", "a", ".sh", "new", 0755u);
  EXPECT_EQ(path, "out/a_2.sh");
  EXPECT_EQ(err, "");
  EXPECT_EQ(read_file(dir_ / "out/a.sh"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "victim"));
  EXPECT_EQ(read_file(dir_ / "out/a_2.sh"), "new");
  EXPECT_EQ(fs::status(dir_ / "out/a_2.sh").permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
  // Only the published name is left behind: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 3);

  // write_new refuses an existing name and reports both a reason and the exists flag.
  bool exists = false;
  std::string why;
  EXPECT_FALSE(support::paths::write_new("out/a.sh", "x", 0644, &why, &exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(read_file(dir_ / "out/a.sh"), "old");
  // A missing folder yields an error text rather than a path.
  EXPECT_FALSE(save_to_unique_path("no/such/folder", "a", ".sh", "x").second.empty());
}

// ---- setup.py ----

TEST_F(KelmtoolsTest, SetupPyIsReadAsText) {
  struct Case {
    std::string text;
    PackageInfo want;
    std::string cli;
  };
  // Case 1 takes keywords with either quote and with spaces around =, does not mistake
  // author_email for author, and takes the first console script name; case 2 ignores commented or
  // variable names and gives "unknown" for computed or missing fields; case 3 has no keywords at
  // all.
  const std::vector<Case> cases{
      {"from setuptools import setup\nsetup(\n    name=\"demo-pkg\",\n    version='1.2.3',\n"
       "    author_email=\"x@y\",\n    author = 'Ann Lee',\n"
       "    entry_points={'console_scripts': ['demo = demo_pkg.cli:main', 'b=c:d']},\n)\n",
       {"demo-pkg", "1.2.3", "Ann Lee"},
       "demo"},
      {"# name='old'\npackage_name = 'nope'\nsetup(name = 'real', version=get_version())\n"
       "entry_points = {\n  \"console_scripts\": [\n    \"real-cli=real.main:run\",\n  ]\n}\n",
       {"real", "unknown", "unknown"},
       "real-cli"},
      {"import os\nos.system('touch ran')\nsetup()\n", {}, "fallback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir_ / "setup.py", c.text);
    PackageInfo got = get_package_name_version();
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.version, c.want.version);
    EXPECT_EQ(got.author, c.want.author);
    EXPECT_EQ(get_cli_name("setup.py", "fallback"), c.cli);
  }
  // Case 3's os.system line would create ran if setup.py were run, so its absence shows the file
  // is read as text only.
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
  EXPECT_EQ(get_package_name_version("missing.py").name, "unknown");
  EXPECT_EQ(get_cli_name("missing.py", "dflt"), "dflt");
}

// ---- downloads ----

TEST(KelmtoolsDownload, AddressesMapToWhatIsFetched) {
  // Outer slashes on the folder are trimmed, and blob/master is inserted between location and
  // folder.
  EXPECT_EQ(repo_file_url("https://github.com/o/r/", "/_agy/goal/", "g.yaml"),
            "https://github.com/o/r/blob/master/_agy/goal/g.yaml");
  EXPECT_EQ(repo_file_url("/srv/repo", "", "t.md"), "/srv/repo/blob/master/t.md");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://github.com/o/r/blob/master/_agy/goal/g.yaml",
       "https://raw.githubusercontent.com/o/r/master/_agy/goal/g.yaml"},
      {"https://github.com/o/r/blob/dev/a/b.md", "https://raw.githubusercontent.com/o/r/dev/a/b.md"},
      {"/srv/repo/blob/master/_agy/goal/g.yaml", "/srv/repo/_agy/goal/g.yaml"},
      {"../repo/blob/master/t.md", "../repo/t.md"},
      {"file:///srv/repo/blob/master/t.md", "/srv/repo/t.md"},
      {"http://127.0.0.1:8/files/t.md", "http://127.0.0.1:8/files/t.md"},
      {"https://example.com/x/blob/master/t.md", "https://example.com/x/blob/master/t.md"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(resolve_download_source(in), want) << in;

  testsupport::EnvGuard env;
  // Unsets the variable for now; the guard restores it when the test ends.
  env.set("BRIVANE_REPO_URL", std::nullopt);
  EXPECT_EQ(repo_location(), "https://github.com/brivane/bri-vane");
  setenv("BRIVANE_REPO_URL", "/srv/checkout", 1);
  EXPECT_EQ(repo_location(), "/srv/checkout");
}

TEST_F(KelmtoolsTest, DownloadFromALocalCheckout) {
  write_file(dir_ / "repo/_agy/goal/g.yaml", "goal: text\n");
  const std::string checkout = (dir_ / "repo").string();
  // The download line names the file that is read, not a view address under the checkout.
  for (const auto& [loc, read_at] :
       {std::pair{checkout, checkout + "/_agy/goal/g.yaml"},
        std::pair{std::string("repo"), std::string("repo/_agy/goal/g.yaml")},
        std::pair{"file://" + checkout, checkout + "/_agy/goal/g.yaml"}}) {
    SCOPED_TRACE(loc);
    // Clears the earlier iteration's download so each spelling really fetches.
    fs::remove_all(dir_ / "work");
    const std::string url = repo_file_url(loc, "_agy/goal", "g.yaml");
    LogCapture cap;
    EXPECT_EQ(load_or_download_content("work/_agy/goal/g.yaml", url, "goal"), "goal: text\n");
    EXPECT_EQ(read_file(dir_ / "work/_agy/goal/g.yaml"), "goal: text\n");
    EXPECT_EQ(cap.messages(Level::Info), std::vector<std::string>{"⬇️ 下載 goal: " + read_at});
  }
  // The step before the write runs once the download is in hand; what it throws ends the call
  // with nothing written. A file already there is not downloaded, and the step does not run.
  const std::string url = repo_file_url(checkout, "_agy/goal", "g.yaml");
  int looks = 0;
  // Counts how often the step runs and always refuses.
  const auto refuse = [&] {
    ++looks;
    throw std::runtime_error("moved meanwhile");
  };
  fs::remove_all(dir_ / "work");
  EXPECT_THROW(load_or_download_content("work/_agy/goal/g.yaml", url, "goal", nullptr, refuse),
               std::runtime_error);
  EXPECT_EQ(looks, 1);
  // Not even the work folder is created when the step throws.
  EXPECT_FALSE(fs::exists(dir_ / "work"));
  write_file(dir_ / "work/_agy/goal/g.yaml", "local\n");
  // The local file is returned as it is; no download happens and the step is not run, so looks
  // stays 1.
  EXPECT_EQ(load_or_download_content("work/_agy/goal/g.yaml", url, "goal", nullptr, refuse),
            "local\n");
  EXPECT_EQ(looks, 1);
  // An existing local file is used as it is; a missing source leaves nothing behind.
  EXPECT_EQ(load_or_download_content("work/_agy/goal/g.yaml", "/nowhere/blob/master/g.yaml"),
            "local\n");
  // A missing source returns "", writes nothing and logs a warning naming the file.
  LogCapture cap;
  EXPECT_EQ(load_or_download_content("work/x.yaml", repo_file_url("repo", "_agy", "x.yaml")), "");
  EXPECT_FALSE(fs::exists(dir_ / "work/x.yaml"));
  EXPECT_TRUE(cap.has(Level::Warning, "x.yaml"));
}

// tests/fixtures/http_server.py serving `root` on 127.0.0.1 (with `more` after it, e.g. a
// certificate and key for HTTPS); returns its address's start, "" when it did not start.
std::string start_server(const std::string& root, const std::vector<std::string>& more,
                         pid_t* pid) {
  int fds[2];
  // The child prints its port as its first line on this pipe.
  if (pipe(fds) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output becomes the pipe's write end, and the read end is closed.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> args{"python3", (kFixtures / "http_server.py").string(), root};
  args.insert(args.end(), more.begin(), more.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawnp searches PATH for python3; rc is nonzero when the spawn fails.
  int rc = posix_spawnp(pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so the read loop sees end of file if the child exits without
  // printing.
  close(fds[1]);
  // Bytes are read one at a time up to the first newline; that text is the port.
  std::string line;
  char c;
  while (rc == 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  // Marks the pid invalid so stop_server does nothing.
  if (rc != 0) *pid = -1;
  if (line.empty()) return "";
  // Extra arguments mean a certificate and key were passed, so the address uses https.
  return (more.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + line;
}

void stop_server(pid_t pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    // Waiting reaps the child, so no zombie process is left behind.
    waitpid(pid, nullptr, 0);
  }
}

// A python3 http.server on 127.0.0.1, stopped when the suite ends.
class KelmtoolsHttp : public KelmtoolsTest {
 protected:
  // Runs once before the suite; the served folder lives under /tmp, outside every test's scratch
  // folder.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/kelmtools-http-XXXXXX";
    // mkdtemp fills in the XXXXXX in tmpl and returns it; the text is copied into root_ before
    // tmpl goes out of scope.
    root_ = mkdtemp(tmpl);
    write_file(fs::path(root_) / "_agy/goal/g.yaml", "goal: served\n");
    base_ = start_server(root_, {}, &pid_);
    ASSERT_FALSE(base_.empty());
  }
  static void TearDownTestSuite() {
    stop_server(pid_);
    fs::remove_all(root_);
  }
  // Shared by every test in the suite and set only by SetUpTestSuite.
  static inline pid_t pid_ = -1;
  static inline std::string root_;
  static inline std::string base_;
};

TEST_F(KelmtoolsHttp, OnlyASuccessfulBodyIsSaved) {
  std::string err;
  EXPECT_TRUE(download_file(base_ + "/_agy/goal/g.yaml", "a/g.yaml", &err)) << err;
  EXPECT_EQ(read_file(dir_ / "a/g.yaml"), "goal: served\n");
  // The server's /redirect/ path redirects to the file, and the redirect is followed.
  EXPECT_TRUE(download_file(base_ + "/redirect/_agy/goal/g.yaml", "b.yaml", &err)) << err;
  EXPECT_EQ(read_file(dir_ / "b.yaml"), "goal: served\n");

  // A redirect may not turn the fetch into a read of a local file.
  write_file(dir_ / "secret.txt", "local secret\n");
  // The /to-file path points the fetch at a local file; it must fail and save nothing.
  EXPECT_FALSE(download_file(base_ + "/to-file" + (dir_ / "secret.txt").string(), "s.yaml", &err));
  EXPECT_FALSE(fs::exists(dir_ / "s.yaml"));
  fs::remove(dir_ / "secret.txt");

  write_file(dir_ / "keep.yaml", "earlier\n");
  EXPECT_FALSE(download_file(base_ + "/missing.yaml", "keep.yaml", &err));
  // The error text carries the HTTP status, and keep.yaml keeps its earlier text.
  EXPECT_NE(err.find("404"), std::string::npos) << err;
  EXPECT_EQ(read_file(dir_ / "keep.yaml"), "earlier\n");
  EXPECT_EQ(load_or_download_content("c/missing.yaml", base_ + "/missing.yaml"), "");
  EXPECT_FALSE(fs::exists(dir_ / "c/missing.yaml"));
  // Only the destination file itself may appear: no temporary files left behind.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // a is the folder created for a/g.yaml; s.yaml, c and any temporary names must be absent.
  EXPECT_EQ(left, (std::vector<std::string>{"a", "b.yaml", "keep.yaml"}));
}

TEST_F(KelmtoolsHttp, RegistryMenuSavesChosenEntriesUnderSafeNames) {
  write_file(fs::path(root_) / "t/one.md", "one\n");
  // The file name holds a literal %20, so its URL encodes % as %25; the saved name keeps one level
  // of decoding.
  write_file(fs::path(root_) / "t/two%20x.md", "two\n");
  support::List reg{
      Value(support::Map{{"display", Value("One")}, {"url", Value(base_ + "/t/one.md")}}),
      Value(support::Map{{"display", Value("Two")}, {"url", Value(base_ + "/t/two%2520x.md")}}),
      Value(support::Map{{"display", Value("Sneaky")}, {"url", Value(base_ + "/t/..%2F..%2Fx")}}),
  };
  std::vector<std::string> saved;
  // Entry 3 is picked first but saves nothing; the other two are saved in the order typed.
  std::string out = with_answers("3 2,1\n", [&] {
    saved = download_and_save_from_registry(Value(reg), "tpl", "Templates", "template ");
  });
  EXPECT_NE(out.find("Templates"), std::string::npos);
  EXPECT_EQ(saved, (std::vector<std::string>{"tpl/two%20x.md", "tpl/one.md"}));
  EXPECT_EQ(read_file(dir_ / "tpl/one.md"), "one\n");
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(KelmtoolsTest, ClosedLoopbackPortFails) {
  // Port 9 (discard) has no listener on a test machine.
  std::string err;
  EXPECT_FALSE(download_file("http://127.0.0.1:9/x.yaml", "x.yaml", &err));
  // The error is not about certificates, so the certificate hint must be absent.
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.find("ca-certificates"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir_ / "x.yaml"));
}

TEST_F(KelmtoolsTest, ACertificateNoAuthorityVouchesForIsRefusedAndTheErrorNamesThePackage) {
  // A server whose certificate no authority signed fails the check as every server does on a
  // machine without the authorities.
  write_file(dir_ / "site/g.yaml", "goal: served\n");
  // Creates a self-signed certificate and key in the scratch folder for the HTTPS server.
  ASSERT_EQ(std::system("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                        "-nodes -days 2 -subj /CN=127.0.0.1 -keyout key.pem -out cert.pem "
                        ">/dev/null 2>&1"),
            0);
  pid_t pid = -1;
  const std::string base = start_server((dir_ / "site").string(),
                                        {(dir_ / "cert.pem").string(), (dir_ / "key.pem").string()},
                                        &pid);
  ASSERT_FALSE(base.empty());
  std::string err;
  const bool fetched = download_file(base + "/g.yaml", "g.yaml", &err);
  // Stopped right after the fetch, so the server does not outlive the checks below.
  stop_server(pid);
  EXPECT_FALSE(fetched);
  EXPECT_FALSE(fs::exists(dir_ / "g.yaml"));
  // The error names the address followed by ": ", and then the hint in parentheses.
  EXPECT_NE(err.find(base + "/g.yaml: "), std::string::npos) << err;
  EXPECT_NE(err.find("(" + certificate_hint(CURLE_PEER_FAILED_VERIFICATION) + ")"),
            std::string::npos)
      << err;
}

TEST(KelmtoolsDownload, OnlyAFailedCertificateCheckNamesTheCertificatePackage) {
  for (long code : {CURLE_SSL_CACERT_BADFILE, CURLE_PEER_FAILED_VERIFICATION}) {
    const std::string hint = certificate_hint(code);
    EXPECT_NE(hint.find("憑證授權中心 (CA)"), std::string::npos) << code;
    EXPECT_NE(hint.find("請安裝 ca-certificates"), std::string::npos) << code;
  }
  // Connection, timeout, TLS handshake and write failures, and success, get no hint.
  for (long code : {CURLE_OK, CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_CONNECT,
                    CURLE_OPERATION_TIMEDOUT, CURLE_SSL_CONNECT_ERROR, CURLE_WRITE_ERROR})
    EXPECT_EQ(certificate_hint(code), "") << code;
}

TEST(KelmtoolsLogging, HeldLinesAreWrittenWhenAskedInTheirOrder) {
  testsupport::LogCapture cap;
  const Logger& log = lazy_logger("Held");
  std::vector<LogRecord> held;
  std::thread worker([&] {
    // Lines logged while keep lives are held rather than written, and take hands them back.
    HeldLog keep;
    log.info("first");
    log.warning("second");
    held = keep.take();
  });
  worker.join();
  log.info("direct");
  // The held lines are written now, in their order and after direct.
  write_records(held);
  EXPECT_EQ(cap.leveled(), (std::vector<std::string>{"INFO direct", "INFO first", "WARNING second"}));
}

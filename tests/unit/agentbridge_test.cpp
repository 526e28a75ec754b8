#include "brivane/agentbridge.hpp"
#include "brivane/agentbridge/helpers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
namespace ab = brivane::agentbridge;
using kelmtools::Level;
using support::Value;

namespace {

using testsupport::read_file;
using testsupport::write_file;

// A temporary working folder, captured log lines, and environment variables restored afterwards.
class BridgeTest : public ::testing::Test {
 protected:
  const fs::path old_cwd_ = fs::current_path();
  testsupport::ScratchDir scratch_{"agentbridge", testsupport::ScratchDir::Cwd::Enter};
  const std::string root_ = scratch_.str();
  testsupport::EnvGuard env_;
  testsupport::LogCapture log_;
};

// ---------------------------------------------------------------------------------------------
// Model names

TEST_F(BridgeTest, ModelNameTable) {
  struct Case {
    const char* given;
    const char* expected;
    bool warns;
  };
  const Case cases[] = {
      {"gemini-3.5-flash-m", "Gemini 3.5 Flash (Medium)", false},
      {"gemini-3.5-flash-l", "Gemini 3.5 Flash (Low)", false},
      {"  GEMINI-3.5-FLASH-H \t", "Gemini 3.5 Flash (High)", false},
      {"gemini-3.1-pro-l", "Gemini 3.1 Pro (Low)", false},
      {"gemini-3.1-pro-h", "Gemini 3.1 Pro (High)", false},
      {"claude-sonnet-4.6-t", "Claude Sonnet 4.6 (Thinking)", false},
      {"claude-opus-4.6-t", "Claude Opus 4.6 (Thinking)", false},
      {"gpt-oss-120b-m", "GPT-OSS 120B (Medium)", false},
      // display names, in any case and with blanks, give the table's spelling
      {"claude opus 4.6 (thinking)", "Claude Opus 4.6 (Thinking)", false},
      {"GPT-OSS 120B (Medium)", "GPT-OSS 120B (Medium)", false},
      {" gemini 3.1 pro (HIGH) ", "Gemini 3.1 Pro (High)", false},
      {"gpt-4o", "Gemini 3.5 Flash (Medium)", true},
      {"   ", "Gemini 3.5 Flash (Medium)", true},
  };
  for (const auto& c : cases) {
    log_.clear();
    EXPECT_EQ(ab::resolve_model_name(std::string(c.given)), c.expected) << c.given;
    if (c.warns) {
      ASSERT_EQ(log_.lines.size(), 1u) << c.given;
      EXPECT_EQ(log_.lines[0].level, Level::Warning);
      EXPECT_EQ(log_.lines[0].logger, "RUVarez");
      EXPECT_EQ(log_.lines[0].msg, std::string("⚠️ 無法識別的模型名稱：'") + c.given +
                                        "'，已自動變更為 'Gemini 3.5 Flash (Medium)'");
    } else {
      EXPECT_TRUE(log_.lines.empty()) << c.given;
    }
  }
}

TEST_F(BridgeTest, ModelValueShapes) {
  const Value list = support::List{Value("gemini-3.5-flash-l"), Value("nope"), Value(7)};
  const Value resolved = ab::resolve_model_name(list);
  EXPECT_EQ(resolved, Value(support::List{Value("Gemini 3.5 Flash (Low)"),
                                          Value("Gemini 3.5 Flash (Medium)"), Value(7)}));
  EXPECT_EQ(list.as_list()[0], Value("gemini-3.5-flash-l"));  // the given list is not changed
  EXPECT_EQ(log_.messages(Level::Warning).size(), 1u);

  // Only a whole value that is empty is left alone: an empty or blank element is a name.
  log_.clear();
  EXPECT_EQ(ab::resolve_model_name(Value(support::List{Value(""), Value(" ")})),
            Value(support::List{Value("Gemini 3.5 Flash (Medium)"),
                                Value("Gemini 3.5 Flash (Medium)")}));
  EXPECT_EQ(log_.messages(Level::Warning),
            (std::vector<std::string>{
                "⚠️ 無法識別的模型名稱：''，已自動變更為 'Gemini 3.5 Flash (Medium)'",
                "⚠️ 無法識別的模型名稱：' '，已自動變更為 'Gemini 3.5 Flash (Medium)'"}));

  log_.clear();
  for (const Value& v : {Value(), Value(""), Value(support::List{}), Value(false), Value(0),
                         Value(3), Value(true)}) {
    const Value out = ab::resolve_model_name(v);
    EXPECT_EQ(out.kind(), v.kind());
    EXPECT_EQ(out, v);
  }
  EXPECT_EQ(ab::resolve_model_name(Value("Gemini 3.1 Pro (High)")), Value("Gemini 3.1 Pro (High)"));
  // The text form agrees with the value form on the empty text.
  EXPECT_EQ(ab::resolve_model_name(std::string()), "");
  EXPECT_TRUE(log_.lines.empty());
}

// ---------------------------------------------------------------------------------------------
// Agent run: folders, argument list, Windows forms

TEST_F(BridgeTest, AddDirsOrderNormalFormAndRepeats) {
  struct Case {
    ab::AgyRequest req;
    std::vector<std::string> expected;
  };
  auto req = [](std::optional<std::string> file, std::optional<std::string> goal,
                std::optional<std::string> dozud, std::optional<std::string> out,
                std::optional<std::string> prj, bool dot) {
    ab::AgyRequest r;
    r.file_path = file;
    r.goal_path = goal;
    r.dozud_path = dozud;
    r.output_dir = out;
    r.prj_folder = prj;
    r.add_dot_dir = dot;
    return r;
  };
  const Case cases[] = {
      {req({}, {}, {}, {}, {}, false), {}},
      // the readme-gen defaults: "./" is "." and the dot of add_dot_dir is a repeat
      {req({}, "_agy/goal/vurud-readme-goal.yaml", "_agy/dozud/vurud-readme-expert.yaml", "./",
           {}, true),
       {"_agy/goal", "_agy/dozud", "."}},
      // dozud-go: its goal file as file_path and goal_path
      {req("_agy/goal/g.yaml", "_agy/goal/g.yaml", {}, "out/", {}, true),
       {"_agy/goal", "out", "."}},
      // order: goal, skill, output, project, file folder, dot; normal forms; ".." kept
      {req("src//pkg/./mod.py", "./g/x.yaml", "d/y.yaml", "docs/../docs/", "prj", true),
       {"g", "d", "docs/../docs", "prj", "src/pkg", "."}},
      // empty texts count as not given, except for file_path (whose folder is ".")
      {req("top.py", "", "", "", "", false), {"."}},
  };
  for (const auto& c : cases) EXPECT_EQ(ab::agy_add_dirs(c.req), c.expected);
}

TEST_F(BridgeTest, ProjectTaskRequestHandsOverTheProjectFolders) {
  const ab::AgyRequest r =
      ab::task_request("do it", "./_agy/goal/g.yaml", "_agy/dozud/d.yaml", "M", "./out/");
  EXPECT_EQ(r.prompt, "do it");
  EXPECT_EQ(r.default_model, "M");
  EXPECT_FALSE(r.file_path);
  EXPECT_FALSE(r.prj_folder);
  EXPECT_EQ(ab::agy_add_dirs(r), (std::vector<std::string>{"_agy/goal", "_agy/dozud", "out", "."}));
}

TEST_F(BridgeTest, CommandListWithoutFoldersAndOnWindows) {
  ab::AgyRequest r;
  r.prompt = "line one\r\nline \"two\" & 100%\n";
  r.default_model = "Gemini 3.1 Pro (Low)";
  EXPECT_EQ(ab::build_agy_command(r),
            (std::vector<std::string>{"agy", "--model", "Gemini 3.1 Pro (Low)",
                                      "--dangerously-skip-permissions", "--print", r.prompt}));
  EXPECT_EQ(ab::build_agy_command(r, true).back(), "line one line \"two\" & 100% ");
  EXPECT_EQ(ab::windows_prompt("a\r\nb\rc\nd"), "a bc d");
}

TEST_F(BridgeTest, WindowsQuoting) {
  const std::pair<const char*, const char*> cases[] = {
      {"agy", "agy"},
      {"", "^\"^\""},
      {"two words", "^\"two words^\""},
      {"say \"hi\"", "^\"say \\^\"hi\\^\"^\""},
      {"a&b|c<d>e", "a^&b^|c^<d^>e"},
      {"100% %PATH% !x!", "^\"100^% ^%PATH^% ^!x^!^\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "^\"C:\\my dir\\\\^\""},
      {"(x)^", "^(x^)^^"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ab::windows_quote(in), out) << in;
}

// ---------------------------------------------------------------------------------------------
// Agent run against a stand-in agent

class AgyRunTest : public BridgeTest {
 protected:
  void SetUp() override {
    bin_ = root_ + "/bin";
    fs::create_directories(bin_);
    write_file(bin_ + "/agy",
               "#!/bin/bash\n"
               "dir=\"$(dirname \"$0\")\"\n"
               "n=1; while [ -e \"$dir/args.$n\" ]; do n=$((n + 1)); done\n"
               "printf '%s\\0' \"$@\" > \"$dir/args.$n\"\n"
               "[ -n \"${T_BIG:-}\" ] && head -c 300000 /dev/zero | tr '\\0' o && "
               "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
               "[ -n \"${T_BIG_CHARS:-}\" ] && yes 錯 | tr -d '\\n' | head -c 300000 >&2\n"
               "[ -n \"${T_OUT+x}\" ] && printf '%b' \"$T_OUT\"\n"
               "[ -n \"${T_ERR+x}\" ] && printf '%b' \"$T_ERR\" >&2\n"
               "[ -n \"${T_SIGNAL:-}\" ] && kill -s \"$T_SIGNAL\" $$\n"
               "[ -n \"${T_INTERRUPT_PARENT:-}\" ] && kill -INT $PPID\n"
               "[ -n \"${T_ANSWER+x}\" ] && printf '%b' \"$T_ANSWER\" > _agy/generated-t.md\n"
               "[ -n \"${T_THEN:-}\" ] && eval \"$T_THEN\"\n"
               "exit \"${T_EXIT:-0}\"\n");
    fs::permissions(bin_ + "/agy", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    env_.set("PATH", bin_ + ":" + (path ? path : "/usr/bin:/bin"));
    for (const char* v :
         {"T_OUT", "T_ERR", "T_EXIT", "T_SIGNAL", "T_BIG", "T_BIG_CHARS", "T_INTERRUPT_PARENT",
          "T_ANSWER", "T_THEN"})
      env_.set(v, std::nullopt);
  }

  std::vector<std::string> recorded_args(int n = 1) {
    const std::string raw = read_file(bin_ + "/args." + std::to_string(n));
    std::vector<std::string> args;
    std::string cur;
    for (char c : raw) {
      if (c == '\0') {
        args.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    return args;
  }

  std::string bin_;
};

TEST_F(AgyRunTest, ArgumentListByteForByteAndLogLines) {
  kelmtools::setup_logging("Brivane", true);
  fs::create_directories("src");
  write_file("src/mod.py", "x");
  ab::AgyRequest r;
  r.file_path = "src/mod.py";
  r.prompt = "請讀取 @[/x/y]\n$HOME `id` \"q\" 'a' ; rm -rf / \\n";
  r.default_model = "Claude Opus 4.6 (Thinking)";
  r.goal_path = "_agy/goal/g.yaml";
  r.dozud_path = "_agy/dozud/d.yaml";
  r.output_dir = "./docs/";
  r.add_dot_dir = true;
  env_.set("T_OUT", "done");
  const auto result = ab::run_agy(r);
  kelmtools::setup_logging("Brivane", false);

  EXPECT_EQ(result, ab::Result(true, "done\n"));
  const std::vector<std::string> expected = {
      "agy", "--add-dir", "_agy/goal", "--add-dir", "_agy/dozud", "--add-dir", "docs",
      "--add-dir", "src", "--add-dir", ".", "--model", "Claude Opus 4.6 (Thinking)",
      "--dangerously-skip-permissions", "--print", r.prompt};
  // The recorded words are those after the program name.
  EXPECT_EQ(recorded_args(), std::vector<std::string>(expected.begin() + 1, expected.end()));
  EXPECT_EQ(log_.messages(Level::Info),
            std::vector<std::string>{"✅ ⏳ 正在透過 agy 使用 Claude Opus 4.6 (Thinking) 處理 mod.py..."});
  EXPECT_EQ(log_.messages(Level::Debug),
            std::vector<std::string>{"🔍 [run_agy] 使用 shell 執行: False, agy_cmd: " +
                                     support::join(expected, " ")});
}

TEST_F(AgyRunTest, ExitStatusAndStreams) {
  struct Case {
    const char* out;
    const char* err;
    const char* exit;
    ab::Result expected;
  };
  const Case cases[] = {
      {"word", nullptr, "0", {true, "word\n"}},
      {nullptr, nullptr, "0", {true, "\n"}},
      {"a\\r\\nb\\rc", "w\\r\\n", "0", {true, "a\nb\nc\nw\n"}},
      {"bad \\0377 byte", nullptr, "0", {true, "bad \xEF\xBF\xBD byte\n"}},
      {"  word  \\n", "", "2", {false, "word"}},
      {"", "   \\n", "1", {false, "agy 執行期間發生錯誤 (無輸出)"}},
      {"out text", " quota exceeded \\n", "3", {false, "quota exceeded"}},
  };
  for (const auto& c : cases) {
    log_.clear();
    env_.set("T_OUT", c.out ? std::optional<std::string>(c.out) : std::nullopt);
    env_.set("T_ERR", c.err ? std::optional<std::string>(c.err) : std::nullopt);
    env_.set("T_EXIT", std::string(c.exit));
    ab::AgyRequest r;
    r.prompt = "p";
    EXPECT_EQ(ab::run_agy(r), c.expected) << c.out << " / " << c.exit;
    EXPECT_EQ(log_.messages(Level::Info),
              std::vector<std::string>{"✅ ⏳ 正在透過 agy 使用 gemini-3.5-flash-m 處理 專案 (Project)..."});
    if (!c.expected.ok) {
      EXPECT_EQ(log_.messages(Level::Error),
                (std::vector<std::string>{std::string("❌ agy 執行失敗 (Exit Code: ") + c.exit + ")",
                                          "⚠️ 錯誤訊息:\n" + c.expected.message}));
    } else {
      EXPECT_TRUE(log_.messages(Level::Error).empty());
    }
  }
}

// Both streams are drained in full, but only their ends are kept: the failure reason is the end
// of the agent's error output, and the memory held stays bounded however much the agent prints.
TEST_F(AgyRunTest, LargeOutputKeepsTheEndOfEachStream) {
  const std::size_t tail = ab::kAgentOutputTail;
  ASSERT_LT(tail, 300000u);
  env_.set("T_BIG", "1");
  {
    ab::AgyRequest r;
    const auto [ok, text] = ab::run_agy(r);
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, std::string(tail, 'o') + "\n" + std::string(tail, 'e'));
  }
  env_.set("T_ERR", "\nfatal: the last line\n");
  env_.set("T_EXIT", "1");
  {
    ab::AgyRequest r;
    const auto [ok, reason] = ab::run_agy(r);
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, std::string(tail - 22, 'e') + "\nfatal: the last line");
  }
  // A cut inside a character leaves no stray replacement character in front.
  env_.set("T_BIG", std::nullopt);
  env_.set("T_ERR", std::nullopt);
  env_.set("T_BIG_CHARS", "1");
  {
    ab::AgyRequest r;
    const auto [ok, reason] = ab::run_agy(r);
    EXPECT_FALSE(ok);
    std::string want;
    for (std::size_t i = 0; i < tail / 3; ++i) want += "錯";
    EXPECT_EQ(reason, want);
  }
}

TEST_F(AgyRunTest, SignalEndsWithNegativeStatus) {
  env_.set("T_SIGNAL", "TERM");
  env_.set("T_ERR", "dying");
  ab::AgyRequest r;
  EXPECT_EQ(ab::run_agy(r), ab::Result(false, "dying"));
  EXPECT_EQ(log_.messages(Level::Error).at(0), "❌ agy 執行失敗 (Exit Code: -15)");
}

TEST_F(AgyRunTest, CtrlCWhileTheAgentRunsReachesTheCaller) {
  support::install_interrupt_handling();
  env_.set("T_INTERRUPT_PARENT", "1");
  ab::AgyRequest r;
  EXPECT_THROW(ab::run_agy(r), support::Interrupted);
  EXPECT_TRUE(log_.messages(Level::Error).empty());
}

TEST_F(AgyRunTest, MissingTargetFileStartsNothing) {
  ab::AgyRequest r;
  r.file_path = "./docs/missing.md";
  EXPECT_EQ(ab::run_agy(r), ab::Result(false, "找不到目標檔案: docs/missing.md"));
  EXPECT_EQ(log_.messages(Level::Error), std::vector<std::string>{"❌ 找不到目標檔案: docs/missing.md"});
  EXPECT_FALSE(fs::exists(bin_ + "/args.1"));
  fs::create_directories("docs");  // a folder counts as existing
  r.file_path = "docs";
  EXPECT_TRUE(ab::run_agy(r).ok);
  r.file_path = "";  // an empty path names the working folder
  EXPECT_TRUE(ab::run_agy(r).ok);
}

TEST_F(AgyRunTest, MissingAgentAndUnstartableAgent) {
  fs::create_directories("empty");
  env_.set("PATH", root_ + "/empty");
  ab::AgyRequest r;
  EXPECT_EQ(ab::run_agy(r), ab::Result(false, "系統中找不到 `agy` 指令"));
  EXPECT_EQ(log_.messages(Level::Error),
            std::vector<std::string>{
                "❌ 系統中找不到 `agy` 指令，請確認 agy CLI 是否已正確安裝並加入 PATH。"});

  // Found on the path but not startable (a script whose interpreter does not exist).
  log_.clear();
  env_.set("PATH", bin_);
  write_file(bin_ + "/agy", "#!/nonexistent/interpreter\n");
  fs::permissions(bin_ + "/agy", fs::perms::owner_all);
  const auto [ok, text] = ab::run_agy(r);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text.rfind("系統級異常: ", 0), 0u) << text;
  ASSERT_FALSE(log_.messages(Level::Error).empty());
  EXPECT_EQ(log_.messages(Level::Error)[0].rfind("❌ 呼叫 agy 指令時發生系統級異常: ", 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// Agent-task protocol helpers

TEST_F(BridgeTest, FetchGoalAndSkillFromRepository) {
  write_file("repo/_agy/goal/g.yaml", "goal: 1\n");
  env_.set("BRIVANE_REPO_URL", root_ + "/repo");
  kelmtools::Logger logger("FetchTest");
  fs::create_directories("work");
  fs::current_path("work");
  EXPECT_FALSE(ab::fetch_goal_and_dozud("_agy/goal/g.yaml", "_agy/dozud/d.yaml", &logger));
  EXPECT_EQ(read_file("_agy/goal/g.yaml"), "goal: 1\n");
  EXPECT_TRUE(fs::is_directory("_agy/dozud"));
  const auto errors = log_.messages(Level::Error);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "❌ 錯誤：找不到必要的 Goal 或 Dozud 設定檔，停止生成。");

  // The address may name the default file whatever the local name is.
  write_file(root_ + "/repo/_agy/dozud/default.yaml", "skill: 1\n");
  EXPECT_TRUE(ab::fetch_goal_and_dozud("_agy/goal/g.yaml", "_agy/dozud/d.yaml", &logger, "",
                                       "default.yaml"));
  EXPECT_EQ(read_file("_agy/dozud/d.yaml"), "skill: 1\n");
}

// A file of the tool's own folders is looked at just before it is fetched or read: a link on its
// way or at the file, and for a file that is read anything but a regular file, is refused (thrown
// by the fetch, which then has made and fetched nothing). A path the user chose elsewhere is
// followed wherever it leads.
TEST_F(BridgeTest, ToolFilesAreLookedAtBeforeTheyAreFetchedOrRead) {
  for (const char* f : {"_agy/goal/g.yaml", "_agy/dozud/d.yaml", "template/t.md"})
    write_file(std::string("repo/") + f, "shipped\n");
  env_.set("BRIVANE_REPO_URL", root_ + "/repo");
  write_file("outside/g.yaml", "not yours\n");
  const std::string outside = root_ + "/outside";
  fs::create_directories("work");
  fs::current_path("work");
  const auto outside_left_alone = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename());
    return names == std::vector<std::string>{"g.yaml"} &&
           read_file(outside + "/g.yaml") == "not yours\n";
  };
  using Use = ab::FileUse;
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string path;
    Use use;
    std::optional<std::string> refused;  // how the refusal begins
  };
  const auto link_goal_folder = [&] {
    fs::remove("_agy/goal");
    fs::create_directory_symlink(outside, "_agy/goal");
  };
  const std::string work = root_ + "/work";
  const Case cases[] = {
      {"linked folder", link_goal_folder, "_agy/goal/g.yaml", Use::Read,
       "拒絕執行：_agy/goal 是符號連結。"},
      // However the path is written, it is judged by where it leads.
      {"absolute spelling", link_goal_folder, work + "/_agy/goal/g.yaml", Use::Read,
       "拒絕執行：_agy/goal 是符號連結。"},
      {"dot and dot-dot parts", link_goal_folder, "./template/../_agy/./goal/g.yaml", Use::Read,
       "拒絕執行：_agy/goal 是符號連結。"},
      {"through a link to the project",
       [&] {
         link_goal_folder();
         fs::create_directory_symlink(root_, root_ + "/via");
       },
       root_ + "/via/work/_agy/goal/g.yaml", Use::Read, "拒絕執行：_agy/goal 是符號連結。"},
      {"the user's link into the tool's folders",
       [&] {
         link_goal_folder();
         fs::create_directory_symlink(work + "/_agy/goal", "mine");
       },
       "mine/g.yaml", Use::Read, "拒絕執行：_agy/goal 是符號連結。"},
      {"out of the tool's folders and back", [] { fs::create_directories("mine"); },
       "_agy/goal/../../mine/g.yaml", Use::Read, std::nullopt},
      {"linked top folder",
       [&] {
         fs::remove("template");
         fs::create_directory_symlink(outside, "template");
       },
       "template/t.md", Use::Read, "拒絕執行：template 是符號連結。"},
      {"linked file", [&] { fs::create_symlink(outside + "/g.yaml", "_agy/goal/g.yaml"); },
       "./_agy/goal/g.yaml", Use::Read, "拒絕執行：_agy/goal/g.yaml 是符號連結。"},
      {"dangling link", [&] { fs::create_symlink(outside + "/none", "_agy/dozud/d.yaml"); },
       "_agy/dozud/d.yaml", Use::Read, "拒絕執行：_agy/dozud/d.yaml 是符號連結。"},
      {"folder read", [&] { fs::create_directories("_agy/goal/g.yaml"); }, "_agy/goal/g.yaml",
       Use::Read, "拒絕執行：_agy/goal/g.yaml 不是一般檔案。"},
      {"FIFO read", [&] { ASSERT_EQ(::mkfifo("template/t.md", 0600), 0); }, "template/t.md",
       Use::Read, "拒絕執行：template/t.md 不是一般檔案。"},
      {"folder written over", [&] { fs::create_directories(".agents/AGENTS.md"); },
       ".agents/AGENTS.md", Use::Written, std::nullopt},
      {"missing", [] {}, "_agy/goal/g.yaml", Use::Read, std::nullopt},
      {"the user's linked folder", [&] { fs::create_directory_symlink(outside, "mine"); },
       "mine/g.yaml", Use::Read, std::nullopt},
      {"the user's absolute path", [] {}, outside + "/g.yaml", Use::Read, std::nullopt},
  };
  for (const auto& c : cases) {
    for (const char* top : {"_agy", "template", ".agents", "mine"}) fs::remove_all(top);
    fs::remove(root_ + "/via");
    for (const char* folder : {"_agy/goal", "_agy/dozud", "template"}) fs::create_directories(folder);
    c.make();
    const auto refused = ab::refused_tool_file(c.path, c.use);
    EXPECT_EQ(refused.has_value(), c.refused.has_value()) << c.what;
    if (!refused || !c.refused) continue;
    EXPECT_TRUE(refused->starts_with(*c.refused)) << c.what << ": " << *refused;
    EXPECT_THROW(ab::fetch_agent_file(c.path, "_agy/goal", "Goal", nullptr, "g.yaml"), ab::Refusal)
        << c.what;
    EXPECT_THROW(ab::load_agent_file(c.path, "_agy/goal", "Goal", nullptr, "g.yaml"), ab::Refusal)
        << c.what;
    EXPECT_TRUE(outside_left_alone()) << c.what;
  }
  // The two texts in full, as a later look gives them.
  fs::create_directories("_agy/goal/g.yaml");
  EXPECT_EQ(ab::refused_tool_file("_agy/goal/g.yaml"),
            "拒絕執行：_agy/goal/g.yaml 不是一般檔案。暫存、下載與規則資料夾 (_agy、template、.agents "
            "及其下各層資料夾) 中本工具讀取或寫入的檔案須為專案內的一般檔案；本次執行未讀取、取代或刪除該檔案。");
  fs::remove_all("_agy/goal");
  fs::create_directories("_agy/goal");
  fs::create_symlink(outside + "/g.yaml", "_agy/goal/g.yaml");
  EXPECT_EQ(ab::refused_tool_file("_agy/goal/g.yaml"),
            "拒絕執行：_agy/goal/g.yaml 是符號連結。暫存、下載與規則資料夾 (_agy、template、.agents "
            "及其下各層資料夾) 中本工具讀取或寫入的檔案須為專案內的一般檔案；本次執行未經由該連結下載、讀取、"
            "寫入或刪除任何檔案。");

  // Goal and skill are both looked at before either is fetched.
  fs::remove_all("_agy");
  fs::create_directories("_agy/dozud");
  fs::create_symlink(outside + "/g.yaml", "_agy/dozud/d.yaml");
  EXPECT_THROW(ab::fetch_goal_and_dozud("_agy/goal/g.yaml", "_agy/dozud/d.yaml"), ab::Refusal);
  EXPECT_FALSE(fs::exists("_agy/goal"));
  EXPECT_TRUE(outside_left_alone());

  // Folders below the tool's are made level by level, never through a link there.
  fs::remove_all("_agy");
  fs::create_directories("_agy");
  fs::create_directory_symlink(outside, "_agy/a");
  for (const std::string& folder :
       {std::string("_agy/a/b/c"), work + "/_agy/a/b", std::string("_agy/x/../a/b")})
    EXPECT_THROW(ab::make_folders(folder), ab::Refusal) << folder;
  EXPECT_TRUE(outside_left_alone());
  EXPECT_TRUE(ab::make_folders(work + "/_agy/goal/x/y").ok);
  EXPECT_TRUE(fs::is_directory("_agy/goal/x/y"));
  write_file("_agy/file", "");
  EXPECT_FALSE(ab::make_folders("_agy/file/sub").ok);

  // The user's folder is theirs to place: fetched into through its link.
  fs::create_directory_symlink(outside, "mine");
  EXPECT_TRUE(ab::fetch_agent_file("mine/new.yaml", "_agy/goal", "Goal", nullptr, "g.yaml"));
  EXPECT_EQ(read_file(outside + "/new.yaml"), "shipped\n");
}

// A level of the tool's folders that cannot be looked at may hide a link: it is refused, named
// (the folder that cannot be entered, not the file looked for in it), never taken for "nothing
// there". (Run by a user the folder's permissions hold for.)
TEST_F(BridgeTest, ALevelThatCannotBeLookedAtIsRefusedNamingIt) {
  write_file("template/sec/t.md", "template");
  const auto open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(root_, open_to_all);
  fs::permissions("template", open_to_all);
  fs::permissions("template/sec", fs::perms::none);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    const std::string level = "拒絕執行：無法查看專案中的 template/sec (Permission denied)，"
                              "無法確認其中沒有通往專案外的符號連結。";
    const auto refused = ab::refused_tool_file("template/sec/t.md");
    bool thrown = false;
    try {
      ab::load_agent_file("template/sec/t.md", "template", "範本");
    } catch (const ab::Refusal& refusal) {
      thrown = std::string(refusal.what()).starts_with(level);
    }
    ::_exit(refused && refused->starts_with(level) &&
                    refused->ends_with("本次執行未經由該處下載、讀取、寫入或刪除任何檔案。") && thrown
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  fs::permissions("template/sec", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Whatever holds a scratch name is the run's own leftover: it is cleared, and what a link there
// points to is never touched.
TEST_F(BridgeTest, ScratchNamesAreClearedNeverFollowed) {
  write_file("victim.txt", "keep");
  write_file("outside/f", "keep");
  fs::create_directories("_agy");
  fs::create_symlink("../victim.txt", "_agy/current-log.txt");
  fs::create_directory_symlink("../outside", "_agy/current-readme.md");
  write_file("_agy/current-diff.txt/inner/f", "left by an agent");
  ab::ScratchFiles scratch;
  for (const char* name : {"_agy/current-log.txt", "_agy/current-readme.md", "_agy/current-diff.txt"}) {
    EXPECT_TRUE(scratch.write(name, "new").ok) << name;
    EXPECT_FALSE(fs::is_symlink(name)) << name;
    EXPECT_EQ(read_file(name), "new") << name;
  }
  EXPECT_EQ(read_file("victim.txt"), "keep");
  EXPECT_EQ(read_file("outside/f"), "keep");
  EXPECT_TRUE(ab::clear_scratch("_agy/current-diff.txt"));
  EXPECT_TRUE(ab::clear_scratch("_agy/never-there.txt"));
  EXPECT_FALSE(fs::exists("_agy/current-diff.txt"));
  // Through a scratch folder that is a link, no folder is removed whole.
  write_file("elsewhere/generated-x.md/mine", "keep");
  fs::create_directory_symlink("elsewhere", "linked_agy");
  EXPECT_FALSE(ab::clear_scratch("linked_agy/generated-x.md"));
  EXPECT_EQ(read_file("elsewhere/generated-x.md/mine"), "keep");

  EXPECT_TRUE(scratch.write("_agy/sub/current-diff.txt", "diff").ok);
  EXPECT_EQ(read_file("_agy/sub/current-diff.txt"), "diff");
  // What the run wrote goes with it, from the folders it was written in.
  scratch.remove_all();
  EXPECT_FALSE(fs::exists("_agy/sub/current-diff.txt"));
  EXPECT_FALSE(fs::exists("_agy/current-log.txt"));

  write_file("_agy/generated-x.md", "\n  answer \n\n");
  EXPECT_EQ(ab::read_answer("_agy/generated-x.md").text, "answer");
  ab::ScratchFiles({"_agy/generated-x.md"}).remove_all();
  ab::ScratchFiles({"_agy/generated-x.md"}).remove_all();  // absent: no error
  EXPECT_FALSE(fs::exists("_agy/generated-x.md"));
  EXPECT_EQ(ab::read_answer("_agy/generated-x.md"), ab::Answer{});
}

TEST_F(BridgeTest, ScratchHelpersKeepAnswersAndRefuseLinks) {
  // A stray byte does not lose the answer: its bytes stay as written, its text shows U+FFFD.
  write_file("_agy/generated-y.md", "ok \xff done\n");
  EXPECT_EQ(ab::read_answer("_agy/generated-y.md", "", &ab::log()),
            (ab::Answer{"ok \xff done", "ok \xEF\xBF\xBD done"}));
  EXPECT_EQ(log_.messages(Level::Warning),
            std::vector<std::string>{"⚠️ AI 產出 _agy/generated-y.md 不是有效的 UTF-8 文字："
                                     "顯示、比對與解析時以替代字元 (U+FFFD) 代替無法解碼的位元組"});

  {
    ab::ScratchFiles scratch({"_agy/generated-y.md", "_agy/current-z.txt"});
    write_file("_agy/current-z.txt", "secret diff");
    scratch.keep("_agy/generated-y.md");
  }
  EXPECT_TRUE(fs::exists("_agy/generated-y.md"));
  EXPECT_FALSE(fs::exists("_agy/current-z.txt"));

  EXPECT_TRUE(ab::ensure_scratch_dir("_agy").ok);
  EXPECT_TRUE(ab::ensure_scratch_dir("fresh/_agy").ok);
  EXPECT_TRUE(fs::is_directory("fresh/_agy"));
  fs::create_directories("elsewhere");
  fs::create_directory_symlink("elsewhere", "linked");
  EXPECT_THROW(ab::ensure_scratch_dir("linked"), ab::Refusal);
  write_file("plain", "");
  EXPECT_FALSE(ab::ensure_scratch_dir("plain").ok);
}

// The stand-in agent writes T_ANSWER to this file.
ab::AgentStage answer_stage(std::function<ab::Result(const ab::Answer&)> save) {
  return {.answer = {"_agy/generated-t.md", "", &ab::log()},
          .no_answer = [] { return ab::Result{false, "no answer"}; },
          .save = std::move(save)};
}

// A stage cannot be made without what it does with an empty answer and with an answer: the parts
// have no empty form, and an empty function is refused when the stage is made, not when it ends.
TEST(AgentStageParts, RequiredPartsCannotBeLeftEmpty) {
  static_assert(!std::is_default_constructible_v<ab::StagePart<ab::Result()>>);
  static_assert(!std::is_constructible_v<ab::StagePart<ab::Result()>, std::nullptr_t>);
  const std::function<ab::Result(const ab::Answer&)> unset;
  EXPECT_THROW(answer_stage(unset), std::logic_error);
  EXPECT_NO_THROW(answer_stage([](const ab::Answer&) { return ab::Result{true, ""}; }));
}

// The answers kept beside the stand-in agent's answer file, by name.
std::vector<std::string> kept_answers() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("_agy")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("generated-t-kept-")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A kept answer goes under a name with the time in it, which the next run of the same stage does
// not clear, even when that run's agent then fails.
TEST_F(AgyRunTest, FailedSaveKeepsTheAnswerWhereNoRunClearsIt) {
  fs::create_directories("_agy");
  fs::create_directories("out/taken.md");  // a folder where the answer should go: the save fails
  for (const char* answer : {"answer a", "answer b"}) {
    env_.set("T_ANSWER", answer);
    const auto [ok, message] =
        ab::run_agent_stage(answer_stage(ab::save_to("out/taken.md", "手冊", &ab::log())));
    EXPECT_FALSE(ok);
    EXPECT_NE(message.find("out/taken.md"), std::string::npos) << message;
  }
  EXPECT_FALSE(fs::exists("_agy/generated-t.md"));
  const std::vector<std::string> kept = kept_answers();
  ASSERT_EQ(kept.size(), 2u);
  const std::vector<std::string> warnings = log_.messages(Level::Warning);
  ASSERT_EQ(warnings.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // generated-t-kept-YYYYmmdd-HHMMSS.md, then -2 for a second answer within the same second
    EXPECT_TRUE(support::Regex("^generated-t-kept-\\d{8}-\\d{6}(-2)?\\.md$").search(kept[i]))
        << kept[i];
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "⚠️ AI 產出結果保留於 " + root_ + "/_agy/" + kept[i]),
              warnings.end())
        << kept[i];
  }
  std::vector<std::string> texts = {read_file("_agy/" + kept[0]), read_file("_agy/" + kept[1])};
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"answer a", "answer b"}));

  // The next runs: a failed agent, then a good save. The kept answers stay as they were.
  env_.set("T_ANSWER", "partial");
  env_.set("T_EXIT", "3");
  EXPECT_FALSE(ab::run_agent_stage(answer_stage(ab::save_to("out/c.md", "手冊", &ab::log()))).ok);
  env_.set("T_ANSWER", "answer c");
  env_.set("T_EXIT", "0");
  EXPECT_TRUE(ab::run_agent_stage(answer_stage(ab::save_to("out/c.md", "手冊", &ab::log()))).ok);
  EXPECT_FALSE(fs::exists("_agy/generated-t.md"));
  EXPECT_EQ(read_file("out/c.md"), "answer c");
  EXPECT_EQ(kept_answers(), kept);

  // A stage that names the kept answer in its failure says where it is there instead.
  log_.clear();
  env_.set("T_ANSWER", "answer d");
  ab::AgentStage stage = answer_stage(ab::save_to("out/taken.md", "手冊", &ab::log()));
  stage.kept_in_message = "AI 產出保留於 ";
  const auto [ok, message] = ab::run_agent_stage(stage);
  EXPECT_FALSE(ok);
  ASSERT_EQ(kept_answers().size(), 3u);
  const std::string suffix = " (AI 產出保留於 " + root_ + "/_agy/";
  EXPECT_NE(message.find(suffix), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(".md)")) << message;
  EXPECT_TRUE(log_.messages(Level::Warning).empty());
}

// An answer left at the name that cannot be removed would pass for this run's: no agent is
// started. (Run by a user the folder's permissions hold for.)
TEST_F(AgyRunTest, AnAnswerLeftThatCannotBeRemovedStartsNoAgent) {
  write_file("_agy/generated-t.md", "stale");
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                             fs::perms::group_read | fs::perms::group_exec);
  fs::permissions("_agy", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                              fs::perms::others_exec | fs::perms::group_read |
                              fs::perms::group_exec);
  env_.set("T_ANSWER", "fresh");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    bool saved = false;
    const ab::Result result = ab::run_agent_stage(answer_stage([&](const ab::Answer&) {
      saved = true;
      return ab::Result{true, ""};
    }));
    const bool refused =
        result == ab::Result{false,
                             "無法刪除先前留下的 AI 產出 _agy/generated-t.md，為免誤用舊的結果，本次未執行 agy。"};
    ::_exit(refused && !saved ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  fs::permissions("_agy", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(bin_ + "/args.1"));
  EXPECT_EQ(read_file("_agy/generated-t.md"), "stale");
}

// A folder that an agent left at the answer's name would block every later run: it is cleared
// like a stale answer file.
TEST_F(AgyRunTest, AFolderAtTheAnswerNameIsCleared) {
  write_file("_agy/generated-t.md/inner/x", "left");
  env_.set("T_ANSWER", "fresh");
  std::optional<std::string> saved;
  EXPECT_TRUE(ab::run_agent_stage(answer_stage([&](const ab::Answer& answer) {
                saved = answer.text;
                return ab::Result{true, ""};
              })).ok);
  EXPECT_EQ(saved, "fresh");
  EXPECT_FALSE(fs::exists("_agy/generated-t.md"));
}

// The goal, skill and template files were fetched before the run waited for the user; they are
// looked at again just before the agent is pointed at them, and the answer's folder again after
// the agent ran, before the answer is read. A refusal starts no agent and reads no answer.
TEST_F(AgyRunTest, AgentStageLooksAgainAtItsFilesBeforeAndAfterTheAgent) {
  write_file("outside/goal.yaml", "not yours");
  const std::string outside = root_ + "/outside";
  bool saved = false;
  const auto stage_with = [&](std::function<void(ab::AgyRequest&)> adjust) {
    ab::AgentStage stage = answer_stage([&](const ab::Answer&) {
      saved = true;
      return ab::Result{true, "saved"};
    });
    stage.request = ab::task_request("p", "_agy/goal/g.yaml", "_agy/dozud/d.yaml", "m");
    adjust(stage.request);
    return stage;
  };
  env_.set("T_ANSWER", "answer");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::function<void(ab::AgyRequest&)> adjust;
    const char* refused;
  };
  const auto as_is = [](ab::AgyRequest&) {};
  const Case cases[] = {
      {"goal file made a link",
       [&] {
         fs::remove("_agy/goal/g.yaml");
         fs::create_symlink(outside + "/goal.yaml", "_agy/goal/g.yaml");
       },
       as_is, "拒絕執行：_agy/goal/g.yaml 是符號連結。"},
      {"skill folder made a link",
       [&] {
         fs::rename("_agy/dozud", "dozud-moved");
         fs::create_directory_symlink(root_ + "/dozud-moved", "_agy/dozud");
       },
       as_is, "拒絕執行：_agy/dozud 是符號連結。"},
      {"template made a folder",
       [&] {
         fs::remove("template/t.md");
         fs::create_directories("template/t.md");
       },
       [](ab::AgyRequest& r) { r.template_path = "template/t.md"; },
       "拒絕執行：template/t.md 不是一般檔案。"},
  };
  for (const auto& c : cases) {
    for (const char* top : {"_agy", "template", "dozud-moved"}) fs::remove_all(top);
    write_file("_agy/goal/g.yaml", "goal");
    write_file("_agy/dozud/d.yaml", "skill");
    write_file("template/t.md", "template");
    c.make();
    saved = false;
    try {
      ab::run_agent_stage(stage_with(c.adjust));
      ADD_FAILURE() << c.what << ": not refused";
    } catch (const ab::Refusal& refused) {
      EXPECT_TRUE(std::string(refused.what()).starts_with(c.refused)) << refused.what();
    }
    EXPECT_FALSE(fs::exists(bin_ + "/args.1")) << c.what;
    EXPECT_FALSE(saved) << c.what;
  }
  EXPECT_EQ(read_file("outside/goal.yaml"), "not yours");

  // The agent moves the scratch folder away and puts a link to another folder in its place:
  // nothing is read or removed through the link; the run's own answer goes from the folder it
  // was made in, wherever that is now.
  for (const char* top : {"_agy", "template"}) fs::remove_all(top);
  write_file("_agy/goal/g.yaml", "goal");
  write_file("_agy/dozud/d.yaml", "skill");
  write_file("elsewhere/generated-t.md", "not yours");
  env_.set("T_THEN", "mv _agy agy-moved && ln -s elsewhere _agy");
  EXPECT_THROW(ab::run_agent_stage(stage_with(as_is)), ab::Refusal);
  EXPECT_TRUE(fs::exists(bin_ + "/args.1"));
  EXPECT_FALSE(saved);
  EXPECT_FALSE(fs::exists("agy-moved/generated-t.md"));
  EXPECT_EQ(read_file("elsewhere/generated-t.md"), "not yours");
  fs::remove("_agy");

  // The agent puts a link to a file outside at its answer's name: the link is named, the file it
  // points to neither read nor touched; the link itself goes with the stage.
  write_file("_agy/goal/g.yaml", "goal");
  write_file("_agy/dozud/d.yaml", "skill");
  env_.set("T_THEN", "rm _agy/generated-t.md && ln -s \"$PWD/outside/goal.yaml\" _agy/generated-t.md");
  try {
    ab::run_agent_stage(stage_with(as_is));
    ADD_FAILURE() << "a linked answer was not refused";
  } catch (const ab::Refusal& refused) {
    EXPECT_TRUE(std::string(refused.what()).starts_with("拒絕執行：_agy/generated-t.md 是符號連結。"))
        << refused.what();
  }
  EXPECT_FALSE(saved);
  EXPECT_FALSE(fs::is_symlink("_agy/generated-t.md"));
  EXPECT_EQ(read_file("outside/goal.yaml"), "not yours");
}

// Each way an agent stage ends: the result the command gives for it, what the save saw, whether
// the answer file is still there afterwards, and how many warnings were logged. A stale answer
// is never read.
TEST_F(AgyRunTest, AgentStageEndsAndWhatStaysOfTheAnswer) {
  using Adjust = std::function<void(ab::AgentStage&)>;
  struct Case {
    const char* what;
    std::optional<std::string> answer;  // what the agent writes (printf %b); none: nothing
    const char* exit;
    Adjust adjust;
    ab::Result expected;
    std::optional<ab::Answer> saved;  // what the save was handed
    bool answer_left;
    std::size_t warnings;
  };
  const Adjust as_is = [](ab::AgentStage&) {};
  const Case cases[] = {
      {"saved: stripped, line ends as written", " \\r\\nA\\r\\nB \\n", "0", as_is,
       {true, "saved"}, ab::Answer{"A\r\nB", "A\r\nB"}, false, 0},
      {"plain line ends", "A\\r\\nB", "0", [](ab::AgentStage& s) { s.plain_line_ends = true; },
       {true, "saved"}, ab::Answer{"A\nB", "A\nB"}, false, 0},
      {"stray byte: saved as written, shown as U+FFFD", " A\\xff\\r\\nB\\n", "0",
       [](ab::AgentStage& s) { s.plain_line_ends = true; }, {true, "saved"},
       ab::Answer{"A\xff\nB", "A\xEF\xBF\xBD\nB"}, false, 1},
      {"stale answer, agent wrote nothing", std::nullopt, "0", as_is, {false, "no answer"},
       std::nullopt, false, 0},
      {"blank answer", " \\n\\t", "0", as_is, {false, "no answer"}, std::nullopt, false, 0},
      {"blank answer kept", " \\n", "0", [](ab::AgentStage& s) { s.keep_empty_answer = true; },
       {false, "no answer"}, std::nullopt, true, 0},
      {"failed run: the reason", "partial", "3", as_is, {false, "boom"}, std::nullopt, true, 0},
      {"failed run, the command's message", "partial", "3",
       [](ab::AgentStage& s) {
         s.run_failed = [](const std::string& why) { return ab::Result{false, "stage: " + why}; };
       },
       {false, "stage: boom"}, std::nullopt, true, 0},
      {"failed run, answer not kept", "partial", "3",
       [](ab::AgentStage& s) { s.keep_after_failed_run = false; }, {false, "boom"}, std::nullopt,
       false, 0},
      {"failed save, answer named", "A", "0",
       [](ab::AgentStage& s) {
         s.save = [](const ab::Answer&) { return ab::Result{false, "disk full"}; };
       },
       {false, "disk full"}, std::nullopt, false, 1},
  };
  for (const auto& c : cases) {
    write_file("_agy/generated-t.md", "stale");
    env_.set("T_ANSWER", c.answer);
    env_.set("T_EXIT", c.exit);
    env_.set("T_ERR", "boom");
    log_.clear();
    std::optional<ab::Answer> saved;
    ab::AgentStage stage = answer_stage([&](const ab::Answer& answer) {
      saved = answer;
      return ab::Result{true, "saved"};
    });
    c.adjust(stage);
    EXPECT_EQ(ab::run_agent_stage(stage), c.expected) << c.what;
    EXPECT_EQ(saved, c.saved) << c.what;
    EXPECT_EQ(fs::exists("_agy/generated-t.md"), c.answer_left) << c.what;
    if (c.answer_left) EXPECT_NE(read_file("_agy/generated-t.md"), "stale") << c.what;
    EXPECT_EQ(log_.messages(Level::Warning).size(), c.warnings) << c.what;
  }
}

// One run at a time holds the scratch folder; the hold ends with its holder and is not handed
// to the processes a run starts (a background process of the agent must not keep it). Taking it
// makes no _agy/ folder: a run that ends before its first scratch file leaves none.
TEST_F(BridgeTest, ScratchLockAdmitsOneRunAtATime) {
  using State = ab::ScratchLock::State;
  {
    ab::ScratchLock first;
    EXPECT_EQ(first.state(), State::Held);
    EXPECT_FALSE(fs::exists("_agy"));
    EXPECT_EQ(ab::ScratchLock().state(), State::Busy);
    // Another process sees it held as well.
    EXPECT_EQ(support::run_capture({"flock", "-n", ".", "true"}).status, 1);
    support::run_capture({"sh", "-c", "sleep 2 >/dev/null 2>&1 </dev/null &"});
  }
  EXPECT_EQ(ab::ScratchLock().state(), State::Held);

  write_file("not-a-folder", "");
  ab::ScratchLock none("not-a-folder");
  EXPECT_EQ(none.state(), State::Unavailable);
  EXPECT_FALSE(none.reason().empty());
}

// ---------------------------------------------------------------------------------------------
// Diff

TEST(UnifiedDiff, MatchesDifflib) {
  using V = std::vector<std::string>;
  auto ctx = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "c" + std::to_string(i) + "\n";
    return s;
  };
  const V head = {"--- Original\n", "+++ Refactored\n"};
  struct Case {
    const char* what;
    std::string a, b;
    V hunks;
  };
  std::string popular;
  for (int i = 0; i < 105; ++i) popular += "L" + std::to_string(i) + "\n\n";
  std::string popular_old = support::replace_all(popular, "L50\n", "M50\n");
  popular_old = support::replace_all(popular_old, "L51\n\n", "");
  const Case cases[] = {
      {"equal", "a\nb\n", "a\nb\n", {}},
      {"second line", "a\nb\n", "a\nc\n", {"@@ -1,2 +1,2 @@\n", " a\n", "-b\n", "+c\n"}},
      {"no final end", "a\nb", "a\nc", {"@@ -1,2 +1,2 @@\n", " a\n", "-b", "+c"}},
      {"extra end", "a\nb", "a\nb\n", {"@@ -1,2 +1,2 @@\n", " a\n", "-b", "+b\n"}},
      {"crlf", "a\r\nb\r\n", "a\r\nc\r\n", {"@@ -1,2 +1,2 @@\n", " a\r\n", "-b\r\n", "+c\r\n"}},
      {"six apart", "x\n" + ctx(6) + "y\n", "X\n" + ctx(6) + "Y\n",
       {"@@ -1,8 +1,8 @@\n", "-x\n", "+X\n", " c0\n", " c1\n", " c2\n", " c3\n", " c4\n", " c5\n",
        "-y\n", "+Y\n"}},
      {"seven apart", "x\n" + ctx(7) + "y\n", "X\n" + ctx(7) + "Y\n",
       {"@@ -1,4 +1,4 @@\n", "-x\n", "+X\n", " c0\n", " c1\n", " c2\n", "@@ -6,4 +6,4 @@\n",
        " c4\n", " c5\n", " c6\n", "-y\n", "+Y\n"}},
      {"rules", "t\n---\n", "t\n++x\n---\n", {"@@ -1,2 +1,3 @@\n", " t\n", "+++x\n", " ---\n"}},
      {"removed rule", "t\n---\n", "t\n", {"@@ -1,2 +1 @@\n", " t\n", "----\n"}},
      {"insert at top", "a\n", "z\na\n", {"@@ -1 +1,2 @@\n", "+z\n", " a\n"}},
      {"empty new", "a\nb\n", "", {"@@ -1,2 +0,0 @@\n", "-a\n", "-b\n"}},
      {"vertical tab splits", "a\vb\n", "a\vc\n", {"@@ -1,2 +1,2 @@\n", " a\v", "-b\n", "+c\n"}},
      // the longest block wins, not the longest common subsequence
      {"alignment", "A\nB\nC\nD\nE\n", "D\nE\nx\nA\ny\nB\nz\nC\n",
       {"@@ -1,5 +1,8 @@\n", "-A\n", "-B\n", "-C\n", " D\n", " E\n", "+x\n", "+A\n", "+y\n",
        "+B\n", "+z\n", "+C\n"}},
      // 200 lines and more: lines frequent in the new text are left out of the matching
      {"popular lines", popular_old, popular,
       {"@@ -98,7 +98,9 @@\n", " \n", " L49\n", " \n", "-M50\n", "+L50\n", "+\n", "+L51\n", " \n",
        " L52\n", " \n"}},
  };
  for (const auto& c : cases) {
    V expected;
    if (!c.hunks.empty()) {
      expected = head;
      expected.insert(expected.end(), c.hunks.begin(), c.hunks.end());
    }
    EXPECT_EQ(ab::unified_diff(c.a, c.b, "Original", "Refactored"), expected) << c.what;
  }
}

TEST(UnifiedDiff, WorkLimitStopsTheMatchingOnly) {
  const std::string a = "a\nb\nc\nd\n", b = "a\nx\nc\nd\ny\n";
  const auto full = ab::unified_diff(a, b, "Original", "Refactored");
  // Four lines of a looked at, each found once in b: eight steps for the first match, fewer
  // for the pieces on either side of it.
  EXPECT_EQ(ab::unified_diff_within(a, b, "Original", "Refactored", 1000), full);
  EXPECT_EQ(ab::unified_diff_within(a, b, "Original", "Refactored", 3), std::nullopt);
  EXPECT_EQ(ab::unified_diff_within("", "", "Original", "Refactored", 0),
            std::optional<std::vector<std::string>>(std::vector<std::string>{}));
}

TEST(DisplayDiff, PrintsHeaderAndLinesWithoutLineEnds) {
  struct Case {
    const char* what;
    std::string a, b;
    std::string printed;
  };
  const Case cases[] = {
      {"empty old side", "", "new\n", ""},
      {"equal", "same\n", "same\n", "\n✅ 內容與原版本無異。\n"},
      {"changed", "a\r\nb\r\n", "a\r\nc\r\n",
       "\n--- 🔍 變更差異比對 (Diff: Original -> Refactored) ---\n--- Original\n+++ Refactored\n"
       "@@ -1,2 +1,2 @@\n a\n-b\n+c\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    ab::display_content_diff(c.a, c.b);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.what;
  }
  ::testing::internal::CaptureStdout();
  ab::display_content_diff("x\n", "", "README.md (Original)", "README.md (Updated)");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n--- 🔍 變更差異比對 (Diff: README.md (Original) -> README.md (Updated)) ---\n"
            "--- README.md (Original)\n+++ README.md (Updated)\n@@ -1 +0,0 @@\n-x\n");
}

TEST(DisplayDiff, AgentTextAndFileNamesCannotDriveTheTerminal) {
  // A refactored line that erases itself and climbs over the line above, another that sets
  // the clipboard, and a file name with an escape of its own.
  ::testing::internal::CaptureStdout();
  ab::display_content_diff("keep\nrm -rf /tmp/x\n",
                           "keep\nfix: typo\x1b[2K\x1b[1A\n\x1b]52;c;ZXZpbA==\x07\n",
                           "a\x1b[8mb.sh (Original)", "a\x1b[8mb.sh (Refactored)");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n--- 🔍 變更差異比對 (Diff: a\\x1b[8mb.sh (Original) -> a\\x1b[8mb.sh (Refactored)) ---\n"
            "--- a\\x1b[8mb.sh (Original)\n+++ a\\x1b[8mb.sh (Refactored)\n@@ -1,2 +1,3 @@\n keep\n"
            "-rm -rf /tmp/x\n+fix: typo\\x1b[2K\\x1b[1A\n+\\x1b]52;c;ZXZpbA==\\x07\n");
}

TEST(DisplayDiff, TooLargeToShowSaysSoWithTheSizes) {
  // 240 KB of short lines drawn from 110 texts, in other orders on each side: each line of the
  // old text is found at some 700 places in the new one, again for every piece the matching
  // splits the texts into (about 126 million steps in all).
  std::mt19937 rng(1);
  std::string a, b;
  for (int i = 0; i < 80000; ++i) a += std::to_string(rng() % 110) + "\n";
  for (int i = 0; i < 80000; ++i) b += std::to_string(rng() % 110) + "\n";
  ::testing::internal::CaptureStdout();
  ab::display_content_diff(a, b, "x.sh (Original)", "x.sh (Refactored)");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n⚠️ 差異過大，不逐行顯示 (Diff too large to show: x.sh (Original) " +
                std::to_string(a.size()) + " bytes, 80000 lines -> x.sh (Refactored) " +
                std::to_string(b.size()) + " bytes, 80000 lines)\n");
}

// ---------------------------------------------------------------------------------------------
// Project text helpers

TEST_F(BridgeTest, ExtractFunctionName) {
  const std::pair<const char*, const char*> cases[] = {
      {"def cmd_run():\n    pass\ndef cmd_other(): pass\n", "cmd_run"},
      {"# def cmd_comment()\ndef cmd_real(): pass\n", "cmd_comment"},
      {"s = 'def cmd_in_string'\n", "cmd_in_string"},
      {"#undef cmd_macro\n", "cmd_macro"},
      {"def\n    cmd_split(x):\n", "cmd_split"},
      {"def cmd_(x): pass\ndef cmd_ok_2(): pass\n", "cmd_ok_2"},
      {"def cmd_中文名(): pass\n", "cmd_中文名"},
      {"def Cmd_upper(): pass\n", ""},
      {"def run(): pass\n", ""},
  };
  for (const auto& [text, name] : cases) {
    write_file("mod.py", text);
    EXPECT_EQ(ab::extract_function_name("mod.py"), name) << text;
  }
  EXPECT_EQ(ab::extract_function_name("missing.py"), "");
  // A module saved as the agent wrote it may hold bytes that are not UTF-8: they match nothing,
  // and the name around them is still found.
  write_file("bad.py", "# caf\xe9\ndef cmd_x\xff");
  EXPECT_EQ(ab::extract_function_name("bad.py"), "cmd_x");
  fs::create_directory("folder.py");
  EXPECT_THROW(ab::extract_function_name("folder.py"), std::exception);
}

TEST_F(BridgeTest, CombineFilesContent) {
  write_file("a.PY", "print(1)");
  write_file("notes.md", "# N\n```\nfence\n```");
  write_file("pkg.tar.gz", "bin");
  write_file(".env", "K=V");
  write_file("empty.txt", "");
  const std::string combined = ab::combine_files_content(
      {{"a.PY", "a"}, {"empty.txt", "empty"}, {"missing.py", "missing"}, {"notes.md", "notes.md"},
       {"pkg.tar.gz", "pkg"}, {".env", "env"}});
  EXPECT_EQ(combined,
            "--- 檔案名稱: a.py ---\n```python\nprint(1)\n```\n\n"
            "--- 檔案名稱: notes.md.md ---\n```markdown\n# N\n```\nfence\n```\n```\n\n"
            "--- 檔案名稱: pkg.gz ---\n```\nbin\n```\n\n"
            "--- 檔案名稱: env ---\n```\nK=V\n```\n\n");
  EXPECT_EQ(ab::combine_files_content({}), "");
  EXPECT_EQ(ab::combine_files_content({{"empty.txt", "e"}, {"missing.py", "m"}}), "");
}

// ---------------------------------------------------------------------------------------------
// Gemini client set-up

TEST_F(BridgeTest, InitAiService) {
  env_.set("GEMINI_API_KEY", std::nullopt);
  env_.set("BRIVANE_TEST_DOTENV", "from-env");
  const std::string secret = "AIza-secret-key-123";
  write_file(".env", "# comment\nexport GEMINI_API_KEY=\"" + secret +
                         "\"\nBRIVANE_TEST_DOTENV=from-file\n");
  fs::create_directories("sub/deeper");
  fs::current_path("sub/deeper");

  auto [client, error] = ab::init_ai_service();
  ASSERT_TRUE(client);
  EXPECT_FALSE(error);
  EXPECT_TRUE(client->has_key());
  EXPECT_EQ(std::string(std::getenv("BRIVANE_TEST_DOTENV")), "from-env");  // not replaced
  EXPECT_EQ(log_.messages(Level::Info), std::vector<std::string>{"🤖 正在初始化 Gemini API ..."});
  for (const auto& l : log_.lines) EXPECT_EQ(l.msg.find(secret), std::string::npos);

  // A client handed in comes back as it is; the line is logged again.
  auto [same, none] = ab::init_ai_service(client);
  EXPECT_EQ(same, client);
  EXPECT_FALSE(none);
  EXPECT_EQ(log_.messages(Level::Info).size(), 2u);

  // A key that is set but empty counts as unset (and the .env value does not replace it).
  env_.set("GEMINI_API_KEY", "");
  auto [nothing, why] = ab::init_ai_service();
  EXPECT_FALSE(nothing);
  EXPECT_EQ(why, std::optional<std::string>(
                     "❌ 找不到 GEMINI_API_KEY，請確認環境變數或 .env 檔案是否設定正確。"));
}

// ---------------------------------------------------------------------------------------------
// Rule-file sync

const std::string kIntro =
    "---\n"
    "name: agy-commands\n"
    "description: 處理程式碼審查、刪除、重構命名、API 抽離、API 替換、加上註解、新增功能與選項提示的自訂指令集。\n"
    "---\n"
    "\n"
    "# agy-commands 自訂指令集\n"
    "\n"
    "> 來源設定檔：`_agy/dozud/agy-commands.yaml`  \n"
    "> 回覆語言：**繁體中文**（無特別指示時）\n"
    "\n"
    "## 指令語法與範圍指定規範（極重要）\n"
    "\n"
    "- **指令輸入格式**：`@檔案名稱 [行數範圍] /斜線指令 [需求描述]`\n"
    "  - 例：`@cli.py 117-140 /review 檢查可讀性`\n"
    "- **範圍限制原則**：指定行數範圍時，**僅限操作該範圍**，不隨意修改範圍外的程式碼。\n"
    "- **預設行為**：未指定行數或檔案時，對整個片段或當前開啟檔案執行。\n"
    "\n"
    "---\n"
    "\n"
    "## 指令定義\n"
    "\n";

TEST(FormatPrompt, LineRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"  first\n1. one\n  12. twelve\n123. big\n7\n- dash\n  * star **b**\n\xE3\x80\x80\n last  ",
       "- first\n1. one\n  12. twelve\n- 123. big\n- 7\n- dash\n  * star **b**\n\n- last"},
      {"\xEF\xBC\x91. full-width\n\xC2\xB2. superscript\n\xE2\x91\xA0. circled", 
       "\xEF\xBC\x91. full-width\n\xC2\xB2. superscript\n\xE2\x91\xA0. circled"},
      {"1-2 range\nx\r\ny", "- 1-2 range\n- x\n- y"},
      {"  - keep trailing   \n\n", "- keep trailing"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ab::format_prompt_lines(in), out) << in;
}

class SyncTest : public BridgeTest {
 protected:
  void sync(const std::string& yaml, bool agents_md = true) {
    write_file("_agy/dozud/agy-commands.yaml", yaml);
    ab::sync_agy_commands_to_agents("_agy/dozud/agy-commands.yaml", &logger_, agents_md);
  }
  std::vector<std::string> errors() const { return log_.messages(Level::Error); }
  kelmtools::Logger logger_{"SyncTest"};
};

TEST_F(SyncTest, WritesTheThreeKindsOfRuleFiles) {
  sync("name: my-set\n"
       "global_rules: Rule A\n"
       "commands:\n"
       "  - cmd: /review\n"
       "    name: review\n"
       "    description: Check | code\n"
       "    prompt: \"  look\\n1. step\\n\"\n"
       "  - name: nocmd\n"
       "    prompt: p\n"
       "  - cmd: /x\n"
       "    name: x\n"
       "    description:\n"
       "    prompt: q\n");
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(read_file(".agents/skills/review/DOZUD.md"),
            "---\nname: review\ndescription: Check | code\n---\n\nRule A\n\n"
            "### 指令執行規範 (/review)\n  look\n1. step\n");
  EXPECT_EQ(read_file(".agents/skills/nocmd/DOZUD.md"),
            "---\nname: nocmd\ndescription: \n---\n\nRule A\n\n### 指令執行規範 ()\np");
  EXPECT_EQ(read_file(".agents/skills/x/DOZUD.md"),
            "---\nname: x\ndescription: None\n---\n\nRule A\n\n### 指令執行規範 (/x)\nq");
  EXPECT_EQ(read_file(".agents/skills/agy-commands/DOZUD.md"),
            kIntro +
                "### 1. `/review` — Check | code\n- look\n1. step\n\n"
                "### 2. `None` — None\n- p\n\n"
                "### 3. `/x` — None\n- q\n");
  EXPECT_EQ(read_file(".agents/AGENTS.md"),
            "# Workspace Rules: my-set\n\nRule A\n---\n## 指令集總覽\n\n"
            "| 指令 | 名稱 | 描述 |\n| :--- | :--- | :--- |\n"
            "| **/review** | review | Check | code |\n"
            "| **None** | nocmd | None |\n"
            "| **/x** | x | None |\n"
            "\n## 詳細指令定義\n"
            "### /review (review)\n  look\n1. step\n\n"
            "### None (nocmd)\np\n"
            "### /x (x)\nq");
}

TEST_F(SyncTest, NoEntriesAndDefaults) {
  for (const char* yaml : {"global_rules: G\n", "global_rules: G\ncommands: []\n",
                           "global_rules: G\ncommands: {}\n"}) {
    fs::remove_all(".agents");
    sync(yaml);
    EXPECT_TRUE(errors().empty()) << yaml;
    EXPECT_EQ(read_file(".agents/skills/agy-commands/DOZUD.md"), kIntro) << yaml;
    EXPECT_EQ(read_file(".agents/AGENTS.md"),
              "# Workspace Rules: agy-commands\n\nG\n---\n## 指令集總覽\n\n"
              "| 指令 | 名稱 | 描述 |\n| :--- | :--- | :--- |\n\n## 詳細指令定義");
  }
  // Entries without a name share "unnamed-skill"; the last one's file remains. An entry named
  // agy-commands is replaced by the combined file; an empty name writes into skills/ itself.
  sync("commands:\n  - prompt: one\n  - prompt: two\n  - name: agy-commands\n    prompt: z\n"
       "  - name: ''\n    prompt: e\n");
  EXPECT_TRUE(errors().empty());
  EXPECT_NE(read_file(".agents/skills/unnamed-skill/DOZUD.md").find("\ntwo"), std::string::npos);
  EXPECT_EQ(read_file(".agents/skills/agy-commands/DOZUD.md").rfind(kIntro, 0), 0u);
  EXPECT_EQ(read_file(".agents/skills/DOZUD.md"),
            "---\nname: \ndescription: \n---\n\n\n\n### 指令執行規範 ()\ne");
}

TEST_F(SyncTest, SilentReturns) {
  ab::sync_agy_commands_to_agents("_agy/dozud/missing.yaml", &logger_);
  sync("");
  sync("{}\n");
  sync("key: [unclosed\n");
  EXPECT_FALSE(fs::exists(".agents"));
  EXPECT_TRUE(errors().empty());
}

TEST_F(SyncTest, ErrorsStopTheSyncAndKeepWrittenFiles) {
  struct Case {
    const char* what;
    std::string yaml;
    std::vector<std::string> present, absent;
  };
  const std::string ok_entry = "  - name: first\n    prompt: a\n";
  const Case cases[] = {
      {"top level is a list", "- a\n- b\n", {}, {".agents"}},
      {"commands null", "commands:\n", {}, {".agents"}},
      {"commands text", "commands: text\n", {}, {".agents"}},
      {"entry not a mapping", "commands:\n" + ok_entry + "  - just text\n",
       {".agents/skills/first/DOZUD.md"}, {".agents/skills/agy-commands"}},
      {"prompt not text", "commands:\n" + ok_entry + "  - name: second\n    prompt: [1, 2]\n",
       {".agents/skills/first/DOZUD.md", ".agents/skills/second/DOZUD.md"},
       {".agents/skills/agy-commands"}},
      {"global rules not text", "global_rules: [x]\ncommands:\n" + ok_entry,
       {".agents/skills/first/DOZUD.md", ".agents/skills/agy-commands/DOZUD.md"},
       {".agents/AGENTS.md"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(".agents");
    log_.clear();
    sync(c.yaml);
    const auto errs = errors();
    ASSERT_EQ(errs.size(), 1u) << c.what;
    EXPECT_EQ(errs[0].rfind("❌ 轉換 agy-commands.yaml 為 agy 格式時出錯: ", 0), 0u) << errs[0];
    for (const auto& p : c.present) EXPECT_TRUE(fs::exists(p)) << c.what << ": " << p;
    for (const auto& p : c.absent) EXPECT_FALSE(fs::exists(p)) << c.what << ": " << p;
  }
  // Without a logger nothing is reported and nothing is raised.
  write_file("bad.yaml", "commands: 5\n");
  EXPECT_NO_THROW(ab::sync_agy_commands_to_agents("bad.yaml"));
}

TEST_F(SyncTest, NamesLeavingTheSkillsFolderGetNoFileButStayListed) {
  fs::create_directories("inside");
  sync("commands:\n  - name: first\n    cmd: /a\n    prompt: a\n"
       "  - name: ../../escape\n    cmd: /up\n    prompt: b\n"
       "  - name: " + root_ + "/inside/abs\n    cmd: /abs\n    prompt: c\n"
       "  - name: \"bad\\e[31mred\"\n    cmd: /esc\n    prompt: e\n"
       "  - name: \"csi\\u009b31m\"\n    cmd: /csi\n    prompt: f\n"
       "  - name: \"rtl\\u202egnp.exe\"\n    cmd: /rtl\n    prompt: g\n"
       "  - name: last\n    cmd: /z\n    prompt: d\n");
  EXPECT_TRUE(errors().empty());
  // Each one skipped is named, so that the user learns why its skill folder is missing.
  EXPECT_EQ(log_.messages(Level::Warning),
            (std::vector<std::string>{
                "⚠️ 指令項目名稱 '../../escape' 會指向 .agents/skills 之外，未建立其技能檔 "
                "(仍列於指令集與 AGENTS.md)。",
                "⚠️ 指令項目名稱 '" + root_ + "/inside/abs' 會指向 .agents/skills 之外，"
                "未建立其技能檔 (仍列於指令集與 AGENTS.md)。",
                "⚠️ 指令項目名稱 'bad\\x1b[31mred' 會指向 .agents/skills 之外，未建立其技能檔 "
                "(仍列於指令集與 AGENTS.md)。",
                "⚠️ 指令項目名稱 'csi\\x9b31m' 會指向 .agents/skills 之外，未建立其技能檔 "
                "(仍列於指令集與 AGENTS.md)。",
                "⚠️ 指令項目名稱 'rtl\\u202egnp.exe' 會指向 .agents/skills 之外，未建立其技能檔 "
                "(仍列於指令集與 AGENTS.md)。"}));
  // Only the two plain entries and the combined file have a folder.
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(".agents/skills"))
    folders.push_back(entry.path().filename().string());
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"agy-commands", "first", "last"}));
  EXPECT_TRUE(fs::exists(".agents/skills/first/DOZUD.md"));
  EXPECT_TRUE(fs::exists(".agents/skills/last/DOZUD.md"));
  EXPECT_FALSE(fs::exists("escape"));
  EXPECT_FALSE(fs::exists("inside/abs"));
  EXPECT_FALSE(fs::exists(".agents/skills" + root_));
  const std::string combined = read_file(".agents/skills/agy-commands/DOZUD.md");
  for (const char* heading : {"### 1. `/a`", "### 2. `/up`", "### 3. `/abs`", "### 4. `/esc`",
                              "### 5. `/csi`", "### 6. `/rtl`", "### 7. `/z`"})
    EXPECT_NE(combined.find(heading), std::string::npos) << heading;
  const std::string agents = read_file(".agents/AGENTS.md");
  EXPECT_NE(agents.find("| **/up** | ../../escape | None |"), std::string::npos) << agents;
  EXPECT_NE(agents.find("### /abs (" + root_ + "/inside/abs)\nc"), std::string::npos) << agents;
}

// A rules folder reached through a link is refused: nothing is written and the caller stops. A
// rule file that is a link is a write that fails, which the writer logs naming it: nothing is
// written through it, the other rule files are, and the caller goes on.
TEST_F(SyncTest, ALinkedRuleFolderStopsTheSyncALinkedRuleFileIsAFailedWrite) {
  const std::string yaml = "commands:\n  - name: first\n    prompt: a\n"
                           "  - name: review\n    prompt: b\n";
  const std::string skill_file = "_agy/dozud/agy-commands.yaml";
  const std::vector<std::string> rule_files = {
      ".agents/skills/first/DOZUD.md", ".agents/skills/review/DOZUD.md",
      ".agents/skills/agy-commands/DOZUD.md", ".agents/AGENTS.md"};
  // Every folder the sync writes into, from the rules folder down to the last entry's, and the
  // rule files themselves, with the label their writer names them by.
  const std::pair<std::string, std::string> cases[] = {
      {".agents", ""},
      {".agents/skills", ""},
      {".agents/skills/agy-commands", ""},
      {".agents/skills/review", ""},
      {".agents/skills/review/DOZUD.md", "Agy Dozud (review)"},
      {".agents/AGENTS.md", "Agy Agents 規則"}};
  for (const auto& [link, label] : cases) {
    const bool file = link.ends_with(".md");
    fs::remove_all(".agents");
    fs::remove_all("outside");
    write_file("outside/DOZUD.md", "keep");
    if (link != ".agents") fs::create_directories(fs::path(link).parent_path());
    if (file) fs::create_symlink(root_ + "/outside/DOZUD.md", link);
    else fs::create_directory_symlink(root_ + "/outside", link);
    log_.clear();
    write_file(skill_file, yaml);
    const auto refused = ab::sync_agy_commands_to_agents(skill_file, &logger_);
    if (file) {
      EXPECT_EQ(refused, std::nullopt) << link;
      EXPECT_EQ(errors(), std::vector<std::string>{"❌ 無法儲存 " + label + " 至 " + link +
                                                   ": 拒絕經由符號連結寫入：" + link})
          << link;
      // The others are written; the link stays as it was.
      for (const auto& other : rule_files)
        EXPECT_EQ(fs::is_symlink(other), other == link) << link << ": " << other;
      for (const auto& other : rule_files)
        if (other != link) EXPECT_TRUE(fs::is_regular_file(other)) << link << ": " << other;
    } else {
      ASSERT_TRUE(refused.has_value()) << link;
      EXPECT_TRUE(refused->starts_with("拒絕執行：" + link + " 是符號連結。")) << *refused;
      EXPECT_TRUE(refused->ends_with("本次執行未經由該連結下載、讀取、寫入或刪除任何檔案。")) << *refused;
      EXPECT_TRUE(errors().empty()) << link;  // the caller reports it, once
      // Not even the entries before the linked one, nor what lies beside the link.
      EXPECT_FALSE(fs::exists(".agents/skills/first")) << link;
      EXPECT_FALSE(fs::exists(".agents/AGENTS.md")) << link;
    }
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator("outside")) outside.push_back(e.path().filename());
    EXPECT_EQ(outside, std::vector<std::string>{"DOZUD.md"}) << link;
    EXPECT_EQ(read_file("outside/DOZUD.md"), "keep");
    // start looks at the same folders before it fetches or writes anything; a linked file is the
    // sync's to report.
    const auto first_look = ab::refused_rule_files(skill_file);
    if (file) {
      EXPECT_EQ(first_look, std::nullopt) << link;
      continue;
    }
    ASSERT_TRUE(first_look.has_value()) << link;
    EXPECT_TRUE(first_look->starts_with("拒絕執行：" + link + " 是符號連結。")) << *first_look;
    EXPECT_TRUE(first_look->ends_with("本次執行未下載、讀取、寫入或刪除任何檔案。")) << *first_look;
  }
  // A workspace rules file the sync is told to leave alone is not in its way.
  log_.clear();
  sync(yaml, false);
  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(fs::exists(".agents/skills/first/DOZUD.md"));
  EXPECT_EQ(read_file("outside/DOZUD.md"), "keep");

  // Without a readable file only the combined skill file and AGENTS.md are known; the look ahead
  // reports nothing of the file, as the sync reports what it finds.
  fs::remove_all(".agents");
  fs::create_directory_symlink(root_ + "/outside", ".agents");
  write_file("bad.yaml", "commands: [1\n");
  log_.clear();
  for (const char* file : {"missing.yaml", "bad.yaml"})
    EXPECT_TRUE(ab::refused_rule_files(file)->starts_with("拒絕執行：.agents 是符號連結。"));
  EXPECT_TRUE(log_.lines.empty());
  fs::remove(".agents");
  EXPECT_EQ(ab::refused_rule_files(skill_file), std::nullopt);

  // The skill file itself is read only when it is the project's own: a link to a file outside,
  // whatever rule files it would name, is refused first, by the look ahead and by the sync.
  write_file("outside/agy-commands.yaml", yaml);
  fs::remove(skill_file);
  fs::create_symlink(root_ + "/outside/agy-commands.yaml", skill_file);
  EXPECT_TRUE(ab::refused_rule_files(skill_file)->starts_with("拒絕執行：" + skill_file + " 是符號連結。"));
  EXPECT_TRUE(ab::sync_agy_commands_to_agents(skill_file, &logger_)
                  ->starts_with("拒絕執行：" + skill_file + " 是符號連結。"));
  EXPECT_FALSE(fs::exists(".agents"));
}

TEST_F(SyncTest, AgentsFileLeftAloneWhenTurnedOff) {
  write_file(".agents/AGENTS.md", "old");
  sync("commands:\n  - name: a\n    prompt: p\n", false);
  EXPECT_EQ(read_file(".agents/AGENTS.md"), "old");
  EXPECT_TRUE(fs::exists(".agents/skills/a/DOZUD.md"));
}

TEST_F(SyncTest, ShippedCommandSkillFileSyncs) {
  // The data file the start command downloads: every entry gets its own skill folder.
  // Tests run in the build folder (a child of the source tree) unless told where the source is.
  const char* src = std::getenv("BRIVANE_SOURCE_DIR");
  std::string path;
  for (const std::string& base : {src ? std::string(src) : std::string(), old_cwd_.string() + "/..",
                                  old_cwd_.string()}) {
    if (!base.empty() && fs::exists(base + "/_agy/dozud/agy-commands.yaml")) {
      path = base + "/_agy/dozud/agy-commands.yaml";
      break;
    }
  }
  if (path.empty()) GTEST_SKIP() << "source tree not found";
  write_file("_agy/dozud/agy-commands.yaml", read_file(path));
  ab::sync_agy_commands_to_agents("_agy/dozud/agy-commands.yaml", &logger_);
  EXPECT_TRUE(errors().empty());
  for (const char* cmd : {"readme-gen", "start", "commit-push", "manual-gen", "template-gen",
                          "mmd-gen", "bash-script", "dozud-go", "vurud-new-project",
                          "vurud-add-feature", "vurud-refactor", "inkpress", "html-index"}) {
    EXPECT_TRUE(fs::exists(std::string(".agents/skills/brivane-") + cmd + "/DOZUD.md")) << cmd;
    EXPECT_NE(read_file(".agents/AGENTS.md").find(std::string("| **/") + cmd + "** |"),
              std::string::npos);
  }
}

}  // namespace

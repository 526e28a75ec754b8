/*
 * Tests for the quillmark release helpers: version parsing and bumping, choosing a version no tag
 * has taken, matching a project name to a source folder, building and masking the README prompt,
 * rewriting setup.py versions, mapping the release menu to wheel-tool flags, and reading diffs,
 * logs and tags from git. Pure helpers are checked through tables. The git readers run against
 * throw-away repositories created in a scratch working folder, and one test prepares a home folder
 * that forces coloured git output.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "brivane/hearthkit/git.hpp"
#include "brivane/quillmark.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "test_support.hpp"

namespace qm = brivane::quillmark;
namespace fs = std::filesystem;

namespace {

// One row of the next-version table: input is the last tag text or none, and release and rc are
// the expected pair.
struct NextCase {
  std::optional<std::string> input;
  std::string release;
  std::string rc;
};

TEST(QuillmarkVersion, NextVersionsTable) {
  // A part equal to 9 that is being raised resets to 0 and carries left, except for the major:
  // 1.2.9 gives 1.3.0 and 9.9.9 gives 10.0.0. A part of 10 or more just counts on, so 1.2.19 gives
  // 1.2.20 and 1.10.9 gives 1.11.0. Bumped numbers lose their leading zeros, but a base reused for
  // a candidate keeps them. Numbers are handled as digit strings, so values past 64 bits still
  // carry.
  const std::vector<NextCase> cases = {
      {std::nullopt, "0.0.1", "0.0.1rc0"},
      {"", "0.0.1", "0.0.1rc0"},
      {"0.0.0", "0.0.1", "0.0.1rc0"},
      {"1.2.3", "1.2.4", "1.2.4rc0"},
      {"1.2.9", "1.3.0", "1.3.0rc0"},
      {"1.9.9", "2.0.0", "2.0.0rc0"},
      {"9.9.9", "10.0.0", "10.0.0rc0"},
      {"1.2.10", "1.2.11", "1.2.11rc0"},
      {"1.2.19", "1.2.20", "1.2.20rc0"},
      {"1.10.9", "1.11.0", "1.11.0rc0"},
      {"1.9.10", "1.9.11", "1.9.11rc0"},
      {"01.02.09", "1.3.0", "1.3.0rc0"},
      {"CICD-v1.2.3", "1.2.4", "1.2.4rc0"},
      {"1.2.3rc0", "1.2.3", "1.2.3rc1"},
      {"v1.2.3rc4", "1.2.3", "1.2.3rc5"},
      {"CICD-v1.2.9rc2", "1.2.9", "1.2.9rc3"},
      {"1.2.3rc007", "1.2.3", "1.2.3rc8"},
      {"01.2.3rc1", "01.2.3", "01.2.3rc2"},
      {"1.2.3\n", "1.2.4", "1.2.4rc0"},
      // numbers far beyond 64 bits
      {"1.2.99999999999999999999999999", "1.2.100000000000000000000000000",
       "1.2.100000000000000000000000000rc0"},
      {"1.2.3rc99999999999999999999", "1.2.3", "1.2.3rc100000000000000000000"},
      {"99999999999999999999999.9.9", "100000000000000000000000.0.0",
       "100000000000000000000000.0.0rc0"},
  };
  for (const auto& c : cases) {
    auto [release, rc] = qm::get_next_versions(c.input);
    EXPECT_EQ(release, c.release) << c.input.value_or("<none>");
    EXPECT_EQ(rc, c.rc) << c.input.value_or("<none>");
  }
}

TEST(QuillmarkVersion, UnreadableVersionsGiveTheDefaultPair) {
  // The reader accepts three dot-separated numbers, an optional lowercase rc with digits, an
  // optional prefix of exactly v or CICD-v, and at most one trailing newline. Anything else falls
  // back to the default pair, and parse_version reports no base.
  for (const char* bad : {"1.2", "1.2.3.4", "1.2.3-rc1", "1.2.3RC1", "1.2.3rc", "V1.2.3",
                          "vv1.2.3", "cicd-v1.2.3", "CICD-1.2.3", "CICD-vv1.2.3", " 1.2.3",
                          "1.2.3 ", "1.2.3\n\n", "1.2.3\r\n", "x1.2.3", "1.2.3rc1x"}) {
    EXPECT_EQ(qm::get_next_versions(std::string(bad)),
              (std::pair<std::string, std::string>{"0.0.1", "0.0.1rc0"}))
        << bad;
    EXPECT_FALSE(qm::parse_version(std::string(bad)).base_version) << bad;
  }
}

TEST(QuillmarkVersion, ParseKeepsBaseTextAndReadsCandidateAsNumber) {
  // The base is kept as the original text with its leading zeros, while the rc number is read as a
  // decimal: rc010 gives 10 and rc000 gives 0. A version without an rc suffix has no rc number.
  auto p = qm::parse_version(std::string("v007.0.1rc010"));
  EXPECT_EQ(p.base_version, "007.0.1");
  EXPECT_EQ(p.rc_num, "10");
  p = qm::parse_version(std::string("1.0.0rc000"));
  EXPECT_EQ(p.rc_num, "0");
  EXPECT_FALSE(qm::parse_version(std::string("1.0.0")).rc_num);
}

// One row for folder_matches_project: the raw project name, a folder name, and whether they should
// match.
struct MatchCase {
  std::string project;
  std::string folder;
  bool match;
};

// A maintenance branch whose nearest tag is older than the newest: the plain next number may
// already be taken.
TEST(QuillmarkVersion, OfferedVersionsSkipExistingTags) {
  struct Case {
    std::string version;
    std::vector<std::string> tags;
    std::string offered;
    std::optional<std::string> taken_by;
  };
  // taken_by names the tag that blocked the given version, or is empty when that version was free.
  // In the second row, 1.0.1, 1.0.2 and 1.0.3 are taken under three spellings, so the search steps
  // patch by patch to 1.0.4 and reports v1.0.1.
  const std::vector<Case> cases = {
      {"1.0.1", {"v1.0.0", "v1.1.0"}, "1.0.1", std::nullopt},
      // every prefix the version reader accepts counts, and runs of taken versions are skipped
      {"1.0.1", {"v1.0.0", "v1.0.1", "1.0.2", "CICD-v1.0.3"}, "1.0.4", "v1.0.1"},
      {"1.0.9", {"v1.0.9"}, "1.1.0", "v1.0.9"},
      // a candidate taken by its own tag moves to the next candidate of the same release
      {"1.0.1rc0", {"v1.0.1rc0", "v1.0.1rc1"}, "1.0.1rc2", "v1.0.1rc0"},
      // ... and once that release is tagged, to the first candidate of the next free release
      {"1.0.1rc0", {"v1.0.1", "v1.0.2", "v1.0.3rc0"}, "1.0.3rc1", "v1.0.1"},
      {"1.0.1rc3", {"v1.0.1rc3", "v1.0.1"}, "1.0.2rc0", "v1.0.1rc3"},
      // other spellings are other tags
      {"1.0.1", {"V1.0.1", "vv1.0.1", "1.0.1-final", "release-1.0.1"}, "1.0.1", std::nullopt},
      {"0.0.1", {}, "0.0.1", std::nullopt},
  };
  for (const auto& c : cases) {
    const qm::FreeVersion free = qm::next_free_version(c.version, c.tags);
    EXPECT_EQ(free.version, c.offered) << c.version;
    EXPECT_EQ(free.taken_by, c.taken_by) << c.version;
  }
}

TEST(QuillmarkSourceFolder, NameMatching) {
  // Normalising lowercases letters, beyond ASCII too (Ⅻ becomes ⅻ), and drops underscores, hyphens
  // and spaces, while letters from other scripts are kept.
  EXPECT_EQ(qm::normalize_name("My_Tool-CLI 2"), "mytoolcli2");
  EXPECT_EQ(qm::normalize_name("Ünïcode_Ⅻ-名前"), "ünïcodeⅻ名前");
  // A folder matches when its normalised name, at least three characters long, contains the
  // normalised project name or is contained in it. For example, data-pipeline-cli contains
  // pipeline, and abc_utils contains ab. a_b normalises to two characters and so fails like ui.
  const std::vector<MatchCase> cases = {
      {"My Tool", "mytool", true},
      {"My Tool", "docs", false},
      {"data-pipeline-cli", "pipeline", true},
      {"ab", "abc_utils", true},
      {"ui", "ui", false},      // folder names of two characters never match
      {"ab", "a_b", false},
      {"x1", "x1", false},
      {"---", "src", true},     // an empty normalised project name occurs everywhere
      {"---", "a_b", false},
      {"Ünïcode", "ÜNÏCODE_pkg", true},
      {"名前ツール", "名前ツール", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qm::folder_matches_project(c.project, c.folder), c.match)
        << c.project << " / " << c.folder;
}

// Fixed inputs shared by the prompt tests. The paths are relative, so the prompt turns them into
// absolute ones under the working folder; only the two flags vary.
qm::PromptInputs sample_inputs(bool refactor, bool mcu) {
  qm::PromptInputs in;
  in.is_refactor = refactor;
  in.is_c_mcu_project = mcu;
  in.goal_path = "_agy/goal/g.yaml";
  in.dozud_path = "_agy/dozud/d.yaml";
  in.project_name = "proj";
  in.next_version = "1.2.4";
  in.current_date = "2024-05-06";
  in.author = "Ann";
  in.source_dir = "./proj";
  return in;
}

// Counts code points rather than bytes, so the fixed lengths below do not depend on how many bytes
// each non-ASCII character takes.
std::size_t chars(const std::string& s) { return support::to_u32(s).size(); }

TEST(QuillmarkPrompt, FixedPiecesHaveTheirExactLength) {
  struct Case { bool refactor, mcu; std::size_t fixed; };
  const std::string cwd = support::paths::cwd();
  // Each of the four flag combinations has its own fixed length, so a change in the wording of any
  // branch moves one of these numbers.
  for (const Case& c : {Case{true, false, 433}, Case{true, true, 473}, Case{false, false, 316},
                        Case{false, true, 371}}) {
    auto in = sample_inputs(c.refactor, c.mcu);
    std::string prompt = qm::build_readme_prompt(in);
    // Everything the inputs put into the prompt is subtracted: the expanded paths, proj (4), 1.2.4
    // (5), the date (10) and Ann (3). In refactor mode two more paths and the default requirement
    // text are subtracted as well. The remainder is the prompt's own wording.
    std::size_t inserted = chars(cwd + "/_agy/goal/g.yaml") + chars(cwd + "/_agy/dozud/d.yaml") +
                           chars(cwd + "/proj") + 4 + 5 + 10 + 3 +
                           chars(cwd + "/_agy/current-log.txt") +
                           chars(cwd + "/_agy/generated-readme.md");
    if (c.refactor)
      inserted += chars(cwd + "/_agy/current-readme.md") + chars(cwd + "/_agy/current-diff.txt") +
                  chars("無特別指定");
    EXPECT_EQ(chars(prompt) - inserted, c.fixed) << c.refactor << c.mcu;
    EXPECT_TRUE(prompt.ends_with("/_agy/generated-readme.md` 檔案中。\n"));
    EXPECT_NE(prompt.find(c.refactor ? "`vurud-readme-refactor`" : "`vurud-readme-gen`"),
              std::string::npos);
  }
}

TEST(QuillmarkPrompt, NewModePythonWheelExact) {
  const std::string cwd = support::paths::cwd();
  auto in = sample_inputs(false, false);
  // template_ref is inserted verbatim after the blank line that follows the author line. The
  // expected text is the complete new-mode prompt, with no MCU part and no user requirement.
  in.template_ref = "- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：@[" + cwd + "/t.md]\n";
  const std::string expected =
      "根據 @[" + cwd + "/_agy/goal/g.yaml] 裡的 `vurud-readme-gen` 指示與 @[" + cwd +
      "/_agy/dozud/d.yaml] 技能，\n請根據指示，針對專案原始碼內容生成 README.md 操作手冊。\n\n"
      "【重要指示】：請閱讀原 @[" + cwd +
      "/proj] 目錄下的原始檔案，以了解專案的 CLI 實作與參數定義細節。\n\n【特定任務設定】:\n"
      "- 專案名稱 (project_name)：proj\n- 專案版本：v1.2.4\n- 生成日期：2024-05-06\n- 作者：Ann\n\n"
      "- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：@[" + cwd + "/t.md]\n"
      "\n【Git Commit 歷史紀錄 (Git Commit Log)】:\n- 所有的 Commit Log 已寫入至暫存檔：@[" + cwd +
      "/_agy/current-log.txt]\n\n【輸出要求】：\n請務必使用 `write_to_file` 工具，將生成的 Markdown "
      "內容\n直接寫入到絕對路徑：`" + cwd + "/_agy/generated-readme.md` 檔案中。\n";
  EXPECT_EQ(qm::build_readme_prompt(in), expected);
}

TEST(QuillmarkPrompt, RequirementsReachTheAgentInBothModes) {
  auto fresh = sample_inputs(false, true);
  const std::string without = qm::build_readme_prompt(fresh);
  // Without a requirement, three newlines separate the author line from the log section. With one,
  // the requirement follows the author line directly and keeps its inner newline. In refactor mode
  // the requirement line is present either way and shows a fixed text when the requirement is
  // empty.
  EXPECT_NE(without.find("- 作者：Ann\n\n\n【Git Commit"), std::string::npos);
  EXPECT_EQ(without.find("使用者"), std::string::npos);
  fresh.user_req = "請加入 SPI 說明\n第二行";
  EXPECT_NE(qm::build_readme_prompt(fresh).find("- 作者：Ann\n- 使用者需求：請加入 SPI 說明\n第二行\n\n\n【Git Commit"),
            std::string::npos);

  auto refactor = sample_inputs(true, false);
  EXPECT_NE(qm::build_readme_prompt(refactor).find("- 使用者修改需求：無特別指定\n"), std::string::npos);
  refactor.user_req = "more examples";
  EXPECT_NE(qm::build_readme_prompt(refactor).find("- 使用者修改需求：more examples\n"), std::string::npos);
}

TEST(QuillmarkPrompt, LoggedCopyMasksDiffThenReadme) {
  // Every occurrence of the README text becomes one marker and every occurrence of the diff text
  // another; an empty value masks nothing.
  EXPECT_EQ(qm::mask_prompt_for_log("a proj b proj", "", "proj"),
            "a <current_content_hidden> b <current_content_hidden>");
  EXPECT_EQ(qm::mask_prompt_for_log("x DIFF y", "DIFF", ""), "x <diff_content_hidden> y");
  EXPECT_EQ(qm::mask_prompt_for_log("same", "", ""), "same");
}

// name labels the row, before is the setup.py text, found is what find_setup_version should
// report, and after is the text once rewritten to 1.2.4.
struct SetupCase {
  std::string name;
  std::string before;
  std::optional<std::string> found;
  std::string after;
};

TEST(QuillmarkSetupPy, VersionBumpRewritesOnlyTheVersionName) {
  // Only a standalone version= assignment matches; names that merely end in version, or attributes
  // such as sys.version, stay as they are. Every match is rewritten, with the spaces around =
  // removed and double quotes used whatever the original quotes were. The finder reports the first
  // value it can read, so a broken value before it is skipped.
  const std::vector<SetupCase> cases = {
      {"single quotes", "setup(\n    version='1.2.3',\n)\n", "1.2.3",
       "setup(\n    version=\"1.2.4\",\n)\n"},
      {"spaces", "version = \"1.2.3\"\n", "1.2.3", "version=\"1.2.4\"\n"},
      {"other names stay",
       "min_version = \"3.8\"\npython_version='3'\n__version__ = \"0.1\"\nsys.version = \"x\"\n"
       "setup(name='p', version=\"1.2.3\")\n",
       "1.2.3",
       "min_version = \"3.8\"\npython_version='3'\n__version__ = \"0.1\"\nsys.version = \"x\"\n"
       "setup(name='p', version=\"1.2.4\")\n"},
      {"every assignment", "version = '1.0.0'\nsetup(version='1.0.0')\n", "1.0.0",
       "version=\"1.2.4\"\nsetup(version=\"1.2.4\")\n"},
      {"no match", "setup(name='p')\n", std::nullopt, "setup(name='p')\n"},
      // A quoted value is one line: what the finder reports is what the rewriter replaces.
      {"value across a line end", "version = \"1.2\n.3\"\n", std::nullopt,
       "version = \"1.2\n.3\"\n"},
      {"broken value, then a real one", "version = '1.0\nsetup(version=\"2.0\")\n", "2.0",
       "version = '1.0\nsetup(version=\"1.2.4\")\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qm::find_setup_version(c.before), c.found) << c.name;
    EXPECT_EQ(qm::rewrite_setup_version(c.before, "1.2.4"), c.after) << c.name;
  }
  // The typed version goes in as written, never read as a group reference.
  EXPECT_EQ(qm::rewrite_setup_version("version='1'\n", "2\\1$0\\g<0>"),
            "version=\"2\\1$0\\g<0>\"\n");
}

TEST(QuillmarkRelease, MenuChoiceFlags) {
  using V = std::vector<std::string>;
  // Choices one to five map to extra wheel-tool flags, with CICD before local build when both are
  // chosen. Six and seven give no value at all, unlike choice one, which gives an empty list.
  EXPECT_EQ(qm::wheel_tool_flags("1. 發布至github"), V{});
  EXPECT_EQ(qm::wheel_tool_flags("2. 發布至github 並安裝editable mode"), (V{"-e"}));
  EXPECT_EQ(qm::wheel_tool_flags("3. 發布至github 並執行CICD"), (V{"-cicd"}));
  EXPECT_EQ(qm::wheel_tool_flags("4. 發布至github 並執行Local Build"), (V{"-lb"}));
  EXPECT_EQ(qm::wheel_tool_flags("5. 發布至github 並執行CICD + Local Build"), (V{"-cicd", "-lb"}));
  EXPECT_FALSE(qm::wheel_tool_flags("6. 僅修改 setup.py version 資訊"));
  EXPECT_FALSE(qm::wheel_tool_flags("7. 跳過發布流程"));
}

using testsupport::write_file;

// A throw-away git repository as the working folder.
class QuillmarkGitDiff : public ::testing::Test {
 protected:
  // Members are constructed before SetUp runs, so pkg is created inside the scratch folder that
  // scratch_ has already entered.
  void SetUp() override { fs::create_directories("pkg"); }
  // The identity is pinned and signing is turned off on every call, so commits and tags succeed
  // whatever the user's git configuration is. A failing command fails the test through ASSERT_EQ,
  // which returns only from this helper.
  static void git(std::vector<std::string> args) {
    std::vector<std::string> argv{"git", "-c", "user.name=T", "-c", "user.email=t@example.invalid",
                                  "-c", "commit.gpgsign=false", "-c", "tag.gpgsign=false"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = support::run_capture(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Hash of the first commit, which is the reference the diff reader uses when no tag exists.
  static std::string head_root() {
    return support::strip(support::run_capture({"git", "rev-list", "--max-parents=0", "HEAD"}).out);
  }
  testsupport::ScratchDir scratch_{"quillmark-diff", testsupport::ScratchDir::Cwd::Enter};
};

TEST_F(QuillmarkGitDiff, AgainstTagWithItsLeadingV) {
  git({"init", "-q", "."});
  write_file("pkg/a.py", "one\n");
  write_file("outside.txt", "x\n");
  git({"add", "-A"});
  git({"commit", "-qm", "first"});
  git({"tag", "v1.0.0"});
  // The second commit mixes CRLF and lone CR line endings, adds bytes that are not UTF-8 in a new
  // file, and changes a file outside pkg. The diff therefore has to show line-ending conversion,
  // byte replacement and limiting to the folder.
  write_file("pkg/a.py", "one\ntwo\r\nthree\rfour\n");
  write_file("outside.txt", "changed\n");
  write_file("pkg/bad.txt", std::string("ok\xff\xfe end\n"));
  git({"add", "-A"});
  git({"commit", "-qm", "second"});
  // Only changes under the given folder are diffed. The tag used is returned exactly as named,
  // leading v included.
  auto [diff, ref] = qm::get_git_diff_since_last_tag("pkg");
  EXPECT_EQ(ref, "v1.0.0");
  // git treats three\rfour as one added line, so once the lone CR becomes a newline, four follows
  // without a plus sign.
  EXPECT_NE(diff.find("+two\n+three\nfour\n"), std::string::npos) << diff;
  EXPECT_EQ(diff.find('\r'), std::string::npos);
  EXPECT_EQ(diff.find("outside.txt"), std::string::npos);
  EXPECT_TRUE(support::is_valid_utf8(diff));
  // Each of the two invalid bytes is replaced on its own, which is why the replacement sequence
  // appears twice.
  EXPECT_NE(diff.find("+ok\xef\xbf\xbd\xef\xbf\xbd end"), std::string::npos) << diff;
}

// What the README run reads from git, under a user configuration that forces colour: plain
// text for the agent and the version parser, and a file in another encoding keeps every
// character but the undecodable ones.
TEST(QuillmarkGitReaders, PlainTextWhateverTheColourSettings) {
  // Constructed first, so every git call below, including those made by the readers, runs under
  // the colour-forcing configuration.
  testsupport::ColourfulGitHome home;
  testsupport::ScratchDir dir("quillmark-colour", testsupport::ScratchDir::Cwd::Enter);
  // Unlike the fixture's helper, this passes no -c settings, so the prepared home folder's
  // configuration applies to these commits as well.
  auto git = [](std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    auto r = support::run_capture(args);
    ASSERT_EQ(r.status, 0) << r.err;
  };
  git({"init", "-q", "."});
  write_file("pkg/a.py", "one\n");
  git({"add", "-A"});
  git({"commit", "-qm", "first"});
  git({"tag", "v1.0.0"});
  // The new line holds a byte that is not valid UTF-8, while the commit message is valid UTF-8.
  // The diff must replace the byte, and the log must keep the message unchanged.
  write_file("pkg/a.py", std::string("one\nJos\xe9\n"));
  git({"commit", "-qam", "Caf\xc3\xa9 second"});

  const std::string diff = qm::get_git_diff_since_last_tag("pkg").first;
  const std::string log = brivane::hearthkit::get_git_commit_log(std::string("v1.0.0"));
  const std::vector<std::string> tags = qm::list_git_tags();
  const std::optional<std::string> latest = brivane::hearthkit::get_latest_git_tag();
  const std::pair<const char*, std::string> read[] = {
      {"diff since the tag", diff},
      {"commit log", log},
      {"tag list", support::join(tags, "\n")},
      {"latest tag", latest.value_or("(none)")},
  };
  // Each reader's output must hold no escape byte and must be valid UTF-8, whatever git's colour
  // settings are.
  for (const auto& [what, text] : read) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << what << ": " << text;
    EXPECT_TRUE(support::is_valid_utf8(text)) << what;
  }
  EXPECT_NE(diff.find("+Jos\xef\xbf\xbd\n"), std::string::npos) << diff;
  EXPECT_NE(log.find("Message: Caf\xc3\xa9 second"), std::string::npos) << log;
  EXPECT_EQ(tags, std::vector<std::string>{"v1.0.0"});
  // The latest-tag reader drops the leading v, unlike the ref returned by the diff reader.
  EXPECT_EQ(latest, "1.0.0");
}

TEST_F(QuillmarkGitDiff, NoTagUsesRootCommitAndNoChangeGivesEmptyText) {
  git({"init", "-q", "."});
  write_file("pkg/a.py", "one\n");
  git({"add", "-A"});
  git({"commit", "-qm", "first"});
  // The only change after the first commit is outside pkg. With no tag, the diff runs from the
  // root commit, whose hash is returned, and comes out empty.
  write_file("other.txt", "x\n");
  git({"add", "-A"});
  git({"commit", "-qm", "second"});
  auto [diff, ref] = qm::get_git_diff_since_last_tag("pkg");
  EXPECT_EQ(ref, head_root());
  EXPECT_EQ(diff, "");
}

TEST_F(QuillmarkGitDiff, FailuresPastTheFallbacksReachTheCaller) {
  git({"init", "-q", "."});
  write_file("pkg/a.py", "one\n");
  git({"add", "-A"});
  git({"commit", "-qm", "first"});
  git({"tag", "1.0.0"});
  // A diff git refuses (a path outside the work tree) is an error, not an empty diff.
  EXPECT_THROW(qm::get_git_diff_since_last_tag("../elsewhere"), support::ProcessError);
  testsupport::EnvGuard env;
  // With PATH pointing at a folder that holds no git, starting git fails, and that failure is also
  // thrown.
  env.set("PATH", (fs::current_path() / "pkg").string());
  EXPECT_THROW(qm::get_git_diff_since_last_tag("pkg"), support::ProcessError);
}

// Tag names are outside text: whatever they spell, git reads them as revisions only.
TEST_F(QuillmarkGitDiff, HostileTagNamesAreOnlyRevisions) {
  git({"init", "-q", "."});
  write_file("pkg/a.py", "one\n");
  git({"add", "-A"});
  git({"commit", "-qm", "first"});
  const std::string victim = (fs::current_path() / "victim.txt").string();
  const std::vector<std::string> tags = {"--output=" + victim, "-p", "--no-index",
                                         "--upload-pack=victim", "-Ofile"};
  // Each ref name here is shaped like a command-line option. The diff must show the new line, the
  // log must start after the tagged commit, and no file may appear at the path the first name
  // spells.
  for (const auto& tag : tags) {
    SCOPED_TRACE(tag);
    // `git tag` refuses such names, but a fetched ref can carry one.
    git({"update-ref", "refs/tags/" + tag, "HEAD"});
    write_file("pkg/a.py", "one\n" + tag + "\n");
    git({"commit", "-qam", "change"});
    auto [diff, ref] = qm::get_git_diff_since_last_tag("pkg");
    EXPECT_EQ(ref, tag);
    EXPECT_NE(diff.find("+" + tag), std::string::npos) << diff;
    const std::string log = brivane::hearthkit::get_git_commit_log(tag);
    EXPECT_NE(log.find("Message: change"), std::string::npos) << log;
    EXPECT_EQ(log.find("Message: first"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(victim));
    // Removing the ref before the next round leaves that round's ref as the only tag the readers
    // can find.
    git({"update-ref", "-d", "refs/tags/" + tag});
  }
}

TEST_F(QuillmarkGitDiff, NotARepositoryGivesNothing) {
  // No git init runs in this test, so the scratch folder is not a repository, and the reader
  // returns an empty diff and no ref instead of throwing.
  auto [diff, ref] = qm::get_git_diff_since_last_tag("pkg");
  EXPECT_EQ(diff, "");
  EXPECT_FALSE(ref);
}

}  // namespace

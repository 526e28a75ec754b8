/*
 * Checks hearthkit's pieces one by one: README field parsing, the latest tag, the commit log, the
 * index guard, late changes, HEAD and operation moves, operations read from git's markers,
 * committing only where the shown tree was, the settings that matter to a commit and its push,
 * where a push goes, what a push reports, exclusion refspecs and aliases run through interactive
 * bash. Most tests use HearthkitTest, which makes a scratch folder the working folder, restores
 * HOME and PATH and captures the log, and build real repositories with a fixed identity and no
 * signing. push_target and the settings functions are fed hand-made listings and fakes instead.
 * Several tests are tables whose case names become test names.
 */
#include "brivane/hearthkit/alias.hpp"
#include "brivane/hearthkit/commit.hpp"
#include "brivane/hearthkit/fields.hpp"
#include "brivane/hearthkit/git.hpp"
#include "brivane/hearthkit/index.hpp"
#include "brivane/hearthkit/operation.hpp"
#include "brivane/hearthkit/push.hpp"
#include "brivane/hearthkit/pushing.hpp"
#include "brivane/hearthkit/settings.hpp"
#include "brivane/hearthkit/state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/git.hpp"
#include "support/process.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using brivane::hearthkit::ReadmeInfo;

namespace {

using testsupport::read_file;
using testsupport::write_file;

// Temporary folder that is also the working folder while the test runs; HOME and PATH come back
// as they were.
class HearthkitTest : public ::testing::Test {
 protected:
  // A git step that may stop short (a merge or pick at a conflict stops with a failure status).
  support::ProcResult git_step(std::vector<std::string> args) {
    // Each -c pair sets a test identity or turns off commit and tag signing for this call alone,
    // so commits and tags made here do not hinge on the identity or signing that the machine's git
    // configuration holds.
    std::vector<std::string> argv = {"git", "-c", "user.name=Tester", "-c",
                                     "user.email=tester@example.com", "-c", "commit.gpgsign=false",
                                     "-c", "tag.gpgsign=false"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The result comes back unchecked, so a step that stops at a conflict and exits non-zero lets
    // the test go on to look at the state it left.
    return support::run_capture(argv);
  }

  // ASSERT_EQ in a void helper ends only this helper on failure; the calling test carries on with
  // the failure already recorded.
  void git(std::vector<std::string> args) {
    auto res = git_step(std::move(args));
    ASSERT_EQ(res.status, 0) << res.err;
  }

  // The message is also the file's new content, so a commit has something to record only when the
  // message differs from the file's current text; committing the same message to the same file
  // twice would leave nothing to commit and fail the assertion.
  void commit(const std::string& file, const std::string& message) {
    write_file(file, message);
    git({"add", file});
    git({"commit", "-q", "-m", message});
  }

  // A repository with main ("one", "two" on a.txt), side (adds s.txt: "side work") and clash (a
  // change to a.txt that clashes with main's "two"), on main.
  void three_branches() {
    git({"init", "-q", "-b", "main", "."});
    commit("a.txt", "one");
    git({"checkout", "-q", "-b", "side"});
    commit("s.txt", "side work");
    // clash starts from main while main still holds "one", before "two" is committed, so clash and
    // main change a.txt's only line in different ways and any merge, pick or rebase between them
    // stops at a conflict; side touches only s.txt and applies cleanly.
    git({"checkout", "-q", "-b", "clash", "main"});
    commit("a.txt", "clash");
    git({"checkout", "-q", "main"});
    commit("a.txt", "two");
  }

  kelmtools::Logger logger_{"HearthTest"};
  testsupport::ScratchDir scratch_{"hearthkit", testsupport::ScratchDir::Cwd::Enter};
  // root_ is initialised from scratch_, which works because scratch_ is declared above it: members
  // are initialised in declaration order.
  const std::string root_ = scratch_.str();
  // Puts HOME and PATH back when the fixture ends, so a test such as AliasTest may change them
  // with setenv.
  testsupport::EnvGuard env_{"HOME", "PATH"};
  testsupport::LogCapture log_;
};

// An absent value prints as None and a present one in quotes, so the empty text and no value stay
// apart both in the comparison and in the failure message.
std::string show(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "None"; }

TEST_F(HearthkitTest, ReadmeFieldTable) {
  using O = std::optional<std::string>;
  const O none;
  struct Case {
    const char* text;
    O author, project, version;
  };
  const Case cases[] = {
      {"**Author:** Ann Lee\n**Project Name:** demo\n**Version:** 1.2.3\n", "Ann Lee", "demo", "1.2.3"},
      // label case, backticks, optional v/V before the value
      {"**author:** `Bo`\n**PROJECT NAME:** `tool`\n**version:** `v2.0.0`", "Bo", "tool", "2.0.0"},
      {"**Version:** V3.1.0", none, none, "3.1.0"},
      // no blank and several blanks between Project and Name
      {"**ProjectName:** a", none, "a", none},
      {"**Project   Name:** b", none, "b", none},
      // the value stops at & and backtick; a colon after the asterisks is no label
      {"**Author:** Ann & Bob", "Ann", none, none},
      {"**Author**: Ann", none, none, none},
      // white space after the label spans lines; an empty author line swallows the next line
      {"**Author:**\n  Carl\n", "Carl", none, none},
      {"**Author:**\n**Project Name:** p\n", "**Project Name:** p", "p", none},
      // a label followed only by a blank and then & gives the empty text, not none
      {"**Author:** &x", "", none, none},
      {"**Author:** `", "", none, none},
      // first occurrence wins
      {"**Author:** One\n**Author:** Two", "One", none, none},
      // bad bytes show as U+FFFD, never dropped (a Latin-1 "José Peña" is not "Jos Pea")
      {"**Author:** Jos\xe9 Pe\xf1" "a\n", "Jos\xEF\xBF\xBD Pe\xEF\xBF\xBD" "a", none, none},
      {"nothing here", none, none, none},
  };
  // The same README.md is overwritten for every row, so each parse sees only that row's text.
  for (const auto& c : cases) {
    write_file("README.md", c.text);
    const ReadmeInfo info = brivane::hearthkit::parse_readme_info("README.md", &logger_);
    EXPECT_EQ(show(info.author), show(c.author)) << c.text;
    EXPECT_EQ(show(info.project_name), show(c.project)) << c.text;
    EXPECT_EQ(show(info.version), show(c.version)) << c.text;
  }
  // No row logs anything, not even the rows where nothing is found: a README that is there but
  // lacks the fields gives no warning.
  EXPECT_TRUE(log_.lines.empty());
}

// A missing README gives three empty fields and no log line. A folder where the file should be, or
// the empty path, which names the working folder, also gives empty fields but exactly one warning.
// rfind(prefix, 0) == 0 checks that the message starts with the fixed prefix, with the reason
// after it.
TEST_F(HearthkitTest, ReadmeMissingIsSilentFolderWarns) {
  ReadmeInfo info = brivane::hearthkit::parse_readme_info("README.md", &logger_);
  EXPECT_FALSE(info.author || info.project_name || info.version);
  EXPECT_TRUE(log_.lines.empty());

  fs::create_directory("README.md");
  for (const char* path : {"README.md", ""}) {  // "" names the working folder
    log_.clear();
    info = brivane::hearthkit::parse_readme_info(path, &logger_);
    EXPECT_FALSE(info.author || info.project_name || info.version);
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0].level, kelmtools::Level::Warning);
    EXPECT_EQ(log_.lines[0].msg.rfind("⚠️ 解析 README.md 失敗: ", 0), 0u) << log_.lines[0].msg;
  }
}

TEST_F(HearthkitTest, LatestTagDropsOneLowerCaseV) {
  git({"init", "-q", "."});
  EXPECT_EQ(brivane::hearthkit::get_latest_git_tag(&logger_), std::nullopt);  // no commit, no tag
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_EQ(log_.lines[0].level, kelmtools::Level::Warning);
  EXPECT_EQ(log_.lines[0].msg.rfind("⚠️ 無法從 git tag 中偵測到版本資訊: ", 0), 0u);

  commit("a.txt", "first");
  const std::pair<const char*, const char*> tags[] = {
      {"v2.0.1", "2.0.1"}, {"V2.0.2", "V2.0.2"}, {"CICD-v2.0.3", "CICD-v2.0.3"}, {"vv1", "v1"}};
  int n = 0;
  for (const auto& [tag, expected] : tags) {
    // The counter makes each message, and with it a.txt's content, new, so every commit has a
    // change to record.
    commit("a.txt", "change " + std::to_string(++n));
    git({"tag", tag});
    log_.clear();
    EXPECT_EQ(brivane::hearthkit::get_latest_git_tag(&logger_), std::optional<std::string>(expected));
    EXPECT_TRUE(log_.logged(kelmtools::Level::Info, std::string("✅ 從 git tag 偵測到目前最新版本號: ") + expected));
  }
  // The call also works without a logger; the newest tag is still vv1, read as v1.
  EXPECT_EQ(brivane::hearthkit::get_latest_git_tag(), std::optional<std::string>("v1"));  // no logger
}

TEST_F(HearthkitTest, CommitLogRange) {
  git({"init", "-q", "."});
  commit("a.txt", "first commit");
  git({"tag", "v1.0.0"});
  commit("b.txt", "second commit");

  // With nullopt and with the empty tag the whole history is listed, so both calls must give the
  // same text.
  const std::string all = brivane::hearthkit::get_git_commit_log(std::nullopt);
  EXPECT_NE(all.find("Message: first commit"), std::string::npos);
  EXPECT_NE(all.find("Message: second commit"), std::string::npos);
  EXPECT_EQ(brivane::hearthkit::get_git_commit_log(std::string("")), all);

  // With a tag only the commits after it are listed, so the tagged "first commit" is left out.
  const std::string since = brivane::hearthkit::get_git_commit_log(std::string("v1.0.0"));
  EXPECT_EQ(since.find("first commit"), std::string::npos);
  // One commit, in the exact layout: marker line, hash, a blank and the decorations (which git
  // writes with a blank of their own in front), two blanks, the date in parentheses and a
  // trailing blank, the message, the changed file with its status.
  const support::Regex layout(
      "^---\\n[0-9a-f]{4,}  \\(HEAD -> [^)]*\\)  \\(\\d{4}-\\d\\d-\\d\\d\\) \\nMessage: second "
      "commit\\n\\nA\\tb\\.txt$");
  EXPECT_TRUE(layout.search(since)) << since;

  // An unknown tag gives the empty text, not an error.
  EXPECT_EQ(brivane::hearthkit::get_git_commit_log(std::string("no-such-tag")), "");
}

// No git init happens here, and the log is empty instead of an error.
TEST_F(HearthkitTest, CommitLogOutsideRepositoryIsEmpty) {
  EXPECT_EQ(brivane::hearthkit::get_git_commit_log(std::nullopt), "");
}

// The guard's copy goes back only over what the run itself staged.
TEST_F(HearthkitTest, IndexGuardPutsBackOnlyWhatTheRunStaged) {
  using brivane::hearthkit::IndexGuard;
  // The guard's two messages: Info when it put the index back, Warning when the index changed
  // under it and it left it alone.
  const std::string restored = "✅ 已將暫存區 (index) 還原為執行前的狀態。";
  const std::string left = "⚠️ 暫存區 (index) 在執行期間已被其他操作變更，未還原為執行前的狀態，保留目前的內容。";
  // Every case starts from one commit with a.txt "one", a.txt changed to "two" and staged by the
  // user, and b.txt untracked; stage_b is what the run itself stages.
  git({"init", "-q", "."});
  commit("a.txt", "one\n");
  write_file("a.txt", "two\n");
  write_file("b.txt", "b\n");
  git({"add", "a.txt"});  // staged by the user before the run
  const auto staged = [&] { return support::git::output({"diff", "--cached", "--name-only"}); };
  const auto stage_b = [&] { git({"add", "b.txt"}); };

  struct Case {
    const char* what;
    std::function<void(IndexGuard&)> run;
    const char* staged_after;  // what is staged once the guard is gone
    std::string log;           // "" when nothing is logged
  };
  // Traced: when the run only staged b.txt, the guard restores the index to a.txt alone and logs
  // Info, even when staging threw half-way. After committed() it restores nothing and logs
  // nothing. When the user unstaged a.txt after the run, or committed between the guard's
  // construction and the run's staging, the guard warns and keeps what is staged now.
  const std::vector<Case> cases = {
      {"the run staged, no commit", [&](IndexGuard& g) { g.staging(stage_b); }, "a.txt\n",
       restored},
      {"a step that failed half-way",
       [&](IndexGuard& g) {
         // The exception passes out of staging, yet the guard still puts the index back once it is
         // destroyed.
         EXPECT_THROW(g.staging([&] {
           stage_b();
           throw std::runtime_error("failed");
         }),
                      std::runtime_error);
       },
       "a.txt\n", restored},
      {"the run's commit made", [&](IndexGuard& g) { g.staging(stage_b); g.committed(); },
       "a.txt\nb.txt\n", ""},
      {"someone else staged after the run",
       [&](IndexGuard& g) {
         // The run stages nothing here, so only the user's reset changes the index.
         g.staging([] {});
         git({"reset", "-q", "a.txt"});
       },
       "", left},
      {"someone else committed before the run staged",
       [&](IndexGuard& g) {
         // The user's commit takes the staged a.txt, so afterwards only b.txt is staged, and that
         // is what stays.
         git({"commit", "-qm", "user"});
         g.staging(stage_b);
       },
       "b.txt\n", left},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    // HEAD and the raw index file are read before the guard exists, so a restored index can be
    // compared byte for byte and the repository can be rewound afterwards.
    const std::string head = support::git::head_commit();
    const std::string index = read_file(".git/index");
    {
      // The guard lives only in this block; its destructor is where the index is restored or left
      // as it is.
      IndexGuard guard(&logger_);
      c.run(guard);
    }
    EXPECT_EQ(staged(), c.staged_after);
    if (c.log.empty()) {
      EXPECT_TRUE(log_.lines.empty());
    } else {
      // The level to expect follows from which of the two messages the case names.
      EXPECT_TRUE(log_.logged(c.log == restored ? kelmtools::Level::Info : kelmtools::Level::Warning,
                              c.log));
    }
    // A restore must give back the exact bytes of .git/index, not just the same staged names.
    if (c.log == restored) EXPECT_EQ(read_file(".git/index"), index);
    // Back to the state every case starts from.
    git({"reset", "-q", "--soft", head});
    // The soft reset above took HEAD back past any commit the case made while keeping the files;
    // this reset unstages everything, and staging a.txt again gives the starting state.
    git({"reset", "-q"});
    git({"add", "a.txt"});
  }
}

// late holds changes found after the tree was shown, and shown_folders holds the folders it
// showed. Traced: a path in a shown folder, or at the top, names itself; added paths under an
// unshown folder are cut back to the shortest unshown folder with a slash, once for all of them.
// So logs/a/x.log and logs/b.log give logs/, and src/new/y.c gives src/new/ beside src/z.c. The
// order is the order of the changes.
TEST(HearthkitLate, LateChangesNameANewFolderOnce) {
  using support::git::PathChange;
  struct Case {
    const char* what;
    std::vector<PathChange> late;
    std::vector<std::string> shown_folders;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"files of every kind name themselves",
       {{'M', "a.txt"}, {'D', "docs/old.md"}, {'A', "docs/new.md"}, {'A', "top.log"}},
       {"docs"},
       {"a.txt", "docs/old.md", "docs/new.md", "top.log"}},
      {"a new folder, however deep, once; beside it a file in a folder known before",
       {{'A', "logs/a/x.log"}, {'A', "logs/b.log"}, {'A', "src/new/y.c"}, {'A', "src/z.c"}},
       {"src"},
       {"logs/", "src/new/", "src/z.c"}},
      {"a file that became a folder",
       {{'D', "out"}, {'A', "out/x"}},
       {},
       {"out", "out/"}},
      {"nothing late", {}, {"docs"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(brivane::hearthkit::late_listing(c.late, c.shown_folders), c.expected) << c.what;
}

TEST_F(HearthkitTest, HeadMovesNameTheBranchHeadAndEachCommitThatAppeared) {
  using brivane::hearthkit::head_moves;
  using brivane::hearthkit::head_state;
  git({"init", "-q", "-b", "main", "."});
  // Before the first commit the state has an empty commit but already a branch name.
  const brivane::hearthkit::HeadState unborn = head_state();
  EXPECT_EQ(unborn.commit, "");
  EXPECT_EQ(unborn.branch, "refs/heads/main");
  commit("a.txt", "one");
  const brivane::hearthkit::HeadState then = head_state();
  const auto short_of = [](const std::string& rev) {
    return support::strip(support::git::output({"rev-parse", "--short", rev}));
  };
  // Traced: from unborn to one commit there is a HEAD line from (尚無 commit) and a line for the new
  // commit; a branch switch at the same commit gives only the branch line.
  EXPECT_TRUE(head_moves(then, head_state()).empty());
  EXPECT_EQ(head_moves(unborn, head_state()),
            (std::vector<std::string>{"HEAD: (尚無 commit) → " + short_of("HEAD"),
                                      "新的 commit: " + short_of("HEAD") + " one"}));

  git({"checkout", "-q", "-b", "other"});
  EXPECT_EQ(head_moves(then, head_state()), (std::vector<std::string>{"分支: main → other"}));
  // Twenty-two commits go past the cap. After the branch and HEAD lines the newest twenty are
  // listed, c22 down to c3 (HEAD~19), and the two left, c1 and c2, are counted in one last line:
  // 23 lines in all.
  for (int i = 1; i <= 22; ++i) commit("a.txt", "c" + std::to_string(i));
  git({"checkout", "-q", "--detach"});
  // Compared with the state after the first commit, so every commit from c1 on counts as new.
  const std::vector<std::string> lines = head_moves(then, head_state());
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[0], "分支: main → (detached HEAD)");
  EXPECT_EQ(lines[1], "HEAD: " + short_of("main") + " → " + short_of("HEAD"));
  EXPECT_EQ(lines[2], "新的 commit: " + short_of("HEAD") + " c22");
  EXPECT_EQ(lines[21], "新的 commit: " + short_of("HEAD~19") + " c3");
  EXPECT_EQ(lines[22], "另有 2 個新的 commit");
  // Back to an older commit: nothing appeared.
  EXPECT_EQ(head_moves(head_state(), then),
            (std::vector<std::string>{"分支: (detached HEAD) → main",
                                      "HEAD: " + short_of("HEAD") + " → " + short_of("main")}));
}

// The same as the lambda in the test above, but free, so the parameterised tests and the later
// tests can use it.
std::string short_of(const std::string& rev) {
  return support::strip(support::git::output({"rev-parse", "--short", rev}));
}

// An operation in progress, as git's own markers show it, each read where git keeps it; a case a
// ctest entry.
struct OperationCase {
  const char* name;
  const char* what;
  std::vector<std::vector<std::string>> steps;  // what starts it (a step that stops at a conflict
                                                // included)
  std::string named;  // how a moves line names it; "<rev>" is that commit's short hash
};

class OperationsInProgressTest : public HearthkitTest,
                                 public ::testing::WithParamInterface<OperationCase> {};

// named is the text that operations_named gives: (無) for nothing, and two operations joined by ";
// ". Traced: a pick of side then clash applies side and stops at clash, so clash is named; both
// rebases of main onto clash stop at a conflict and name the branch being rebased, main; am of
// clash's patch does not apply onto main's "two".
const OperationCase kOperationCases[] = {
    {"None", "nothing in progress", {}, "(無)"},
    {"Merge", "a merge stopped before its commit",
     {{"merge", "-q", "--no-commit", "--no-ff", "side"}}, "merge <side> side work"},
    {"CherryPick", "a cherry-pick stopped at a conflict", {{"cherry-pick", "clash"}},
     "cherry-pick <clash> clash"},
    {"CherryPickOfSeveral", "a pick of several commits stopped at a conflict, the first one made",
     {{"cherry-pick", "side", "clash"}}, "cherry-pick <clash> clash"},
    {"Revert", "a revert without its commit", {{"revert", "--no-commit", "main"}},
     "revert <main> two"},
    {"RebaseMerge", "a rebase of the merge kind stopped at a conflict", {{"rebase", "clash"}},
     "rebase main"},
    {"RebaseApply", "a rebase of the apply kind stopped at a conflict",
     {{"rebase", "--apply", "clash"}}, "rebase main"},
    {"Am", "am stopped at a patch that does not apply",
     {{"format-patch", "-q", "-1", "clash", "-o", "patches"}, {"am", "patches/0001-clash.patch"}},
     "am"},
    {"Bisect", "a bisect begun", {{"bisect", "start"}}, "bisect"},
    {"MergeAndBisect", "a merge and a bisect at once",
     {{"bisect", "start"}, {"merge", "-q", "--no-commit", "side"}},
     "merge <side> side work; bisect"},
};

TEST_P(OperationsInProgressTest, AreReadFromGitsOwnMarkers) {
  const OperationCase& c = GetParam();
  SCOPED_TRACE(c.what);
  three_branches();
  // The placeholders are filled only after three_branches, since the short hashes exist only then.
  std::string named = c.named;
  for (const char* rev : {"side", "clash", "main"})
    named = support::replace_all(named, std::string("<") + rev + ">", short_of(rev));
  // Steps go through git_step, so one that stops at a conflict does not fail the test.
  for (const auto& step : c.steps) git_step(step);
  EXPECT_EQ(brivane::hearthkit::operations_named(brivane::hearthkit::operations_in_progress()),
            named);
}

// gtest shows only the case's name when it prints the parameter.
void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }

// The name generator turns each case's name into its test's name.
INSTANTIATE_TEST_SUITE_P(Cases, OperationsInProgressTest, ::testing::ValuesIn(kOperationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An operation in progress in a linked worktree is that worktree's alone.
TEST_F(HearthkitTest, OperationsInProgressAreALinkedWorktreesOwn) {
  // The main worktree lives in linked, so ../other, the second worktree, sits beside it inside the
  // scratch folder.
  fs::create_directories("linked");
  fs::current_path("linked");
  three_branches();
  // side is not checked out in linked (main is); git checks a branch out in a second worktree only
  // when no worktree holds it.
  git({"worktree", "add", "-q", "../other", "side"});
  // -C starts the merge in other while the working folder stays in linked for the first read.
  git({"-C", "../other", "merge", "-q", "--no-commit", "--no-ff", "clash"});
  EXPECT_TRUE(brivane::hearthkit::operations_in_progress().empty());
  fs::current_path("../other");
  EXPECT_EQ(brivane::hearthkit::operations_named(brivane::hearthkit::operations_in_progress()),
            "merge " + short_of("clash") + " clash");
  // Back to the scratch root that the fixture entered.
  fs::current_path(root_);
}

TEST_F(HearthkitTest, HeadMovesNameAnOperationBegunEndedOrChanged) {
  using brivane::hearthkit::head_moves;
  using brivane::hearthkit::head_state;
  three_branches();
  const auto merging = [&](const std::string& branch) {
    return "merge " + short_of(branch) + " " + (branch == "side" ? "side work" : "clash");
  };
  const brivane::hearthkit::HeadState none = head_state();
  // --no-ff with --no-commit leaves side's merge pending, and that is the operation read.
  git({"merge", "-q", "--no-commit", "--no-ff", "side"});
  const brivane::hearthkit::HeadState merging_side = head_state();
  EXPECT_EQ(head_moves(none, merging_side),
            (std::vector<std::string>{"進行中的 git 操作: (無) → " + merging("side")}));
  git({"merge", "--abort"});
  EXPECT_EQ(head_moves(merging_side, head_state()),
            (std::vector<std::string>{"進行中的 git 操作: " + merging("side") + " → (無)"}));
  // Merging clash into main conflicts on a.txt, hence git_step; the pending merge now names clash
  // instead of side.
  git_step({"merge", "-q", "--no-commit", "--no-ff", "clash"});
  EXPECT_EQ(head_moves(merging_side, head_state()),
            (std::vector<std::string>{"進行中的 git 操作: " + merging("side") + " → " +
                                      merging("clash")}));
  git({"merge", "--abort"});
  // A bisect marked a step on, HEAD where it was.
  git({"bisect", "start"});
  const brivane::hearthkit::HeadState bisecting = head_state();
  // Marking the current commit bad changes the bisect's state while HEAD stays put, so the only
  // line says the bisect changed.
  git({"bisect", "bad"});
  EXPECT_EQ(head_moves(bisecting, head_state()),
            (std::vector<std::string>{"進行中的 git 操作: bisect → bisect (狀態已改變)"}));
}

// git commit takes HEAD before the hooks run, moves the branch HEAD names when it is done, and
// hooks may stage more or amend: the commit lands only where the tree was shown, holding what was
// staged, or the run says what happened. One entry a case: each builds its own repository.
struct CommitCase {
  const char* name;
  const char* what;
  std::string pre_commit;  // the hook, "" for none
  bool moved_before_git;   // the branch moves once git is started, before it reads HEAD
  const char* end;         // the run's failure message, "" when the commit is made
  std::vector<std::string> main_log;       // main's subjects afterwards, newest first
  std::vector<std::string> elsewhere_log;  // a branch the hook made, when it made one
  std::string staged_after;                // what the index holds staged afterwards
  std::string post_commit = "";            // the hook that runs once git has committed
  std::vector<std::string> meanwhile = {};  // a git step taken once the tree was shown
  std::string commit_msg = "";             // the commit-msg hook
  std::string late = "";                   // a.txt's content written once the tree was shown
};

class CommitLandsTest : public HearthkitTest, public ::testing::WithParamInterface<CommitCase> {};

// Traced: with no hook, main gets run on top of two. A pre-commit hook that switches to a new
// branch or moves main back ends in moved, and main has no run. main moved before git reads it
// ends in unsure, with run on top of one. A merge, user.email or core.hooksPath set once the tree
// was shown commits nothing. A post-commit hook that moves HEAD away or amends the message ends in
// after. A staged late a.txt, or an amend that adds a file, ends in changed.
const CommitCase kCommitCases[] = {
    {"Unmoved", "nothing moves", "", false, "", {"run", "two", "one"}, {}, ""},
    {"HookSwitchesBranch",
     "a hook switches to a new branch: the commit git put there is taken back off it",
     "git branch elsewhere && git symbolic-ref HEAD refs/heads/elsewhere", false, "moved",
     {"two", "one"}, {"two", "one"}, ""},
    {"HookMovesBranch", "a hook moves the branch: git refuses to move it on",
     "git update-ref refs/heads/main HEAD~1", false, "moved", {"one"}, {}, "a.txt\n"},
    {"MovedBeforeGitReadsIt",
     "the branch moves before git reads it: the commit stays, not taken for sure", "", true,
     "unsure", {"run", "one"}, {}, ""},
    {"MergeBegun",
     "a merge begun once the tree was shown: nothing is committed, the merge left to the user", "",
     false, "operation", {"two", "one"}, {}, "s.txt\n", "",
     {"merge", "-q", "--no-commit", "--no-ff", "side"}},
    {"PostCommitSwitches",
     "a hook switches to a new branch once git has committed: the commit stays on main, and the "
     "branch the hook made at it is not moved",
     "", false, "after", {"run", "two", "one"}, {"run", "two", "one"}, "",
     "git checkout -q -b elsewhere"},
    {"PostCommitDetaches", "a hook detaches HEAD once git has committed: the commit stays on main",
     "", false, "after", {"run", "two", "one"}, {}, "", "git checkout -q --detach"},
    {"PreCommitStagesLateChange",
     "a pre-commit hook stages a change made once the tree was shown: the commit stays",
     "git add -u", false, "changed", {"run", "two", "one"}, {}, "", "", {}, "", "late\n"},
    {"PostCommitAmendsWithFile",
     "a post-commit hook amends with a file it adds: the amended commit stays", "", false,
     "changed", {"tidy", "two", "one"}, {}, "",
     // (the amend runs the hook again: once is enough)
     "[ \"$(git log -1 --format=%s)\" = tidy ] || { echo x > creds.env && git add -f creds.env "
     "&& git commit -q --amend -m tidy; }"},
    {"PostCommitAmendsMessage",
     "a post-commit hook amends the message alone: the commit git made is not the branch's", "",
     false, "after", {"tidy", "two", "one"}, {}, "",
     "[ \"$(git log -1 --format=%s)\" = tidy ] || git commit -q --amend -m tidy"},
    {"CommitMsgSignsOff", "a commit-msg hook adds a sign-off: the commit is the run's", "", false,
     "", {"run", "two", "one"}, {}, "", "", {}, "printf '\\nSigned-off-by: T <t@x>\\n' >> \"$1\""},
    {"EmailSetMeanwhile", "an e-mail set once the tree was shown: nothing is committed", "", false,
     "settings", {"two", "one"}, {}, "", "", {"config", "user.email", "agent@example.com"}},
    {"HooksPathSetMeanwhile", "a hooks folder set once the tree was shown: nothing is committed",
     "", false, "settings", {"two", "one"}, {}, "", "", {"config", "core.hooksPath", "planted"}},
};

TEST_P(CommitLandsTest, OnlyOnTheHeadAndBranchTheTreeWasShownOn) {
  const CommitCase& c = GetParam();
  SCOPED_TRACE(c.what);
  const testsupport::ColourfulGitHome home;
  // The real git's full path, found before PATH may change, so the wrapper below calls it directly
  // and not itself.
  const std::string real_git = support::which("git").value();
  const fs::path dir = root_;
  git({"init", "-q", "-b", "main", "."});
  commit("a.txt", "one");
  git({"checkout", "-q", "-b", "side"});
  commit("s.txt", "side");
  git({"checkout", "-q", "main"});
  commit("a.txt", "two");
  // The hooks are the user's, there before the tree is shown.
  for (const auto& [name, hook] : {std::pair{"pre-commit", c.pre_commit},
                                   std::pair{"post-commit", c.post_commit},
                                   std::pair{"commit-msg", c.commit_msg}}) {
    if (hook.empty()) continue;
    // Hooks get a shell line and owner_all permissions, since git runs only a hook it may execute;
    // an empty hook text leaves that hook out.
    write_file(std::string(".git/hooks/") + name, "#!/bin/sh\n" + hook + "\n");
    fs::permissions(std::string(".git/hooks/") + name, fs::perms::owner_all);
  }
  // a.txt changes before the tree is shown; the meanwhile step and the late write come after it,
  // which is what "once the tree was shown" means for them.
  write_file("a.txt", "three\n");
  brivane::hearthkit::ShownTree shown(true);
  if (!c.meanwhile.empty()) git(c.meanwhile);
  if (!c.late.empty()) write_file("a.txt", c.late);
  std::optional<brivane::hearthkit::CommitOutcome> made;
  std::string shown_out, error;
  {
    // The answers, the index guard and the PATH guard all end with this block, so they are gone
    // before the checks below read the index and the output.
    testsupport::TypedAnswers printed("");
    brivane::hearthkit::IndexGuard index(&logger_);
    testsupport::EnvGuard path;
    if (c.moved_before_git) {
      // The wrapper pads its arguments with blanks so that " commit " matches the whole word
      // anywhere. On a commit it first moves main back one commit with the real git, then execs
      // the real git with the original arguments, so the branch moves after the run started git
      // but before git reads HEAD.
      write_file("bin/git", "#!/bin/sh\ncase \" $* \" in *\" commit \"*) \"" + real_git +
                                "\" update-ref refs/heads/main HEAD~1;; esac\nexec \"" + real_git +
                                "\" \"$@\"\n");
      fs::permissions("bin/git", fs::perms::owner_all);
      // The wrapper's folder goes first on PATH; the guard puts PATH back at the end of the block.
      path.set("PATH", (dir / "bin").string() + ":" + ::getenv("PATH"));
    }
    // Each outcome gets its own texts, so failure->message tells which one the run reported; c.end
    // holds the second text of the expected one.
    const brivane::hearthkit::ShownCommit how{.logger = logger_,
                                              .moved = {.head = {"moved:", "moved"},
                                                        .operation = {"operation:", "operation"},
                                                        .settings = {"settings:", "settings"}},
                                              .unsure = {"unsure:", "unsure"},
                                              .after = {"after:", "after"},
                                              .changed = {"changed:", "changed"}};
    // An exception is kept in error, so the assertion below prints what was thrown instead of the
    // test ending on it.
    try {
      made = brivane::hearthkit::commit_shown(shown.state(), shown.tree(), "run", &index, how);
    } catch (const std::exception& e) {
      error = e.what();
    }
    shown_out = printed.shown();
  }
  ASSERT_TRUE(made) << error;
  // No failure maps to the empty text, which is what c.end holds for the committed cases.
  EXPECT_EQ(made->failure ? made->failure->message : "", c.end);
  const auto subjects = [&](const std::string& branch) {
    // The -- after the branch makes git read the name as a revision, never as a path.
    return support::splitlines(support::git::output({"log", "--format=%s", branch, "--"}));
  };
  EXPECT_EQ(subjects("main"), c.main_log);
  // Only the cases whose hook made elsewhere check it; for the others elsewhere_log is empty.
  if (!c.elsewhere_log.empty()) EXPECT_EQ(subjects("elsewhere"), c.elsewhere_log);
  EXPECT_EQ(support::git::output({"diff", "--cached", "--name-only"}), c.staged_after);
  if (std::string(c.end) == "") {
    // The commit reported is main's tip.
    EXPECT_EQ(made->commit, support::strip(support::git::output({"rev-parse", "main"})));
    // A message the hooks rewrote is shown as committed; one git keeps as given is not.
    EXPECT_EQ(shown_out.find("Signed-off-by: T <t@x>") != std::string::npos, !c.commit_msg.empty())
        << shown_out;
  }
  if (std::string(c.end) == "changed") {
    // What differs from the staged tree is named, and the commit is left as git made it.
    const std::string differs = c.late.empty() ? "creds.env" : "a.txt";
    EXPECT_NE(shown_out.find("  - 不同的檔案: " + differs + "\n"), std::string::npos) << shown_out;
    // find(...) == 0 means the output begins with the line saying where the commit landed, before
    // the list of files.
    EXPECT_EQ(shown_out.find("  - commit 已落在 main: "), 0u) << shown_out;
  }
  // A settings change is reported first by a line about git's settings.
  if (std::string(c.end) == "settings") EXPECT_EQ(shown_out.find("  - git 設定 "), 0u) << shown_out;
}

// A case by its name, which also names its ctest entry.
void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, CommitLandsTest, ::testing::ValuesIn(kCommitCases));

// Only what decides who commits, which programs git runs and where the branch goes is kept, as
// git lists it: every remote's addresses and push settings, the branch's own settings.
TEST(CommitSettingsTest, TheSettingsOfACommitAndItsPush) {
  using V = std::vector<std::pair<std::string, std::string>>;
  // Builds text in the form that git config --list -z writes: key, newline, value, NUL; "-" stands
  // for a key without a value, written as the key and NUL alone.
  const auto listing = [](const V& values) {
    std::string text;
    for (const auto& [key, value] : values) text += key + (value == "-" ? "" : "\n" + value) + '\0';
    return text;
  };
  const V all = {{"user.name", "Ann"},
                 {"user.email", "ann@example.com"},
                 {"core.bare", "false"},
                 {"core.hookspath", ".githooks"},
                 {"core.fsmonitor", "watch.sh"},
                 {"commit.gpgsign", "true"},
                 {"color.ui", "always"},
                 {"gpg.ssh.program", "ssh-keygen"},
                 {"push.default", "matching"},
                 {"push.followtags", "true"},
                 {"push.autosetupremote", "-"},
                 {"submodule.recurse", "-"},
                 {"submodule.sub.url", "../sub.git"},
                 {"filter.lfs.clean", "git-lfs clean -- %f"},
                 {"credential.helper", "store"},
                 {"credential.helper", "cache"},
                 {"url.git@host:.pushinsteadof", "https://host/"},
                 {"url.git@host:.insteadof", "gh:"},
                 {"remote.origin.url", "https://host/r.git"},
                 {"remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"},
                 {"remote.origin.mirror", "-"},
                 {"remote.fork.url", "https://host/f.git"},
                 {"remote.fork.pushurl", "git@host:f.git"},
                 {"remote.fork.vcs", "helper"},
                 {"remote.fork.push", "refs/heads/*:refs/heads/me/*"},
                 {"branch.main.remote", "origin"},
                 {"branch.main.merge", "refs/heads/main"},
                 {"branch.Main.remote", "fork"},
                 {"branch.main.x.remote", "other"},
                 {"alias.x", "-"},
                 {"init.defaultbranch", "trunk"},
                 {"remote.gh.prune", "true"},
                 // set again in the repository's own file: the last value is git's
                 {"user.email", "work@example.com"},
                 {"commit.gpgsign", "true"}};
  // Traced against all: user.email and commit.gpgsign, set twice, keep one entry with the last
  // value, while credential.helper keeps both of its values. A kept key without a value reads as
  // true. core.bare, color.ui, the fetch and prune settings, submodule.sub.url and alias.x are
  // dropped, and branch.Main.remote and branch.main.x.remote are no settings of the branch main.
  const V common = {{"user.name", "Ann"},
                    {"user.email", "work@example.com"},
                    {"core.hookspath", ".githooks"},
                    {"core.fsmonitor", "watch.sh"},
                    {"commit.gpgsign", "true"},
                    {"gpg.ssh.program", "ssh-keygen"},
                    {"push.default", "matching"},
                    {"push.followtags", "true"},
                    {"push.autosetupremote", "true"},
                    {"submodule.recurse", "true"},
                    {"filter.lfs.clean", "git-lfs clean -- %f"},
                    {"credential.helper", "store"},
                    {"credential.helper", "cache"},
                    {"url.git@host:.pushinsteadof", "https://host/"},
                    {"url.git@host:.insteadof", "gh:"},
                    {"remote.origin.url", "https://host/r.git"},
                    {"remote.origin.mirror", "true"},
                    {"remote.fork.url", "https://host/f.git"},
                    {"remote.fork.pushurl", "git@host:f.git"},
                    {"remote.fork.vcs", "helper"},
                    {"remote.fork.push", "refs/heads/*:refs/heads/me/*"},
                    {"init.defaultbranch", "trunk"}};
  // branch | what is kept beside what every branch keeps
  const std::vector<std::pair<std::string, V>> cases = {
      {"main", {{"branch.main.remote", "origin"}, {"branch.main.merge", "refs/heads/main"}}},
      {"topic", {}},
      {"", {}},  // a detached HEAD
  };
  // Each branch's expectation is the common part plus its own tail; topic has no settings in the
  // listing and the empty branch is a detached HEAD, so neither keeps anything branch-specific.
  for (const auto& [branch, tail] : cases) {
    V expected = common;
    expected.insert(expected.end(), tail.begin(), tail.end());
    auto kept = brivane::hearthkit::commit_setting_values(listing(all), branch);
    // The order of the listing is not what is checked, so both sides are sorted first.
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected) << branch;
  }
  // Every remote git makes from the configuration, also one with nothing but a fetch setting
  // (gh: prune): not remote.pushdefault, nor a name beginning with "/", which git refuses.
  EXPECT_EQ(brivane::hearthkit::configured_remotes(
                listing(V{{"remote.pushdefault", "fork"}, {"remote.origin.prune", "true"}, {"remote./x.url", "u"}}) +
                listing(all)),
            (std::vector<std::string>{"origin", "fork", "gh"}));

  brivane::hearthkit::CommitSettings then{
      .values = {{"user.email", "ann@example.com"}, {"url.a.insteadof", "x"}, {"url.a.insteadof", "y"}},
      .hooks = {{"pre-commit", "file 493\nfmt"}, {"pre-push", "file 493\ncheck"}},
      .files = {{".git/info/attributes", ""}},
      .remotes = {"origin"},
      .remote_files = {{.name = "remotes/fork", .content = "URL: ../fork.git\n"},
                       {.name = "branches/old", .content = std::nullopt, .error = "Permission denied"}}};
  brivane::hearthkit::CommitSettings now{
      .values = {{"user.email", "agent@example.com"}, {"url.a.insteadof", "x"},
                 {"core.hookspath", "planted"}},
      .hooks = {{"post-commit", "file 493\namend"}, {"pre-commit", "file 493\nfmt && git add -u"}},
      .files = {{".git/info/attributes", "* filter=x"}},
      .remotes = {"origin", "gh"},
      .remote_files = {{.name = "remotes/fork", .content = "URL: ../elsewhere.git\n"},
                       {.name = "branches/old", .content = ""}}};
  // Traced: a changed value shows old → new, the values of one key joined by ", ", and an unset
  // one as (未設定). Hooks are named by what happened to each, and the remotes list is compared as a
  // whole. A remote file that could not be read and one read as empty count as different.
  EXPECT_EQ(brivane::hearthkit::settings_moves(then, now),
            (std::vector<std::string>{"git 設定 user.email: ann@example.com → agent@example.com",
                                      "git 設定 url.a.insteadof: x, y → x",
                                      "git 設定 core.hookspath: (未設定) → planted",
                                      "hook post-commit: 已新增", "hook pre-commit: 已變更",
                                      "hook pre-push: 已移除",
                                      "attributes 檔案 .git/info/attributes: 已變更",
                                      "git 設定中的遠端: origin → origin, gh",
                                      "遠端檔案 branches/old: 已變更", "遠端檔案 remotes/fork: 已變更"}));
  // Comparing a settings record with itself gives no line.
  EXPECT_TRUE(brivane::hearthkit::settings_moves(then, then).empty());
}

// Only what git would run counts as a hook: a file under a hook's name that may be executed.
TEST_F(HearthkitTest, OnlyWhatGitWouldRunIsAHook) {
  git({"init", "-q", "-b", "main", "."});
  for (const char* name : {"pre-commit", "pre-push~", "README.txt", "commit-msg", "post-commit.bak"})
    write_file(std::string(".git/hooks/") + name, "#!/bin/sh\nexit 0\n");
  for (const char* name : {"pre-commit", "pre-push~", "README.txt", "post-commit.bak"})
    fs::permissions(std::string(".git/hooks/") + name, fs::perms::owner_all);
  const auto settings = brivane::hearthkit::commit_settings("main");
  // All five files carry the same script, and all but commit-msg get owner_all. Of the executable
  // ones only pre-commit has a hook's exact name; commit-msg has a hook's name but no permission
  // change, so exactly one hook is read.
  ASSERT_EQ(settings.hooks.size(), 1u);
  EXPECT_EQ(settings.hooks.front().first, "pre-commit");
}

// Where the user's own `git push` of the branch goes, worked out from the settings as git works it
// out; where that push would refuse or leave the branch out, `git push --set-upstream origin
// <branch>`. (The scenarios hold each set-up against git itself.)
TEST(CommitSettingsTest, WhereTheRunsCommitIsPushed) {
  using brivane::hearthkit::RemoteFile;
  using brivane::hearthkit::SubmodulePush;
  using V = std::vector<std::pair<std::string, std::string>>;
  // What the remote says when asked whether it has the branch (and that it has "main" too);
  // NotAsked fails the case if it is asked (a rule that needs no remote must not reach one).
  enum class Remote { NotAsked, Has, Lacks, Unreachable };
  // Where the run pushes: where git's own push goes; the fallback, where git's push would refuse
  // or leave the branch out; nowhere, where git's push would fail as a whole; or, where the remote
  // could not tell, where git's push would go, asked again at the push.
  enum class Way { Pushed, Fallback, Fails, Undecided };
  using enum Way;
  // One row: the settings, then where the push should go, whether the upstream is set and which
  // outcome is expected; the defaults give a branch feat, no remote that is asked and the refs
  // feat, main and up/feat.
  struct Case {
    const char* what;
    V values;
    std::string remote;
    // "+" before a forced one, the source before ":" where it is not the branch; none: nothing is
    // pushed
    std::vector<std::string> destinations;
    bool upstream_set;  // the branch tracks it afterwards
    Way way;
    std::string branch = "feat";  // "" for a detached HEAD
    Remote asked = Remote::NotAsked;
    std::vector<std::string> remotes = {"origin", "up"};  // as the configuration names them
    std::vector<RemoteFile> files = {};
    // What git's push would also take, which the run names and leaves (checked where given).
    std::optional<std::vector<std::string>> aside = std::nullopt;
    // The repository's refs, among which a refspec's source is looked up.
    std::vector<std::string> refs = {"refs/heads/feat", "refs/heads/main", "refs/remotes/up/feat"};
  };
  // same: feat tracks up's own feat; other: feat tracks up's dev.
  const V same = {{"branch.feat.remote", "up"}, {"branch.feat.merge", "refs/heads/feat"}};
  const V other = {{"branch.feat.remote", "up"}, {"branch.feat.merge", "refs/heads/dev"}};
  // Addresses for origin and up, so both are remotes that git knows.
  const V urls = {{"remote.origin.url", "o"}, {"remote.up.url", "u"}};
  // Appends settings to a copy, for rows that extend one of the sets above.
  const auto with = [](V values, const V& more) {
    values.insert(values.end(), more.begin(), more.end());
    return values;
  };
  // Traced: with nothing set, or an upstream of another name under the default simple, git's push
  // would refuse, so the fallback pushes feat to origin and sets the upstream. With same, git's
  // push goes to up and sets none. push.default upstream sends feat to dev on up, and current
  // sends it to feat on up. A push remote other than the upstream's, such as fork, takes feat
  // under its own name.
  const std::vector<Case> cases = {
      {"no upstream", {}, "origin", {"refs/heads/feat"}, true, Fallback},
      {"its upstream of the same name", same, "up", {"refs/heads/feat"}, false, Pushed},
      {"an upstream of another name", other, "origin", {"refs/heads/feat"}, true, Fallback},
      {"an upstream of another name, push.default upstream",
       with(other, {{"push.default", "upstream"}}), "up", {"refs/heads/dev"}, false, Pushed},
      {"a short upstream name, push.default upstream: as written, for the remote to resolve",
       {{"branch.feat.remote", "up"}, {"branch.feat.merge", "newrel"}, {"push.default", "upstream"}},
       "up", {"newrel"}, false, Pushed},
      {"a short upstream name of its own name, simple: not its full name, refused",
       {{"branch.feat.remote", "up"}, {"branch.feat.merge", "feat"}}, "origin", {"refs/heads/feat"},
       true, Fallback},
      {"an upstream of another name, push.default current",
       with(other, {{"push.default", "current"}}), "up", {"refs/heads/feat"}, false, Pushed},
      {"push.default nothing", with(same, {{"push.default", "nothing"}}), "origin",
       {"refs/heads/feat"}, true, Fallback},
      {"a push remote of its own (a fork): the same name there",
       with(other, {{"branch.feat.pushremote", "fork"}}), "fork", {"refs/heads/feat"}, false, Pushed},
      {"the default push remote", {{"remote.pushdefault", "fork"}}, "fork", {"refs/heads/feat"},
       false, Pushed},
      {"a push remote that is its upstream's", with(other, {{"remote.pushdefault", "up"}}), "origin",
       {"refs/heads/feat"}, true, Fallback},
      {"a remote and no upstream branch", {{"branch.feat.remote", "up"}}, "origin",
       {"refs/heads/feat"}, true, Fallback},
      {"an upstream branch and no remote: none, set up by the push",
       {{"branch.feat.merge", "refs/heads/feat"}, {"remote.gh.url", "g"}, {"push.autosetupremote", "true"}},
       "gh", {"refs/heads/feat"}, true, Pushed, "feat", Remote::NotAsked, {"gh"}},
      {"several upstream branches, push.default upstream",
       with(same, {{"branch.feat.merge", "refs/heads/b"}, {"push.default", "upstream"}}), "origin",
       {"refs/heads/feat"}, true, Fallback},
      {"the only remote, set up by the push",
       {{"remote.gh.url", "../gh.git"}, {"push.autosetupremote", "true"}}, "gh",
       {"refs/heads/feat"}, true, Pushed, "feat", Remote::NotAsked, {"gh"}},
      {"the only remote, not set up by the push", {{"remote.gh.url", "../gh.git"}}, "origin",
       {"refs/heads/feat"}, true, Fallback, "feat", Remote::NotAsked, {"gh"}},
      {"a second remote known by another key alone: origin, which has no address",
       {{"remote.gh.url", "../gh.git"}, {"push.autosetupremote", "true"}}, "origin",
       {"refs/heads/feat"}, true, Fallback, "feat", Remote::NotAsked, {"origin", "gh"}},
      {"a push remote named but not configured: pushed to as git takes the name",
       {{"branch.feat.pushremote", "../elsewhere.git"}, {"push.autosetupremote", "true"}},
       "../elsewhere.git", {"refs/heads/feat"}, true, Pushed},
      {"refspecs: a review ref, a namespace, HEAD, a short name",
       with(urls, {{"remote.origin.push", "refs/heads/feat:refs/for/feat"},
                   {"remote.origin.push", "+refs/heads/*:refs/heads/me/*"},
                   {"remote.origin.push", "refs/heads/*:refs/heads/not-the-first-pattern/*"},
                   {"remote.origin.push", "HEAD:refs/for/main"},
                   {"remote.origin.push", "feat:short"}}),
       "origin", {"refs/for/feat", "HEAD:refs/for/main", "short", "+refs/heads/me/feat"},
       false, Pushed, "feat", Remote::NotAsked, {"origin", "up"}, {}, std::vector<std::string>{"main → me/main"}},
      {"a forced pattern beside the branch's own refspec forces only its own destination",
       with(urls, {{"remote.origin.push", "refs/heads/feat:refs/heads/feat"},
                   {"remote.origin.push", "+refs/heads/*:refs/heads/backup/*"}}),
       "origin", {"refs/heads/feat", "+refs/heads/backup/feat"}, false, Pushed},
      {"a forced pattern to a destination a refspec above already sends to",
       with(urls, {{"remote.origin.push", "refs/heads/feat:refs/heads/feat"},
                   {"remote.origin.push", "+refs/heads/*:refs/heads/*"}}),
       "origin", {"refs/heads/feat"}, false, Pushed},
      {"refspecs that leave the branch out", {{"remote.origin.push", "refs/heads/main:refs/for/main"}},
       "origin", {"refs/heads/feat"}, true, Fallback},
      {"an exclusion of the destination a pattern gives",
       with(urls, {{"remote.origin.push", "refs/heads/*:refs/heads/*"},
                   {"remote.origin.push", "^refs/heads/feat"}}),
       "origin", {"refs/heads/feat"}, true, Fallback},
      {"an exclusion of the destination, not of the source",
       with(urls, {{"remote.origin.push", "refs/heads/*:refs/heads/backup/*"},
                   {"remote.origin.push", "^refs/heads/feat"},
                   {"remote.origin.push", "HEAD:refs/for/feat"},
                   {"remote.origin.push", "^refs/for/*"}}),
       "origin", {"refs/heads/backup/feat"}, false, Pushed},
      {"the fallback through origin's refspecs",
       with(other, {{"remote.origin.push", "+refs/heads/f*:refs/heads/mine/f*"},
                    {"remote.up.url", "u"}, {"remote.origin.url", "o"}}),
       "origin", {"+refs/heads/mine/feat"}, true, Fallback},
      {"the fallback: a refspec that would map the branch back from one an exclusion names",
       with(other, {{"remote.origin.push", "refs/heads/*:refs/heads/backup/*"},
                    {"remote.origin.push", "refs/heads/x/*:refs/heads/*"},
                    {"remote.origin.push", "^refs/heads/x/feat"},
                    {"remote.up.url", "u"}, {"remote.origin.url", "o"}}),
       "origin", {"refs/heads/feat"}, true, Fallback},
      {"\":\" and a remote that has the branch",
       with(urls, {{"remote.origin.push", ":"}}), "origin", {"refs/heads/feat"}, false, Pushed,
       "feat", Remote::Has},
      {"\":\" and a remote without the branch", with(urls, {{"remote.origin.push", ":"}}), "origin",
       {"refs/heads/feat"}, true, Fallback, "feat", Remote::Lacks},
      {"\"+:\" after \":\" forces", with(urls, {{"remote.origin.push", ":"}, {"remote.origin.push", "+:"}}),
       "origin", {"+refs/heads/feat"}, false, Pushed, "feat", Remote::Has},
      {"\":\" on a mirror remote: the branch, forced, whatever the remote has",
       with(urls, {{"remote.origin.push", ":"}, {"remote.origin.mirror", "true"}}), "origin",
       {"+refs/heads/feat"}, false, Pushed},
      {"push.default matching, a remote that has the branch",
       with(urls, {{"push.default", "matching"}}), "origin", {"refs/heads/feat"}, false, Pushed,
       "feat", Remote::Has},
      {"push.default matching, a remote without it", with(urls, {{"push.default", "matching"}}),
       "origin", {"refs/heads/feat"}, true, Fallback, "feat", Remote::Lacks},
      {"push.default matching, a remote that cannot be asked: where git's push goes, no upstream",
       with(other, {{"remote.pushdefault", "fork"}, {"push.default", "matching"}}), "fork",
       {"refs/heads/feat"}, false, Undecided, "feat", Remote::Unreachable},
      {"push.default matching names the other branches it would update there",
       with(urls, {{"push.default", "matching"}, {"push.followtags", "true"}}), "origin",
       {"refs/heads/feat"}, false, Pushed, "feat", Remote::Has, {"origin", "up"}, {},
       std::vector<std::string>{"push.followTags 會一併推送的標籤", "main"}},
      {"\":\" and a remote without the branch, another refspec sending it elsewhere",
       with(urls, {{"remote.origin.push", ":"}, {"remote.origin.push", "HEAD:refs/for/feat"}}), "origin",
       {"HEAD:refs/for/feat"}, false, Pushed, "feat", Remote::Lacks},
      {"a short destination beside a pattern to its full name: one destination",
       with(urls, {{"remote.origin.push", "feat:feat"}, {"remote.origin.push", "refs/heads/*:refs/heads/*"}}),
       "origin", {"feat"}, false, Pushed},
      {"\"@\" is HEAD", with(urls, {{"remote.origin.push", "@:refs/heads/deploy"}}), "origin",
       {"HEAD:refs/heads/deploy"}, false, Pushed},
      {"an empty push remote of the branch: git has nowhere to push",
       with(same, {{"remote.pushdefault", "up"}, {"branch.feat.pushremote", ""}}), "", {}, false, Fails},
      {"an empty default push remote", with(same, {{"remote.pushdefault", ""}}), "", {}, false, Fails},
      {"an empty remote of the branch", {{"branch.feat.remote", ""}, {"remote.origin.url", "o"}}, "",
       {}, false, Fails},
      {"a source that names nothing beside the branch's own: git refuses the whole push",
       with(urls, {{"remote.origin.push", "refs/heads/nosuch:refs/heads/x"},
                   {"remote.origin.push", "refs/heads/feat:refs/heads/feat"}}),
       "origin", {"refs/heads/feat"}, false, Fails},
      {"two sources for one destination, one of them short",
       with(urls, {{"remote.origin.push", "feat:x"}, {"remote.origin.push", "main:refs/heads/x"}}),
       "origin", {"x"}, false, Fails},
      {"the same refspec twice: one destination from two sources all the same",
       with(urls, {{"remote.origin.push", "feat:refs/heads/x"}, {"remote.origin.push", "feat:refs/heads/x"}}),
       "origin", {"refs/heads/x"}, false, Fails},
      {"a source that is a branch and a tag",
       with(urls, {{"remote.origin.push", "v1:refs/heads/v1"}, {"remote.origin.push", "feat:feat"}}),
       "origin", {"feat"}, false, Fails, "feat", Remote::NotAsked, {"origin", "up"}, {}, std::nullopt,
       {"refs/heads/feat", "refs/heads/v1", "refs/tags/v1"}},
      {"a source that names an object, a deletion, a remote-tracking branch: others, named",
       with(urls, {{"remote.origin.push", "HEAD~1:refs/heads/old"}, {"remote.origin.push", ":refs/heads/gone"},
                   {"remote.origin.push", "up/feat:refs/heads/up"},
                   {"remote.origin.push", "refs/heads/feat:refs/heads/feat"}}),
       "origin", {"refs/heads/feat"}, false, Pushed, "feat", Remote::NotAsked, {"origin", "up"}, {},
       std::vector<std::string>{"push refspec HEAD~1:refs/heads/old", "push refspec :refs/heads/gone",
                                "push refspec up/feat:refs/heads/up"}},
      {"a mirror remote names what its push would do besides",
       with(same, {{"remote.up.mirror", "true"}, {"remote.up.url", "u"}}), "up", {"+refs/heads/feat"},
       false, Pushed, "feat", Remote::NotAsked, {"origin", "up"}, {},
       std::vector<std::string>{"remote.up.mirror 的鏡像推送 (其他 ref 的更新與刪除)"}},
      {"the fallback to a mirror origin, which git refuses",
       with(other, {{"remote.origin.mirror", "true"}, {"remote.origin.url", "o"}}), "origin",
       {"refs/heads/feat"}, true, Fails},
      {"an invalid push.default", with(same, {{"push.default", "Simple"}}), "up", {}, false, Fails},
      {"a mirror remote: forced, the branch alone", with(same, {{"remote.up.mirror", "true"}, {"remote.up.url", "u"}}),
       "up", {"+refs/heads/feat"}, false, Pushed},
      {"a local upstream of another name", {{"branch.feat.remote", "."}, {"branch.feat.merge", "refs/heads/main"}},
       "origin", {"refs/heads/feat"}, true, Fallback},
      {"a local upstream, push.default upstream",
       {{"branch.feat.remote", "."}, {"branch.feat.merge", "refs/heads/main"},
        {"push.default", "upstream"}},
       ".", {"refs/heads/main"}, false, Pushed},
      {"origin in the git folder's remotes file: its Push: lines",
       {}, "origin", {"refs/for/feat"}, false, Pushed, "feat", Remote::NotAsked, {},
       {{.name = "remotes/origin",
         .content = "URL: ../origin.git\nPull: refs/heads/feat:refs/heads/origin\n"
                    "Push:\trefs/heads/feat:refs/for/feat  \r\n"}}},
      {"a remotes file of a remote the configuration gives an address: not read",
       {{"remote.origin.url", "o"}, {"branch.feat.remote", "origin"}, {"branch.feat.merge", "refs/heads/feat"}},
       "origin", {"refs/heads/feat"}, false, Pushed, "feat", Remote::NotAsked, {"origin"},
       {{.name = "remotes/origin", .content = "URL: ../x.git\nPush: refs/heads/feat:refs/for/feat\n"}}},
      {"a remotes file that cannot be read: git reads nothing, so no destination",
       {}, "origin", {"refs/heads/feat"}, true, Fallback, "feat", Remote::NotAsked, {},
       {{.name = "remotes/origin", .content = std::nullopt, .error = "Permission denied"}}},
      {"origin in a branches file: HEAD to the branch it names",
       {}, "origin", {"HEAD:refs/heads/rel"}, false, Pushed, "feat", Remote::NotAsked, {},
       {{.name = "branches/origin", .content = " ../origin.git#rel \nignored\n"}}},
      {"a branches file naming no branch: the default branch name",
       {{"init.defaultbranch", "trunk"}}, "origin", {"HEAD:refs/heads/trunk"}, false, Pushed, "feat",
       Remote::NotAsked, {}, {{.name = "branches/origin", .content = "../origin.git\n"}}},
      {"a detached HEAD and a HEAD refspec", with(urls, {{"remote.origin.push", "HEAD:refs/for/main"},
                                                         {"remote.origin.push", "refs/heads/*:refs/heads/*"}}),
       "origin", {"HEAD:refs/for/main"}, false, Pushed, ""},
      {"a detached HEAD and no refspec: nothing", urls, "", {}, false, Fallback, ""},
      {"a detached HEAD, push.default matching: nothing, nobody asked",
       with(urls, {{"push.default", "matching"}, {"remote.origin.push", ":"}}), "", {}, false, Fallback, ""},
      {"a detached HEAD and a branches file remote",
       {{"remote.pushdefault", "origin"}}, "origin", {"HEAD:refs/heads/master"}, false, Pushed, "",
       Remote::NotAsked, {}, {{.name = "branches/origin", .content = "../origin.git"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the values, remote names and remote files matter here; hooks and attribute files stay
    // empty.
    const brivane::hearthkit::CommitSettings settings{
        .values = c.values, .hooks = {}, .files = {}, .remotes = c.remotes, .remote_files = c.files};
    int asked = 0;
    // refs gives the row's refs, and names_object is true only for HEAD~1, so that source counts
    // as an object. ask counts its calls and checks the remote and branch it is asked about. For
    // an unreachable remote it answers timed out; otherwise it says whether the branch is there,
    // with main among the others.
    const brivane::hearthkit::PushFacts facts{
        .refs = [&] { return c.refs; },
        .names_object = [](const std::string& revision) { return revision == "HEAD~1"; },
        .ask =
            [&](const std::string& remote, const std::string& branch) {
              ++asked;
              EXPECT_EQ(remote, c.remote);
              EXPECT_EQ(branch, c.branch);
              EXPECT_NE(c.asked, Remote::NotAsked);
              if (c.asked == Remote::Unreachable) return brivane::hearthkit::RemoteBranches{.why = "timed out"};
              return brivane::hearthkit::RemoteBranches{.has = c.asked == Remote::Has, .others = {"main"}};
            },
    };
    const auto target = brivane::hearthkit::push_target(settings, c.branch, facts);
    // The branch's own ref; for a detached HEAD it is empty, so every source is written out.
    const std::string ref = c.branch.empty() ? "" : "refs/heads/" + c.branch;
    std::vector<std::string> destinations;
    for (const auto& dst : target.destinations)
      destinations.push_back((dst.force ? "+" : "") + (dst.source == ref ? "" : dst.source + ":") + dst.ref);
    // A failing push with no destinations expected leaves remote and destinations unchecked; the
    // failure itself is checked below.
    if (c.way != Fails || !c.destinations.empty()) {
      EXPECT_EQ(target.remote, c.remote);
      EXPECT_EQ(destinations, c.destinations);
    }
    EXPECT_EQ(target.set_upstream, c.upstream_set);
    // The outcome is read by precedence: any fail reason makes Fails, then any undecided reason,
    // then any refusal, which means the fallback; with none of them the push goes where git's
    // would.
    const Way way = !target.fails.empty()      ? Fails
                    : !target.undecided.empty() ? Undecided
                    : !target.refused.empty()   ? Fallback
                                                : Pushed;
    EXPECT_EQ(way, c.way) << target.refused << target.fails << target.undecided;
    if (c.aside) EXPECT_EQ(target.set_aside, *c.aside);
    // The remote is asked exactly once when the row expects it, and never otherwise.
    EXPECT_EQ(asked, c.asked == Remote::NotAsked ? 0 : 1);
    // Where the push goes rests on the remote's answer, when it gave one, and is asked again.
    const bool answered = c.asked == Remote::Has || c.asked == Remote::Lacks;
    // An unreachable remote gives no answer to rest on, so rests_on is empty.
    EXPECT_EQ(target.rests_on,
              answered ? std::optional(brivane::hearthkit::PushTarget::Answer{c.remote, c.asked == Remote::Has})
                       : std::nullopt);
  }

  // The submodule push: whichever of the two settings git reads last; pushing the submodules
  // alone sets up no upstream.
  const auto pushed = [](const V& values) {
    // Only the submodule mode and the upstream are looked at, so no refs, object check or remote
    // answer is supplied.
    return brivane::hearthkit::push_target({.values = values, .hooks = {}, .files = {}}, "feat",
                                           {.refs = {}, .names_object = {}, .ask = {}});
  };
  EXPECT_EQ(pushed({}).submodules, SubmodulePush::No);
  EXPECT_EQ(pushed({{"push.recursesubmodules", "check"}}).submodules, SubmodulePush::Check);
  // check first and then submodule.recurse true: the later one wins, giving OnDemand; in the
  // reverse order below, push.recursesubmodules no wins.
  EXPECT_EQ(pushed({{"push.recursesubmodules", "check"}, {"submodule.recurse", "true"}}).submodules,
            SubmodulePush::OnDemand);
  EXPECT_EQ(pushed({{"submodule.recurse", "true"}, {"push.recursesubmodules", "no"}}).submodules,
            SubmodulePush::No);
  // only pushes the submodules alone, so no upstream is set, even with push.autosetupremote true.
  const auto only = pushed({{"push.recursesubmodules", "only"}, {"push.autosetupremote", "true"}});
  EXPECT_EQ(only.submodules, SubmodulePush::Only);
  EXPECT_FALSE(only.set_upstream);
}

// The push names the branch and holds nothing of git's while git pushes: a hook moves the branch
// as under git's own push, and what git pushed is read from its report. A branch that holds
// another commit right before the push is not pushed; one moved between that look and git's read
// of it is named as what went.
TEST_F(HearthkitTest, PushReadsWhatGitPushedFromItsReport) {
  // origin.git is a bare remote beside work, the repository the run pushes from.
  git({"init", "-q", "--bare", "origin.git"});
  git({"init", "-q", "-b", "main", "work"});
  fs::current_path("work");
  git({"remote", "add", "origin", "../origin.git"});
  commit("a.txt", "one");
  const auto rev = [](const std::string& what) {
    return support::strip(support::git::output({"rev-parse", what}));
  };
  const std::string one = rev("HEAD");
  git({"push", "-q", "origin", "main"});
  commit("a.txt", "two");
  const std::string run_commit = rev("HEAD");
  // one is on origin's main; two, the run's commit, exists only locally; other is a commit on top
  // of one on a branch of its own.
  git({"branch", "other", one});
  git({"checkout", "-q", "other"});
  commit("b.txt", "other work");
  const std::string other = rev("HEAD");
  git({"checkout", "-q", "main"});
  // Pushes the run's commit for main to origin at dst, unforced, from refs/heads/main.
  const auto push_to = [&](const std::string& dst) {
    brivane::hearthkit::push_commit(
        run_commit, "main", {.remote = "origin", .destinations = {{dst, false, "refs/heads/main"}}}, {});
  };
  const auto origin = [](const std::string& ref) {
    return support::strip(support::git::run({"--git-dir=../origin.git", "rev-parse", "-q", "--verify", ref}).out);
  };

  // Moved on before the push: nothing goes.
  git({"update-ref", "refs/heads/main", other});
  // main holds other, not the run's commit, right before the push, so NotPushed is thrown and
  // origin keeps one.
  EXPECT_THROW(push_to("refs/heads/main"), brivane::hearthkit::NotPushed);
  EXPECT_EQ(origin("main"), one);
  git({"update-ref", "refs/heads/main", run_commit});

  // A pre-push hook moves the branch as under git's own push, which carries what it read.
  write_file(".git/hooks/pre-push", "#!/bin/sh\ngit update-ref refs/heads/main " + one + "\n");
  // The hook resets main to one during git's push; git has already read main, so origin gets the
  // run's commit, main stays at one, and no main.lock is left behind.
  fs::permissions(".git/hooks/pre-push", fs::perms::owner_all);
  push_to("refs/heads/main");
  EXPECT_EQ(origin("main"), run_commit);
  EXPECT_EQ(rev("main"), one);
  EXPECT_FALSE(fs::exists(".git/refs/heads/main.lock"));
  fs::remove(".git/hooks/pre-push");

  // Moved between the run's look and git's read of the branch (by another process, here as git's
  // push starts): the report names what went.
  git({"push", "-q", "origin", "+" + one + ":refs/heads/main"});
  // Force-pushing one reset origin's main; main points at the run's commit again.
  git({"update-ref", "refs/heads/main", run_commit});
  const std::string real_git = support::which("git").value();
  // The wrapper moves main to other whenever git is called with push, then hands over to the real
  // git, which reads and sends other; the run learns this from the report and throws PushedOther.
  write_file("../bin/git", "#!/bin/sh\ncase \" $* \" in *\" push \"*) \"" + real_git +
                               "\" update-ref refs/heads/main " + other + ";; esac\nexec \"" + real_git +
                               "\" \"$@\"\n");
  fs::permissions("../bin/git", fs::perms::owner_all);
  // The guard keeps the wrapper first on PATH until the test ends.
  testsupport::EnvGuard path;
  path.set("PATH", fs::absolute("../bin").string() + ":" + ::getenv("PATH"));
  try {
    push_to("refs/heads/main");
    ADD_FAILURE() << "another commit went unnoticed";
  } catch (const brivane::hearthkit::PushedOther& e) {
    EXPECT_EQ(e.pushed(), other);
    EXPECT_EQ(e.ref(), "refs/heads/main");
  }
  EXPECT_EQ(origin("main"), other);

  // A new ref, which the report names no commit for: the branch once git has ended tells.
  git({"update-ref", "refs/heads/main", run_commit});
  // main was reset to the run's commit and the wrapper moves it to other again; for a new ref the
  // report names no commit, so pushed() is empty and only the ref is given.
  try {
    push_to("refs/heads/new");
    ADD_FAILURE() << "a push of another commit to a new ref went unnoticed";
  } catch (const brivane::hearthkit::PushedOther& e) {
    EXPECT_EQ(e.pushed(), "");
    EXPECT_EQ(e.ref(), "refs/heads/new");
  }
  EXPECT_EQ(origin("new"), other);
}

// The exclusions that make a matching push take one branch alone, as git reads them against the
// names the remote has: a name is excluded by "^<name>" itself, or by "^<prefix>*" for a prefix it
// starts with. Every other branch must be excluded, the branch itself never; their number follows
// the branch's name, not how many branches there are.
struct ExclusionCase {
  const char* name;
  std::string ref;
  std::vector<std::string> branches;
  // Branches besides, made by the test itself ("…-0", "…-1", … after the ref's name less its last
  // word): a list this long kept by every process of the unit tests from its start would change
  // what memory others find free there.
  int many = 0;
};

// Adds many names to the listed ones: the ref's text up to and including its last '-', then 0, 1,
// …; FortyThousand gets ...-branches-0 to ...-branches-39999. With many at 0 nothing is added, so
// the stem of a ref without '-' is never used.
std::vector<std::string> branches_of(const ExclusionCase& c) {
  std::vector<std::string> branches = c.branches;
  const std::string stem = c.ref.substr(0, c.ref.rfind('-') + 1);
  for (int n = 0; n < c.many; ++n) branches.push_back(stem + std::to_string(n));
  return branches;
}

// Siblings holds names that share a beginning with feat or differ only in case; BranchInAFolder
// holds names around the branch's folder; SharedFirstBytes holds names whose first character is
// the same multi-byte one, so exclusions must split inside a character; Alone has no other branch.
const ExclusionCase kExclusionCases[] = {
    {"Siblings", "refs/heads/feat",
     {"refs/heads/main", "refs/heads/feat", "refs/heads/fix", "refs/heads/feature", "refs/heads/feat-2",
      "refs/heads/fea", "refs/heads/f", "refs/heads/feat/x", "refs/heads/zfeat", "refs/heads/Feat"}},
    {"BranchInAFolder", "refs/heads/team/feat",
     {"refs/heads/team", "refs/heads/team/feat", "refs/heads/team/fix", "refs/heads/teams/feat",
      "refs/heads/team/feat.old"}},
    {"SharedFirstBytes", "refs/heads/功能",
     {"refs/heads/功能", "refs/heads/功課", "refs/heads/加", "refs/heads/功能2", "refs/heads/main"}},
    {"Alone", "refs/heads/main", {"refs/heads/main"}},
    {"FortyThousand", "refs/heads/topic/a-rather-long-name-that-a-team-gives-its-branches-feat",
     {"refs/heads/topic/a-rather-long-name-that-a-team-gives-its-branches-feat"}, 40000},
};

class ExclusionTest : public ::testing::TestWithParam<ExclusionCase> {};

TEST_P(ExclusionTest, EveryOtherBranchAndNeverTheBranch) {
  const ExclusionCase& c = GetParam();
  const std::vector<std::string> branches = branches_of(c);
  const std::vector<std::string> exclusions = brivane::hearthkit::others_excluded(c.ref, branches);
  // Reads an exclusion as git does: drop the ^, then a trailing * matches by prefix; otherwise the
  // name must match whole.
  const auto excludes = [&](const std::string& name) {
    return std::any_of(exclusions.begin(), exclusions.end(), [&](const std::string& e) {
      const std::string body = e.substr(1);
      return body.ends_with('*') ? name.starts_with(body.substr(0, body.size() - 1)) : name == body;
    });
  };
  for (const std::string& e : exclusions) {
    ASSERT_TRUE(e.starts_with('^')) << e;
    // one "*" at most, at the end: the form git takes for an exclusion
    EXPECT_EQ(e.find('*'), e.ends_with('*') ? e.size() - 1 : std::string::npos) << e;
  }
  EXPECT_FALSE(excludes(c.ref));
  for (const std::string& branch : branches)
    if (branch != c.ref) EXPECT_TRUE(excludes(branch)) << branch;
  // At most one for each beginning of the branch's name and byte that can follow it.
  const std::size_t beginnings = c.ref.size() - std::string("refs/heads/").size() + 1;
  // beginnings counts the name's prefixes after refs/heads/, the empty one included: for
  // refs/heads/feat that is 15 - 11 + 1 = 5, so at most 1280 exclusions. Both bounds depend on the
  // ref's length alone, so FortyThousand's 40000 extra branches cannot raise them.
  EXPECT_LE(exclusions.size(), beginnings * 256);
  std::size_t bytes = 0;
  for (const std::string& e : exclusions) bytes += e.size() + 1;
  EXPECT_LE(bytes, beginnings * 256 * (c.ref.size() + 3));
}

void PrintTo(const ExclusionCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, ExclusionTest, ::testing::ValuesIn(kExclusionCases),
                         [](const auto& info) { return std::string(info.param.name); });

class AliasTest : public HearthkitTest {
 protected:
  // bash -i reads ~/.bashrc, so HOME points at the folder holding these aliases: greet appends
  // each argument to out.txt on a line of its own, fail-tool exits 1, and interrupt-me sends
  // SIGINT to the process that started bash. The fixture's guard restores HOME.
  void SetUp() override {
    write_file("home/.bashrc",
               "alias greet='printf \"%s\\n\" >> " + root_ + "/out.txt'\n"
               "alias fail-tool='false'\n"
               "alias interrupt-me='kill -INT $PPID'\n");
    ::setenv("HOME", (root_ + "/home").c_str(), 1);
  }
  // out.txt is read by its full path, since greet writes it there.
  std::string out() { return read_file(root_ + "/out.txt"); }
};

TEST_F(AliasTest, AliasRunsWithQuotedWords) {
  // Each word is single-quoted in the -c string: a b as 'a b', it's as 'it'"'"'s' (close, a quoted
  // quote, reopen), and the empty word as ''. The second argument names the command in the
  // messages.
  auto [ok, text] = brivane::hearthkit::run_alias_cmd_via_bash_interactive(
      {"greet", "a b", "it's", ""}, "greet", &logger_);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "成功執行 greet");
  // printf repeats its format for each argument, so three arguments give three lines, the last one
  // empty.
  EXPECT_EQ(out(), "a b\nit's\n\n");
  const std::string bash = support::which("bash").value();
  EXPECT_TRUE(log_.logged(kelmtools::Level::Info,
                          "✅ 正在執行: " + bash + " -i -c greet 'a b' 'it'\"'\"'s' ''"));
  EXPECT_TRUE(log_.logged(kelmtools::Level::Info, "🎉 成功執行 greet！"));
}

TEST_F(AliasTest, EmptyWordListSucceeds) {
  // With no words and no label the result is success, named with the default label 指令.
  auto result = brivane::hearthkit::run_alias_cmd_via_bash_interactive({});
  EXPECT_EQ(result, support::Result(true, "成功執行 指令"));
}

TEST_F(AliasTest, FailingAliasNamesArgumentsAndStatus) {
  const std::string bash = support::which("bash").value();
  auto [ok, text] = brivane::hearthkit::run_alias_cmd_via_bash_interactive(
      {"fail-tool", "-v", "1.4.0"}, "fail-tool", &logger_);
  EXPECT_FALSE(ok);
  // The failure text lists bash's full path, -i, -c and the joined command as separate quoted
  // words, then bash's exit status.
  const std::string expected = "執行 fail-tool 失敗: Command '['" + bash +
                               "', '-i', '-c', 'fail-tool -v 1.4.0']' returned non-zero exit "
                               "status 1.";
  EXPECT_EQ(text, expected);
  EXPECT_TRUE(log_.logged(kelmtools::Level::Error, "❌ " + expected));
}

TEST_F(AliasTest, CtrlCIsNotTakenAsAFailure) {
  // With interrupt handling installed, the signal that interrupt-me sends comes out as
  // support::Interrupted rather than a failed command, and no Error line may be logged.
  support::install_interrupt_handling();
  EXPECT_THROW(brivane::hearthkit::run_alias_cmd_via_bash_interactive({"interrupt-me"}, "x", &logger_),
               support::Interrupted);
  for (const auto& l : log_.lines) EXPECT_NE(l.level, kelmtools::Level::Error) << l.msg;
}

TEST_F(AliasTest, NoBashOnPathFailsAsPair) {
  // PATH holds only an empty folder, so bash cannot be found: the result is a failure pair, not an
  // exception, and the logged command keeps the bare name bash.
  fs::create_directory("empty-bin");
  ::setenv("PATH", (root_ + "/empty-bin").c_str(), 1);
  auto [ok, text] = brivane::hearthkit::run_alias_cmd_via_bash_interactive({"x"}, "x", &logger_);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text.rfind("執行 x 失敗: ", 0), 0u) << text;
  EXPECT_TRUE(log_.logged(kelmtools::Level::Info, "✅ 正在執行: bash -i -c x"));
}

}  // namespace

#include "support/git.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/text.hpp"
#include "test_support.hpp"

namespace {

using testsupport::write_file;

// A repository in a scratch working folder, under a user configuration that forces colour.
class GitRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(support::git::run({"init", "-q", "."}).status, 0);
    write_file("a.txt", "one\n");
    support::git::checked({"add", "-A"});
    support::git::checked({"commit", "-qm", "first"});
    write_file("a.txt", std::string("one\nJos\xe9\r\n"));
    write_file("new.txt", "n\n");
  }

  testsupport::ColourfulGitHome home_;
  testsupport::ScratchDir dir_{"git-runner", testsupport::ScratchDir::Cwd::Enter};
};

bool has_escape(const std::string& s) { return s.find('\x1b') != std::string::npos; }

TEST_F(GitRunner, CapturedOutputIsPlainWhateverTheUserConfigures) {
  const std::vector<std::vector<std::string>> commands = {
      {"diff", "HEAD"},
      {"log", "-p", "-1"},
      {"log", "--oneline", "--decorate", "-1"},
      {"show", "HEAD"},
      {"status"},
      {"branch", "--list"},
      {"commit", "--dry-run", "-m", "x"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(support::join(args, " "));
    // The configuration does colour these when git runs bare, pager and all.
    std::vector<std::string> bare{"git"};
    bare.insert(bare.end(), args.begin(), args.end());
    const support::ProcResult coloured = support::run_capture(bare);
    EXPECT_TRUE(has_escape(coloured.out + coloured.err));

    const support::ProcResult plain = support::git::run(args);
    EXPECT_FALSE(has_escape(plain.out + plain.err)) << plain.out;
    EXPECT_FALSE(plain.out.empty());
  }
  // git's explanation in a failure is plain too: "nothing to commit" comes with the status.
  support::git::checked({"add", "-A"});
  support::git::checked({"commit", "-qm", "second"});
  try {
    support::git::checked({"commit", "-m", "again"});
    FAIL() << "no failure raised";
  } catch (const support::git::Failure& e) {
    EXPECT_FALSE(has_escape(e.what())) << e.what();
  }
}

TEST_F(GitRunner, DiffKeepsEveryCharacterAroundBytesThatAreNotUtf8) {
  const std::string diff = support::git::text(support::git::checked({"diff"}).out);
  EXPECT_NE(diff.find("+Jos\xef\xbf\xbd\n"), std::string::npos) << diff;
  EXPECT_EQ(support::git::text("a\r\nb\rc\n\xff" "d\r"), "a\nb\nc\n\xef\xbf\xbd" "d\n");
  EXPECT_EQ(support::git::text("中文\r\r\n"), "中文\n\n");
}

TEST_F(GitRunner, FailureNamesTheStepAndGitsOwnWords) {
  write_file(".git/hooks/pre-commit", "#!/bin/sh\necho '  refused by hook  ' >&2\nexit 3\n");
  ::chmod(".git/hooks/pre-commit", 0755);
  support::git::checked({"add", "a.txt"});
  try {
    support::git::checked({"commit", "-m", "it's"});
    FAIL() << "no failure raised";
  } catch (const support::git::Failure& e) {
    EXPECT_EQ(std::string(e.what()),
              "Command '['git', 'commit', '-m', \"it's\"]' returned non-zero exit status 1.\n"
              "refused by hook");
  }
  ::unlink(".git/hooks/pre-commit");
  support::git::checked({"commit", "-qm", "second"});
  // Nothing on standard error: standard output explains, in whatever language git speaks here.
  const support::ProcResult plain = support::git::run({"commit", "-m", "x", "a.txt"});
  ASSERT_EQ(plain.status, 1);
  ASSERT_EQ(plain.err, "");
  const std::string explained = plain.out.substr(0, plain.out.find_last_not_of('\n') + 1);
  ASSERT_NE(explained, "");
  try {
    support::git::checked({"commit", "-m", "x", "a.txt"});
    FAIL() << "no failure raised";
  } catch (const support::git::Failure& e) {
    EXPECT_NE(std::string(e.what()).find("status 1.\n" + explained), std::string::npos) << e.what();
  }
  // On the terminal git has spoken for itself: the failure names the step and its status.
  try {
    support::git::on_terminal_checked({"rev-parse", "--verify", "-q", "no-such-ref"});
    FAIL() << "no failure raised";
  } catch (const support::git::Failure& e) {
    EXPECT_EQ(std::string(e.what()),
              "Command '['git', 'rev-parse', '--verify', '-q', 'no-such-ref']' returned non-zero "
              "exit status 1.");
  }
}

std::vector<std::string> staged() {
  return support::splitlines(support::git::output({"diff", "--cached", "--name-only"}));
}

// The names the program's temporaries take in the git folder, sorted.
std::vector<std::string> temporaries_in_git_folder() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".git")) {
    const std::string name = entry.path().filename().string();
    if (name.find(".brivane") != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(GitRunner, TreesOfTheWorkTreeLeaveTheIndexAlone) {
  using support::git::PathChange;
  write_file("fresh/deep/f.txt", "f\n");
  const std::string index_before = testsupport::read_file(".git/index");
  const std::string head = support::git::head_commit();
  const std::string all = support::git::worktree_tree(true);
  const std::string tracked = support::git::worktree_tree(false);

  EXPECT_EQ(testsupport::read_file(".git/index"), index_before);
  EXPECT_TRUE(staged().empty());
  EXPECT_TRUE(temporaries_in_git_folder().empty());
  EXPECT_EQ(support::git::tree_changes(head, all),
            (std::vector<PathChange>{{'M', "a.txt"}, {'A', "fresh/deep/f.txt"}, {'A', "new.txt"}}));
  EXPECT_EQ(support::git::tree_changes(head, tracked), (std::vector<PathChange>{{'M', "a.txt"}}));
  EXPECT_EQ(support::git::tree_folders(all), (std::vector<std::string>{"fresh", "fresh/deep"}));
  // The same work tree gives the same tree; a file added inside a new folder does not.
  EXPECT_EQ(support::git::worktree_tree(true), all);
  write_file("fresh/deep/g.txt", "g\n");
  EXPECT_EQ(support::git::tree_changes(all, support::git::worktree_tree(true)),
            (std::vector<PathChange>{{'A', "fresh/deep/g.txt"}}));
}

TEST_F(GitRunner, TemporaryIndexLeftByARunKilledOutrightGoesWithTheNextTree) {
  // What a run killed while it built a tree left behind (under the name earlier versions gave it
  // too), and what a run building one holds.
  for (const char* name : {".brivane.tmp.Killed", ".brivane.tmp.Killed.index",
                           ".brivane.tmp.Killed.index.lock", ".brivane.tmp.InUse0",
                           ".brivane.tmp.InUse0.index", "index.brivane-Old123",
                           "index.brivane-Old123.lock"})
    write_file(std::string(".git/") + name, "x");
  const int held = ::open(".git/.brivane.tmp.InUse0", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  support::git::worktree_tree(true);
  EXPECT_EQ(temporaries_in_git_folder(),
            (std::vector<std::string>{".brivane.tmp.InUse0", ".brivane.tmp.InUse0.index"}));
  ::close(held);
  // git's staging messages come back to the caller, as git's own add gives them (in whatever
  // language it speaks here).
  support::git::checked({"config", "core.autocrlf", "true"});
  write_file("lf.txt", "lf\n");
  const support::ProcResult plain = support::git::run({"add", "lf.txt"});
  ASSERT_EQ(plain.status, 0);
  support::git::checked({"rm", "-q", "--cached", "lf.txt"});
  const std::string warning = plain.err.substr(0, plain.err.find('\n'));
  ASSERT_NE(warning.find("lf.txt"), std::string::npos) << plain.err;
  std::string messages;
  support::git::worktree_tree(true, &messages);
  EXPECT_NE(messages.find(warning + "\n"), std::string::npos) << messages;
}

TEST_F(GitRunner, TreeStagedWholeAndPathsPutBackTakenLiterally) {
  // Names that a pathspec would read as a pattern or as magic.
  for (const char* name : {"[ab].txt", ":(glob)x", "sp ace*"}) write_file(name, "x\n");
  write_file("b.txt", "b\n");
  const std::string tree = support::git::worktree_tree(true);
  support::git::read_tree(tree);
  EXPECT_EQ(support::git::output({"write-tree"}), tree + "\n");

  // From a sub-folder: the paths still run from the top.
  std::filesystem::create_directory("sub");
  std::filesystem::current_path("sub");
  support::git::reset_paths(support::git::head_commit(), {"[ab].txt", ":(glob)x", "sp ace*"});
  std::filesystem::current_path("..");
  const std::vector<std::string> left = support::splitlines(
      support::git::output({"-c", "core.quotePath=false", "diff", "--cached", "--name-only"}));
  EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "b.txt", "new.txt"}));
  support::git::reset_paths(tree, {});
}

TEST_F(GitRunner, IndexStateChangesWithWhatIsStagedOrCommittedOnly) {
  write_file("c.txt", "c\n");
  support::git::checked({"add", "c.txt"});
  support::git::checked({"commit", "-qm", "c"});
  const std::string before = support::git::index_state();
  const std::string index_file = testsupport::read_file(".git/index");
  // A file touched: git status rewrites the index file, but what it holds stays the same.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "c.txt", times, 0), 0);
  support::git::checked({"status"});
  EXPECT_NE(testsupport::read_file(".git/index"), index_file);
  EXPECT_EQ(support::git::index_state(), before);
  support::git::checked({"add", "new.txt"});
  const std::string staged_new = support::git::index_state();
  EXPECT_NE(staged_new, before);
  support::git::checked({"commit", "-qm", "new"});
  EXPECT_NE(support::git::index_state(), staged_new);
}

TEST_F(GitRunner, InputReachesGitWholeNulAndAll) {
  struct stat stdin_before {};
  ASSERT_EQ(::fstat(STDIN_FILENO, &stdin_before), 0);
  std::string input = std::string("fix: one\0two\n", 13);
  input += std::string(200 * 1024, 'x');
  write_file("input.bin", input);
  EXPECT_EQ(support::git::checked_input({"hash-object", "--stdin"}, input).out,
            support::git::checked({"hash-object", "input.bin"}).out);
  // Standard input is this process's own again.
  struct stat stdin_after {};
  ASSERT_EQ(::fstat(STDIN_FILENO, &stdin_after), 0);
  EXPECT_EQ(stdin_after.st_ino, stdin_before.st_ino);
  EXPECT_EQ(stdin_after.st_dev, stdin_before.st_dev);
}

}  // namespace

#include "support/git.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  // Nothing on standard error: standard output explains.
  try {
    support::git::checked({"commit", "-m", "x", "a.txt"});
    FAIL() << "no failure raised";
  } catch (const support::git::Failure& e) {
    EXPECT_NE(std::string(e.what()).find("status 1.\n"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("nothing"), std::string::npos) << e.what();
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

}  // namespace

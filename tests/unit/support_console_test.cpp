#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "support/console.hpp"
#include "support/process.hpp"
#include "test_support.hpp"

namespace console = support::console;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

namespace {

// Answers typed by the "user" and everything shown to them.
class Typed {
 public:
  explicit Typed(std::string answers) : in_(std::move(answers)) {
    console::set_input_for_testing(&in_);
    CaptureStdout();
  }
  ~Typed() {
    if (!shown_) GetCapturedStdout();
    console::set_input_for_testing(nullptr);
  }
  std::string shown() {
    shown_ = true;
    return GetCapturedStdout();
  }

 private:
  std::istringstream in_;
  bool shown_ = false;
};

}  // namespace

TEST(Console, ReadLineStripsLineEndsAndReportsEndOfInput) {
  Typed t("one\r\ntwo\nlast");
  EXPECT_EQ(console::read_line(), "one");
  EXPECT_EQ(console::read_line(), "two");
  EXPECT_EQ(console::read_line(), "last");
  EXPECT_EQ(console::read_line(), std::nullopt);
}

TEST(Console, ReadsStandardInputLineByLineLeavingTheRestForChildren) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const char typed[] = "a\r\nb\nrest";
  ASSERT_EQ(::write(fds[1], typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
  ::close(fds[1]);
  int saved = ::dup(0);
  ::dup2(fds[0], 0);
  ::close(fds[0]);
  EXPECT_EQ(console::read_line(), "a");
  EXPECT_EQ(console::read_line(), "b");
  // Nothing past the line was consumed: what follows is still on the descriptor.
  char buf[8] = {};
  EXPECT_EQ(::read(0, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "rest");
  EXPECT_EQ(console::read_line(), std::nullopt);
  ::dup2(saved, 0);
  ::close(saved);
}

TEST(Console, PromptShowsDefaultAndReasksWithoutOne) {
  {
    Typed t("\n");
    EXPECT_EQ(console::prompt("Version", std::string("1.2.0")), "1.2.0");
    EXPECT_EQ(t.shown(), "Version [1.2.0]: ");
  }
  {
    Typed t("\n\nname with blanks \n");
    EXPECT_EQ(console::prompt("Project name"), "name with blanks ");
    EXPECT_EQ(t.shown(), "Project name: Project name: Project name: ");
  }
}

TEST(Console, ConfirmAnswers) {
  struct Case {
    std::string typed;
    bool default_value;
    bool result;
    std::string shown;
  } cases[] = {
      {"y\n", false, true, "Go? [y/N]: "},
      {"YES\n", false, true, "Go? [y/N]: "},
      {" No \n", true, false, "Go? [Y/n]: "},
      {"n\n", true, false, "Go? [Y/n]: "},
      {"\n", true, true, "Go? [Y/n]: "},
      {"\n", false, false, "Go? [y/N]: "},
      {"maybe\nyep\ny\n", false, true,
       "Go? [y/N]: Error: invalid input\nGo? [y/N]: Error: invalid input\nGo? [y/N]: "},
  };
  for (const auto& c : cases) {
    Typed t(c.typed);
    EXPECT_EQ(console::confirm("Go?", c.default_value), c.result) << c.typed;
    EXPECT_EQ(t.shown(), c.shown) << c.typed;
  }
}

TEST(Console, QuestionsShowControlCharactersOfNamesAndDefaults) {
  // A file name in the question and a default found in a file: neither can erase the question
  // or move the cursor; line breaks of the question itself stay.
  {
    Typed t("\n");
    EXPECT_TRUE(console::confirm("\n💬 檔案 a\r\x1b[2Kb.md 已存在，是否直接蓋寫？", true));
    EXPECT_EQ(t.shown(), "\n💬 檔案 a\\r\\x1b[2Kb.md 已存在，是否直接蓋寫？ [Y/n]: ");
  }
  {
    Typed t("\n");
    EXPECT_EQ(console::prompt("Author", std::string("Ann\x1b[1A")), "Ann\x1b[1A");
    EXPECT_EQ(t.shown(), "Author [Ann\\x1b[1A]: ");
  }
}

TEST(Console, EndOfInputAbortsInsteadOfTakingAnAnswer) {
  // Neither yes nor the default: a closed input must stop the command.
  for (bool def : {true, false}) {
    Typed t("junk\n");
    EXPECT_THROW(console::confirm("Push?", def), console::Aborted);
  }
  {
    Typed t("");
    EXPECT_THROW(console::prompt("Name", std::string("x")), console::Aborted);
  }
  {
    Typed t("\n");
    EXPECT_THROW(console::prompt("Name"), console::Aborted);
  }
}

TEST(Console, ColourOnlyOnATerminalWithoutNoColor) {
  EXPECT_EQ(console::ansi("hi", console::Color::Red), "\x1b[31mhi\x1b[0m");
  EXPECT_EQ(console::ansi("hi", console::Color::Green, true), "\x1b[32m\x1b[1mhi\x1b[0m");
  EXPECT_EQ(console::ansi("hi", console::Color::None), "hi");

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(console::colour_enabled(file));
  std::fclose(file);

  ::setenv("NO_COLOR", "", 1);
  EXPECT_FALSE(console::colour_enabled(stdout));
  ::unsetenv("NO_COLOR");

  // On a terminal the environment decides: NO_COLOR set, or a dumb terminal, means no colour.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::FILE* tty = std::fopen(::ptsname(master), "w");
  ASSERT_NE(tty, nullptr);
  {
    testsupport::EnvGuard env{"NO_COLOR", "TERM"};
    struct Case {
      std::optional<std::string> no_color, term;
      bool colour;
    };
    const Case cases[] = {
        {std::nullopt, "xterm-256color", true}, {std::nullopt, std::nullopt, true},
        {std::nullopt, "dumb", false},          {"", "xterm", false},
        {"1", "dumb", false},
    };
    for (const auto& c : cases) {
      env.set("NO_COLOR", c.no_color);
      env.set("TERM", c.term);
      EXPECT_EQ(console::colour_enabled(tty), c.colour)
          << c.no_color.value_or("unset") << " " << c.term.value_or("unset");
    }
  }
  std::fclose(tty);
  ::close(master);

  // Captured output is not a terminal: styles given by the caller are dropped as well.
  CaptureStdout();
  console::secho("plain", console::Color::Red);
  console::echo(console::ansi("styled", console::Color::Cyan, true) + " \x1b[2Kend \x1b[1", false);
  EXPECT_EQ(GetCapturedStdout(), "plain\nstyled end \x1b[1");
}

TEST(Console, PendingCtrlCStopsAWaitingRead) {
  support::install_interrupt_handling();
  {
    support::InterruptCheckpoint cp;
    ::raise(SIGINT);
  }
  EXPECT_THROW(console::read_line(), support::Interrupted);
  signal(SIGINT, SIG_DFL);
}

TEST(ConsoleDeathTest, StopSignalWhileWaitingForALineRaisesInterrupted) {
  for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          support::install_interrupt_handling();
          int fds[2];
          if (::pipe(fds) != 0) std::_Exit(2);
          ::dup2(fds[0], 0);  // the write end stays open: the read would wait for ever
          if (::fork() == 0) {
            ::usleep(100000);
            ::kill(::getppid(), sig);
            std::_Exit(0);
          }
          try {
            console::read_line();
          } catch (const support::Interrupted& e) {
            std::_Exit(e.signal_number());
          }
          std::_Exit(1);
        },
        ::testing::ExitedWithCode(sig), "");
  }
}

// A stop that ends the process at once, outside every place that turns it into Interrupted, still
// leaves the terminal's settings as the process found them, though a child changed them.
TEST(ConsoleDeathTest, StopEndingTheProcessAtOncePutsTheTerminalBack) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  auto settings = [&] {
    struct termios t {};
    const int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ::tcgetattr(fd, &t);
    ::close(fd);
    return t;
  };
  const struct termios before = settings();
  EXPECT_EXIT(
      {
        // A session of its own, whose controlling terminal (and foreground) the pty is.
        ::setsid();
        const int fd = ::open(terminal.c_str(), O_RDWR);
        if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) std::_Exit(2);
        support::install_interrupt_handling();
        support::keep_terminal_settings();
        struct termios raw {};
        ::tcgetattr(STDIN_FILENO, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        ::raise(SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "Aborted!");
  const struct termios after = settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  ::close(master);
}

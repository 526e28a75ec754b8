#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <sstream>
#include <thread>

#include "support/console.hpp"
#include "support/ordered_pool.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/process/tree.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using support::ProcessError;

namespace {

// The stop signals at their defaults before any test installs the run's handling, as a program
// started at a terminal finds them: the handling keeps a signal ignored that it found ignored
// (a test binary started in a script's background finds SIGINT and SIGQUIT so).
class StopSignalsAtTheirDefaults : public ::testing::Environment {
 public:
  void SetUp() override {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
      ::signal(sig, SIG_DFL);
  }
};
[[maybe_unused]] ::testing::Environment* const g_stop_signals_at_their_defaults =
    ::testing::AddGlobalTestEnvironment(new StopSignalsAtTheirDefaults);

// A scratch folder that is also the working folder and PATH for the test's lifetime.
class PathSandbox {
 public:
  fs::path file(const std::string& rel, bool executable) {
    fs::path p = dir() / rel;
    testsupport::write_file(p, "#!/bin/sh\nexit 0\n");
    ::chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
  }
  const fs::path& dir() const { return scratch_.path(); }

 private:
  testsupport::ScratchDir scratch_{"proc-test", testsupport::ScratchDir::Cwd::Enter};
  testsupport::EnvGuard env_{"PATH"};
};

}  // namespace

TEST(Process, CapturesLargeOutputOnBothStreamsWithoutDeadlock) {
  // Each stream alone is far larger than a pipe buffer; the child writes all of stdout before
  // stderr, so a reader that drains one stream at a time would hang.
  auto r = support::run_capture({"sh", "-c",
                                 "head -c 1048576 /dev/zero | tr '\\0' a; "
                                 "head -c 1048576 /dev/zero | tr '\\0' b >&2; exit 4"});
  EXPECT_EQ(r.status, 4);
  ASSERT_EQ(r.out.size(), 1048576u);
  ASSERT_EQ(r.err.size(), 1048576u);
  EXPECT_EQ(r.out.find_first_not_of('a'), std::string::npos);
  EXPECT_EQ(r.err.find_first_not_of('b'), std::string::npos);
}

// With a tail limit the whole output is still read (the child is never stalled), but only its
// end is held.
TEST(Process, KeepsOnlyTheEndOfEachStreamWhenAsked) {
  auto r = support::run_capture({"sh", "-c",
                                 "head -c 3000000 /dev/zero | tr '\\0' a; printf END; "
                                 "printf short >&2"},
                                support::Stdin::Null, 1000);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(997, 'a') + "END");
  EXPECT_EQ(r.out_dropped, 3000003u - 1000u);
  EXPECT_EQ(r.err, "short");
  EXPECT_EQ(r.err_dropped, 0u);
}

TEST(Process, StatusIsExitCodeOrMinusSignal) {
  struct Case {
    std::string script;
    int status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", -SIGTERM},
      {"kill -KILL $$", -SIGKILL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::run_capture({"sh", "-c", c.script}).status, c.status) << c.script;
    EXPECT_EQ(support::run_inherit({"sh", "-c", c.script}, support::Stdio::Null), c.status)
        << c.script;
  }
}

TEST(Process, ChildSeesClosedInputAndArgumentsVerbatim) {
  // With Stdin::Null a reading child ends at once; words reach it untouched by any shell.
  auto r = support::run_capture({"sh", "-c", "cat; printf '%s|' \"$@\"", "sh", "a b", "$HOME", "'q'"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a b|$HOME|'q'|");
}

TEST(Process, VariablesForOneChildReachItAloneAndReplaceTheirNamesakes) {
  testsupport::EnvGuard env;
  env.set("BRIVANE_TEST_KEPT", std::string("kept"));
  env.set("BRIVANE_TEST_ONE", std::string("process"));
  env.set("BRIVANE_TEST_TWO", std::nullopt);
  const auto r = support::run_capture_env(
      {"sh", "-c", "printf '%s|%s|%s' \"$BRIVANE_TEST_KEPT\" \"$BRIVANE_TEST_ONE\" \"$BRIVANE_TEST_TWO\"; "
                   "env | grep -c '^BRIVANE_TEST_ONE='"},
      {{"BRIVANE_TEST_ONE", "child"}, {"BRIVANE_TEST_TWO", "a=b c"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kept|child|a=b c1\n");
  // The process's own environment is as it was, for itself and for the next child.
  EXPECT_STREQ(::getenv("BRIVANE_TEST_ONE"), "process");
  EXPECT_EQ(::getenv("BRIVANE_TEST_TWO"), nullptr);
  EXPECT_EQ(support::run_capture({"sh", "-c", "printf '%s' \"${BRIVANE_TEST_TWO-unset}\""}).out,
            "unset");
}

TEST(Process, ProgramThatCannotStartReadsLikePythonOSError) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  } cases[] = {
      {{"no-such-program-zz9", "x"}, "[Errno 2] No such file or directory: 'no-such-program-zz9'"},
      {{"./no/such/prog"}, "[Errno 2] No such file or directory: './no/such/prog'"},
      {{"/etc/passwd"}, "[Errno 13] Permission denied: '/etc/passwd'"},
  };
  PathSandbox sandbox;
  // Executable, yet no program: only the exec itself finds that out.
  testsupport::write_file(sandbox.dir() / "not-a-program", "\x7f\x01garbage");
  ::chmod((sandbox.dir() / "not-a-program").c_str(), 0755);
  for (const auto& c : cases) {
    for (auto lifetime : {support::Lifetime::Own, support::Lifetime::WithinRun}) {
      try {
        support::run_capture(c.argv, support::Stdin::Null, std::nullopt, lifetime);
        ADD_FAILURE() << "started " << c.argv[0];
      } catch (const ProcessError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
    EXPECT_THROW(support::run_inherit(c.argv, support::Stdio::Null), ProcessError);
  }
  for (auto lifetime : {support::Lifetime::Own, support::Lifetime::WithinRun}) {
    try {
      support::run_capture({"./not-a-program"}, support::Stdin::Null, std::nullopt, lifetime);
      ADD_FAILURE() << "started a file that is no program";
    } catch (const ProcessError& e) {
      EXPECT_EQ(std::string(e.what()), "[Errno 8] Exec format error: './not-a-program'");
    }
  }
}

TEST(Process, WhichSearchesPathLikeAShell) {
  PathSandbox box;
  box.file("a/tool", false);  // not executable: skipped
  box.file("b/tool", true);
  fs::create_directories(box.dir() / "c" / "dirtool");  // a folder never counts
  box.file("d/dirtool", true);
  box.file("here", true);
  fs::current_path(box.dir());
  std::string a = (box.dir() / "a").string(), b = (box.dir() / "b").string(),
              c = (box.dir() / "c").string(), d = (box.dir() / "d").string();

  ::setenv("PATH", (a + ":" + b).c_str(), 1);
  EXPECT_EQ(support::which("tool"), b + "/tool");
  ::setenv("PATH", (c + ":" + d).c_str(), 1);
  EXPECT_EQ(support::which("dirtool"), d + "/dirtool");
  ::setenv("PATH", (a + ":").c_str(), 1);  // trailing empty entry: the current folder
  EXPECT_EQ(support::which("here"), "./here");
  ::setenv("PATH", a.c_str(), 1);
  EXPECT_EQ(support::which("here"), std::nullopt);
  EXPECT_EQ(support::which("tool"), std::nullopt);
  // A name with a slash is checked as given, not searched.
  EXPECT_EQ(support::which("b/tool"), "b/tool");
  EXPECT_EQ(support::which("a/tool"), std::nullopt);
  EXPECT_EQ(support::which("c/dirtool"), std::nullopt);
  EXPECT_EQ(support::which(""), std::nullopt);
}

TEST(Process, ShellQuoteMatchesShlex) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "''"},
      {"plain", "plain"},
      {"a@b%c+d=e:f,g./h-i_j", "a@b%c+d=e:f,g./h-i_j"},
      {"two words", "'two words'"},
      {"it's", "'it'\"'\"'s'"},
      {"$HOME", "'$HOME'"},
      {"a;b", "'a;b'"},
      {"~", "'~'"},
      {"中文", "'中文'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& c : cases) EXPECT_EQ(support::shell_quote(c.in), c.out) << c.in;
  EXPECT_EQ(support::shell_join({"git", "commit", "-m", "it's done"}),
            "git commit -m 'it'\"'\"'s done'");
}

TEST(Process, DescribeFailure) {
  EXPECT_EQ(support::describe_failure({"git", "push"}, 128),
            "Command '['git', 'push']' returned non-zero exit status 128.");
  EXPECT_EQ(support::describe_failure({"agy", "it's"}, -15),
            "Command '['agy', \"it's\"]' died with signal 15.");
}

TEST(ProcessInterrupt, CtrlCWhileChildRunsEndsInInterruptedAfterTheChild) {
  support::install_interrupt_handling();
  // The child signals its parent, as the terminal would signal the whole group, then finishes.
  EXPECT_THROW(support::run_capture({"sh", "-c", "kill -INT $PPID; echo done"}),
               support::Interrupted);
  EXPECT_FALSE(support::interrupt_pending());
  // The next child runs normally.
  EXPECT_EQ(support::run_capture({"sh", "-c", "echo ok"}).out, "ok\n");
  signal(SIGINT, SIG_DFL);
}

TEST(ProcessInterrupt, ChildIgnoringCtrlCIsKilledSoTheProgramStops) {
  support::install_interrupt_handling();
  // Without the kill both calls would wait for the whole sleep.
  const std::string script = "trap '' INT; kill -INT $PPID; exec sleep 600";
  EXPECT_THROW(support::run_capture({"sh", "-c", script}), support::Interrupted);
  EXPECT_THROW(support::run_inherit({"sh", "-c", script}, support::Stdio::Null),
               support::Interrupted);
  EXPECT_FALSE(support::interrupt_pending());
  signal(SIGINT, SIG_DFL);
}

namespace {
// Whether a process id still names a living (not yet ended) process.
bool alive(int pid) {
  const std::string stat = testsupport::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  const auto close_paren = stat.rfind(')');
  return close_paren != std::string::npos && stat.size() > close_paren + 2 &&
         stat[close_paren + 2] != 'Z';
}

// The living processes whose parent is this one. As the subreaper of all it starts, this
// process is the parent of whatever a run left running.
std::vector<int> living_children() {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testsupport::read_file(entry.path() / "stat");
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(close_paren + 2));
    char state = 0;
    int ppid = 0;
    if (fields >> state >> ppid && state != 'Z' && ppid == ::getpid())
      out.push_back(std::stoi(name));
  }
  return out;
}

// The living children of this process that were not among `before`: what a run of the test left
// running, not what something else handed to this process meanwhile.
std::vector<int> children_since(const std::vector<int>& before) {
  std::vector<int> out;
  for (int pid : living_children())
    if (std::find(before.begin(), before.end(), pid) == before.end()) out.push_back(pid);
  return out;
}

// Every signal that stops a run; the tests put their default handling back afterwards.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

void restore_default_signals() {
  for (int sig : kStopSignals) signal(sig, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
}

}  // namespace

// Every stop signal stops a run as Ctrl-C does, and nothing the child started outlives it, not
// even a grandchild that ignores the signal.
TEST(ProcessInterrupt, StopSignalsEndTheWholeTreeStartedByTheRun) {
  testsupport::ScratchDir dir("stop-signal");
  support::install_interrupt_handling();
  for (int sig : kStopSignals) {
    SCOPED_TRACE(sig);
    const std::string pid_file = dir.str() + "/grandchild." + std::to_string(sig);
    const std::string script = "(trap '' INT TERM HUP; exec sleep 600) & echo $! > '" + pid_file +
                               "'; kill -" + std::to_string(sig) + " $PPID; wait";
    for (auto lifetime : {support::Lifetime::Own, support::Lifetime::WithinRun}) {
      const std::vector<int> before = living_children();
      try {
        support::run_capture({"sh", "-c", script}, support::Stdin::Null, std::nullopt, lifetime);
        ADD_FAILURE() << "the run was not interrupted";
      } catch (const support::Interrupted& e) {
        EXPECT_EQ(e.signal_number(), sig);
        EXPECT_EQ(e.exit_status(), 128 + sig);
      }
      const int grandchild = std::stoi(testsupport::read_file(pid_file));
      for (int i = 0; i < 200 && alive(grandchild); ++i) ::usleep(10000);
      EXPECT_FALSE(alive(grandchild));
      EXPECT_TRUE(children_since(before).empty());
    }
  }
  restore_default_signals();
}

namespace {
// Shell code that starts a process in a session of its own, as a server detaches itself, and
// waits until it has: its id is then in `pid_file`.
std::string detach(const std::string& pid_file, const std::string& loop = "exec sleep 600") {
  return "setsid sh -c 'echo $$ > \"$0\"; " + loop + "' '" + pid_file +
         "' < /dev/null > /dev/null 2>&1 & until [ -s '" + pid_file + "' ]; do sleep 0.01; done; ";
}
int pid_in(const std::string& pid_file) { return std::stoi(testsupport::read_file(pid_file)); }
}  // namespace

// A stop ends the run it stops and nothing else: neither a server an earlier child left behind
// (this process's own child now, as their subreaper) nor what that server starts later, nor
// what a child that is not bound to the run detached. A bound child's helpers are the run's,
// detached or not, on a stop as on its normal end.
TEST(ProcessInterrupt, StopEndsWhatTheRunStartedAndNothingElse) {
  testsupport::ScratchDir dir("stop-reach");
  support::install_interrupt_handling();
  // The server ends as soon as one of the processes it keeps starting is ended.
  const std::string server_file = dir.str() + "/server";
  support::run_capture({"sh", "-c", detach(server_file, "while sleep 0.05; do :; done")});
  const int server = pid_in(server_file);
  struct EndServer {
    int pid;
    ~EndServer() { ::kill(pid, SIGKILL); }
  } end_server{server};
  auto server_untouched = [&] {
    ::usleep(200000);
    return alive(server);
  };

  const std::string helper = dir.str() + "/helper";
  const std::string stop = "kill -TERM $PPID; sleep 5";
  const struct {
    const char* how;
    support::Lifetime lifetime;
    std::string script;
    bool interrupted;
    bool helper_alive;
  } cases[] = {
      {"a stop, bound child", support::Lifetime::WithinRun, detach(helper + "1") + stop, true,
       false},
      {"the bound child's end", support::Lifetime::WithinRun, detach(helper + "2"), false, false},
      {"a stop, own child", support::Lifetime::Own, detach(helper + "3") + stop, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    bool interrupted = false;
    try {
      support::run_capture({"sh", "-c", c.script}, support::Stdin::Null, std::nullopt,
                           c.lifetime);
    } catch (const support::Interrupted&) {
      interrupted = true;
    }
    EXPECT_EQ(interrupted, c.interrupted);
    const int helper_pid = pid_in(helper + std::to_string(++n));
    for (int i = 0; i < 100 && alive(helper_pid) != c.helper_alive; ++i) ::usleep(10000);
    EXPECT_EQ(alive(helper_pid), c.helper_alive);
    ::kill(helper_pid, SIGKILL);
    EXPECT_TRUE(server_untouched());
  }
  restore_default_signals();
}

namespace {
// The ids in the files of `dir` whose names begin with `prefix`.
std::vector<int> pids_in(const fs::path& dir, const std::string& prefix) {
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    const std::string text = testsupport::read_file(entry.path());
    if (!text.empty()) pids.push_back(std::stoi(text));
  }
  return pids;
}
}  // namespace

// A server an earlier child left behind keeps detaching workers while a bound child runs, by a
// double fork as language servers do, some into sessions of their own as daemons do. The
// workers are handed to this process, not to the bound child: none of them is ended or waited
// for. What the bound child detaches the same two ways is its own, and goes with it.
TEST(ProcessInterrupt, BoundChildOwnsWhatDescendsFromItAndNothingHandedToTheRun) {
  testsupport::ScratchDir dir("bound-owns");
  support::install_interrupt_handling();
  const fs::path workers = dir.path() / "workers";
  fs::create_directories(workers);
  // The child detaches two helpers of its own and runs while the server begins two more rounds,
  // the first of which is born meanwhile.
  testsupport::write_file(dir.path() / "child", R"SH(
(sh -c 'echo $$ > "$0"; exec sleep 600' "$1/own.1" &)
(setsid sh -c 'echo $$ > "$0"; exec sleep 600' "$1/own.2" &)
first="$(cat "$1/server.round")"
i=0
until [ "$(cat "$1/server.round")" -ge $((first + 2)) ] || [ "$i" -ge 1000 ]; do
  sleep 0.01
  i=$((i + 1))
done
echo $((first + 1)) > "$1/born"
)SH");
  // Ends the server, then every worker it made: those of the round it had begun write their ids.
  auto end_server = [&] {
    const std::string pid = testsupport::read_file(workers / "server.pid");
    if (pid.empty()) return;
    ::kill(std::stoi(pid), SIGKILL);
    const std::string round = testsupport::read_file(workers / "server.round");
    for (const char* kind : {"worker.", "daemon."}) {
      const fs::path last = workers / (kind + round.substr(0, round.find('\n')) + ".pid");
      for (int i = 0; i < 1000 && testsupport::read_file(last).empty(); ++i) ::usleep(10000);
    }
  };
  struct EndAll {
    fs::path dir;
    std::function<void()> end_server;
    ~EndAll() {
      end_server();
      for (const char* prefix : {"worker.", "daemon.", "own."})
        for (int pid : pids_in(dir, prefix)) ::kill(pid, SIGKILL);
    }
  } end_all{workers, end_server};
  const fs::path server =
      fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "detaching-server";
  support::run_capture({"sh", "-c",
                        "setsid '" + server.string() + "' '" + workers.string() +
                            "' 300 < /dev/null > /dev/null 2>&1 & until [ -s '" +
                            workers.string() + "/server.round' ]; do sleep 0.01; done"});

  const auto r = support::run_capture({"sh", (dir.path() / "child").string(), workers.string()},
                                      support::Stdin::Null, std::nullopt,
                                      support::Lifetime::WithinRun);
  EXPECT_EQ(r.status, 0);
  for (int pid : pids_in(workers, "own.")) {
    for (int i = 0; i < 100 && alive(pid); ++i) ::usleep(10000);
    EXPECT_FALSE(alive(pid)) << "the bound child's own helper " << pid;
  }
  const std::string born = testsupport::read_file(workers / "born");
  ASSERT_FALSE(born.empty());
  for (const char* kind : {"worker.", "daemon."})
    EXPECT_FALSE(testsupport::read_file(workers / (kind + born.substr(0, born.find('\n')) + ".pid"))
                     .empty())
        << "no " << kind << " was detached while the bound child ran";
  EXPECT_TRUE(alive(pid_in((workers / "server.pid").string())));
  end_server();
  for (const char* prefix : {"worker.", "daemon."})
    for (int pid : pids_in(workers, prefix)) EXPECT_TRUE(alive(pid)) << prefix << pid;
  restore_default_signals();
}

// Ended by the signal itself, as any program it stops, so that a parent sees a death by it: with
// core files allowed, SIGQUIT's default action would write one, and must not.
TEST(ProcessInterruptDeathTest, StopSignalWithNothingToInterruptEndsTheProcessByItWithoutACore) {
  testsupport::ScratchDir dir("no-core");
  struct rlimit cores {};
  cores.rlim_cur = cores.rlim_max = RLIM_INFINITY;
  for (int sig : kStopSignals) {
    SCOPED_TRACE(sig);
    const auto ended_by_it = [sig](int status) {
      return WIFSIGNALED(status) && WTERMSIG(status) == sig && !WCOREDUMP(status);
    };
    EXPECT_EXIT(
        {
          ::setrlimit(RLIMIT_CORE, &cores);
          if (::chdir(dir.str().c_str()) != 0) std::_Exit(2);
          support::install_interrupt_handling();
          ::raise(sig);
          std::_Exit(0);
        },
        ended_by_it, "Aborted!");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A write to an output nobody reads any more fails like any other write, and the program goes
// on to its own clean-up; children still start with the default, so a pipeline's writer ends
// as usual.
TEST(ProcessInterruptDeathTest, ClosedOutputFailsTheWriteInsteadOfEndingTheProcess) {
  EXPECT_EXIT(
      {
        support::install_interrupt_handling();
        int fds[2];
        if (::pipe(fds) != 0) std::_Exit(2);
        ::close(fds[0]);
        const bool failed = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
        std::_Exit(failed ? 42 : 1);
      },
      ::testing::ExitedWithCode(42), "");
}

namespace {
// The signals a process ignores, from the SigIgn mask of its status.
std::uint64_t ignored_signals(const std::string& status) {
  const auto at = status.find("SigIgn:");
  return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + 7), nullptr, 16);
}
std::uint64_t bit(int sig) { return 1ULL << (sig - 1); }
}  // namespace

TEST(Process, ChildrenStartWithTheDefaultsOfWhatThisProcessHandlesOrIgnores) {
  support::install_interrupt_handling();
  std::uint64_t ours = 0;
  for (int sig : {SIGPIPE, SIGXFSZ}) ours |= bit(sig);
  ASSERT_EQ(ignored_signals(testsupport::read_file("/proc/self/status")) & ours, ours);
  for (auto lifetime : {support::Lifetime::Own, support::Lifetime::WithinRun}) {
    const auto r = support::run_capture({"cat", "/proc/self/status"}, support::Stdin::Null,
                                        std::nullopt, lifetime);
    EXPECT_EQ(ignored_signals(r.out) & ours, 0U);
    EXPECT_NE(r.out.find("SigBlk:\t0000000000000000"), std::string::npos);
  }
  restore_default_signals();
}

// A child bound to the run is waited for, not what it leaves behind: its output is whole, and a
// helper that holds its streams (or not) neither holds the run nor outlives it.
TEST(Process, BoundChildsHelpersNeitherHoldNorOutliveTheRun) {
  testsupport::ScratchDir dir("bound-child");
  support::install_interrupt_handling();
  const std::string holder = dir.str() + "/holder";
  const std::string detached = dir.str() + "/detached";
  const std::string script = "echo out; echo err >&2; sleep 600 & echo $! > '" + holder +
                             "'; sleep 600 > /dev/null 2>&1 & echo $! > '" + detached +
                             "'; exit 3";
  const std::vector<int> before = living_children();
  const auto r = support::run_capture({"sh", "-c", script}, support::Stdin::Null, std::nullopt,
                                      support::Lifetime::WithinRun);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  for (const auto& pid_file : {holder, detached}) {
    const int helper = std::stoi(testsupport::read_file(pid_file));
    EXPECT_FALSE(alive(helper)) << pid_file;
  }
  EXPECT_TRUE(children_since(before).empty());

  // Other children are read to the end of their output, whoever writes it last.
  EXPECT_EQ(support::run_capture({"sh", "-c", "(sleep 0.3; echo late) & echo early"}).out,
            "early\nlate\n");
  restore_default_signals();
}

// Output passed on as a terminal would show it ends with the child: what the stream holds as the
// child ends is all taken, and a job the child left holding the stream is neither waited for nor
// touched, nor read any more.
TEST(Process, OutputPassedOnEndsWithTheChildWhateverItLeftHoldingTheStream) {
  testsupport::ScratchDir dir("passed-on");
  support::install_interrupt_handling();
  const std::string job = dir.str() + "/job";
  const std::string go = dir.str() + "/go";
  // More than a pipe holds before the job starts, so that some of it is still there at the end;
  // the job writes once told to, or after a minute.
  const std::string script =
      "head -c 300000 /dev/zero | tr '\\0' x; (i=0; until [ -e '" + go +
      "' ] || [ $i -ge 600 ]; do sleep 0.1; i=$((i + 1)); done; echo late) & echo $! > '" + job +
      "'; printf end; exit 3";
  std::string seen;
  const auto r = support::run_capture_output({"sh", "-c", script}, {},
                                             [&seen](std::string_view chunk) { seen += chunk; });
  const int holder = std::stoi(testsupport::read_file(job));
  EXPECT_TRUE(alive(holder));
  testsupport::write_file(go, "");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(seen.find_first_not_of('x'), 300000u);
  EXPECT_EQ(seen.substr(std::min<std::size_t>(seen.size(), 300000)), "end");
  for (int i = 0; i < 600 && alive(holder); ++i) ::usleep(100 * 1000);
  restore_default_signals();
}

// A question worth waiting for only so long: its child has no terminal to ask on, gets the
// variables given, and is ended with all it started once the time is up, which the result says.
TEST(Process, DetachedChildHasNoTerminalAndEndsWithItsHelpersWhenTimeIsUp) {
  testsupport::ScratchDir dir("detached-child");
  support::install_interrupt_handling();
  const std::string helper = dir.str() + "/helper";
  const std::vector<int> before = living_children();
  const auto slow = support::run_capture_detached(
      {"sh", "-c",
       "echo \"$ASKED\"; if (: < /dev/tty) 2> /dev/null; then echo terminal; else echo none; fi; "
       "sleep 600 & echo $! > '" + helper + "'; exec sleep 600"},
      {{"ASKED", "no"}}, std::chrono::milliseconds(300));
  EXPECT_TRUE(slow.timed_out);
  EXPECT_EQ(slow.out, "no\nnone\n");
  EXPECT_FALSE(alive(std::stoi(testsupport::read_file(helper))));
  EXPECT_TRUE(children_since(before).empty());

  const auto quick = support::run_capture_detached({"sh", "-c", "exit 3"}, {}, std::chrono::seconds(30));
  EXPECT_FALSE(quick.timed_out);
  EXPECT_EQ(quick.status, 3);
  restore_default_signals();
}

// Killed outright, the run can end nothing itself: the keeper, told by the kernel, kills the bound
// child and everything it started, detached or deaf to a stop, before it goes.
TEST(ProcessInterruptDeathTest, BoundChildEndsWhenTheRunIsKilled) {
  testsupport::ScratchDir dir("bound-kill");
  const std::string child_file = dir.str() + "/child";
  const std::string deaf_file = dir.str() + "/deaf";
  const std::string detached_file = dir.str() + "/detached";
  EXPECT_EXIT(
      {
        support::install_interrupt_handling();
        const std::string run = std::to_string(::getpid());
        support::run_capture({"sh", "-c",
                              "(trap '' TERM; exec sleep 600) & echo $! > '" + deaf_file + "'; " +
                                  detach(detached_file) + "echo $$ > '" + child_file +
                                  "'; kill -KILL " + run + "; exec sleep 600"},
                             support::Stdin::Null, std::nullopt, support::Lifetime::WithinRun);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  for (const auto& pid_file : {child_file, deaf_file, detached_file}) {
    const int pid = pid_in(pid_file);
    for (int i = 0; i < 300 && alive(pid); ++i) ::usleep(10000);
    EXPECT_FALSE(alive(pid)) << pid_file;
    ::kill(pid, SIGKILL);
  }
}

// Killed by someone else, the keeper can end nothing: the run ends what is left of the child's
// own group, and names, without touching them, the processes handed to it that had left the
// group, which it cannot tell from others handed to it.
TEST(ProcessInterrupt, BoundChildWhoseKeeperIsKilledEndsItsGroupAndNamesTheRest) {
  testsupport::ScratchDir dir("keeper-kill");
  support::install_interrupt_handling();
  const std::string in_group = dir.str() + "/in-group";
  const std::string detached = dir.str() + "/detached";
  const auto r = support::run_capture(
      {"sh", "-c",
       "sleep 600 & echo $! > '" + in_group + "'; " + detach(detached) + "kill -KILL $PPID; sleep 600"},
      support::Stdin::Null, std::nullopt, support::Lifetime::WithinRun);
  EXPECT_EQ(r.status, -SIGKILL);
  EXPECT_FALSE(alive(pid_in(in_group)));
  const int detached_pid = pid_in(detached);
  EXPECT_TRUE(alive(detached_pid));
  // Of the processes this test made, the one that left the group is named, and only that one
  // (others handed to this process meanwhile, which it cannot tell apart, may be named too).
  const auto named = [&](int pid) {
    return std::find(r.left_running.begin(), r.left_running.end(), pid) != r.left_running.end();
  };
  EXPECT_TRUE(named(detached_pid));
  EXPECT_FALSE(named(pid_in(in_group)));
  ::kill(detached_pid, SIGKILL);
  restore_default_signals();
}

// What a run of a shell writes on each stream, with the two in files meanwhile, and its status.
struct ShellOutput {
  int status;
  std::string out;
  std::string err;
};
ShellOutput with_streams_in(const fs::path& dir, const std::function<int()>& run) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(out, 1);
  ::dup2(err, 2);
  const int status = run();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  for (int fd : {out, err, saved_out, saved_err}) ::close(fd);
  // What bash says of the terminal it finds (none here, or one it cannot lead) depends on how it
  // was started, not on the words it runs.
  std::istringstream said(testsupport::read_file(dir / "err"));
  std::string errors, line;
  while (std::getline(said, line))
    if (line.rfind("bash: cannot set terminal process group", 0) != 0 &&
        line != "bash: no job control in this shell")
      errors += line + "\n";
  return {status, testsupport::read_file(dir / "out"), errors};
}

// Words over several lines mean to the interactive shell what they mean to a plain `bash -i -c`:
// each on its line, a here-document and a quoted line end among them, the text the shell was
// given, and $? as the start-up file left it.
TEST(Process, InteractiveShellReadsTheWordsAsAPlainOneDoes) {
  support::install_interrupt_handling();
  testsupport::ScratchDir home("interactive-home");
  testsupport::EnvGuard env;
  env.set("HOME", home.str());
  // bash in English, whose words about the terminal it finds are left out below
  env.set("LC_ALL", "C");
  testsupport::write_file(home.path() / ".bashrc", "false\n");
  const std::string bash = support::which("bash").value_or("bash");
  for (const std::string text :
       {"echo \"$? $LINENO\"\necho \"$LINENO [$BASH_EXECUTION_STRING]\"",
        "cat <<EOF\nline $LINENO\nEOF\necho \"$LINENO 'x\ny'\" \\\n  z; exit 4"}) {
    const ShellOutput plain = with_streams_in(home.path(), [&] {
      return support::run_inherit({bash, "-i", "-c", text});
    });
    const ShellOutput run = with_streams_in(home.path(), [&] {
      return support::run_in_interactive_shell(bash, text);
    });
    EXPECT_NE(plain.out, "");
    EXPECT_EQ(run.out, plain.out) << text;
    EXPECT_EQ(run.err, plain.err) << text;
    EXPECT_EQ(run.status, plain.status) << text;
  }
  restore_default_signals();
}

// The keeper learns of the run's end from the kernel, which tells of the end of the thread that
// forked it: a thread that ended after starting a child would count as the run's end.
TEST(Process, BoundChildStartsFromTheMainThreadOnly) {
  std::thread other([] {
    EXPECT_THROW(support::run_capture({"true"}, support::Stdin::Null, std::nullopt,
                                      support::Lifetime::WithinRun),
                 ProcessError);
  });
  other.join();
}

// What a bound child's processes send to their own group reaches them alone: the child runs in a
// group of its own, not the run's.
TEST(Process, BoundChildsSignalsToItsGroupStayThere) {
  support::install_interrupt_handling();
  const auto r = support::run_capture(
      {"sh", "-c",
       "trap 'echo survived' TERM; sed 's/.*) //' /proc/$$/stat | cut -d' ' -f3; kill 0; wait"},
      support::Stdin::Null, std::nullopt, support::Lifetime::WithinRun);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "survived\n");
  EXPECT_NE(std::stoi(r.out), ::getpgrp());
  EXPECT_FALSE(support::interrupt_pending());
  restore_default_signals();
}

// A look below a process finds what the kernel lists as its children and theirs, a child forked
// by another thread than the main one's among them, with the state each is in, and goes below
// only the processes it is asked to: nothing else of the machine is read.
TEST(ProcessTree, ProcessesBelowAreFoundThroughTheKernelsListsOfChildren) {
  if (!support::detail::kernel_lists_children()) GTEST_SKIP() << "the kernel lists no children";
  int ids[2];
  ASSERT_EQ(::pipe(ids), 0);
  const pid_t parent = ::getpid();
  // Each process below ends with the one above it.
  auto follow = [](pid_t above) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != above) ::_exit(0);
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    follow(parent);
    const pid_t self = ::getpid();
    pid_t found[4] = {};
    // one forked by a second thread, which lives on (the kernel lists a child with the thread
    // that forked it), one that stops itself, and one that leaves for a session of its own with a
    // child of its there
    std::atomic<pid_t> forked{0};
    std::thread([&] {
      const pid_t pid = ::fork();
      if (pid == 0) {
        follow(self);
        for (;;) ::pause();
      }
      forked = pid;
      for (;;) ::pause();
    }).detach();
    while ((found[0] = forked) == 0) ::usleep(1000);
    if ((found[1] = ::fork()) == 0) {
      follow(self);
      ::raise(SIGSTOP);
      for (;;) ::pause();
    }
    int apart[2];
    if (::pipe(apart) != 0) ::_exit(1);
    if ((found[2] = ::fork()) == 0) {
      follow(self);
      ::setsid();
      const pid_t leader = ::getpid();
      const pid_t below = ::fork();
      if (below == 0) {
        follow(leader);
        for (;;) ::pause();
      }
      ssize_t ignored = ::write(apart[1], &below, sizeof below);
      (void)ignored;
      for (;;) ::pause();
    }
    if (::read(apart[0], &found[3], sizeof found[3]) != sizeof found[3]) ::_exit(1);
    ssize_t ignored = ::write(ids[1], found, sizeof found);
    (void)ignored;
    for (;;) ::pause();
  }
  ::close(ids[1]);
  pid_t found[4] = {};
  ASSERT_EQ(::read(ids[0], found, sizeof found), static_cast<ssize_t>(sizeof found));
  ::close(ids[0]);
  const pid_t threaded = found[0], stopping = found[1], apart = found[2], below_apart = found[3];
  for (int i = 0; i < 6000 && !support::detail::process_stopped(stopping); ++i) ::usleep(10000);

  const pid_t session = ::getsid(0);
  std::map<int, support::detail::ProcEntry> seen;
  support::detail::each_process_below(parent, [&](const support::detail::ProcEntry& p) {
    seen[p.pid] = p;
    return p.sid == session;
  });
  std::map<int, support::detail::ProcEntry> all;
  support::detail::each_process_below(parent, [&](const support::detail::ProcEntry& p) {
    all[p.pid] = p;
    return true;
  });
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  for (const pid_t pid : {child, threaded, stopping, apart})
    EXPECT_EQ(seen.count(pid), 1U) << "process " << pid;
  EXPECT_EQ(seen.count(below_apart), 0U) << "gone below a process it was asked not to";
  EXPECT_EQ(all.count(below_apart), 1U);
  EXPECT_EQ(seen[threaded].ppid, child);
  EXPECT_EQ(seen[stopping].state, 'T');
  EXPECT_EQ(seen[stopping].pgid, ::getpgrp());
  EXPECT_NE(seen[apart].sid, session);
}

TEST(ProcessInterruptDeathTest, CtrlCWithNothingToInterruptAbortsBySIGINT) {
  EXPECT_EXIT(
      {
        support::install_interrupt_handling();
        ::raise(SIGINT);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "Aborted!");
}

// A stop signal that ends the process at once still removes the files registered for it, and
// only those, from the folder each was registered in: a link put in that folder's place since is
// never gone through.
TEST(ProcessInterruptDeathTest, AbortRemovesTheFilesRegisteredForIt) {
  testsupport::ScratchDir dir("abort-files");
  const std::string folder = dir.str() + "/scratch";
  testsupport::write_file(folder + "/generated-answer.md", "answer");
  testsupport::write_file(folder + "/saved.md", "kept");
  testsupport::write_file(dir.str() + "/outside/generated-answer.md", "not yours");
  EXPECT_EXIT(
      {
        support::install_interrupt_handling();
        const int held = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        support::RemoveOnAbort remove_scratch(held, "generated-answer.md");
        { support::RemoveOnAbort done_with(held, "saved.md"); }
        ::close(held);
        fs::rename(folder, dir.str() + "/moved");
        fs::create_directory_symlink(dir.str() + "/outside", folder);
        ::raise(SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "Aborted!");
  EXPECT_FALSE(fs::exists(dir.str() + "/moved/generated-answer.md"));
  EXPECT_TRUE(fs::exists(dir.str() + "/moved/saved.md"));
  EXPECT_EQ(testsupport::read_file(dir.str() + "/outside/generated-answer.md"), "not yours");
}

namespace {
// The stop signal the next temporary this process makes gets the moment the file exists, sent to
// the process as `kill` sends it; 0 for none.
std::atomic<int> g_stop_when_made{0};
}  // namespace

// Every temporary the code under test makes comes through here: a new name taken exclusively.
extern "C" int openat(int dfd, const char* name, int flags, ...) {
  using Real = int (*)(int, const char*, int, ...);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "openat"));
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  const int fd = real(dfd, name, flags, mode);
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && fd >= 0)
    if (const int sig = g_stop_when_made.exchange(0)) ::kill(::getpid(), sig);
  return fd;
}

// A stop that lands after a temporary is made, before it is registered for removal, is held off
// until it is: the file goes with the process. Worker threads of a pool, which could take the
// signal meanwhile, never do.
TEST(ProcessInterruptDeathTest, StopWhileATemporaryIsMadeTakesTheTemporaryAlong) {
  testsupport::ScratchDir dir("stop-temp");
  const std::string target = dir.str() + "/page.html";
  const struct {
    const char* how;
    unsigned workers;
  } cases[] = {{"alone", 0}, {"beside a pool's workers", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    EXPECT_EXIT(
        {
          support::install_interrupt_handling();
          auto save = [&] {
            g_stop_when_made = SIGTERM;
            support::paths::write_atomic(target, "page");
          };
          if (c.workers == 0) {
            save();
          } else {
            support::PoolPlan plan;
            plan.workers = c.workers;
            plan.held_budget = c.workers;
            // The second item keeps a worker busy until the first has been saved here.
            std::latch saved(1);
            support::run_in_list_order(
                2, plan,
                [&] {
                  return [&](std::size_t i) {
                    if (i == 1) saved.wait();
                    return 0;
                  };
                },
                [](int) { return std::uint64_t{1}; },
                [&](std::size_t i, int) {
                  if (i == 0) {
                    save();
                    saved.count_down();
                  }
                });
          }
          std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "Aborted!");
    EXPECT_TRUE(fs::is_empty(dir.path())) << fs::directory_iterator(dir.path())->path();
  }
}

namespace {
// The stop signal the next wait of this process for descriptors (poll or ppoll) gets just before
// it waits, sent to the process as `kill` sends it; 0 for none.
std::atomic<int> g_stop_before_wait{0};
void stop_before_wait() {
  if (const int sig = g_stop_before_wait.exchange(0)) ::kill(::getpid(), sig);
}
}  // namespace

// Every wait for descriptors of the code under test comes through one of these.
extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
  using Real = int (*)(struct pollfd*, nfds_t, int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "poll"));
  stop_before_wait();
  return real(fds, count, timeout);
}
extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                     const sigset_t* mask) {
  using Real = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "ppoll"));
  stop_before_wait();
  return real(fds, count, timeout, mask);
}

// A stop that lands after the flag was looked at, just before the run waits for a silent child
// (its start, its output or its end), ends the run at once, not when the child next writes or
// ends.
TEST(ProcessInterrupt, StopJustBeforeAWaitForAChildEndsTheRunAtOnce) {
  testsupport::ScratchDir dir("stop-before-wait");
  support::install_interrupt_handling();
  int n = 0;
  const std::function<void(const std::vector<std::string>&)> runs[] = {
      [](const auto& argv) { support::run_capture(argv); },
      [](const auto& argv) {
        support::run_capture(argv, support::Stdin::Null, std::nullopt,
                             support::Lifetime::WithinRun);
      },
      [](const auto& argv) { support::run_inherit(argv, support::Stdio::Null); },
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(n);
    // silent for half a minute, then it notes that it went that far
    const std::string finished = dir.str() + "/finished." + std::to_string(++n);
    g_stop_before_wait = SIGTERM;
    EXPECT_THROW(run({"sh", "-c", "sleep 30; : > '" + finished + "'"}), support::Interrupted);
    EXPECT_EQ(g_stop_before_wait, 0) << "the run never waited";
    EXPECT_FALSE(fs::exists(finished)) << "the stop waited for the child's end";
  }
  restore_default_signals();
}

TEST(ProcessInterrupt, PendingCtrlCIsRaisedAtTheNextCheck) {
  support::install_interrupt_handling();
  {
    support::InterruptCheckpoint cp;
    ::raise(SIGINT);
    EXPECT_TRUE(support::interrupt_pending());
    EXPECT_THROW(support::check_interrupt(), support::Interrupted);
    EXPECT_NO_THROW(support::check_interrupt());
  }
  signal(SIGINT, SIG_DFL);
}

namespace {
// Sends this process `sig` as the terminal sends a key's signal (si_code SI_KERNEL), which only a
// process's own main thread may do.
void as_typed(int sig) {
  siginfo_t info {};
  info.si_signo = sig;
  info.si_code = SI_KERNEL;
  ASSERT_EQ(::syscall(SYS_rt_sigqueueinfo, ::getpid(), sig, &info), 0) << std::strerror(errno);
}
}  // namespace

// A foreground child holds the terminal's keys: Ctrl-C and Ctrl-\ typed there are its own, and the
// run waits for it to end by itself. The same signals sent by a process (the child signalling its
// parent, as any process would) end the run as every stop does; and afterwards the keys stop the
// run again.
TEST(ProcessInterruptDeathTest, ForegroundChildKeepsTheTerminalsKeysNotSentSignals) {
  testsupport::ScratchDir dir("foreground-keys");
  const std::string ready = dir.str() + "/ready";
  const std::string got = dir.str() + "/got";
  EXPECT_EXIT(
      {
        // A session of its own, whose controlling terminal (and foreground) a new pty is.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::_Exit(2);
        ::setsid();
        const int terminal = ::open(::ptsname(master), O_RDWR);
        if (terminal < 0) std::_Exit(2);
        support::install_interrupt_handling();
        std::thread typist([&] {
          while (!fs::exists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          for (const char* key : {"\003", "\034"}) {
            ssize_t ignored = ::write(master, key, 1);
            (void)ignored;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
          }
        });
        const auto r = support::run_foreground(
            {"sh", "-c",
             "ulimit -c 0; trap 'echo INT >> \"$0\"' INT; trap 'echo QUIT >> \"$0\"; exit 7' QUIT; "
             ": > \"$1\"; "
             "while :; do sleep 0.05; done",
             got, ready});
        typist.join();
        std::_Exit(r.status == 7 && !support::interrupt_pending() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(testsupport::read_file(got), "INT\nQUIT\n");

  support::install_interrupt_handling();
  for (int sig : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    try {
      support::run_foreground({"sh", "-c", "kill -" + std::to_string(sig) + " $PPID; sleep 30"});
      ADD_FAILURE() << "the run went on";
    } catch (const support::Interrupted& stop) {
      EXPECT_EQ(stop.signal_number(), sig);
    }
  }
  {
    support::InterruptCheckpoint cp;
    as_typed(SIGINT);
    EXPECT_TRUE(support::interrupt_pending());
    support::clear_interrupt();
  }
  EXPECT_THROW(support::run_foreground({"/no/such/program"}), support::ProcessError);
  restore_default_signals();
}

namespace {
// While set, the next removal this process makes (unlinkat) first waits until the worker of the
// test below has let go of its place and opened a folder of its own.
std::atomic<bool> g_hold_next_removal{false};
std::atomic<bool> g_removal_waits{false};
std::atomic<bool> g_worker_moved_on{false};
}  // namespace

extern "C" int unlinkat(int dfd, const char* name, int flags) {
  using Real = int (*)(int, const char*, int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "unlinkat"));
  if (g_hold_next_removal.exchange(false)) {
    g_removal_waits = true;
    const struct timespec pause = {0, 1000 * 1000};
    for (int i = 0; i < 5000 && !g_worker_moved_on; ++i) ::nanosleep(&pause, nullptr);
  }
  return real(dfd, name, flags);
}

// Places for removal on abort are taken and given up by any thread (a pool's workers write
// temporaries too) while a stop may end the process on another. The stop lands on the main thread
// while a worker takes and gives up a place in a loop; the handler, about to remove the file of
// the place it found, waits there until the worker has given that place up and opened another
// folder holding a file of the same name: the handler still removes only from the folder the
// place was taken for, never through a descriptor closed meanwhile and given to that other folder.
TEST(ProcessInterruptDeathTest, APlaceGivenUpOnAnotherThreadWhileAStopRemovesNeverLeadsElsewhere) {
  testsupport::ScratchDir dir("abort-threads");
  const std::string ours = dir.str() + "/ours", other = dir.str() + "/other";
  testsupport::write_file(ours + "/answer.md", "ours");
  testsupport::write_file(other + "/answer.md", "not yours");
  EXPECT_EXIT(
      {
        support::install_interrupt_handling();
        ::unlinkat(-1, "", 0);  // the interposer's own set-up, never in the handler
        const int folder = ::open(ours.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        constexpr int kRounds = 2000;
        std::atomic<bool> holding{false};
        std::thread worker([&] {
          const support::StopSignalsBlocked stops_go_to_the_main_thread;
          for (int round = 0;; ++round) {
            {
              support::RemoveOnAbort place(folder, "answer.md");
              if (round == kRounds) {
                holding = true;
                while (!g_removal_waits) std::this_thread::yield();
              }
            }
            if (round == kRounds) {
              // The lowest free descriptor: the place's own, had it been closed.
              if (::open(other.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) < 0) std::_Exit(2);
              g_worker_moved_on = true;
              for (;;) ::pause();
            }
          }
        });
        // Stops taken meanwhile, each turned into the pending flag.
        while (!holding) {
          support::InterruptCheckpoint checkpoint;
          ::raise(SIGTERM);
          support::clear_interrupt();
        }
        g_hold_next_removal = true;
        ::raise(SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "Aborted!");
  EXPECT_EQ(testsupport::read_file(other + "/answer.md"), "not yours");
  EXPECT_FALSE(fs::exists(ours + "/answer.md"));
}

// However the user ends a run, code that catches failures to report them or carry on never
// takes it for one of them: it reaches the entry with the notice and status the entry prints.
TEST(Cancellation, PassesEveryCatchOfFailuresToTheEntry) {
  struct Case {
    const char* how;
    std::function<void()> act;
    std::string notice;
    int exit_status;
  };
  const std::vector<Case> cases = {
      {"Ctrl-C while a child runs",
       [] { support::run_capture({"sh", "-c", "kill -INT $PPID; echo done"}); }, "\nAborted!",
       130},
      {"a stop signal while a child runs",
       [] { support::run_inherit({"sh", "-c", "kill -TERM $PPID"}, support::Stdio::Null); },
       "\nAborted!", 143},
      {"end of input at a question", [] { support::console::prompt("Name"); }, "Aborted!", 1},
  };
  support::install_interrupt_handling();
  std::istringstream no_input;
  support::console::set_input_for_testing(&no_input);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    try {
      try {
        c.act();
        ADD_FAILURE() << "the run went on";
      } catch (const std::exception& e) {
        ADD_FAILURE() << "taken for a failure: " << e.what();
      }
    } catch (const support::Cancelled& cancelled) {
      EXPECT_EQ(cancelled.notice(), c.notice);
      EXPECT_EQ(cancelled.exit_status(), c.exit_status);
    }
  }
  support::console::set_input_for_testing(nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
}

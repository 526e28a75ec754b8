// The bri-vane command group: argument rewrite, command table, help, and the top-level catch.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "brivane/registry.hpp"
#include "kelmtools/app_logging.hpp"
#include "support/cancel.hpp"
#include "support/cli.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace {

namespace cli = support::cli;
namespace console = support::console;

constexpr const char* kProg = "bri-vane";
constexpr const char* kGroupHelp =
    "Developer automation for git projects: commands that let the agy coding agent write\n"
    "project documents, and agent-free Markdown-to-HTML and documentation index pages.";

int run_command(const cli::CommandDef& cmd, const std::string& prog,
                const std::vector<std::string>& words) {
  try {
    bool help = false;
    cli::Args args = cli::parse(cmd, words, &help);
    if (help) {
      console::echo(cli::format_command_help(cmd, prog), false);
      return 0;
    }
    return cmd.run(args);
  } catch (const cli::UsageError& e) {
    console::echo_err(cli::format_usage_error(&cmd, prog, e.what()), false);
    return 2;
  }
}

int dispatch(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);

  // Started under a module's name (a link named after it): run that one command. Its bare -c
  // stays bare (a usage error) unless the module rewrites the arguments itself.
  const std::string invoked = argc > 0 ? support::paths::name(argv[0]) : kProg;
  if (const auto* cmd = brivane::find_module(invoked)) {
    if (cmd->standalone_rewrite) cli::rewrite_bare_options(args);
    kelmtools::setup_logging(cmd->standalone_logger, false);
    return run_command(*cmd, invoked, args);
  }

  cli::rewrite_bare_options(args);

  if (args.empty() || args[0] == "--help") {
    console::echo(cli::format_group_help(brivane::registered_commands(), kProg, kGroupHelp), false);
    return 0;
  }
  if (!args[0].empty() && args[0][0] == '-') {
    console::echo_err(cli::format_usage_error(nullptr, kProg, "No such option: " + args[0]), false);
    return 2;
  }
  const auto* cmd = brivane::find_command(args[0]);
  if (cmd == nullptr) {
    console::echo_err(
        cli::format_usage_error(nullptr, kProg, "No such command '" + args[0] + "'."), false);
    return 2;
  }
  return run_command(*cmd, kProg, {args.begin() + 1, args.end()});
}

// A standard stream closed when the program starts would give its number to the next file the
// program opens, and log lines would then be written into that file (a zip being packed, a
// module being saved): each closed one is held open on /dev/null instead.
void open_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // The lowest free number is this one; anything else means it could not be had.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace

int main(int argc, char** argv) {
  open_closed_standard_streams();
  // Large buffers (whole pages of text, parse trees) come from the heap and go back to it, to be
  // reused: mapped afresh for each one, every page of it would be faulted in again.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  support::install_interrupt_handling();
  int status = 1;
  std::string last_line;
  std::optional<support::Interrupted> stopped;
  try {
    status = dispatch(argc, argv);
  } catch (const support::Interrupted& i) {
    last_line = i.notice();
    status = i.exit_status();
    stopped = i;
  } catch (const support::Cancelled& c) {
    last_line = c.notice();
    status = c.exit_status();
  } catch (const std::exception& e) {
    last_line = "Error: " + support::visible_controls(e.what(), true);
    status = 1;
  } catch (...) {
    last_line = "Error: unexpected failure";
    status = 1;
  }
  // The terminal goes back to how the run found it before the last line is written to it.
  support::restore_terminal_settings();
  std::fflush(stdout);
  if (!last_line.empty()) console::echo_err(last_line);
  std::fflush(stdout);
  // A run a signal stopped ends by it once it has cleaned up, as any program that signal stops.
  if (stopped) support::end_by_signal(*stopped);
  return status;
}

#include "support/git.hpp"

#include "support/text.hpp"

namespace support::git {

namespace {

// color.ui only sets the default: a family's own setting (color.diff=always) overrides it, so
// every family whose output the program reads is switched off by name as well.
constexpr const char* kPlainOutput[] = {
    "color.ui=never",     "color.diff=never",   "color.status=never", "color.branch=never",
    "color.advice=never", "color.push=never",   "color.remote=never", "color.transport=never",
};

std::vector<std::string> described(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

std::vector<std::string> command(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git", "--no-pager"};
  for (const char* setting : kPlainOutput) {
    argv.push_back("-c");
    argv.push_back(setting);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProcResult run(const std::vector<std::string>& args, Stdin in) {
  return run_capture(command(args), in);
}

ProcResult checked(const std::vector<std::string>& args, Stdin in) {
  ProcResult r = run(args, in);
  if (r.status == 0) return r;
  // The failure names the step as the caller wrote it, without the switches added here.
  std::string message = describe_failure(described(args), r.status);
  if (const std::string reason = explanation(r); !reason.empty()) message += "\n" + reason;
  throw Failure(message);
}

std::string output(const std::vector<std::string>& args) { return text(checked(args).out); }

std::string explanation(const ProcResult& r) {
  std::string reason = strip(text(r.err));
  if (reason.empty()) reason = strip(text(r.out));
  return reason;
}

int on_terminal(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git", "--no-pager"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_inherit(argv);
}

void on_terminal_checked(const std::vector<std::string>& args) {
  const int status = on_terminal(args);
  if (status != 0) throw Failure(describe_failure(described(args), status));
}

std::string text(std::string_view bytes) {
  return universal_newlines(decode_utf8(bytes, Utf8Errors::Replace).value_or(std::string()));
}

}  // namespace support::git

/*
 * Resolves a command as exec will run it and forks a child that resets its signals, places its
 * streams and execs, reporting a failed exec's errno through a close-on-exec pipe. The parent gets
 * the pipe's read end, non-blocking, for read_exec_report. Also PATH lookup, shell quoting and
 * failure texts.
 */
#include "support/process/spawn.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/process.hpp"
#include "support/process/stop.hpp"
#include "support/process/terminal.hpp"
#include "support/text.hpp"

namespace support {
namespace detail {
namespace {

// A regular file only, so a directory with its x bit never counts.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// Resolves argv[0] the way the program will be started; throws the Python-like error otherwise.
std::string resolve_program(const std::string& name) {
  if (name.empty()) throw ProcessError(errno_text(ENOENT, name));
  // A name with a slash is checked as given, never searched; each failed check throws its errno, a
  // directory EACCES.
  if (name.find('/') != std::string::npos) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) throw ProcessError(errno_text(errno, name));
    if (S_ISDIR(st.st_mode)) throw ProcessError(errno_text(EACCES, name));
    if (::access(name.c_str(), X_OK) != 0) throw ProcessError(errno_text(errno, name));
    return name;
  }
  if (auto found = which(name)) return *found;
  throw ProcessError(errno_text(ENOENT, name));
}

}  // namespace

std::string errno_text(int err, std::string_view name) {
  // For err 2 and name ls: "[Errno 2] ", strerror's text, ": ", then py_repr of ls.
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + py_repr(name);
}

ExecArgs exec_args(const std::vector<std::string>& argv) {
  if (argv.empty()) throw ProcessError("empty command");
  ExecArgs e{resolve_program(argv[0]), {}};
  e.argv.reserve(argv.size() + 1);
  // The pointers borrow the caller's strings; execve never writes through them, and the final
  // nullptr ends the list.
  for (const auto& a : argv) e.argv.push_back(const_cast<char*>(a.c_str()));
  e.argv.push_back(nullptr);
  return e;
}

void add_child_defaults(sigset_t* set) {
  add_stop_signals(set);
  add_job_control_signals(set);
  sigaddset(set, SIGPIPE);
  sigaddset(set, SIGXFSZ);
  // A signal ignored at start leaves the set, so the child inherits it ignored across exec.
  for (int sig = 1; sig < NSIG; ++sig)
    if (ignored_at_start(sig)) sigdelset(set, sig);
}

void set_signal_defaults(const sigset_t& set) noexcept {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&set, sig) == 1) ::sigaction(sig, &dfl, nullptr);
  }
}

void exec_failed(int exec_report, int err) {
  ssize_t ignored = ::write(exec_report, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

namespace {

// Puts `from` in the place of the standard stream `to` (a copy, kept across the exec).
bool put_stream(int from, int to) noexcept { return from < 0 || ::dup2(from, to) == to; }

}  // namespace

void become_program(const ChildExec& c) {
  // Reset while fork_into's full mask still holds: unblocking first would let a pending signal run
  // this process's handler in the child.
  set_signal_defaults(c.defaults);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // dup2 leaves the copy without close-on-exec, so it survives the exec that closes the original.
  if (!put_stream(c.streams.in, STDIN_FILENO) || !put_stream(c.streams.out, STDOUT_FILENO) ||
      !put_stream(c.streams.err, STDERR_FILENO))
    exec_failed(c.exec_report, errno);
  ::execve(c.exec->program.c_str(), c.exec->argv.data(), c.envp);
  exec_failed(c.exec_report, errno);
}

StartedChild spawn(const std::vector<std::string>& argv, ChildStreams streams, char* const* envp) {
  const ExecArgs exec = exec_args(argv);
  keep_terminal_settings();
  // Our own buffered output must reach the terminal before the child's.
  std::fflush(stdout);
  std::fflush(stderr);
  Pipe report;
  ChildExec c{&exec, envp, streams, {}, report.write.get()};
  sigemptyset(&c.defaults);
  add_child_defaults(&c.defaults);
  const pid_t pid = fork_into(argv[0], [&] { become_program(c); });
  // The child's write end is then the only one, so the reader sees end of file once the child
  // execs or exits.
  report.write.reset();
  ::fcntl(report.read.get(), F_SETFL, O_NONBLOCK);
  return {pid, std::move(report.read)};
}

int read_exec_report(int fd) {
  int err = 0;
  ssize_t n;
  while ((n = ::read(fd, &err, sizeof err)) < 0 && errno == EINTR) {
  }
  // A whole int is a failed exec's errno; EAGAIN means no word yet; end of file or anything else
  // means running.
  if (n == static_cast<ssize_t>(sizeof err)) return err;
  if (n < 0 && errno == EAGAIN) return -1;
  return 0;
}

Fd null_device(int flags) {
  Fd null(::open("/dev/null", flags | O_CLOEXEC));
  if (null.get() < 0) throw ProcessError(errno_text(errno, "/dev/null"));
  return null;
}

Pipe::Pipe() {
  int fd[2];
  if (::pipe2(fd, O_CLOEXEC) != 0) throw ProcessError(std::string("pipe: ") + std::strerror(errno));
  read = Fd(fd[0]);
  write = Fd(fd[1]);
}

int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  // Exit 3 gives 3, death by signal 9 gives -9; a stop gives -1.
  if (WIFSIGNALED(st)) return -WTERMSIG(st);
  return -1;
}

}  // namespace detail

std::optional<std::string> which(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string n(name);
  if (n.find('/') != std::string::npos) {
    if (detail::is_executable_file(n)) return n;
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/bin:/usr/bin";
  size_t start = 0;
  while (true) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry stands for the current folder, as in a shell.
    std::string candidate = dir.empty() ? n : (dir.back() == '/' ? dir + n : dir + "/" + n);
    // PATH "a::b/" with x tries a/x, x (returned as ./x), then b/x.
    if (detail::is_executable_file(candidate)) return dir.empty() ? "./" + n : candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string shell_quote(std::string_view word) {
  if (word.empty()) return "''";
  bool safe = true;
  for (unsigned char c : word) {
    bool word_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // c == 0 counts as unsafe, since strchr would match the string's terminator.
    if (!word_char && (c == 0 || std::strchr("@%+=:,./-_", c) == nullptr)) {
      safe = false;
      break;
    }
  }
  if (safe) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    // Close, add a double-quoted quote, reopen: it's becomes 'it'"'"'s'.
    if (c == '\'')
      out += "'\"'\"'";
    else
      out += c;
  }
  out += "'";
  return out;
}

std::string shell_join(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += shell_quote(words[i]);
  }
  return out;
}

std::string describe_failure(const std::vector<std::string>& argv, int status) {
  const std::string list = py_list_repr(argv);
  // A status of -9, as decode_status gives it, reads "died with signal 9".
  if (status < 0) return "Command '" + list + "' died with signal " + std::to_string(-status) + ".";
  return "Command '" + list + "' returned non-zero exit status " + std::to_string(status) + ".";
}

}  // namespace support

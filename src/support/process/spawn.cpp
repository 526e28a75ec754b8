#include "support/process/spawn.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/console.hpp"
#include "support/process.hpp"
#include "support/process/stop.hpp"
#include "support/text.hpp"

namespace support {
namespace detail {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// Resolves argv[0] the way the program will be started; throws the Python-like error otherwise.
std::string resolve_program(const std::string& name) {
  if (name.empty()) throw ProcessError(errno_text(ENOENT, name));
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

class SpawnAttr {
 public:
  SpawnAttr() {
    posix_spawnattr_init(&attr_);
    // The child starts with default signal dispositions, whatever this process set up.
    sigset_t defaults;
    sigemptyset(&defaults);
    add_child_defaults(&defaults);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr_, &empty);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace

std::string errno_text(int err, std::string_view name) {
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + py_repr(name);
}

ExecArgs exec_args(const std::vector<std::string>& argv) {
  if (argv.empty()) throw ProcessError("empty command");
  ExecArgs e{resolve_program(argv[0]), {}};
  e.argv.reserve(argv.size() + 1);
  for (const auto& a : argv) e.argv.push_back(const_cast<char*>(a.c_str()));
  e.argv.push_back(nullptr);
  return e;
}

void add_child_defaults(sigset_t* set) {
  add_stop_signals(set);
  add_job_control_signals(set);
  sigaddset(set, SIGPIPE);
  sigaddset(set, SIGXFSZ);
  for (int sig = 1; sig < NSIG; ++sig)
    if (ignored_at_start(sig)) sigdelset(set, sig);
}

pid_t spawn(const std::vector<std::string>& argv, FileActions& fa, char* const* envp) {
  const ExecArgs exec = exec_args(argv);
  console::keep_terminal_settings();
  // Our own buffered output must reach the terminal before the child's.
  std::fflush(stdout);
  std::fflush(stderr);
  SpawnAttr attr;
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exec.program.c_str(), fa.get(), attr.get(), exec.argv.data(),
                         envp);
  if (rc != 0) throw ProcessError(errno_text(rc, argv[0]));
  return pid;
}

Pipe::Pipe() {
  int fd[2];
  if (::pipe2(fd, O_CLOEXEC) != 0) throw ProcessError(std::string("pipe: ") + std::strerror(errno));
  read = Fd(fd[0]);
  write = Fd(fd[1]);
}

int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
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
    if (!word_char && (c == 0 || std::strchr("@%+=:,./-_", c) == nullptr)) {
      safe = false;
      break;
    }
  }
  if (safe) return std::string(word);
  std::string out = "'";
  for (char c : word) {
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
  if (status < 0) return "Command '" + list + "' died with signal " + std::to_string(-status) + ".";
  return "Command '" + list + "' returned non-zero exit status " + std::to_string(status) + ".";
}

}  // namespace support

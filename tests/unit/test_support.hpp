// Scaffolding shared by the unit tests: a scratch folder, captured log lines, environment
// variables put back afterwards, and whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "support/console.hpp"

namespace testsupport {

// Writes `text` as is, making the parent folders first.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The whole file as bytes; empty when it cannot be read, also when it goes while being read (a
// process's /proc entry, say).
inline std::string read_file(const std::filesystem::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Limits the address space of this process (ulimit -v) to what it takes now and `room` bytes
// more, for a death test's child; false when that cannot be done.
inline bool limit_address_space(std::uint64_t room) {
  unsigned long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return false;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  rlimit limit{};
  limit.rlim_cur = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + room;
  limit.rlim_max = RLIM_INFINITY;
  return read && ::setrlimit(RLIMIT_AS, &limit) == 0;
}

// A fresh folder under /tmp, removed with everything in it at the end. With Cwd::Enter it is
// also the working folder meanwhile, and the previous working folder comes back afterwards.
class ScratchDir {
 public:
  enum class Cwd { Keep, Enter };

  explicit ScratchDir(const std::string& prefix, Cwd cwd = Cwd::Keep) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + tmpl);
    // The real path, so that paths the code under test derives from the working folder match.
    path_ = std::filesystem::canonical(tmpl);
    if (cwd == Cwd::Enter) {
      old_cwd_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    if (old_cwd_) std::filesystem::current_path(*old_cwd_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
  std::optional<std::filesystem::path> old_cwd_;
};

struct LogLine {
  kelmtools::Level level;
  std::string logger;
  std::string msg;
};

// Records every log line while it lives; the standard error sink is back afterwards.
class LogCapture {
 public:
  LogCapture() {
    kelmtools::set_log_sink(
        [this](kelmtools::Level level, const std::string& logger, const std::string& msg) {
          lines.push_back({level, logger, msg});
        });
  }
  ~LogCapture() { kelmtools::set_log_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void clear() { lines.clear(); }

  std::vector<std::string> messages(kelmtools::Level level) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.level == level) out.push_back(l.msg);
    return out;
  }
  // Each line as "LEVEL message".
  std::vector<std::string> leveled() const {
    static const char* const names[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
    std::vector<std::string> out;
    for (const auto& l : lines)
      out.push_back(std::string(names[static_cast<int>(l.level)]) + " " + l.msg);
    return out;
  }
  // Whether some message contains `part`.
  bool has(std::string_view part) const {
    for (const auto& l : lines)
      if (l.msg.find(part) != std::string::npos) return true;
    return false;
  }
  bool has(kelmtools::Level level, std::string_view part) const {
    for (const auto& l : lines)
      if (l.level == level && l.msg.find(part) != std::string::npos) return true;
    return false;
  }
  // Whether a line of this level says exactly `msg`.
  bool logged(kelmtools::Level level, std::string_view msg) const {
    for (const auto& l : lines)
      if (l.level == level && l.msg == msg) return true;
    return false;
  }

  std::vector<LogLine> lines;
};

// Puts environment variables back as they were (or unset) when it goes.
class EnvGuard {
 public:
  EnvGuard() = default;
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* n : names) save(n);
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void save(const std::string& name) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  // Sets the variable, or unsets it for nullopt, after saving its present value.
  void set(const std::string& name, const std::optional<std::string>& value) {
    save(name);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A user's git configuration in a private HOME: an identity, no signing, and colour forced on
// for every command family (as color.ui=always with color.diff=always and the like would).
// HOME and the system-configuration switch come back afterwards.
class ColourfulGitHome {
 public:
  ColourfulGitHome() {
    write_file(home_.path() / ".gitconfig",
               "[user]\n\tname = Tester\n\temail = tester@example.invalid\n"
               "[commit]\n\tgpgsign = false\n[tag]\n\tgpgsign = false\n"
               "[init]\n\tdefaultBranch = main\n"
               "[color]\n\tui = always\n\tdiff = always\n\tstatus = always\n"
               "\tbranch = always\n\tadvice = always\n\tpush = always\n");
    env_.set("HOME", home_.str());
    env_.set("GIT_CONFIG_NOSYSTEM", "1");
    env_.set("XDG_CONFIG_HOME", std::nullopt);
  }

 private:
  ScratchDir home_{"git-home"};
  EnvGuard env_;
};

// Answers typed by the "user" on standard input while it lives, and everything printed meanwhile.
class TypedAnswers {
 public:
  explicit TypedAnswers(std::string answers) : in_(std::move(answers)) {
    support::console::set_input_for_testing(&in_);
    ::testing::internal::CaptureStdout();
  }
  ~TypedAnswers() {
    if (!shown_) ::testing::internal::GetCapturedStdout();
    support::console::set_input_for_testing(nullptr);
  }
  TypedAnswers(const TypedAnswers&) = delete;
  TypedAnswers& operator=(const TypedAnswers&) = delete;

  // What was printed so far; call once.
  std::string shown() {
    shown_ = true;
    return ::testing::internal::GetCapturedStdout();
  }

 private:
  std::istringstream in_;
  bool shown_ = false;
};

}  // namespace testsupport

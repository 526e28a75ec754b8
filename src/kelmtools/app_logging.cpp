#include "kelmtools/app_logging.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/console.hpp"
#include "support/text.hpp"

namespace kelmtools {

namespace {

// Everything lives behind one function-local object so that loggers made while other modules'
// statics are initialised find it ready.
struct State {
  std::mutex mu;
  bool debug = false;
  LogSink sink;
  std::map<std::string, std::unique_ptr<Logger>> loggers;
};

State& state() {
  static State s;
  return s;
}

const char* level_word(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warning: return "WARNING";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// Decided once, from the environment alone (a test that cannot throw), so that logging works
// before anything else is ready.
bool stderr_colour() {
  static const bool on =
      isatty(STDERR_FILENO) == 1 && support::console::colour_allowed_by_environment();
  return on;
}

const char* level_colour(Level level) {
  switch (level) {
    case Level::Debug: return "\x1b[2m";
    case Level::Info: return "\x1b[32m";
    case Level::Warning: return "\x1b[33m";
    case Level::Error: return "\x1b[31;1m";
  }
  return "";
}

std::string clock_text() { return support::local_time_text("%H:%M:%S"); }

// The lines of this thread go here instead while a HeldLog lives on it.
thread_local std::vector<LogRecord>* held_lines = nullptr;

void write_line(Level level, const std::string& name, std::string_view msg) {
  if (held_lines) {
    held_lines->push_back({level, name, std::string(msg)});
    return;
  }
  State& s = state();
  LogSink sink;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (level == Level::Debug && !s.debug) return;
    sink = s.sink;
  }
  // Messages quote file names and the agent's text: their control characters are shown, never
  // obeyed, wherever the line goes.
  const std::string shown = support::visible_controls(msg, true);
  if (sink) {
    sink(level, name, shown);
    return;
  }
  // The message is data: it is written as bytes, never read as a format.
  std::string line = clock_text();
  line += " - ";
  if (stderr_colour()) {
    line += level_colour(level);
    line += level_word(level);
    line += "\x1b[0m";
  } else {
    line += level_word(level);
  }
  line += " - ";
  line += shown;
  line += '\n';
  std::fflush(stdout);  // keep menus and log lines in the order they were produced
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

HeldLog::HeldLog() : outer_(held_lines) { held_lines = &lines_; }
HeldLog::~HeldLog() { held_lines = outer_; }

std::vector<LogRecord> HeldLog::take() {
  std::vector<LogRecord> out;
  out.swap(lines_);
  return out;
}

void write_records(const std::vector<LogRecord>& records) {
  for (const LogRecord& r : records) write_line(r.level, r.logger, r.message);
}

Logger::Logger(std::string name) : name_(std::move(name)) {}

void Logger::log(Level level, std::string_view msg) const { write_line(level, name_, msg); }
void Logger::debug(std::string_view msg) const { log(Level::Debug, msg); }
void Logger::info(std::string_view msg) const { log(Level::Info, msg); }
void Logger::warning(std::string_view msg) const { log(Level::Warning, msg); }
void Logger::error(std::string_view msg) const { log(Level::Error, msg); }

void Logger::exception(std::string_view msg) const {
  std::string text(msg);
  if (std::exception_ptr ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      text += "\n";
      text += e.what();
    } catch (...) {
      text += "\nunknown exception";
    }
  }
  log(Level::Error, text);
}

Logger& lazy_logger(const std::string& name) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  auto& slot = s.loggers[name];
  if (!slot) slot = std::make_unique<Logger>(name);
  return *slot;
}

void setup_logging(const std::string& name, bool debug, const std::optional<std::string>& file) {
  (void)name;  // every logger shares the one process-wide set-up
  (void)file;  // callers never ask for a log file
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.debug = debug;
}

bool debug_enabled() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.debug;
}

void set_log_sink(LogSink sink) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.sink = std::move(sink);
}

}  // namespace kelmtools

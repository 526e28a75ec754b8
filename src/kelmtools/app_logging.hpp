// Named loggers usable before any set-up. Without set-up, info, warning and error lines reach
// standard error; debug lines show only after setup_logging(..., debug=true).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmtools {

enum class Level { Debug, Info, Warning, Error };

class Logger {
 public:
  explicit Logger(std::string name);
  const std::string& name() const { return name_; }
  void debug(std::string_view msg) const;
  void info(std::string_view msg) const;
  void warning(std::string_view msg) const;
  void error(std::string_view msg) const;
  // Error line followed by the description of the exception being handled, if any.
  void exception(std::string_view msg) const;
  void log(Level level, std::string_view msg) const;

 private:
  std::string name_;
};

// The same object for the same name for the life of the process.
Logger& lazy_logger(const std::string& name);
void setup_logging(const std::string& name, bool debug,
                   const std::optional<std::string>& file = std::nullopt);
bool debug_enabled();

// One log line as a logger was given it.
struct LogRecord {
  Level level;
  std::string logger;
  std::string message;
};

// While one lives, the log lines of the thread that made it are kept in it instead of being
// written, so that work spread over threads can have its lines written afterwards in the order
// that doing the pieces one after another would have given.
class HeldLog {
 public:
  HeldLog();
  ~HeldLog();
  HeldLog(const HeldLog&) = delete;
  HeldLog& operator=(const HeldLog&) = delete;
  // The lines kept so far, oldest first; keeping starts afresh.
  std::vector<LogRecord> take();

 private:
  std::vector<LogRecord> lines_;
  std::vector<LogRecord>* outer_;
};
// Writes kept lines (on any thread) as they would have been written when they were logged.
void write_records(const std::vector<LogRecord>& records);

// Tests capture log lines through a sink; nullptr restores standard error.
using LogSink = std::function<void(Level, const std::string& logger, const std::string& msg)>;
void set_log_sink(LogSink sink);

}  // namespace kelmtools

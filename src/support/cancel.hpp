// Cancellation: the user ended the run (Ctrl-C or a stop signal, end of input at a question).
#pragma once

#include <string_view>

namespace support {

// The common base of every way a user ends a run. It stands outside the std::exception tree on
// purpose: code that catches failures to report them or carry on (`catch (const
// std::exception&)`) never takes a cancellation for one of them, so it always reaches the entry,
// which prints `notice()` on standard error and exits with `exit_status()`. Code that must see
// every exception (`catch (...)`) hands it on.
class Cancelled {
 public:
  std::string_view notice() const noexcept { return notice_; }
  int exit_status() const noexcept { return exit_status_; }

 protected:
  Cancelled(std::string_view notice, int exit_status) noexcept
      : notice_(notice), exit_status_(exit_status) {}

 private:
  std::string_view notice_;  // always a literal
  int exit_status_;
};

}  // namespace support

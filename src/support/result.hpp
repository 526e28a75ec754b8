// The outcome of a step that either works or fails with a message for the user: what the
// commands' stages hand back up to the frame, which prints the message after "Done:" or "Error:".
#pragma once

#include <ostream>
#include <string>
#include <utility>

namespace support {

struct Result {
  bool ok = false;
  std::string message;

  Result() = default;
  Result(bool ok_, std::string message_) : ok(ok_), message(std::move(message_)) {}

  bool operator==(const Result&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << "(" << (r.ok ? "ok" : "failed") << ", \"" << r.message << "\")";
}

}  // namespace support

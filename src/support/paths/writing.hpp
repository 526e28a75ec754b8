// What the file writers of support/paths.hpp share: error texts, writing a new file whole, and
// the names their temporaries and hidden copies take.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "support/paths.hpp"

namespace support::paths::detail {

inline void set_err(std::string* err, std::string msg) {
  if (err) *err = std::move(msg);
}
std::string errno_text(int e);

// All of `data` to `fd`, through short writes and interrupts; false with *err.
bool write_all(int fd, std::string_view data, std::string* err);
// Fills a new file open as `fd` with `data` and `mode`, flushed to the disk when Synced.
bool fill(int fd, std::string_view data, mode_t mode, Durability durability, std::string* err);

// `leaf` in the folder of `p`.
std::string beside(const std::string& p, const std::string& leaf);
// Whether `name` is `prefix` and the six letters or digits mkstemp puts in.
bool made_from(std::string_view name, std::string_view prefix);
// How many fresh names are tried when another process takes each one first.
inline constexpr int kNameTries = 16;

}  // namespace support::paths::detail

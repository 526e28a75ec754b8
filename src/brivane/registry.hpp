// The command table: each command module registers its command at start-up; the entry looks
// commands up by name (or by module name when started under a module's name).
#pragma once

#include <string_view>
#include <vector>

#include "support/cli.hpp"

namespace brivane {

void register_command(support::cli::CommandDef def);
// Sorted by command name.
std::vector<const support::cli::CommandDef*> registered_commands();
const support::cli::CommandDef* find_command(std::string_view name);
const support::cli::CommandDef* find_module(std::string_view module);

}  // namespace brivane

#define BRIVANE_CONCAT_INNER(a, b) a##b
#define BRIVANE_CONCAT(a, b) BRIVANE_CONCAT_INNER(a, b)
// Registers a command when the program starts: BRIVANE_REGISTER_COMMAND(make_my_command());
#define BRIVANE_REGISTER_COMMAND(expr)                                                   \
  namespace {                                                                            \
  const bool BRIVANE_CONCAT(brivane_registered_, __LINE__) =                             \
      (::brivane::register_command(expr), true);                                         \
  }

// The command table: each command module registers its command's name, module name and a way to
// build it when the program starts; the entry looks commands up by name (or by module name when
// started under a module's name). A command is built only when it is looked up, so a run pays
// only for the command it runs.
#pragma once

#include <string_view>
#include <vector>

#include "support/cli.hpp"

namespace brivane {

using CommandFactory = support::cli::CommandDef (*)();

// `name` and `module` must be the ones the built CommandDef carries, and must outlive the program
// (literals).
void register_command(std::string_view name, std::string_view module, CommandFactory make);
// Every command, built; sorted by command name.
std::vector<const support::cli::CommandDef*> registered_commands();
const support::cli::CommandDef* find_command(std::string_view name);
const support::cli::CommandDef* find_module(std::string_view module);

}  // namespace brivane

#define BRIVANE_CONCAT_INNER(a, b) a##b
#define BRIVANE_CONCAT(a, b) BRIVANE_CONCAT_INNER(a, b)
// Registers a command when the program starts, to be built on first use:
// BRIVANE_REGISTER_COMMAND("my-command", "mymodule", make_my_command());
#define BRIVANE_REGISTER_COMMAND(name, module, expr)                                     \
  namespace {                                                                            \
  const bool BRIVANE_CONCAT(brivane_registered_, __LINE__) =                             \
      (::brivane::register_command(                                                      \
           name, module, []() -> ::support::cli::CommandDef { return expr; }),           \
       true);                                                                            \
  }

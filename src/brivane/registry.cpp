/*
 * Keeps one table of every registered command for the whole run and builds each command's
 * definition from its factory only when a lookup first reaches its entry, then keeps it in that
 * entry. Lookups scan in registration order, so if a name or module was registered twice, the
 * earlier entry wins.
 */
#include "brivane/registry.hpp"

#include <algorithm>
#include <deque>
#include <optional>

namespace brivane {
namespace {

struct Entry {
  std::string_view name, module;
  CommandFactory make;
  std::optional<support::cli::CommandDef> def;  // built on first use

  // The factory runs at most once per entry; later calls return the same stored definition, so
  // pointers handed out stay valid and equal.
  const support::cli::CommandDef* built() {
    if (!def) def = make();
    return &*def;
  }
};

// A deque keeps the addresses handed out stable while later modules register.
std::deque<Entry>& table() {
  static std::deque<Entry> commands;
  return commands;
}

}  // namespace

void register_command(std::string_view name, std::string_view module, CommandFactory make) {
  table().push_back({name, module, make, std::nullopt});
}

std::vector<const support::cli::CommandDef*> registered_commands() {
  std::vector<const support::cli::CommandDef*> out;
  for (auto& e : table()) out.push_back(e.built());
  // Listing builds every command, including ones no run has asked for.
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name < b->name; });
  return out;
}

const support::cli::CommandDef* find_command(std::string_view name) {
  for (auto& e : table())
    if (e.name == name) return e.built();
  return nullptr;
}

const support::cli::CommandDef* find_module(std::string_view module) {
  // An empty module name never matches, even when a command was registered with an empty module.
  for (auto& e : table())
    if (!e.module.empty() && e.module == module) return e.built();
  return nullptr;
}

}  // namespace brivane

#include "brivane/registry.hpp"

#include <algorithm>
#include <deque>

namespace brivane {
namespace {

// A deque keeps the addresses handed out stable while later modules register.
std::deque<support::cli::CommandDef>& table() {
  static std::deque<support::cli::CommandDef> commands;
  return commands;
}

}  // namespace

void register_command(support::cli::CommandDef def) { table().push_back(std::move(def)); }

std::vector<const support::cli::CommandDef*> registered_commands() {
  std::vector<const support::cli::CommandDef*> out;
  for (const auto& c : table()) out.push_back(&c);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name < b->name; });
  return out;
}

const support::cli::CommandDef* find_command(std::string_view name) {
  for (const auto& c : table())
    if (c.name == name) return &c;
  return nullptr;
}

const support::cli::CommandDef* find_module(std::string_view module) {
  for (const auto& c : table())
    if (!c.module.empty() && c.module == module) return &c;
  return nullptr;
}

}  // namespace brivane

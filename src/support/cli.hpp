// Option parsing and help output for the command group, click-like.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace support::cli {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value option whose value names a path is checked before the command runs, the way the
// toolkit's path type does: the value "" or a missing path passes unless `exists` is set.
struct PathCheck {
  bool exists = false;
  bool file_okay = true;
  bool dir_okay = true;
  bool readable = true;
};

// The handle a command declares an option with and reads it back through: the key is written
// once, in the handle, so a misspelt handle does not compile, and reading a handle the command
// never declared fails loudly (std::logic_error) instead of reading as off or absent.
struct FlagKey {
  const char* dest;
};
struct ValueKey {
  const char* dest;
};

struct Option {
  enum class Kind { Flag, Value, BoolPair };
  std::vector<std::string> names;  // e.g. {"--config", "-c"}; help lists them in this order
  Kind kind = Kind::Flag;
  std::string dest;                // key in Args
  std::string help;
  std::string metavar = "TEXT";    // shown after the names for value options
  std::string off_name;            // BoolPair: the "--no-..." name
  bool default_on = false;         // BoolPair default
  bool show_default = false;
  std::optional<PathCheck> path_check;  // Value options only
};

struct Args {
  std::map<std::string, std::string> values;  // value options that were given (last wins)
  std::map<std::string, bool> flags;          // every Flag/BoolPair, with defaults applied
  std::set<std::string> value_dests;          // every Value option the command declares
  // The option's value when it was given (last wins), else nullopt.
  std::optional<std::string> get(ValueKey key) const;
  // The switch as given, or its default.
  bool get(FlagKey key) const;
  // Whether the command declares the option at all.
  bool declares(ValueKey key) const { return value_dests.count(key.dest) != 0; }
  bool declares(FlagKey key) const { return flags.count(key.dest) != 0; }
};

// Options built from their handles (the help lists the names in the order given).
Option flag_option(FlagKey key, std::vector<std::string> names, std::string help);
Option value_option(ValueKey key, std::vector<std::string> names, std::string help,
                    std::string metavar = "TEXT");
// An on/off pair such as --skip-permissions / --no-skip-permissions.
Option bool_pair_option(FlagKey key, std::string on_name, std::string off_name, bool default_on,
                        std::string help);

struct CommandDef {
  std::string name;     // "readme-gen"
  std::string module;   // "quillmark": multi-call name
  std::string help;     // shown under Usage (not re-wrapped)
  std::string short_help;  // first line in the group listing; derived from help when empty
  std::string epilog;   // backspace-only lines are paragraph markers, shown as empty lines
  std::vector<Option> options;
  // Logger name set up (without debug) when started on its own under the module's name.
  std::string standalone_logger = "Brivane";
  // Whether the bare-option rewrite also applies when the command is started on its own. The
  // entry always rewrites; on its own only a module that does the rewrite itself has it.
  bool standalone_rewrite = false;
  // Runs the command; returns the exit status.
  std::function<int(const Args&)> run;
};

// The bare-option rewrite: a bare -c/--config/-o/--output-dir that is last or followed by a word
// beginning with "-" gets an empty word inserted after it.
void rewrite_bare_options(std::vector<std::string>& args);

// Parses a command's words (without the command name). "--help" is reported through
// `help_requested`. Throws UsageError for unknown options, missing values and stray arguments.
Args parse(const CommandDef& cmd, const std::vector<std::string>& words, bool* help_requested);

// `prog` is the program name the user typed ("bri-vane"); when it equals the command's module
// name (the command started on its own) the usage line names the program alone, and a `prog`
// that already ends with the command's name ("bri-vane readme-gen") is taken as the whole path.
// Both help texts end with one line feed.
std::string format_command_help(const CommandDef& cmd, const std::string& prog);
std::string format_group_help(const std::vector<const CommandDef*>& cmds, const std::string& prog,
                              const std::string& help);
// "Usage: prog name [OPTIONS]\nTry 'prog name --help' for help.\n\nError: msg\n"
std::string format_usage_error(const CommandDef* cmd, const std::string& prog,
                               const std::string& message);

// The line width help is laid out for: COLUMNS, else the terminal's width, else 80; at most 80,
// less two, and never under 50.
int help_width();
// Help text shown in the group's command list: the first sentence, cut to `limit` characters
// with "..." where it is longer.
std::string command_short_help(const CommandDef& cmd, size_t limit = 45);

}  // namespace support::cli

/*
 * Parses a command's words against its declared options and formats help and usage messages. parse
 * builds long and short name tables from CommandDef::options, walks the words once into Args flags
 * and values, then runs path checks and the extra-argument check, and reports every misuse as
 * UsageError. Help text passes through cleandoc, is split into paragraphs, and is indented by
 * render_block. Option and command rows are laid out as a two-column list by write_dl, which wraps
 * with fill within help_width. format_usage_error puts together usage_line, command_path and the
 * message.
 */
#include "support/cli.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <tuple>
#include <unordered_map>

#include "support/text.hpp"

namespace support::cli {
namespace {

// A paragraph whose first line, stripped, is only this character keeps its line breaks, and any
// later marker line in it prints as an empty line.
const char kMarker[] = "\b";
const char kHelpName[] = "--help";
const char kHelpText[] = "Show this message and exit.";

// Width on screen as the toolkit counts it: one per code point.
size_t term_len(std::string_view s) {
  // Counts bytes that are not UTF-8 continuation bytes, so "é" (two bytes) counts 1 and a wide
  // character also counts 1.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The length of a UTF-8 sequence from its lead byte. A continuation or invalid byte counts 1, so
// loops stepping by it always advance.
size_t utf8_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// First `n` code points of s.
std::string take_chars(std::string_view s, size_t n) {
  // A truncated sequence at the end can step pos past the end, hence the clamp. Example: "aé" with
  // n 2 takes all 3 bytes.
  size_t pos = 0;
  while (n > 0 && pos < s.size()) {
    pos += utf8_len(static_cast<unsigned char>(s[pos]));
    --n;
  }
  return std::string(s.substr(0, std::min(pos, s.size())));
}

// "--" alone is not a long name, and neither is "-x".
bool is_long(const std::string& name) { return name.size() > 2 && name.rfind("--", 0) == 0; }

// inspect.cleandoc: first line left-stripped, the common indent of the others removed, blank
// lines at both ends dropped.
std::string cleandoc(std::string_view doc) {
  // The margin comes only from lines after the first that have content. Lines no longer than the
  // margin, which are blank ones, become empty.
  std::vector<std::string> lines = split(doc, "\n");
  size_t margin = std::string::npos;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string content = lstrip(lines[i]);
    if (!content.empty()) margin = std::min(margin, lines[i].size() - content.size());
  }
  if (!lines.empty()) lines[0] = lstrip(lines[0]);
  if (margin != std::string::npos)
    for (size_t i = 1; i < lines.size(); ++i)
      lines[i] = lines[i].size() > margin ? lines[i].substr(margin) : std::string();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  return join(lines, "\n");
}

bool is_marker(const std::string& line) { return strip(line) == kMarker; }

// indent counts code points of the first line's leading blanks; later lines keep their own blanks
// in lines.
struct Paragraph {
  size_t indent = 0;
  bool raw = false;
  std::vector<std::string> lines;  // first line without its indentation
};

// Paragraphs separated by empty lines; one that opens with a marker line keeps its line breaks.
std::vector<Paragraph> paragraphs(std::string_view text) {
  std::vector<Paragraph> out;
  Paragraph cur;
  bool open = false;
  auto flush = [&] {
    if (!open) return;
    if (!cur.lines.empty() && is_marker(cur.lines.front())) {
      cur.raw = true;
      cur.lines.erase(cur.lines.begin());
    }
    out.push_back(std::move(cur));
    cur = Paragraph{};
    open = false;
  };
  // Only a truly empty line closes a paragraph; a line of blanks stays inside it. Runs of empty
  // lines add no empty paragraphs, since flush does nothing when none is open.
  for (const std::string& line : splitlines(text)) {
    if (line.empty()) {
      flush();
      continue;
    }
    if (!open) {
      std::string stripped = lstrip(line);
      // A tab counts as one column here.
      cur.indent = term_len(line) - term_len(stripped);
      cur.lines.push_back(stripped);
      open = true;
    } else {
      cur.lines.push_back(line);
    }
  }
  flush();
  return out;
}

// Help text and epilog: shown as written, indented; a marker line inside a kept block is an empty
// line on screen, never the control character itself.
std::string render_block(std::string_view text, size_t indent) {
  // Paragraphs are joined by one blank line. In a kept (raw) paragraph every line gets the block
  // indent plus the paragraph indent. Otherwise only the first line gets the paragraph indent, the
  // rest get the block indent alone, and nothing is rewrapped.
  std::string out;
  bool first_par = true;
  for (const Paragraph& p : paragraphs(text)) {
    if (!first_par) out += "\n\n";
    first_par = false;
    std::string pad(indent + p.indent, ' ');
    for (size_t i = 0; i < p.lines.size(); ++i) {
      if (i) out += "\n";
      const std::string& line = p.lines[i];
      // The newline was already added, so a marker line becomes an empty line.
      if (p.raw && is_marker(line)) continue;
      out += (p.raw || i == 0) ? pad + line : std::string(indent, ' ') + line;
    }
  }
  return out;
}

// Out of range is not a letter, and any byte at or above 0x80 counts as one.
bool wrap_letter(std::string_view w, size_t i) {
  if (i >= w.size()) return false;
  unsigned char c = static_cast<unsigned char>(w[i]);
  return c >= 0x80 || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits a word after each hyphen the standard wrapper may break at ("skip-" "permissions").
void split_hyphenated(const std::string& word, std::vector<std::string>& out) {
  // Breaks after a hyphen that has two letters (or letter, hyphen, letter) before it and a letter
  // after it followed by a letter or a hyphen and letter. Example: "skip-permissions" becomes
  // "skip-", "permissions", while "a-b" and "--flag" stay whole.
  size_t start = 0;
  for (size_t p = 0; p < word.size(); ++p) {
    if (word[p] != '-') continue;
    bool before = (p >= 2 && wrap_letter(word, p - 1) && wrap_letter(word, p - 2)) ||
                  (p >= 3 && wrap_letter(word, p - 1) && word[p - 2] == '-' && wrap_letter(word, p - 3));
    bool after = wrap_letter(word, p + 1) &&
                 (wrap_letter(word, p + 2) || (p + 2 < word.size() && word[p + 2] == '-' && wrap_letter(word, p + 3)));
    if (before && after) {
      out.push_back(word.substr(start, p + 1 - start));
      start = p + 1;
    }
  }
  out.push_back(word.substr(start));
}

// textwrap.fill with the toolkit's settings: breaks at blanks and after hyphens inside words,
// and cuts words too long for a line.
std::vector<std::string> fill(std::string_view text, size_t width) {
  // Chunks alternate words and runs of blanks, as the standard wrapper splits them.
  std::vector<std::string> chunks;
  // Tabs and newlines become single spaces inside blank chunks. The list is reversed so that
  // back() is always the next chunk.
  std::string cur;
  bool cur_space = false;
  auto push = [&] {
    if (cur.empty()) return;
    if (cur_space)
      chunks.push_back(cur);
    else
      split_hyphenated(cur, chunks);
    cur.clear();
  };
  for (char c : text) {
    bool sp = c == ' ' || c == '\t' || c == '\n';
    if (!cur.empty() && sp != cur_space) push();
    cur_space = sp;
    cur += sp ? ' ' : c;
  }
  push();
  std::reverse(chunks.begin(), chunks.end());

  std::vector<std::string> lines;
  auto blank = [](const std::string& s) { return !s.empty() && s.find_first_not_of(' ') == std::string::npos; };
  while (!chunks.empty()) {
    std::vector<std::string> line;
    size_t len = 0;
    // Leading blanks are dropped on every line but the first, so the text's own leading space
    // survives on its first line.
    if (blank(chunks.back()) && !lines.empty()) chunks.pop_back();
    while (!chunks.empty()) {
      size_t l = term_len(chunks.back());
      // Widths are in code points from term_len.
      if (len + l <= width) {
        line.push_back(chunks.back());
        len += l;
        chunks.pop_back();
      } else {
        break;
      }
    }
    // Only a chunk longer than a whole line is cut; a shorter one moves to the next line. When the
    // line is already full, space_left is 0 and the cut waits for the next line. The head ends
    // after its last hyphen unless it holds only hyphens before it. Example: width 5 on an empty
    // line cuts "abcdefgh" into "abcde" and "fgh".
    if (!chunks.empty() && term_len(chunks.back()) > width) {
      size_t space_left = width < 1 ? 1 : width - len;
      if (space_left > 0) {
        std::string head = take_chars(chunks.back(), space_left);
        size_t hyphen = head.rfind('-');
        if (hyphen != std::string::npos && hyphen > 0 && head.find_first_not_of('-') < hyphen)
          head.resize(hyphen + 1);
        chunks.back() = chunks.back().substr(head.size());
        line.push_back(head);
        len += term_len(head);
      }
    }
    // Trailing blanks are removed, and a line left empty is not emitted.
    while (!line.empty() && blank(line.back())) {
      len -= term_len(line.back());
      line.pop_back();
    }
    if (!line.empty()) lines.push_back(join(line, ""));
  }
  return lines;
}

// The toolkit's paragraph-aware wrapping, used for option help in the definition list.
std::vector<std::string> wrap_help(std::string_view text, size_t width) {
  // Paragraphs are separated by one empty string. Raw lines are only padded. Others are joined
  // with spaces and filled to the width less the indent, with at least 1.
  std::vector<std::string> out;
  bool first = true;
  for (const Paragraph& p : paragraphs(text)) {
    if (!first) out.emplace_back();
    first = false;
    std::string pad(p.indent, ' ');
    if (p.raw) {
      for (const auto& l : p.lines) out.push_back(is_marker(l) ? std::string() : pad + l);
    } else {
      size_t w = width > p.indent ? width - p.indent : 1;
      for (auto& l : fill(join(p.lines, " "), w)) out.push_back(pad + l);
    }
  }
  return out;
}

std::string write_dl(const std::vector<std::pair<std::string, std::string>>& rows, size_t indent) {
  // The first column is the widest term, capped at 30, plus 2. Help text gets the rest less 2,
  // with a floor of 10. Example: help_width 78 with widest term 12 gives first_col 14 and
  // text_width 62.
  const size_t col_max = 30, col_spacing = 2;
  size_t widest = 0;
  for (const auto& r : rows) widest = std::max(widest, term_len(r.first));
  size_t first_col = std::min(widest, col_max) + col_spacing;
  size_t width = static_cast<size_t>(help_width());
  size_t text_width = width > first_col + 2 + 10 ? width - first_col - 2 : 10;
  std::string out;
  for (const auto& [first, second] : rows) {
    out += std::string(indent, ' ') + first;
    if (second.empty()) {
      out += "\n";
      continue;
    }
    // A term longer than the column gets its own line, and its help starts on the next line at the
    // help column.
    if (term_len(first) <= first_col - col_spacing)
      out += std::string(first_col - term_len(first), ' ');
    else
      out += "\n" + std::string(first_col + indent, ' ');
    std::vector<std::string> lines = wrap_help(second, text_width);
    // A help text that wraps to no lines ends the row.
    if (lines.empty()) {
      out += "\n";
      continue;
    }
    out += lines[0] + "\n";
    for (size_t i = 1; i < lines.size(); ++i)
      out += (lines[i].empty() ? std::string() : std::string(first_col + indent, ' ') + lines[i]) + "\n";
  }
  return out;
}

std::string join_names(const std::vector<std::string>& names) {
  // Short names first, each group in the order declared.
  std::vector<std::string> sorted = names;
  // Names not starting with "--" sort before those that do, and the stable sort keeps declared
  // order within each group. Example: {"--config", "-c"} shows as "-c, --config".
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return (a.rfind("--", 0) == 0 ? 2 : 1) < (b.rfind("--", 0) == 0 ? 2 : 1);
  });
  return join(sorted, ", ");
}

// Value options show their metavar, and bool pairs show "on / off". The default is shown as the
// active name without its leading dashes. Example: "--color" / "--no-color" with default off gives
// "[default: no-color]".
std::pair<std::string, std::string> help_record(const Option& o) {
  std::string first = join_names(o.names);
  if (o.kind == Option::Kind::Value) first += " " + o.metavar;
  if (o.kind == Option::Kind::BoolPair && !o.off_name.empty()) first += " / " + o.off_name;
  std::string help = o.help;
  if (o.show_default && o.kind == Option::Kind::BoolPair) {
    std::string shown = o.default_on ? (o.names.empty() ? "" : o.names.front()) : o.off_name;
    size_t dashes = shown.find_first_not_of('-');
    shown = dashes == std::string::npos ? shown : shown.substr(dashes);
    std::string extra = "[default: " + shown + "]";
    help = help.empty() ? extra : help + "  " + extra;
  }
  return {first, help};
}

std::string command_path(const CommandDef* cmd, const std::string& prog) {
  // Returns prog alone when there is no command or when prog is the command's module name.
  // Example: prog "bri-vane" with name "readme-gen" gives "bri-vane readme-gen".
  if (cmd == nullptr || (!cmd->module.empty() && prog == cmd->module)) return prog;
  // A caller may already hand over the whole command path ("bri-vane readme-gen").
  std::string tail = " " + cmd->name;
  if (prog.size() >= tail.size() && prog.compare(prog.size() - tail.size(), tail.size(), tail) == 0)
    return prog;
  return prog + tail;
}

std::string usage_line(const CommandDef* cmd, const std::string& prog) {
  if (cmd == nullptr) return "Usage: " + prog + " [OPTIONS] COMMAND [ARGS]...";
  return "Usage: " + command_path(cmd, prog) + " [OPTIONS]";
}

// difflib.SequenceMatcher(None, a, b).ratio() for short texts (no junk heuristics apply).
double similarity(const std::string& a, const std::string& b) {
  // b2j lists each character's positions in b in ascending order, which the j >= bhi break relies
  // on. Each queued range finds its longest common block, adds its size, and queues the unmatched
  // parts on both sides. Example: "--config" vs "--confg" matches "--conf" (6) then "g" (1), for
  // 2*7/15, about 0.93.
  std::unordered_map<char, std::vector<size_t>> b2j;
  for (size_t j = 0; j < b.size(); ++j) b2j[b[j]].push_back(j);
  size_t matched = 0;
  std::deque<std::tuple<size_t, size_t, size_t, size_t>> queue{{0, a.size(), 0, b.size()}};
  while (!queue.empty()) {
    auto [alo, ahi, blo, bhi] = queue.front();
    queue.pop_front();
    size_t besti = alo, bestj = blo, bestsize = 0;
    std::unordered_map<size_t, size_t> j2len;
    for (size_t i = alo; i < ahi; ++i) {
      std::unordered_map<size_t, size_t> next;
      auto it = b2j.find(a[i]);
      if (it != b2j.end()) {
        for (size_t j : it->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          // Extends the run ending at (i-1, j-1). j2len holds only the previous row, so runs
          // cannot skip a character.
          size_t k = (j > 0 && j2len.count(j - 1) ? j2len[j - 1] : 0) + 1;
          next[j] = k;
          // Only a strictly longer block replaces the best, so among equal sizes the one found
          // first, earliest in a, is kept.
          if (k > bestsize) {
            besti = i + 1 - k;
            bestj = j + 1 - k;
            bestsize = k;
          }
        }
      }
      j2len = std::move(next);
    }
    if (bestsize == 0) continue;
    matched += bestsize;
    if (alo < besti && blo < bestj) queue.emplace_back(alo, besti, blo, bestj);
    if (besti + bestsize < ahi && bestj + bestsize < bhi)
      queue.emplace_back(besti + bestsize, ahi, bestj + bestsize, bhi);
  }
  size_t total = a.size() + b.size();
  // Two empty texts count as identical.
  return total == 0 ? 1.0 : 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

// Keeps names scoring at least 0.6, takes the best three, and lists them alphabetically. One
// suggestion reads "Did you mean", and more read "Possible options". long_names includes "--help",
// so it can be suggested too.
std::string no_such_option(const std::string& opt, const std::vector<std::string>& longs) {
  std::vector<std::pair<double, std::string>> scored;
  for (const auto& name : longs) {
    double r = similarity(name, opt);
    if (r >= 0.6) scored.emplace_back(r, name);
  }
  std::sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x > y; });
  if (scored.size() > 3) scored.resize(3);
  std::vector<std::string> names;
  for (auto& s : scored) names.push_back(s.second);
  std::sort(names.begin(), names.end());
  std::string msg = "No such option: " + opt;
  if (names.size() == 1) msg += " Did you mean " + names[0] + "?";
  if (names.size() > 1) msg += " (Possible options: " + join(names, ", ") + ")";
  return msg;
}

// The message calls the value a File, a Directory or a Path from file_okay and dir_okay, and names
// all of the option's names. A path stat cannot reach passes when exists is not required, and the
// remaining checks are skipped.
void check_path(const Option& o, const std::string& value) {
  const PathCheck& pc = *o.path_check;
  std::string kind = pc.file_okay && !pc.dir_okay ? "File" : (pc.dir_okay && !pc.file_okay ? "Directory" : "Path");
  std::string hint;
  for (const auto& n : o.names) hint += (hint.empty() ? "'" : " / '") + n + "'";
  auto fail = [&](const std::string& what) {
    throw UsageError("Invalid value for " + hint + ": " + kind + " " + py_repr(value) + " " + what);
  };
  struct stat st {};
  if (::stat(value.c_str(), &st) != 0) {
    if (!pc.exists) return;
    fail("does not exist.");
  }
  if (!pc.file_okay && S_ISREG(st.st_mode)) fail("is a file.");
  if (!pc.dir_okay && S_ISDIR(st.st_mode)) fail("is a directory.");
  if (pc.readable && ::access(value.c_str(), R_OK) != 0) fail("is not readable.");
}

}  // namespace

// A key the Args does not declare is a programming error and throws logic_error; a declared value
// that was never given is nullopt.
std::optional<std::string> Args::get(ValueKey key) const {
  if (!declares(key))
    throw std::logic_error(std::string("option '") + key.dest + "' is read but not declared");
  auto it = values.find(key.dest);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// parse seeds flags with every non-value option's default, so a missing entry means the switch was
// never declared.
bool Args::get(FlagKey key) const {
  auto it = flags.find(key.dest);
  if (it == flags.end())
    throw std::logic_error(std::string("switch '") + key.dest + "' is read but not declared");
  return it->second;
}

Option flag_option(FlagKey key, std::vector<std::string> names, std::string help) {
  Option o;
  o.names = std::move(names);
  o.kind = Option::Kind::Flag;
  o.dest = key.dest;
  o.help = std::move(help);
  return o;
}

Option value_option(ValueKey key, std::vector<std::string> names, std::string help,
                    std::string metavar) {
  Option o;
  o.names = std::move(names);
  o.kind = Option::Kind::Value;
  o.dest = key.dest;
  o.metavar = std::move(metavar);
  o.help = std::move(help);
  return o;
}

// The on name is the option's only name, while parse also registers off_name so either can be
// typed.
Option bool_pair_option(FlagKey key, std::string on_name, std::string off_name, bool default_on,
                        std::string help) {
  Option o;
  o.names = {std::move(on_name)};
  o.kind = Option::Kind::BoolPair;
  o.dest = key.dest;
  o.off_name = std::move(off_name);
  o.default_on = default_on;
  o.help = std::move(help);
  return o;
}

// Inserts an empty word after -c, --config, -o or --output-dir when it is last or followed by a
// word starting with '-'. A bare option then gets "" as its value instead of swallowing the next
// option. Example: {"-c", "-v"} becomes {"-c", "", "-v"}; "--config=x" is untouched.
void rewrite_bare_options(std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size() + 2);
  for (size_t i = 0; i < args.size(); ++i) {
    out.push_back(args[i]);
    const std::string& w = args[i];
    if (w == "-c" || w == "--config" || w == "-o" || w == "--output-dir") {
      if (i + 1 == args.size() || args[i + 1].rfind('-', 0) == 0) out.emplace_back();
    }
  }
  args = std::move(out);
}

// Long as one loop over the words in order, since a word's meaning depends on those before it.
Args parse(const CommandDef& cmd, const std::vector<std::string>& words, bool* help_requested) {
  // Flags start at their defaults (on only for a bool pair with default_on), and value options are
  // only recorded as declared.
  Args args;
  std::unordered_map<std::string, const Option*> longs, shorts;
  std::vector<std::string> long_names;
  for (const Option& o : cmd.options) {
    std::vector<std::string> names = o.names;
    if (o.kind == Option::Kind::BoolPair && !o.off_name.empty()) names.push_back(o.off_name);
    for (const auto& n : names) {
      if (is_long(n)) {
        longs.emplace(n, &o);
        long_names.push_back(n);
      } else {
        shorts.emplace(n, &o);
      }
    }
    if (o.kind == Option::Kind::Value)
      args.value_dests.insert(o.dest);
    else
      args.flags[o.dest] = o.kind == Option::Kind::BoolPair && o.default_on;
  }
  long_names.push_back(kHelpName);

  bool help = false;
  std::vector<std::string> extra;
  std::vector<const Option*> given_paths;
  size_t i = 0;

  // Takes the following word whatever it looks like, so "-o -v" gives "-v" as the value.
  auto next_value = [&](const std::string& opt) -> std::string {
    if (i >= words.size()) throw UsageError("Option " + py_repr(opt) + " requires an argument.");
    return words[i++];
  };
  auto set_flag = [&](const Option& o, const std::string& used) {
    // The off name of a pair sets false and any other name sets true; the last one typed wins.
    args.flags[o.dest] = !(o.kind == Option::Kind::BoolPair && used == o.off_name);
  };
  auto set_value = [&](const Option& o, std::string v) {
    args.values[o.dest] = std::move(v);
    given_paths.push_back(&o);
  };

  while (i < words.size()) {
    const std::string& w = words[i++];
    // Everything after "--" becomes extra arguments, which are then rejected below.
    if (w == "--") {
      extra.insert(extra.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
      break;
    }
    // Non-dashed words and "-" alone are extra arguments.
    if (w.size() < 2 || w[0] != '-') {
      extra.push_back(w);
      continue;
    }
    size_t eq = w.find('=');
    std::string name = eq == std::string::npos ? w : w.substr(0, eq);
    std::optional<std::string> attached;
    if (eq != std::string::npos) attached = w.substr(eq + 1);

    // --help is noted and parsing goes on, so unknown options still throw; only the later path and
    // extra-argument checks are skipped.
    if (name == kHelpName) {
      if (attached) throw UsageError("Option '--help' does not take a value.");
      help = true;
      continue;
    }
    if (auto it = longs.find(name); it != longs.end()) {
      const Option& o = *it->second;
      if (o.kind == Option::Kind::Value) {
        set_value(o, attached ? *attached : next_value(name));
      } else {
        if (attached) throw UsageError("Option " + py_repr(name) + " does not take a value.");
        set_flag(o, name);
      }
      continue;
    }
    // Long names match only exactly, never by prefix.
    if (w.rfind("--", 0) == 0) throw UsageError(no_such_option(name, long_names));

    // A cluster of short options; a value option takes the rest of the word or the next word.
    size_t pos = 1;
    while (pos < w.size()) {
      // A short name may be a multibyte character. Example: "-vc out" sets v, then c takes "out"
      // from the next word; "-cout" gives c the value "out".
      size_t len = utf8_len(static_cast<unsigned char>(w[pos]));
      std::string opt = "-" + w.substr(pos, len);
      pos += len;
      auto it = shorts.find(opt);
      if (it == shorts.end()) throw UsageError("No such option: " + opt);
      const Option& o = *it->second;
      if (o.kind == Option::Kind::Value) {
        set_value(o, pos < w.size() ? w.substr(pos) : next_value(opt));
        break;
      }
      set_flag(o, opt);
    }
  }

  // With help requested, the values are returned unchecked.
  if (help) {
    if (help_requested) *help_requested = true;
    return args;
  }
  if (help_requested) *help_requested = false;
  for (const Option* o : given_paths)
    if (o->path_check) check_path(*o, args.values.at(o->dest));
  if (!extra.empty()) {
    std::string what = extra.size() == 1 ? "Got unexpected extra argument (" : "Got unexpected extra arguments (";
    throw UsageError(what + join(extra, " ") + ")");
  }
  return args;
}

// Uses COLUMNS, then the width of the terminal on standard output, then 80. The result is capped
// at 80, less 2, and never below 50. Example: COLUMNS=120 gives 78, and COLUMNS=40 gives 50.
int help_width() {
  int columns = 0;
  if (const char* env = std::getenv("COLUMNS")) columns = std::atoi(env);
  if (columns <= 0) {
    struct winsize ws {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;
  }
  if (columns <= 0) columns = 80;
  return std::max(std::min(columns, 80) - 2, 50);
}

// An explicit short_help wins. Otherwise it uses the first paragraph of help, minus a leading
// marker word, up to and including the first word ending in '.'. If the limit is hit first, words
// are dropped until the text plus "..." fits. Example: limit 20 with "Build the docs index for
// every page" gives "Build the docs...".
std::string command_short_help(const CommandDef& cmd, size_t limit) {
  if (!cmd.short_help.empty()) return strip(cleandoc(cmd.short_help));
  std::string help = cmd.help;
  size_t par_end = help.find("\n\n");
  if (par_end != std::string::npos) help.resize(par_end);
  std::vector<std::string> words = split_ws(help);
  if (words.empty()) return "";
  if (words.front() == kMarker) words.erase(words.begin());
  if (words.empty()) return "";
  size_t total = 0;
  size_t i = 0;
  bool cut = false;
  for (; i < words.size(); ++i) {
    total += term_len(words[i]) + (i > 0 ? 1 : 0);
    if (total > limit) {
      cut = true;
      break;
    }
    if (words[i].back() == '.') {
      words.resize(i + 1);
      return join(words, " ");
    }
    // Reaching the limit exactly with more words left still needs "..." and so counts as a cut.
    if (total == limit && i + 1 != words.size()) {
      cut = true;
      break;
    }
  }
  if (!cut) return join(words, " ");
  total += 3;
  while (i > 0) {
    total -= term_len(words[i]) + 1;
    if (total <= limit) break;
    --i;
  }
  words.resize(i);
  return join(words, " ") + "...";
}

// The help text stops at its first form feed. Options get a closing --help row, and trailing
// newlines collapse to one.
std::string format_command_help(const CommandDef& cmd, const std::string& prog) {
  std::string out = usage_line(&cmd, prog) + "\n";
  std::string text = cleandoc(cmd.help);
  if (size_t ff = text.find('\f'); ff != std::string::npos) text.resize(ff);
  if (!text.empty()) out += "\n" + render_block(text, 2) + "\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Option& o : cmd.options) rows.push_back(help_record(o));
  rows.emplace_back(kHelpName, kHelpText);
  out += "\nOptions:\n" + write_dl(rows, 2);
  std::string epilog = cleandoc(cmd.epilog);
  if (!epilog.empty()) out += "\n" + render_block(epilog, 2) + "\n";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out + "\n";
}

std::string format_group_help(const std::vector<const CommandDef*>& cmds, const std::string& prog,
                              const std::string& help) {
  std::string out = usage_line(nullptr, prog) + "\n";
  std::string text = cleandoc(help);
  if (!text.empty()) out += "\n" + render_block(text, 2) + "\n";
  out += "\nOptions:\n" + write_dl({{kHelpName, kHelpText}}, 2);
  if (!cmds.empty()) {
    size_t widest = 0;
    for (const CommandDef* c : cmds) widest = std::max(widest, term_len(c->name));
    // Each command's summary gets the help width less 6 and the widest name, and never less than
    // 0.
    int limit = help_width() - 6 - static_cast<int>(widest);
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CommandDef* c : cmds)
      rows.emplace_back(c->name, command_short_help(*c, static_cast<size_t>(std::max(limit, 0))));
    out += "\nCommands:\n" + write_dl(rows, 2);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out + "\n";
}

// Writes the usage line, a hint to run --help on the same command path, then the error after an
// empty line.
std::string format_usage_error(const CommandDef* cmd, const std::string& prog,
                               const std::string& message) {
  return usage_line(cmd, prog) + "\nTry '" + command_path(cmd, prog) + " --help' for help.\n\nError: " +
         message + "\n";
}

}  // namespace support::cli

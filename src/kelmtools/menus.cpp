// Numbered menus. Questions read whole lines from standard input so that answers can be piped; end
// of input is never taken as an answer.
#include "kelmtools/menus.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "kelmtools/detail.hpp"
#include "kelmtools/file_scan.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace kelmtools {

namespace detail {

// Prints one indented line per entry; numbering is all or nothing. An empty list prints nothing.
// Example: {"1. a", "2. b"} prints "  1. a", "  2. b". {"1. a", "b"} prints "  1. 1. a", "  2. b".
void print_menu(const std::vector<std::string>& entries) {
  // Option texts that already carry their own position ("1. ...", "2. ...") are shown as they
  // are, so the menu does not read "1. 1. ...".
  bool self_numbered = true;
  // The check stops at the first entry that does not begin with its own position. One such entry
  // makes the whole menu numbered, and an empty list leaves self_numbered true.
  for (std::size_t i = 0; i < entries.size() && self_numbered; ++i)
    self_numbered = entries[i].rfind(std::to_string(i + 1) + ". ", 0) == 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entries are often file names: each keeps to its own line and its controls show.
    const std::string entry = support::visible_name(entries[i]);
    support::console::echo(self_numbered ? "  " + entry : "  " + std::to_string(i + 1) + ". " + entry);
  }
}

namespace {

// The numbers of one answer, or nullopt when any word is not a number of the menu.
std::optional<std::vector<std::size_t>> parse_numbers(const std::string& answer, std::size_t count) {
  // picked holds zero-based indices in the order first typed, with repeats dropped. Example:
  // answer "2, 3 2" with count 3 gives words "2", "3", "2" and returns {1, 2}.
  std::vector<std::size_t> picked;
  std::string word;
  // An empty word, from two separators in a row, adds nothing and is not an error. The nine-digit
  // limit and the digits-only test keep stoul in range and free of throws. Signs such as "+2" fail
  // the test, and 0 or a number above count rejects the whole answer.
  auto flush = [&]() -> bool {
    if (word.empty()) return true;
    if (word.size() > 9 || !std::all_of(word.begin(), word.end(),
                                        [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    std::size_t n = std::stoul(word);
    word.clear();
    if (n < 1 || n > count) return false;
    if (std::find(picked.begin(), picked.end(), n - 1) == picked.end()) picked.push_back(n - 1);
    return true;
  };
  for (char c : answer) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!flush()) return std::nullopt;
    } else {
      word += c;
    }
  }
  // Takes the last word, which has no separator after it. An answer made only of separators comes
  // back as an empty vector, not nullopt.
  if (!flush()) return std::nullopt;
  return picked;
}

}  // namespace

// Asks until an answer is usable. Enter alone returns an empty vector, which callers take as
// "skip" or "default". End of input ends the open prompt line and throws console::Aborted. An
// answer like ",," parses to nothing and is asked again, not taken as Enter.
std::vector<std::size_t> ask_numbers(std::size_t count, bool multi, std::string_view question) {
  for (;;) {
    support::console::echo(question, false);
    // The prompt carries no newline, so it is flushed to be on screen before read_line waits.
    std::fflush(stdout);
    auto line = support::console::read_line(question);
    if (!line) {
      support::console::echo("");
      throw support::console::Aborted();
    }
    std::string answer = support::strip(*line);
    if (answer.empty()) return {};
    auto picked = parse_numbers(answer, count);
    // Example: count 5 with multi false: "2 4" parses to two indices and is refused, and "4"
    // returns {3}. With multi true, "2 4" returns {1, 3}.
    if (picked && !picked->empty() && (multi || picked->size() == 1)) return *picked;
    support::console::echo(multi ? "⚠️ 請輸入 1 到 " + std::to_string(count) +
                                       " 之間的編號，以逗號或空白分隔。"
                                 : "⚠️ 請輸入 1 到 " + std::to_string(count) + " 之間的一個編號。");
  }
}

}  // namespace detail

using detail::log_to;

// Only the first min(paths.size(), names.size()) pairs are offered. The menu shows name plus
// extension. The result pairs each chosen path with its name in the order the numbers were typed.
Selection interactive_select_files(const std::vector<std::string>& paths,
                                   const std::vector<std::string>& names,
                                   std::string_view extension) {
  std::size_t count = std::min(paths.size(), names.size());
  if (count == 0) return {};
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < count; ++i) entries.push_back(names[i] + std::string(extension));
  support::console::echo("");
  detail::print_menu(entries);
  auto picked = detail::ask_numbers(
      count, true, "請選擇檔案編號（可多選，以逗號或空白分隔；直接按 Enter 略過）: ");
  Selection out;
  for (std::size_t i : picked) out.emplace_back(paths[i], names[i]);
  return out;
}

// Scans the folder, drops excluded files, then either returns nothing, returns the only file
// unasked, or asks. paths, names and shown stay parallel, so each index from ask_numbers picks the
// same file in all three.
Selection scan_and_select_files(const std::string& folder,
                                const std::vector<std::string>& extensions,
                                const std::vector<std::string>& exclude_names,
                                const std::vector<std::string>& exclude_paths,
                                std::string_view label, const Logger* logger,
                                bool auto_select_single) {
  std::optional<std::vector<std::string>> exts;
  // An empty extension list is passed on as nullopt rather than as an empty list.
  if (!extensions.empty()) exts = extensions;
  FileList found = find_files_with_extensions(folder, exts, true, {}, exclude_paths, logger);
  std::vector<std::string> paths, names, shown;
  for (std::size_t i = 0; i < found.paths.size(); ++i) {
    const std::string file_name = support::paths::name(found.paths[i]);
    auto listed = [&](const std::string& n) { return n == found.names[i] || n == file_name; };
    // A file is excluded when either its listed name or the last part of its path appears in
    // exclude_names.
    if (std::any_of(exclude_names.begin(), exclude_names.end(), listed)) continue;
    paths.push_back(found.paths[i]);
    names.push_back(found.names[i]);
    // The path shows which folder a name comes from when the same name occurs twice.
    std::string rel = found.paths[i];
    // A path that begins with join_path(folder, "") loses that prefix in the menu. Any other path,
    // or any path when folder is empty, is shown whole.
    std::string head = detail::join_path(folder, "");
    if (!folder.empty() && rel.compare(0, head.size(), head) == 0) rel = rel.substr(head.size());
    shown.push_back(rel);
  }
  std::string what = detail::with_label(label, "檔案");
  if (paths.empty()) {
    log_to(logger, Level::Warning, "⚠️ 找不到可選擇的" + what + ": " + folder);
    return {};
  }
  // The lone file is returned without a question; the choice is only logged.
  if (auto_select_single && paths.size() == 1) {
    log_to(logger, Level::Info, "📄 自動選擇唯一的" + what + ": " + paths[0]);
    return {{paths[0], names[0]}};
  }
  support::console::echo("");
  if (!label.empty()) support::console::echo("📂 " + what + ":");
  detail::print_menu(shown);
  auto picked = detail::ask_numbers(
      paths.size(), true, "請選擇檔案編號（可多選，以逗號或空白分隔；直接按 Enter 略過）: ");
  Selection out;
  for (std::size_t i : picked) out.emplace_back(paths[i], names[i]);
  return out;
}

// Returns the text of the chosen option, or "" when there are none. default_pos is 1-based; a
// value that is not a number from 1 to options.size() gives no default. Example: default "2" with
// three options asks "prompt [2]: ", and Enter returns options[1]. With "0" or "7" no bracket is
// shown and Enter asks again.
std::string select_option(std::string_view prompt, const std::vector<std::string>& options,
                          std::string_view default_pos, std::string_view title) {
  if (options.empty()) return "";
  std::optional<std::size_t> fallback;
  {
    std::string d = support::strip(default_pos);
    // Fewer than ten digits keeps stoul in range.
    if (!d.empty() && d.size() < 10 &&
        std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::size_t n = std::stoul(d);
      if (n >= 1 && n <= options.size()) fallback = n - 1;
    }
  }
  support::console::echo("");
  if (!title.empty()) support::console::echo(title);
  detail::print_menu(options);
  std::string question(prompt);
  if (fallback) question += " [" + std::to_string(*fallback + 1) + "]";
  question += ": ";
  // ask_numbers returns empty on Enter alone; without a default the question is simply asked
  // again.
  for (;;) {
    auto picked = detail::ask_numbers(options.size(), false, question);
    if (!picked.empty()) return options[picked.front()];
    if (fallback) return options[*fallback];
  }
}

}  // namespace kelmtools

// Numbered menus and the editor round trip. Questions read whole lines from standard input so that
// answers can be piped; end of input is never taken as an answer.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kelmtools/detail.hpp"
#include "kelmtools/file_io.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace kelmtools {

namespace detail {

void print_menu(const std::vector<std::string>& entries) {
  // Option texts that already carry their own position ("1. ...", "2. ...") are shown as they
  // are, so the menu does not read "1. 1. ...".
  bool self_numbered = true;
  for (std::size_t i = 0; i < entries.size() && self_numbered; ++i)
    self_numbered = entries[i].rfind(std::to_string(i + 1) + ". ", 0) == 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entries are often file names: each keeps to its own line and its controls show.
    const std::string entry = support::visible_controls(entries[i]);
    support::console::echo(self_numbered ? "  " + entry : "  " + std::to_string(i + 1) + ". " + entry);
  }
}

namespace {

// The numbers of one answer, or nullopt when any word is not a number of the menu.
std::optional<std::vector<std::size_t>> parse_numbers(const std::string& answer, std::size_t count) {
  std::vector<std::size_t> picked;
  std::string word;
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
  if (!flush()) return std::nullopt;
  return picked;
}

}  // namespace

std::vector<std::size_t> ask_numbers(std::size_t count, bool multi, std::string_view question) {
  for (;;) {
    support::console::echo(question, false);
    std::fflush(stdout);
    auto line = support::console::read_line();
    if (!line) {
      support::console::echo("");
      throw support::console::Aborted();
    }
    std::string answer = support::strip(*line);
    if (answer.empty()) return {};
    auto picked = parse_numbers(answer, count);
    if (picked && !picked->empty() && (multi || picked->size() == 1)) return *picked;
    support::console::echo(multi ? "⚠️ 請輸入 1 到 " + std::to_string(count) +
                                       " 之間的編號，以逗號或空白分隔。"
                                 : "⚠️ 請輸入 1 到 " + std::to_string(count) + " 之間的一個編號。");
  }
}

std::optional<std::vector<std::string>> shell_split(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words.push_back(std::move(cur));
      cur.clear();
      in_word = false;
      ++i;
    } else if (c == '\'') {
      auto close = s.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      cur.append(s.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char d = s[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        // Inside double quotes a backslash only escapes these, as in a POSIX shell.
        if (d == '\\' && i + 1 < s.size() &&
            (s[i + 1] == '"' || s[i + 1] == '\\' || s[i + 1] == '$' || s[i + 1] == '`')) {
          cur += s[i + 1];
          i += 2;
          continue;
        }
        cur += d;
        ++i;
      }
      if (!closed) return std::nullopt;
      in_word = true;
    } else if (c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      if (s[i + 1] != '\n') cur += s[i + 1];
      in_word = true;
      i += 2;
    } else {
      cur += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(cur));
  return words;
}

}  // namespace detail

using detail::log_to;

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

Selection scan_and_select_files(const std::string& folder,
                                const std::vector<std::string>& extensions,
                                const std::vector<std::string>& exclude_names,
                                const std::vector<std::string>& exclude_paths,
                                std::string_view label, const Logger* logger,
                                bool auto_select_single) {
  std::optional<std::vector<std::string>> exts;
  if (!extensions.empty()) exts = extensions;
  FileList found = find_files_with_extensions(folder, exts, true, {}, exclude_paths, logger);
  std::vector<std::string> paths, names, shown;
  for (std::size_t i = 0; i < found.paths.size(); ++i) {
    const std::string file_name = support::paths::name(found.paths[i]);
    auto listed = [&](const std::string& n) { return n == found.names[i] || n == file_name; };
    if (std::any_of(exclude_names.begin(), exclude_names.end(), listed)) continue;
    paths.push_back(found.paths[i]);
    names.push_back(found.names[i]);
    // The path shows which folder a name comes from when the same name occurs twice.
    std::string rel = found.paths[i];
    std::string head = detail::join_path(folder, "");
    if (!folder.empty() && rel.compare(0, head.size(), head) == 0) rel = rel.substr(head.size());
    shown.push_back(rel);
  }
  std::string what = label.empty() ? std::string("檔案") : std::string(label);
  if (paths.empty()) {
    log_to(logger, Level::Warning, "⚠️ 找不到可選擇的" + what + ": " + folder);
    return {};
  }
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

std::string select_option(std::string_view prompt, const std::vector<std::string>& options,
                          std::string_view default_pos, std::string_view title) {
  if (options.empty()) return "";
  std::optional<std::size_t> fallback;
  {
    std::string d = support::strip(default_pos);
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
  for (;;) {
    auto picked = detail::ask_numbers(options.size(), false, question);
    if (!picked.empty()) return options[picked.front()];
    if (fallback) return options[*fallback];
  }
}

namespace {

// The temporary file is removed however the editor run ends.
struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

std::vector<std::string> editor_command(const Logger* logger) {
  for (const char* var : {"VISUAL", "EDITOR"}) {
    const char* v = std::getenv(var);
    if (v == nullptr || support::strip(v).empty()) continue;
    auto words = detail::shell_split(v);
    if (!words || words->empty()) {
      log_to(logger, Level::Error, std::string("❌ 無法解析編輯器設定 ") + var + ": " + v);
      return {};
    }
    return *words;
  }
  for (const char* fallback : {"vi", "nano"}) {
    if (support::which(fallback)) return {fallback};
  }
  return {"vi"};
}

}  // namespace

std::string get_user_input_via_editor(std::string_view initial, std::string_view label,
                                      const Logger* logger) {
  std::string what = label.empty() ? std::string("內容") : std::string(label);
  const char* tmpdir = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/brivane-input-XXXXXX.md";
  TempFile tmp;
  int fd = ::mkstemps(tmpl.data(), 3);
  if (fd < 0) {
    log_to(logger, Level::Error, "❌ 無法建立暫存檔以編輯" + what);
    return "";
  }
  tmp.path = tmpl;
  ::close(fd);
  std::string err;
  if (!support::paths::write_atomic(tmp.path, initial, &err)) {
    log_to(logger, Level::Error, "❌ 無法寫入暫存檔: " + err);
    return "";
  }
  std::vector<std::string> argv = editor_command(logger);
  if (argv.empty()) return "";
  argv.push_back(tmp.path);
  log_to(logger, Level::Info, "📝 請在編輯器中輸入" + what + "，存檔並關閉後繼續...");
  int status = 0;
  try {
    status = support::run_inherit(argv);
  } catch (const support::ProcessError& e) {
    log_to(logger, Level::Error, std::string("❌ 無法啟動編輯器: ") + e.what());
    return "";
  }
  if (status != 0) {
    const std::string how = status > 0 ? "編輯器以結束狀態 " + std::to_string(status) + " 離開"
                                       : "編輯器被訊號 " + std::to_string(-status) + " 終止";
    throw EditorCancelled("已取消執行：" + how + "，未送出" + what + "。");
  }
  auto bytes = support::paths::read_bytes(tmp.path, &err);
  if (!bytes) {
    log_to(logger, Level::Error, "❌ 無法讀取編輯結果: " + err);
    return "";
  }
  std::string text =
      support::crlf_to_lf(support::decode_utf8(*bytes, support::Utf8Errors::Replace).value_or(""));
  std::string kept;
  for (const auto& line : support::split(text, "\n")) {
    if (!line.empty() && line.front() == '#') continue;
    kept += line;
    kept += '\n';
  }
  return support::strip(kept);
}

}  // namespace kelmtools

// The editor round trip: the user's editor on a temporary file, the saved text without hint lines.
#include "kelmtools/editor.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "kelmtools/detail.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace kelmtools {

using detail::log_to;

namespace detail {

// Splits a command string into words, handling single quotes, double quotes and backslashes as a
// POSIX shell would, but without any expansion. It returns nullopt on an unclosed quote or a
// trailing backslash. For example, code --wait "my notes" gives {"code", "--wait", "my notes"}. A
// bare pair of quotes still sets in_word, so it yields one empty word.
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
      // Single quotes take everything up to the next single quote literally, with no escapes
      // inside.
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
      // Outside quotes a backslash takes the next character literally; a backslash before a
      // newline is a line continuation and adds no character.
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

namespace {

// The temporary file is removed however the editor run ends.
struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// VISUAL is tried before EDITOR, and a blank value is skipped. A value that cannot be split is
// logged and gives an empty command, so the caller gives up instead of trying the next variable.
// If neither variable is set, vi and then nano are looked up on PATH; "vi" is returned even when
// neither is found, so the start failure is reported by run_inherit.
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
  std::string what = detail::with_label(label, "內容");
  const char* tmpdir = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/brivane-input-XXXXXX.md";
  // Declared before the file exists, so its destructor removes the file on every later return and
  // when EditorCancelled is thrown.
  TempFile tmp;
  // A suffix length of 3 keeps ".md" after the six replaced X characters.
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
    // A positive status is the editor's exit code; a negative one is read as the negated number of
    // the signal that ended it.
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
    // Only lines whose very first character is '#' are dropped, so hint lines in `initial` vanish
    // while an indented "  # x" is kept.
    if (!line.empty() && line.front() == '#') continue;
    kept += line;
    kept += '\n';
  }
  return support::strip(kept);
}

}  // namespace kelmtools

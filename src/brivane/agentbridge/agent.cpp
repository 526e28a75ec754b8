// The non-interactive agent run: the command it is started with, and the run itself.
#include "brivane/agentbridge.hpp"

#include <exception>

#include "brivane/agentbridge/rule.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace brivane::agentbridge {

using detail::given;

kelmtools::Logger& log() { return kelmtools::lazy_logger("RUVarez"); }

namespace {

// UTF-8 with bad bytes replaced, and every CR LF or lone CR turned into LF. A stream kept only
// from some point on may begin inside a character: those bytes are not text of their own.
std::string decode_stream(std::string bytes, bool cut_in_front) {
  if (cut_in_front) {
    std::size_t skip = 0;
    while (skip < 3 && skip < bytes.size() &&
           (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80)
      ++skip;
    bytes.erase(0, skip);
  }
  return support::universal_newlines(*support::decode_utf8(bytes, support::Utf8Errors::Replace));
}

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

}  // namespace

std::vector<std::string> agy_add_dirs(const AgyRequest& r) {
  using support::paths::normpath;
  using support::paths::parent;
  std::vector<std::string> dirs;
  if (given(r.goal_path)) dirs.push_back(parent(normpath(*r.goal_path)));
  if (given(r.dozud_path)) dirs.push_back(parent(normpath(*r.dozud_path)));
  if (given(r.output_dir)) dirs.push_back(normpath(*r.output_dir));
  if (given(r.prj_folder)) dirs.push_back(normpath(*r.prj_folder));
  if (r.file_path) dirs.push_back(parent(normpath(*r.file_path)));
  if (r.add_dot_dir) dirs.push_back(".");
  std::vector<std::string> unique;
  for (auto& d : dirs) {
    bool seen = false;
    for (const auto& u : unique) seen = seen || u == d;
    if (!seen) unique.push_back(std::move(d));
  }
  return unique;
}

std::string windows_prompt(std::string_view prompt) {
  std::string out;
  out.reserve(prompt.size());
  for (char c : prompt) {
    if (c == '\n') out.push_back(' ');
    else if (c != '\r') out.push_back(c);
  }
  return out;
}

// Two layers: first the quoting that the C runtime's argument splitter undoes (backslashes are
// literal except before a double quote), then a caret before every character that the command
// shell would otherwise read as syntax or as the start of a variable reference. The caret also
// goes before the quotes themselves, so the shell never sees a quoted stretch in which '%' or
// '!' would still expand.
std::string windows_quote(std::string_view arg) {
  std::string crt;
  const bool needs_quotes =
      arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
  if (!needs_quotes) {
    crt = std::string(arg);
  } else {
    crt.push_back('"');
    for (std::size_t i = 0;; ++i) {
      std::size_t backslashes = 0;
      while (i < arg.size() && arg[i] == '\\') {
        ++i;
        ++backslashes;
      }
      if (i == arg.size()) {
        crt.append(backslashes * 2, '\\');
        break;
      }
      if (arg[i] == '"') {
        crt.append(backslashes * 2 + 1, '\\');
        crt.push_back('"');
      } else {
        crt.append(backslashes, '\\');
        crt.push_back(arg[i]);
      }
    }
    crt.push_back('"');
  }
  std::string out;
  out.reserve(crt.size() * 2);
  for (char c : crt) {
    switch (c) {
      case '(': case ')': case '%': case '!': case '^': case '"':
      case '<': case '>': case '&': case '|':
        out.push_back('^');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> build_agy_command(const AgyRequest& r, bool windows) {
  std::vector<std::string> cmd = {"agy"};
  for (const auto& d : agy_add_dirs(r)) {
    cmd.push_back("--add-dir");
    cmd.push_back(d);
  }
  cmd.push_back("--model");
  cmd.push_back(r.default_model);
  cmd.push_back("--dangerously-skip-permissions");
  cmd.push_back("--print");
  cmd.push_back(windows ? windows_prompt(r.prompt) : r.prompt);
  return cmd;
}

AgyRequest task_request(std::string prompt, std::string goal_path, std::string dozud_path,
                        std::string default_model, std::optional<std::string> output_dir,
                        std::optional<std::string> template_path) {
  AgyRequest r;
  r.prompt = std::move(prompt);
  r.goal_path = std::move(goal_path);
  r.dozud_path = std::move(dozud_path);
  r.default_model = std::move(default_model);
  r.output_dir = std::move(output_dir);
  r.add_dot_dir = true;
  r.template_path = std::move(template_path);
  return r;
}

void warn_left_running(const std::vector<int>& pids, const kelmtools::Logger& logger) {
  if (pids.empty()) return;
  std::vector<std::string> listed;
  for (const int pid : pids) listed.push_back(std::to_string(pid));
  logger.warning("⚠️ 管理 agy 的程序被外部終止：agy 程序群組中剩下的程序已結束，但下列已離開該群組的程序可能是 "
                 "agy 啟動的，仍在執行 (PID): " +
                 support::join(listed, ", "));
}

Result run_agy(const AgyRequest& r) {
  // The path's normal form: an empty text names the working folder, as a path made from it would.
  if (r.file_path && !support::paths::exists(support::paths::normpath(*r.file_path))) {
    const std::string shown = support::paths::normpath(*r.file_path);
    log().error("❌ 找不到目標檔案: " + shown);
    return {false, "找不到目標檔案: " + shown};
  }
  if (!support::which("agy")) {
    log().error("❌ 系統中找不到 `agy` 指令，請確認 agy CLI 是否已正確安裝並加入 PATH。");
    return {false, "系統中找不到 `agy` 指令"};
  }
  const std::vector<std::string> cmd = build_agy_command(r, kWindows);
  const std::string target =
      r.file_path ? support::paths::name(support::paths::normpath(*r.file_path))
                  : std::string("專案 (Project)");
  log().info("✅ ⏳ 正在透過 agy 使用 " + r.default_model + " 處理 " + target + "...");
  try {
    log().debug(std::string("🔍 [run_agy] 使用 shell 執行: ") + (kWindows ? "True" : "False") +
                ", agy_cmd: " + support::join(cmd, " "));
    std::vector<std::string> argv = cmd;
    if constexpr (kWindows) {
      std::string line;
      for (const auto& a : cmd) line += (line.empty() ? "" : " ") + windows_quote(a);
      argv = {"cmd.exe", "/d", "/s", "/c", line};
    }
    // The agent, and whatever it starts, ends with the run and never holds it.
    support::ProcResult res = support::run_capture(argv, support::Stdin::Inherit,
                                                   kAgentOutputTail, support::Lifetime::WithinRun);
    const std::string out = decode_stream(std::move(res.out), res.out_dropped > 0);
    const std::string err = decode_stream(std::move(res.err), res.err_dropped > 0);
    warn_left_running(res.left_running, log());
    if (res.status != 0) {
      log().error("❌ agy 執行失敗 (Exit Code: " + std::to_string(res.status) + ")");
      std::string reason = support::strip(err);
      if (reason.empty()) reason = support::strip(out);
      if (reason.empty()) reason = "agy 執行期間發生錯誤 (無輸出)";
      log().error("⚠️ 錯誤訊息:\n" + reason);
      return {false, reason};
    }
    return {true, out + "\n" + err};
  } catch (const std::exception& e) {
    log().exception(std::string("❌ 呼叫 agy 指令時發生系統級異常: ") + e.what());
    return {false, std::string("系統級異常: ") + e.what()};
  }
}

}  // namespace brivane::agentbridge

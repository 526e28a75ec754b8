// Model names, the non-interactive agent run and the agent-task protocol every agent-driven
// command follows (goal and skill fetch, scratch files, answers).
#include "brivane/agentbridge.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "kelmtools/download.hpp"
#include "kelmtools/files.hpp"
#include "support/held_folder.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace brivane::agentbridge {

kelmtools::Logger& log() { return kelmtools::lazy_logger("RUVarez"); }

// ---------------------------------------------------------------------------------------------
// Model names

namespace {

constexpr const char* kFallbackModel = "Gemini 3.5 Flash (Medium)";

struct ModelRow {
  const char* id;
  const char* display;
};
constexpr ModelRow kModelMap[] = {
    {"gemini-3.5-flash-m", "Gemini 3.5 Flash (Medium)"},
    {"gemini-3.5-flash-l", "Gemini 3.5 Flash (Low)"},
    {"gemini-3.5-flash-h", "Gemini 3.5 Flash (High)"},
    {"gemini-3.1-pro-l", "Gemini 3.1 Pro (Low)"},
    {"gemini-3.1-pro-h", "Gemini 3.1 Pro (High)"},
    {"claude-sonnet-4.6-t", "Claude Sonnet 4.6 (Thinking)"},
    {"claude-opus-4.6-t", "Claude Opus 4.6 (Thinking)"},
    {"gpt-oss-120b-m", "GPT-OSS 120B (Medium)"},
};

// One name, whatever it holds: an empty text or blanks are an unknown name like any other.
std::string resolve_single(std::string_view name) {
  const std::string cleaned = support::lower(support::strip(name));
  for (const auto& row : kModelMap)
    if (cleaned == row.id) return row.display;
  for (const auto& row : kModelMap)
    if (cleaned == support::lower(support::strip(row.display))) return row.display;
  log().warning("⚠️ 無法識別的模型名稱：'" + std::string(name) + "'，已自動變更為 '" +
                kFallbackModel + "'");
  return kFallbackModel;
}

}  // namespace

std::string model_display_name(std::string_view name) {
  // An empty text is an empty value: it comes back as it is, without a warning.
  if (name.empty()) return std::string();
  return resolve_single(name);
}

support::Value resolve_model_name(const support::Value& model) {
  if (!model.truthy()) return model;
  if (model.is_list()) {
    support::List out;
    out.reserve(model.as_list().size());
    for (const auto& item : model.as_list())
      out.push_back(item.is_str() ? support::Value(resolve_single(item.as_str())) : item);
    return support::Value(std::move(out));
  }
  if (model.is_str()) return support::Value(model_display_name(model.as_str()));
  return model;
}

// ---------------------------------------------------------------------------------------------
// Agent run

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

bool given(const std::optional<std::string>& p) { return p && !p->empty(); }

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

// ---------------------------------------------------------------------------------------------
// Agent-task protocol

std::string repo_address(std::string_view repo_folder, std::string_view file_name) {
  return kelmtools::repo_file_url(kelmtools::repo_location(), repo_folder, file_name);
}

namespace {

namespace held = support::held;

// What a refusal ends with: made before the run did anything, nothing at all was done; made
// later, the run may have fetched into the project's own folders already.
std::string refusal_tail(bool later) {
  return later ? "本次執行未經由該連結下載、讀取、寫入或刪除任何檔案。"
               : "本次執行未下載、讀取、寫入或刪除任何檔案。";
}

// A file that is not a link has nothing to lead through: a later refusal says what was left.
std::string tool_file_refusal(std::string_view file, bool linked, bool later) {
  const std::string what = linked ? " 是符號連結。" : " 不是一般檔案。";
  const std::string tail =
      linked || !later ? refusal_tail(later) : "本次執行未讀取、取代或刪除該檔案。";
  return "拒絕執行：" + support::visible_name(file) + what +
         "暫存、下載與規則資料夾 (_agy、template、.agents 及其下各層資料夾) "
         "中本工具讀取或寫入的檔案須為專案內的一般檔案；" +
         tail;
}

// A level of the project that cannot be looked at: whether a link is there cannot be told.
std::string unreadable_refusal(std::string_view level, int error, bool later) {
  return "拒絕執行：無法查看專案中的 " + support::visible_name(level) + " (" +
         std::strerror(error) +
         ")，無法確認其中沒有通往專案外的符號連結。暫存、下載與規則資料夾 (_agy、template、.agents "
         "及其下各層資料夾) 及通往它們的各層資料夾須能逐層查看；" +
         (later ? std::string("本次執行未經由該處下載、讀取、寫入或刪除任何檔案。")
                : refusal_tail(false));
}

std::string refusal_text(const held::Stop& stop, bool later) {
  if (stop.kind == held::Stop::Kind::Unreadable)
    return unreadable_refusal(stop.level, stop.error, later);
  return stop.last ? tool_file_refusal(stop.level, true, later)
                   : linked_folder_refusal(stop.level, later);
}

std::string folder_of(const std::string& path) {
  return support::paths::parent(support::paths::normpath(path));
}

void refuse(std::optional<std::string> refused) {
  if (refused) throw Refusal(*refused);
}

// Runs `step`, turning what the folder layer refuses on the way into the run's refusal.
template <class Step>
auto under_rule(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const held::Blocked& blocked) {
    throw Refusal(refusal_of(blocked));
  }
}

// Whether a file is there to be read: below the tool's folders a regular file, looked at
// without following a link; elsewhere anything the path leads to.
bool present(const std::string& path) {
  const auto place = held::open_place(path);
  if (!place || place->name.empty()) return place.has_value();
  if (place->fenced()) return held::look(place->folder, place->name).kind == held::Kind::File;
  struct stat st;
  return ::fstatat(place->folder.fd(), place->name.c_str(), &st, 0) == 0;
}

// Makes the folder of a file that is fetched; a failure is logged and ends the fetch.
bool made_for_fetch(const std::string& folder, const kelmtools::Logger* logger) {
  const Result made = make_folders(folder);
  if (!made.ok && logger)
    logger->error("❌ 無法建立資料夾 " + support::visible_name(folder) + ": " + made.message);
  return made.ok;
}

void warn_not_removed(const std::string& path, const std::string& err) {
  kelmtools::lazy_logger("kelmtools")
      .warning("⚠️ 無法刪除 " + support::visible_name(path) + ": " + err);
}

}  // namespace

std::string refusal_of(const support::held::Blocked& blocked, bool later) {
  return refusal_text(blocked.stop(), later);
}

std::optional<std::string> refused_tool_folder(const std::string& folder, bool later) {
  try {
    held::open_folder(folder);
  } catch (const held::Blocked& blocked) {
    return refusal_of(blocked, later);
  }
  return std::nullopt;
}

std::optional<std::string> refused_tool_file(const std::string& path, FileUse use, bool later) {
  try {
    const auto place = held::open_place(path);
    // Not there: nothing to go through. (A file that cannot be reached fails where it is used.)
    if (!place || !place->fenced()) return std::nullopt;
    const held::Look at = held::look(place->folder, place->name);
    if (at.error != 0)
      return refusal_text({held::Stop::Kind::Unreadable, place->shown(), at.error, false}, later);
    if (at.kind == held::Kind::Link) return tool_file_refusal(place->shown(), true, later);
    // A folder, a FIFO or a device at a file's name is no goal, skill or template file: the agent
    // would be pointed at it, or a read would wait on it.
    if (use == FileUse::Read && at.kind != held::Kind::Missing && at.kind != held::Kind::File)
      return tool_file_refusal(place->shown(), false, later);
  } catch (const held::Blocked& blocked) {
    return refusal_of(blocked, later);
  }
  return std::nullopt;
}

Result make_folders(const std::string& folder) {
  return under_rule([&]() -> Result {
    held::Failure why;
    if (held::open_folder(folder, held::Missing::Make, &why)) return {true, ""};
    return {false, why.text()};
  });
}

std::string load_agent_file(const std::string& local_path, std::string_view repo_folder,
                            std::string_view label, const kelmtools::Logger* logger,
                            std::string_view address_file_name) {
  return under_rule([&] {
    refuse(refused_tool_file(local_path));
    const std::string file_name = address_file_name.empty()
                                      ? support::paths::name(support::paths::normpath(local_path))
                                      : std::string(address_file_name);
    // A download takes its time: where it is written is looked at again once it is in hand.
    // The download then makes the folder and writes the file through the folder layer, which
    // refuses a link put there after this look too, and reports a folder it cannot make.
    const auto look_again = [&] { refuse(refused_tool_file(local_path)); };
    return kelmtools::load_or_download_content(local_path, repo_address(repo_folder, file_name),
                                               label, logger, look_again);
  });
}

bool fetch_agent_file(const std::string& local_path, std::string_view repo_folder,
                      std::string_view label, const kelmtools::Logger* logger,
                      std::string_view address_file_name) {
  return under_rule([&] {
    refuse(refused_tool_file(local_path));
    if (!made_for_fetch(folder_of(local_path), logger)) return false;
    load_agent_file(local_path, repo_folder, label, logger, address_file_name);
    return present(local_path);
  });
}

bool fetch_goal_and_dozud(const std::string& goal_path, const std::string& dozud_path,
                          const kelmtools::Logger* logger, std::string_view goal_address_name,
                          std::string_view dozud_address_name) {
  // Both are looked at before either is fetched, and both folders are made before either
  // download, as the run's scratch area depends on them.
  refuse(refused_tool_file(goal_path));
  refuse(refused_tool_file(dozud_path));
  if (!made_for_fetch(folder_of(goal_path), logger) ||
      !made_for_fetch(folder_of(dozud_path), logger))
    return goal_and_dozud_present(goal_path, dozud_path, logger);
  fetch_agent_file(goal_path, "_agy/goal", "Goal 設定檔", logger, goal_address_name);
  fetch_agent_file(dozud_path, "_agy/dozud", "Dozud 設定檔", logger, dozud_address_name);
  return goal_and_dozud_present(goal_path, dozud_path, logger);
}

bool goal_and_dozud_present(const std::string& goal_path, const std::string& dozud_path,
                            const kelmtools::Logger* logger) {
  if (under_rule([&] { return present(goal_path) && present(dozud_path); })) return true;
  if (logger) logger->error("❌ 錯誤：找不到必要的 Goal 或 Dozud 設定檔，停止生成。");
  return false;
}

bool clear_scratch(const std::string& path) {
  held::Failure why;
  std::optional<held::Place> place;
  try {
    place = held::open_place(path, held::Last::AsIs, held::Missing::Fail, &why);
  } catch (const held::Blocked&) {
    // What a linked scratch folder holds is not the run's, whoever made the link and when.
    return false;
  }
  // No folder: the name is free.
  if (!place) return why.error == ENOENT;
  // Nor is anything outside the tool's folders.
  if (!place->fenced() || place->name.empty()) return false;
  // A folder at the name (left by an agent, say) would otherwise block every later run; a link
  // is not a folder here, so only the link goes.
  std::string err;
  if (held::remove(place->folder, place->name, &err)) return true;
  warn_not_removed(path, err);
  return false;
}

namespace {

// Writes `text` as the file the place names: whatever held the name goes first (a folder would
// block the rename); what is put there meanwhile, a hard link to another file included, is
// replaced by the rename, never written into.
Result write_at(const held::Place& place, std::string_view text) {
  std::string err;
  if (!held::remove(place.folder, place.name, &err) ||
      !support::paths::write_in(place.folder, place.name, text,
                                0666 & ~support::paths::current_umask(),
                                support::paths::Durability::Regenerable, &err))
    return {false, err};
  return {true, ""};
}

}  // namespace

Answer read_answer(const std::string& path, std::string_view label,
                   const kelmtools::Logger* logger) {
  return under_rule([&]() -> Answer {
    const auto place = held::open_place(path);
    if (!place || place->name.empty() ||
        held::look(place->folder, place->name).kind == held::Kind::Missing)
      return {};
    // Opened without following a link, then read only when it is a regular file: one act, so
    // nothing put at the name after a look is ever read.
    auto bytes = held::read_file(place->folder, place->name);
    if (!bytes) {
      // The library read says why a file cannot be read.
      kelmtools::load_local_file_content(path, label, logger);
      return {};
    }
    Answer answer;
    answer.bytes = support::strip(*bytes);
    answer.text = *support::decode_utf8(answer.bytes, support::Utf8Errors::Replace);
    if (!support::is_valid_utf8(answer.bytes) && logger)
      logger->warning("⚠️ " + (label.empty() ? std::string("AI 產出") : std::string(label)) + " " +
                      path + " 不是有效的 UTF-8 文字：顯示、比對與解析時以替代字元 (U+FFFD) "
                      "代替無法解碼的位元組");
    return answer;
  });
}

Result run_agent_stage(const AgentStage& stage) {
  const std::string& answer_path = stage.answer.path;
  // The files were fetched before the run waited for the user: what stands at their names now is
  // what the agent would read.
  const AgyRequest& request = stage.request;
  for (const auto* file : {&request.goal_path, &request.dozud_path, &request.template_path})
    if (given(*file)) refuse(refused_tool_file(**file));
  refuse(refused_tool_folder(folder_of(answer_path)));
  // An answer left there that cannot be removed would pass for this run's.
  if (!clear_scratch(answer_path))
    return {false, "無法刪除先前留下的 AI 產出 " + support::visible_name(answer_path) +
                       "，為免誤用舊的結果，本次未執行 agy。"};
  ScratchFiles scratch({answer_path});

  Result ran = run_agy(request);
  if (!ran.ok) {
    if (stage.keep_after_failed_run) scratch.keep(answer_path);
    return stage.run_failed ? stage.run_failed(ran.message) : ran;
  }

  // The agent may have changed the folders, or put a link at the answer's name, while it ran: an
  // answer is read only from a file of the project.
  refuse(refused_tool_file(answer_path, FileUse::Answer));
  Answer answer = read_answer(answer_path, stage.answer.label, stage.answer.logger);
  if (stage.plain_line_ends) {
    answer.bytes = support::crlf_to_lf(answer.bytes);
    answer.text = support::crlf_to_lf(answer.text);
  }
  if (answer.bytes.empty()) {
    if (stage.keep_empty_answer) scratch.keep(answer_path);
    return stage.no_answer();
  }

  Result saved = stage.save(answer);
  if (!saved.ok) {
    const std::string kept = scratch.keep_answer(answer_path);
    if (!stage.kept_in_message.empty()) {
      saved.message += " (" + stage.kept_in_message + kept + ")";
    } else if (stage.answer.logger) {
      stage.answer.logger->warning("⚠️ AI 產出結果保留於 " + kept);
    }
  }
  return saved;
}

std::function<Result(const Answer&)> save_to(std::string dest, std::string label,
                                             const kelmtools::Logger* logger) {
  return [dest = std::move(dest), label = std::move(label), logger](const Answer& answer) {
    if (Result saved = kelmtools::save_local_file_content(dest, answer.bytes, label, logger);
        !saved.ok)
      return saved;
    return Result{true, ""};
  };
}

Result ensure_scratch_dir(const std::string& folder) {
  return under_rule([&]() -> Result {
    held::Failure why;
    const auto place = held::open_place(folder, held::Last::AsIs, held::Missing::Make, &why);
    if (!place) return {false, why.text()};
    if (place->name.empty()) return {true, ""};
    held::Look at = held::look(place->folder, place->name);
    if (at.kind == held::Kind::Missing) {
      if (::mkdirat(place->folder.fd(), place->name.c_str(), 0777) != 0 && errno != EEXIST)
        return {false, std::string(std::strerror(errno)) + ": " + folder};
      at = held::look(place->folder, place->name);
    }
    if (at.kind == held::Kind::Link)
      return {false, "refusing to use a symbolic link as the scratch folder: " + folder};
    if (at.kind != held::Kind::Folder) return {false, "not a folder: " + folder};
    return {true, ""};
  });
}

std::string linked_folder_refusal(std::string_view link, bool later) {
  return "拒絕執行：" + support::visible_name(link) +
         " 是符號連結。暫存、下載與規則資料夾 (_agy、template、.agents 及其下各層資料夾) "
         "須為專案內的一般資料夾；" +
         refusal_tail(later);
}

std::optional<std::string> refused_tool_folders(const std::vector<std::string>& folders,
                                                bool later) {
  for (const auto& folder : folders)
    if (auto refused = refused_tool_folder(folder, later)) return refused;
  return std::nullopt;
}

std::optional<std::string> linked_scratch_folder(const std::vector<std::string>& own_folders) {
  std::vector<std::string> folders(std::begin(kScratchFolders), std::end(kScratchFolders));
  folders.insert(folders.end(), own_folders.begin(), own_folders.end());
  return refused_tool_folders(folders, false);
}

ScratchFiles::ScratchFiles(std::vector<std::string> paths) {
  for (auto& p : paths) add(std::move(p));
}

ScratchFiles::~ScratchFiles() { remove_all(); }

void ScratchFiles::add(std::string path) {
  Entry entry;
  try {
    // Held from now on: whatever becomes of the folder's name, the file goes from the folder it
    // is made in, and a stop removes it from there too.
    if (auto place = held::open_place(path, held::Last::AsIs); place && place->fenced())
      entry.place = std::move(place);
  } catch (const held::Blocked&) {
    // Nothing is removed through a link: such a name is the later looks' to refuse.
  }
  if (entry.place) entry.on_abort = support::RemoveOnAbort(entry.place->folder.fd(), entry.place->name);
  entry.path = std::move(path);
  entries_.push_back(std::move(entry));
}

Result ScratchFiles::write(const std::string& path, std::string_view text) {
  return under_rule([&]() -> Result {
    auto entry = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& e) { return e.path == path && e.place; });
    if (entry == entries_.end()) {
      held::Failure why;
      auto place = held::open_place(path, held::Last::AsIs, held::Missing::Make, &why);
      if (!place) return {false, why.text()};
      keep(path);
      Entry made;
      made.path = path;
      made.on_abort = support::RemoveOnAbort(place->folder.fd(), place->name);
      made.place = std::move(place);
      entries_.push_back(std::move(made));
      entry = std::prev(entries_.end());
    }
    return write_at(*entry->place, text);
  });
}

void ScratchFiles::keep(const std::string& path) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.path == path; }),
                 entries_.end());
}

namespace {

// The name an answer `name` of `folder` is kept under: its stem, "-kept-", the time and its
// suffix, "-2", "-3"... added while that is taken.
std::string kept_name(const held::Folder& folder, const std::string& name) {
  namespace paths = support::paths;
  const std::string base = paths::stem(name) + "-kept-" + support::local_time_text("%Y%m%d-%H%M%S");
  const std::string ext = paths::suffix(name);
  std::string candidate = base + ext;
  // The rename still refuses a name taken after this look.
  for (int n = 2; held::look(folder, candidate).kind != held::Kind::Missing; ++n)
    candidate = base + "-" + std::to_string(n) + ext;
  return candidate;
}

}  // namespace

std::string ScratchFiles::keep_answer(const std::string& path) {
  std::optional<held::Place> place;
  for (auto& e : entries_)
    if (e.path == path && e.place) place = std::move(e.place);
  keep(path);
  if (!place) return support::paths::abspath_slashes(path);
  // Renamed within the folder the answer was made in, whatever its name leads to now.
  const std::string kept = kept_name(place->folder, place->name);
  std::string err;
  const auto where = place->folder.where_now();
  if (!held::rename_noreplace(place->folder, place->name, place->folder, kept, &err)) {
    log().debug("無法移動保留的 AI 產出 " + path + ": " + err);
    return where ? support::paths::forward_slashes(support::paths::join(*where, place->name))
                 : support::paths::abspath_slashes(path);
  }
  return where ? support::paths::forward_slashes(support::paths::join(*where, kept))
               : support::paths::abspath_slashes(support::paths::join(folder_of(path), kept));
}

void ScratchFiles::remove_all() {
  for (const auto& e : entries_) {
    if (!e.place) {
      clear_scratch(e.path);
      continue;
    }
    // From the folder it was made in, never by its path again.
    std::string err;
    if (!held::remove(e.place->folder, e.place->name, &err)) warn_not_removed(e.path, err);
  }
  entries_.clear();
}

ScratchLock::ScratchLock(const std::string& project_folder) {
  fd_ = ::open(project_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    reason_ = std::strerror(errno);
    return;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    state_ = State::Held;
    return;
  }
  const int e = errno;
  ::close(fd_);
  fd_ = -1;
  if (e == EWOULDBLOCK) {
    state_ = State::Busy;
  } else {
    reason_ = std::strerror(e);
  }
}

ScratchLock::~ScratchLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace brivane::agentbridge

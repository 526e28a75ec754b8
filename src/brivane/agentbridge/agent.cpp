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

// Where a path lies in the project, judged by where it leads now, however it is written
// (relative, absolute, with "." or ".." parts, through a link to the project such as /home ->
// /var/home): the links on its way are followed until it reaches the tool's own folders, where
// the first link met ends the walk.
struct ToolPlace {
  bool inside = false;              // at or below one of kToolFolders of the working folder
  std::string root;                 // the working folder, without links
  std::string place;                // the absolute path it leads to
  std::string shown;                // the same relative to the project, as messages name it
  std::optional<std::string> link;  // the first symbolic link in the tool's folders, shown so
  bool link_last = false;           // ... which is the entry the path names itself
};

// `place` relative to the absolute folder `root`, when it is `root` or lies below it.
std::optional<std::string> below(std::string_view place, std::string_view root) {
  if (place == root) return ".";
  const std::string_view head = root == "/" ? std::string_view() : root;
  if (place.size() > head.size() + 1 && place.starts_with(head) && place[head.size()] == '/')
    return std::string(place.substr(head.size() + 1));
  return std::nullopt;
}

ToolPlace tool_place(const std::string& path) {
  // The working folder as the system names it: without links, as the walk's places are.
  const std::string root = support::paths::cwd();
  const auto in_tool_folders = [&](std::string_view place) {
    const auto rel = below(place, root);
    if (!rel) return false;
    for (const std::string_view top : kToolFolders)
      if (rel->starts_with(top) && (rel->size() == top.size() || (*rel)[top.size()] == '/'))
        return true;
    return false;
  };
  const support::paths::Trace traced = support::paths::trace(path, in_tool_folders);
  ToolPlace at;
  at.root = root;
  at.place = traced.place;
  at.inside = traced.link || in_tool_folders(traced.place);
  at.shown = below(traced.place, root).value_or(traced.place);
  if (traced.link) at.link = below(*traced.link, root).value_or(*traced.link);
  at.link_last = traced.link_last;
  return at;
}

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

std::string folder_of(const std::string& path) {
  return support::paths::parent(support::paths::normpath(path));
}

void refuse(std::optional<std::string> refused) {
  if (refused) throw Refusal(*refused);
}

}  // namespace

std::optional<std::string> refused_tool_folder(const std::string& folder, bool later) {
  const ToolPlace at = tool_place(folder);
  if (at.link) return linked_folder_refusal(*at.link, later);
  return std::nullopt;
}

std::optional<std::string> refused_tool_file(const std::string& path, FileUse use, bool later) {
  const ToolPlace at = tool_place(path);
  if (!at.inside) return std::nullopt;
  if (at.link)
    return at.link_last ? tool_file_refusal(*at.link, true, later)
                        : linked_folder_refusal(*at.link, later);
  struct stat st;
  // Not there: nothing to go through. (A file that cannot be looked at fails where it is used.)
  if (::lstat(at.place.c_str(), &st) != 0) return std::nullopt;
  // Put in place since the walk looked.
  if (S_ISLNK(st.st_mode)) return tool_file_refusal(at.shown, true, later);
  // A folder, a FIFO or a device at a file's name is no goal, skill or template file: the agent
  // would be pointed at it, or a read would wait on it.
  if (use == FileUse::Read && !S_ISREG(st.st_mode)) return tool_file_refusal(at.shown, false, later);
  return std::nullopt;
}

Result make_folders(const std::string& folder) {
  const ToolPlace at = tool_place(folder);
  std::string err;
  if (!at.inside) {
    if (!support::paths::make_dirs(folder, &err)) return {false, err};
    return {true, ""};
  }
  if (at.link) throw Refusal(linked_folder_refusal(*at.link, true));
  std::string link;
  if (!support::paths::make_dirs_below(at.root, at.shown, &err, &link)) {
    if (!link.empty())
      throw Refusal(linked_folder_refusal(below(link, at.root).value_or(link), true));
    return {false, err};
  }
  return {true, ""};
}

std::string load_agent_file(const std::string& local_path, std::string_view repo_folder,
                            std::string_view label, const kelmtools::Logger* logger,
                            std::string_view address_file_name) {
  refuse(refused_tool_file(local_path));
  const std::string file_name = address_file_name.empty()
                                    ? support::paths::name(support::paths::normpath(local_path))
                                    : std::string(address_file_name);
  // A download takes its time: where it is written is looked at again once it is in hand.
  const auto look_again = [&] {
    refuse(refused_tool_file(local_path));
    make_folders(folder_of(local_path));
  };
  return kelmtools::load_or_download_content(local_path, repo_address(repo_folder, file_name),
                                             label, logger, look_again);
}

bool fetch_agent_file(const std::string& local_path, std::string_view repo_folder,
                      std::string_view label, const kelmtools::Logger* logger,
                      std::string_view address_file_name) {
  refuse(refused_tool_file(local_path));
  make_folders(folder_of(local_path));
  load_agent_file(local_path, repo_folder, label, logger, address_file_name);
  return support::paths::exists(local_path);
}

bool fetch_goal_and_dozud(const std::string& goal_path, const std::string& dozud_path,
                          const kelmtools::Logger* logger, std::string_view goal_address_name,
                          std::string_view dozud_address_name) {
  // Both are looked at before either is fetched, and both folders are made before either
  // download, as the run's scratch area depends on them.
  refuse(refused_tool_file(goal_path));
  refuse(refused_tool_file(dozud_path));
  make_folders(folder_of(goal_path));
  make_folders(folder_of(dozud_path));
  fetch_agent_file(goal_path, "_agy/goal", "Goal 設定檔", logger, goal_address_name);
  fetch_agent_file(dozud_path, "_agy/dozud", "Dozud 設定檔", logger, dozud_address_name);
  return goal_and_dozud_present(goal_path, dozud_path, logger);
}

bool goal_and_dozud_present(const std::string& goal_path, const std::string& dozud_path,
                            const kelmtools::Logger* logger) {
  if (support::paths::exists(goal_path) && support::paths::exists(dozud_path)) return true;
  if (logger) logger->error("❌ 錯誤：找不到必要的 Goal 或 Dozud 設定檔，停止生成。");
  return false;
}

bool clear_scratch(const std::string& path) {
  // What a linked scratch folder holds is not the run's, whoever made the link and when; nor is
  // anything outside the tool's folders.
  const ToolPlace folder = tool_place(folder_of(path));
  if (!folder.inside || folder.link) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  // A folder at the name (left by an agent, say) would otherwise block every later run; a link
  // is not a folder here, so only the link goes.
  if (S_ISDIR(st.st_mode)) return kelmtools::remove_directory(path);
  return kelmtools::remove_file(path);
}

Result write_scratch(const std::string& path, std::string_view text) {
  refuse(refused_tool_folder(folder_of(path)));
  clear_scratch(path);
  if (Result made = make_folders(folder_of(path)); !made.ok) return made;
  std::string err;
  if (!support::paths::write_nofollow(path, text, &err, false)) return {false, err};
  return {true, ""};
}

Answer read_answer(const std::string& path, std::string_view label,
                   const kelmtools::Logger* logger) {
  if (!support::paths::lexists(path)) return {};
  auto bytes = support::paths::read_bytes(path);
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
}

Result run_agent_stage(const AgentStage& stage) {
  const std::string& answer_path = stage.answer.path;
  // The files were fetched before the run waited for the user: what stands at their names now is
  // what the agent would read.
  const AgyRequest& request = stage.request;
  for (const auto* file : {&request.goal_path, &request.dozud_path, &request.template_path})
    if (given(*file)) refuse(refused_tool_file(**file));
  refuse(refused_tool_folder(folder_of(answer_path)));
  clear_scratch(answer_path);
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
  struct stat st;
  if (::lstat(folder.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode))
      return {false, "refusing to use a symbolic link as the scratch folder: " + folder};
    if (!S_ISDIR(st.st_mode)) return {false, "not a folder: " + folder};
    return {true, ""};
  }
  std::string err;
  if (!support::paths::make_dirs(folder, &err)) return {false, err};
  return {true, ""};
}

std::string linked_folder_refusal(std::string_view link, bool later) {
  return "拒絕執行：" + support::visible_name(link) +
         " 是符號連結。暫存、下載與規則資料夾 (_agy、template、.agents 及其下各層資料夾) "
         "須為專案內的一般資料夾；" +
         refusal_tail(later);
}

std::optional<std::string> linked_scratch_folder(const std::vector<std::string>& own_folders) {
  std::vector<std::string> folders(std::begin(kScratchFolders), std::end(kScratchFolders));
  folders.insert(folders.end(), own_folders.begin(), own_folders.end());
  for (const auto& folder : folders)
    if (auto refused = refused_tool_folder(folder, false)) return refused;
  return std::nullopt;
}

ScratchFiles::ScratchFiles(std::vector<std::string> paths) {
  for (auto& p : paths) add(std::move(p));
}

ScratchFiles::~ScratchFiles() { remove_all(); }

void ScratchFiles::add(std::string path) {
  support::RemoveOnAbort on_abort(path);
  entries_.push_back({std::move(path), std::move(on_abort)});
}

void ScratchFiles::keep(const std::string& path) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.path == path; }),
                 entries_.end());
}

std::string ScratchFiles::keep_answer(const std::string& path) {
  keep(path);
  const std::string kept = kept_answer_path(path);
  std::string err;
  if (!support::paths::rename_noreplace(path, kept, &err)) {
    log().debug("無法移動保留的 AI 產出 " + path + ": " + err);
    return support::paths::abspath_slashes(path);
  }
  return support::paths::abspath_slashes(kept);
}

void ScratchFiles::remove_all() {
  for (const auto& e : entries_) clear_scratch(e.path);
  entries_.clear();
}

std::string kept_answer_path(const std::string& path) {
  namespace paths = support::paths;
  const std::string folder = paths::parent(path);
  const std::string base =
      paths::stem(path) + "-kept-" + support::local_time_text("%Y%m%d-%H%M%S");
  const std::string ext = paths::suffix(path);
  std::string candidate = paths::join(folder, base + ext);
  // rename_noreplace still refuses a name taken after this look.
  for (int n = 2; paths::lexists(candidate); ++n)
    candidate = paths::join(folder, base + "-" + std::to_string(n) + ext);
  return candidate;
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

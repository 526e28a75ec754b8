// The bridge to the coding agent: model names, the non-interactive agent run and its answer, the
// coloured content diff and the agent rule-file sync. The project text helpers and the Gemini
// client set-up, which no run needs, have a header of their own: agentbridge/helpers.hpp.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "support/held_folder.hpp"
#include "support/process.hpp"
#include "support/result.hpp"
#include "support/yaml.hpp"

namespace brivane::agentbridge {

// The bridge's logger, "RUVarez".
kelmtools::Logger& log();

// ---- model names ----
// A text gives its display name (unknown names: a warning and "Gemini 3.5 Flash (Medium)"); a list
// gives a new list with every text resolved; empty values and other kinds come back unchanged.
support::Value resolve_model_name(const support::Value& model);
// The display name of one name given as text, by the same rules: an empty text stays empty.
std::string model_display_name(std::string_view name);

// ---- agent run ----
struct AgyRequest {
  std::optional<std::string> file_path;
  std::string prompt;
  std::string default_model = "gemini-3.5-flash-m";
  std::optional<std::string> goal_path;
  std::optional<std::string> dozud_path;
  std::optional<std::string> output_dir;
  std::optional<std::string> prj_folder;
  bool add_dot_dir = false;
  // A template the prompt points the agent at. It is handed over by the prompt alone, never as a
  // folder; the stage looks at it with the goal and skill files before the agent starts.
  std::optional<std::string> template_path;
};
using support::Result;

// The request of an agent task on the project: the goal and skill folders, the output folder
// when there is one, and the working folder are handed to the agent. Callers add a target file
// or project folder where their task has one.
AgyRequest task_request(std::string prompt, std::string goal_path, std::string dozud_path,
                        std::string default_model,
                        std::optional<std::string> output_dir = std::nullopt,
                        std::optional<std::string> template_path = std::nullopt);
// Runs `agy` once, non-interactively, and waits for it. Of each output stream only the last
// kAgentOutputTail bytes are kept: the failure reason comes from the end of the output, and an
// agent that prints without end must not exhaust memory.
Result run_agy(const AgyRequest& request);
inline constexpr std::size_t kAgentOutputTail = 64 * 1024;
// Says plainly, when the agent's keeper was killed, which processes that may be the agent's
// helpers are still running (support::ProcResult::left_running); nothing when there are none.
void warn_left_running(const std::vector<int>& pids, const kelmtools::Logger& logger);
// The folders handed to the agent with --add-dir, in order, repeats dropped.
std::vector<std::string> agy_add_dirs(const AgyRequest& request);
// The whole argument list: agy, --add-dir ..., --model, the model, the two switches, the prompt.
std::vector<std::string> build_agy_command(const AgyRequest& request, bool windows = false);
// The prompt as it is handed over on Windows: line feeds to blanks, carriage returns dropped.
std::string windows_prompt(std::string_view prompt);
// Quoting of one argument for the Windows command shell.
std::string windows_quote(std::string_view arg);

// ---- agent-task protocol (shared by every agent-driven command) ----
// The failure text of a run whose goal or skill file is still missing after the fetch.
inline constexpr const char* kMissingGoalDozud = "❌ 缺少必要的 Goal 或 Dozud 設定檔";
// File-view address of a repository file: location + "/blob/master/" + folder + "/" + file name.
std::string repo_address(std::string_view repo_folder, std::string_view file_name);

// A refusal met once the run is under way: a file of the tool's own folders, or a folder on its
// way, found to be a symbolic link (or the file found to be no regular file, or a level that
// cannot be looked at) just before or as it is fetched, read, handed to the agent, written or
// cleared. The run ends with its text as its failure, whatever step meets it; the command frame
// (and `start`) catch it and report it, once, and so they do a support::held::Blocked met by a
// step outside the bridge (refusal_of gives its text).
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The text of a refusal from the folder layer: made `later` in the run (the default), the run
// may have made or fetched something inside the project already, and the text says only that
// nothing went through what stopped it.
std::string refusal_of(const support::held::Blocked& blocked, bool later = true);

// Creates the folder of `local_path` (make_folders) and downloads the file from `repo_folder` when
// it is missing (the address uses `address_file_name`, or the last component of `local_path` when
// empty). True when the file exists afterwards; a folder that cannot be made is logged
// ("❌ 無法建立資料夾 ...") and gives false. Below the tool's own folders the file is looked at
// first (refused_tool_file), and again once a download is in hand, before it is written: a
// refusal is thrown as Refusal, and nothing is made, fetched or read through a link.
bool fetch_agent_file(const std::string& local_path, std::string_view repo_folder,
                      std::string_view label, const kelmtools::Logger* logger = nullptr,
                      std::string_view address_file_name = "");
// The same looks and download, the folder made only for a download, then the file's text; "" when
// it cannot be had or read.
std::string load_agent_file(const std::string& local_path, std::string_view repo_folder,
                            std::string_view label, const kelmtools::Logger* logger = nullptr,
                            std::string_view address_file_name = "");
// Goal ("_agy/goal") and skill ("_agy/dozud") together, both looked at before either folder is
// made or either file fetched. When either is still missing it logs
// "❌ 錯誤：找不到必要的 Goal 或 Dozud 設定檔，停止生成。", then a hint naming BRIVANE_REPO_URL
// (a local clone works offline) and the location in use, and returns false; the caller then
// fails with kMissingGoalDozud.
bool fetch_goal_and_dozud(const std::string& goal_path, const std::string& dozud_path,
                          const kelmtools::Logger* logger = nullptr,
                          std::string_view goal_address_name = "",
                          std::string_view dozud_address_name = "");
// True when the goal and the skill file both exist; otherwise it logs the same error line as
// fetch_goal_and_dozud, and the caller fails with kMissingGoalDozud.
bool goal_and_dozud_present(const std::string& goal_path, const std::string& dozud_path,
                            const kelmtools::Logger* logger = nullptr);
// Clears one of a run's own scratch names inside the scratch folder before the run uses it:
// whatever holds the name (a stale file, a link, a folder with its content) is removed, a link
// itself and never what it points to. Nothing is removed where the scratch folder is reached
// through a symbolic link, nor outside the tool's folders. True when the name is free afterwards.
bool clear_scratch(const std::string& path);
// The agent's answer, white space stripped at both ends: `bytes` as the agent wrote them, which
// is what a command saves, and `text`, the same as UTF-8 with U+FFFD for every byte that is not,
// which is what is shown, compared or parsed. Both are empty when there is no answer.
struct Answer {
  std::string bytes;
  std::string text;
  friend bool operator==(const Answer&, const Answer&) = default;
};
// Reads the answer file; an empty answer when it is missing or unreadable (the latter with a
// warning). It is opened without following a link and read only when it is a regular file, in one
// act: a link at its name below the tool's folders is refused (thrown as Refusal). An answer that
// is not UTF-8 is named in one warning. The file is left in place.
Answer read_answer(const std::string& path, std::string_view label = "",
                   const kelmtools::Logger* logger = nullptr);
// Makes the scratch folder (default "_agy") when missing. A symbolic link there is refused
// (thrown as Refusal, as a later look); a non-folder at that name is a failure. (ok, "" or the
// reason).
Result ensure_scratch_dir(const std::string& folder = "_agy");
// The folders of the project that the agent commands download into, read from, write to and
// clear: the scratch folder, its goal and skill folders and the template folder.
inline constexpr const char* kScratchFolders[] = {"_agy", "_agy/goal", "_agy/dozud", "template"};
// Everything at and below the tool's own folders (support::held::kToolFolders: _agy, template,
// .agents) is the tool's to fetch, read, write and clear, and is never reached through a symbolic
// link. Where a path lies among them is judged by where it leads now, however it is written:
// relative or absolute, with "." or ".." parts, through a link to the project (a home folder
// reached as /home -> /var/home). Links on the way to the project are followed; the first link
// met at or below one of these folders of the working folder is what the looks below refuse,
// named relative to the project, and so is a level there that cannot be looked at. The looks and
// the uses are the folder layer's (support/held_folder.hpp), which every write, read, rename and
// removal below these folders goes through as well.
//
// The one check every agent command and `start` make before they download, read, write or clear
// anything there: a symbolic link at any of these names, or at any level of `own_folders` (the
// folders below the tool's own that the command itself makes, downloads into or writes, such as
// mmd-gen's template/mmd), would lead all of that to wherever it points, outside the project too.
// The run's failure text naming the first link found, or nullopt when there is none. Every later
// step that fetches, reads, writes or clears below these folders goes through the folder layer,
// which refuses a link met then: the user or the agent may change them while the run waits.
std::optional<std::string> linked_scratch_folder(const std::vector<std::string>& own_folders = {});
// The same look at each of `folders` in turn (refused_tool_folder): the first refusal.
std::optional<std::string> refused_tool_folders(const std::vector<std::string>& folders,
                                                bool later);
// The failure text for a folder `link` that is a symbolic link. Made `later` in the run, the run
// may already have made or fetched something inside the project, and the text says only that
// nothing went through the link.
std::string linked_folder_refusal(std::string_view link, bool later = false);

// What a run does with a file below the tool's folders: reads it (a goal, skill or template file,
// which is read by the run or handed to the agent), writes it (a rule file, which replaces
// whatever ordinary file stands at its name), or reads the agent's answer from it (which
// read_answer reads only from a regular file: anything else there is no answer).
enum class FileUse { Read, Written, Answer };
// The look at one file of the tool's own folders before it is used: a symbolic link at a folder
// on its way (linked_folder_refusal) or at the file itself, a level that cannot be looked at, and
// for a file that is read, anything but a regular file at its name, is refused with a text naming
// it. nullopt when nothing is in the way (a missing file included) and for a file that leads
// below none of the tool's folders: a path the user chose is followed wherever it leads.
std::optional<std::string> refused_tool_file(const std::string& path, FileUse use = FileUse::Read,
                                             bool later = true);
// The same look at a folder: a symbolic link at it or at any folder on its way below the tool's
// folders (linked_folder_refusal), or a level there that cannot be looked at; or nullopt.
std::optional<std::string> refused_tool_folder(const std::string& folder, bool later = true);
// Makes `folder` with its missing parents. Below the tool's own folders each level is made only
// in the level above it, opened without following a link, so that no folder is made through a
// link there, one put in place meanwhile included: a link at any level is refused (thrown as
// Refusal, as a later look). A folder elsewhere is the user's, made wherever it leads.
// (ok, "" or the reason).
Result make_folders(const std::string& folder);

// Removes the scratch files it holds when it goes out of scope, on every exit path, an interrupt
// included (they may hold the project's diffs or secrets, and a leftover answer is never this
// run's). Each file's folder is held from the time it is added, and the file goes from that
// folder, whatever its name leads to by then: a link put in the folder's place is never gone
// through. Whatever stands at such a name goes as clear_scratch clears it. `keep` spares one.
class ScratchFiles {
 public:
  ScratchFiles() = default;
  explicit ScratchFiles(std::vector<std::string> paths);
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;
  ~ScratchFiles();
  void add(std::string path);
  // Writes an input scratch file and holds it: its folder is made level by level, whatever held
  // the name before is cleared, and the text goes into a new file made exclusively beside it,
  // then renamed over the name, so nothing put there meanwhile (a link, a hard link to another
  // file) is written into; it is removed later from that same folder. A scratch folder reached
  // through a link is refused (thrown as Refusal). (ok, "" or the reason, which names the file
  // or the folder that failed).
  Result write(const std::string& path, std::string_view text);
  void keep(const std::string& path);
  // An answer that could not be saved: spared and renamed, within the folder it was made in, to
  // a name beside it with the time in it, which no later run clears before its own agent runs:
  // its stem, "-kept-", the time and its suffix (_agy/generated-bash-kept-20261214-153012.sh),
  // "-2", "-3"... added while that is taken. Returns the absolute path it is kept at (where that folder is now; its
  // own, when it cannot be renamed).
  std::string keep_answer(const std::string& path);
  // Removes them now.
  void remove_all();

 private:
  struct Entry {
    std::string path;
    std::optional<support::held::Place> place;
    support::RemoveOnAbort on_abort;
  };
  std::vector<Entry> entries_;
};

// ---- one agent stage ----
// The file a stage's prompt tells the agent to write, the name the answer goes by in the
// warnings about it (an unreadable answer, an answer kept), and the logger they go to.
struct AnswerFile {
  std::string path;
  std::string label;
  const kelmtools::Logger* logger = nullptr;
};

// A part no stage can do without. It has no empty form: a stage that leaves it out does not
// compile, and an empty function handed to it is refused when the stage is made.
template <class Signature>
class StagePart;
template <class R, class... A>
class StagePart<R(A...)> {
 public:
  StagePart() = delete;
  StagePart(std::nullptr_t) = delete;
  template <class F, class = std::enable_if_t<std::is_invocable_r_v<R, F&, A...>>>
  StagePart(F fn) : fn_(std::move(fn)) {
    if (!fn_) throw std::logic_error("an agent stage is missing a required part");
  }
  R operator()(A... args) const { return fn_(std::forward<A>(args)...); }

 private:
  std::function<R(A...)> fn_;
};

// What a command's agent stage names: the request, the answer file, how the answer is read, and
// what the command makes of each way the stage can end. `no_answer` and `save` are required;
// everything else has a default.
struct AgentStage {
  AgyRequest request = {};
  AnswerFile answer = {};
  bool plain_line_ends = false;  // CR LF in the answer made LF
  // Which failures leave the answer file for a look; the next run removes it first.
  bool keep_after_failed_run = true;
  bool keep_empty_answer = false;
  // An answer kept after a failed save (ScratchFiles::keep_answer) is named in the warning
  // "⚠️ AI 產出結果保留於 " and its path; when this is set, at the end of the save's failure
  // message instead, as " (" + this + its path + ")".
  std::string kept_in_message = {};
  // The stage's failure when the agent run fails, from its reason; unset: the reason itself.
  std::function<Result(const std::string& reason)> run_failed = nullptr;
  // The stage's failure when the answer is empty (white space only, missing or unreadable).
  StagePart<Result()> no_answer;
  // What the command does with the answer, usually saving its bytes (see save_to).
  StagePart<Result(const Answer& answer)> save;
};

// One agent call and what becomes of its answer. A leftover answer file is removed before the
// agent starts (it is never taken for this run's), and the new one is held until the stage ends,
// then removed on every way out, an interrupt included, but the failures that keep it. The
// result is the save's, or the failure that `run_failed` or `no_answer` gives. Just before the
// agent starts, the goal, skill and template files it is pointed at and the answer's folder are
// looked at again (refused_tool_file), and the answer's folder once more before the answer is
// read: a refusal is thrown as Refusal, with no agent started or no answer read. A leftover
// answer that cannot be removed, or an answer's folder that takes no new file from the run (one
// is made there and removed), ends the stage before the agent starts, with a failure naming it.
Result run_agent_stage(const AgentStage& stage);

// The usual save of an answer: its bytes over `dest`, whole, through a rename (see
// kelmtools::save_local_file_content), whose message is the failure's.
std::function<Result(const Answer& answer)> save_to(std::string dest, std::string label,
                                                    const kelmtools::Logger* logger);

// Holds the project's scratch folder for one run, so that two runs in one project never share
// the fixed scratch names: while one run holds it, another is refused. The lock is an advisory
// one on the project folder the scratch folder lies in (the working folder), so taking it adds
// nothing: no file that git would see, and no _agy/ for a run that ends before it writes any
// scratch. It ends with the object or the process, and is not handed on to child processes.
class ScratchLock {
 public:
  enum class State {
    Held,         // this run holds the folder
    Busy,         // another run holds it: this run must not start
    Unavailable,  // no lock could be taken (an unreadable folder, a file system without locks)
  };
  explicit ScratchLock(const std::string& project_folder = ".");
  ~ScratchLock();
  ScratchLock(const ScratchLock&) = delete;
  ScratchLock& operator=(const ScratchLock&) = delete;
  State state() const { return state_; }
  // Why the lock is unavailable.
  const std::string& reason() const { return reason_; }

 private:
  int fd_ = -1;
  State state_ = State::Unavailable;
  std::string reason_;
};
// The failure of a run refused because another run holds the scratch folder.
inline constexpr const char* kScratchBusy =
    "此資料夾中已有另一個執行正在進行 (暫存資料夾 _agy/ 使用中)，請待其結束後再試。";

// ---- coloured content diff ----
// Unified diff lines (three lines of context, no time stamps); each line keeps its line end as
// in the input, "\ No newline at end of file" is not produced.
std::vector<std::string> unified_diff(std::string_view old_content, std::string_view new_content,
                                      std::string_view from_file, std::string_view to_file);
// The same diff, or nullopt when finding it takes more than `work_limit` matching steps (a step:
// one line of the old text looked at, or one place of its line in the new text tried).
std::optional<std::vector<std::string>> unified_diff_within(std::string_view old_content,
                                                            std::string_view new_content,
                                                            std::string_view from_file,
                                                            std::string_view to_file,
                                                            std::size_t work_limit);
// The matching work a shown diff may take (under a second); past it display_content_diff says
// the diff is too large to show, with both texts' sizes, instead of printing it.
inline constexpr std::size_t kShownDiffWorkLimit = 100'000'000;
void display_content_diff(std::string_view old_content, std::string_view new_content,
                          std::string_view from_file = "Original",
                          std::string_view to_file = "Refactored");

// ---- agent rule files ----
// An entry's prompt as the combined skill file lays it out: numbered and "-"/"*" lines kept as
// written, other text lines made list items, the whole block stripped.
std::string format_prompt_lines(std::string_view prompt);
// The look at `start`'s files before anything is written: the command skill file `file_path`
// (refused_tool_file, read) and then, read quietly from it, the folders of every rule file the
// sync would write for it (refused_tool_folders): the combined skill's, one per entry that gets a
// folder of its own, and .agents/AGENTS.md. Only the first and the last two are known when the
// file is missing or cannot be read; the sync reports what it finds there. The refusal of the
// first one in the way. A rule file that is itself a link is the sync's to report.
std::optional<std::string> refused_rule_files(const std::string& file_path, bool later = false);
// Writes the rule files of the command skill file `file_path`. Its failures are logged, never
// raised. A rule file that is a symbolic link is a write that fails (the writer logs it, naming
// the file, and nothing is written through it): the other rule files are still written. When
// the command skill file, or a folder on the way to a rule file, is a link (or leads through
// one), nothing at all is written and the refusal (as a later look) is returned for the caller
// to stop on; a folder made a link once the writes have begun stops them there, with the same
// refusal.
std::optional<std::string> sync_agy_commands_to_agents(const std::string& file_path,
                                                       const kelmtools::Logger* logger = nullptr,
                                                       bool sync_agents_md = true);

}  // namespace brivane::agentbridge

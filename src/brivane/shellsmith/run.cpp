// The bash-script run: output folder, instruction files and template, refactor offer,
// requirement, prompt, agent call, diff, naming and the executable save.
#include <sys/stat.h>

#include "brivane/agentbridge.hpp"
#include "brivane/shellsmith.hpp"
#include "kelmtools/editor.hpp"
#include "kelmtools/file_scan.hpp"
#include "kelmtools/files.hpp"
#include "kelmtools/menus.hpp"
#include "kelmtools/output_paths.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::shellsmith {

namespace {

namespace paths = support::paths;

// The prompt tells the agent to write its script to this path, and call_agent reads the answer
// back from the same path, so both uses must keep the same value.
const char* const SCRATCH_PATH = "_agy/generated-bash.sh";
// Stem used in generate mode when the answer has no usable "Script Name:" label.
const char* const FALLBACK_STEM = "generated_script";
// rwxr-xr-x; save_script checks the saved file's permission bits against this exact value.
constexpr unsigned SCRIPT_MODE = 0755;

// Initial text of the requirement editor.
const char* const MARKER =
    "# 請在此輸入您需要的 Bash 腳本功能或修改需求 (存檔並關閉編輯器以繼續)\n";

// Word for refactor or generate, used in the failure and success log lines.
const char* mode_word(bool is_refactor) { return is_refactor ? "重構" : "生成"; }

}  // namespace

// Order matters: the output folder, instruction files and template are all checked before the user
// is asked anything, so a missing file ends the run without wasting an editor session. The
// refactor offer comes before the requirement so the user knows the mode while typing.
Result BashScriptApp::run() {
  log().info("✅ 🚀 開始 BashScript 生成程序。輸出目錄：" + output_dir);
  // The folder-creation Result is returned unchanged on failure.
  if (Result made = kelmtools::make_output_dir(output_dir, &log()); !made.ok) return made;
  if (!fetch_instructions()) return {false, agentbridge::kMissingGoalDozud};
  if (!fetch_template()) return {false, "無法取得必要的模板檔案。"};

  const std::optional<Target> target = offer_refactor();

  support::console::echo("\n--- 🐚 AI Bash Script 助手 ---");
  const std::string user_req = kelmtools::get_user_input_via_editor(MARKER, "Bash 腳本需求", &log());
  // An empty requirement stops the run before any prompt is built or agent called.
  if (user_req.empty()) {
    log().warning("⚠️ 未獲取到有效需求，程序結束。");
    return {false, "未獲取到有效需求，程序結束。"};
  }
  log().info(std::string("✅ 🤖 正在請求 AI ") + (target ? "重構" : "根據模板生成") + "腳本 ⏳...");

  const std::string prompt = make_prompt(user_req, target);
  log().debug("Prompt:\n" + prompt);
  return call_agent(prompt, target);
}

// True only when both the goal and the dozud file were obtained.
bool BashScriptApp::fetch_instructions() {
  return agentbridge::fetch_goal_and_dozud(goal_path, dozud_path, &log());
}

// The template's text is loaded only to prove it is available and is then dropped; the prompt
// refers to the template by its path.
bool BashScriptApp::fetch_template() {
  const std::string template_content =
      agentbridge::load_agent_file(template_path, "template", "Bash 腳本模板", &log());
  if (!template_content.empty()) return true;
  log().error("❌ 無法取得必要的模板檔案。");
  return false;
}

// Lists .sh files under the current folder, leaving out the scratch folder. With none found, no
// menu is shown and the run is in generate mode. An empty selection (Enter alone) also means
// generate mode, and only the first picked file is used.
std::optional<BashScriptApp::Target> BashScriptApp::offer_refactor() {
  const kelmtools::FileList found = kelmtools::find_files_with_extensions(
      "./", std::vector<std::string>{".sh"}, true, {}, {kelmtools::SCRATCH_FOLDER}, &log());
  if (found.paths.empty()) return std::nullopt;
  support::console::echo(
      "\n--- 📝 偵測到現有腳本，您可以選擇一個進行重構 (直接按 Enter 跳過並生成新腳本) ---");
  const kelmtools::Selection selected =
      kelmtools::interactive_select_files(found.paths, found.names, ".sh");
  if (selected.empty()) return std::nullopt;
  Target target;
  target.path = selected.front().first;
  target.name = selected.front().second;
  log().info("✅ 🔄 已選取檔案，進入重構模式：" + target.name + ".sh");
  // The agent reads the script itself, byte for byte; the diff shows it as text with Windows
  // line ends made plain, as a text-mode read would give them.
  if (auto current = kelmtools::load_local_file(target.path, "現有腳本內容", &log()))
    target.content = support::crlf_to_lf(current->text);
  return target;
}

std::string BashScriptApp::make_prompt(const std::string& user_req,
                                       const std::optional<Target>& target) const {
  PromptInputs in;
  in.goal_path = goal_path;
  in.dozud_path = dozud_path;
  in.template_path = template_path;
  in.user_req = user_req;
  if (target) {
    in.target_name = target->name;
    in.target_path = target->path;
  }
  // Set explicitly so the prompt names the same path that call_agent reads back.
  in.output_path = SCRATCH_PATH;
  return build_script_prompt(in);
}

// The answer stays in the scratch folder after a failed agent run or save.
Result BashScriptApp::call_agent(const std::string& prompt, const std::optional<Target>& target) {
  // The three callbacks cover agent failure, an unreadable answer and a readable one; only the
  // last reaches save_script.
  return agentbridge::run_agent_stage({
      .request = agentbridge::task_request(prompt, goal_path, dozud_path, default_model,
                                           output_dir, template_path),
      .answer = {SCRATCH_PATH, "AI 產出的 Bash 腳本", &log()},
      .plain_line_ends = true,
      .run_failed =
          [&](const std::string& reason) {
            log().error(std::string("❌ AI ") + mode_word(target.has_value()) + "腳本失敗: " +
                        reason);
            return Result{false, "AI 執行失敗: " + reason};
          },
      .no_answer =
          [] {
            log().error("❌ 無法讀取 AI 產出的腳本內容。");
            return Result{false, "無法讀取 AI 產出的腳本內容。"};
          },
      .save =
          [&](const agentbridge::Answer& script) {
            // In refactor mode the loaded original is compared with the answer text before saving,
            // so the user sees the change even if the save then fails.
            if (target) {
              agentbridge::display_content_diff(target->content, script.text,
                                                target->name + ".sh (Original)",
                                                target->name + ".sh (Refactored)");
            }
            return save_script(script, target);
          },
  });
}

// In refactor mode the fallback is the target's name, so a refactored script keeps its original
// stem but is saved as a new file in output_dir. For example, a label "sync_backup.sh" gives stem
// "sync_backup", while a label ".." is refused and the fallback is used.
Result BashScriptApp::save_script(const agentbridge::Answer& script,
                                  const std::optional<Target>& target) {
  const std::optional<std::string> label = find_script_name(script.text);
  if (label) log().info("✅ 📝 偵測到腳本名稱標籤：" + *label);
  const ScriptStem stem = script_stem(label, target ? target->name : FALLBACK_STEM);
  // label_refused is only set when a label was found, so dereferencing label here is sound.
  if (stem.label_refused)
    log().warning("⚠️ 腳本名稱標籤無法作為檔名：" + *label + "，改用 " + stem.stem + ".sh");

  // The mode is given to the file before it appears under its name, so no one can swap in a
  // link between the write and the mode change, and an existing file is never replaced.
  auto [out_file_path, err] =
      kelmtools::save_to_unique_path(output_dir, stem.stem, ".sh", script.bytes, SCRIPT_MODE);
  // An empty path means the save failed, and err carries the reason.
  if (out_file_path.empty()) {
    const std::string save_msg = "無法儲存 Bash 腳本 至 " + output_dir + ": " + err;
    log().error("❌ 儲存腳本失敗: " + save_msg);
    return {false, save_msg};
  }
  // lstat does not follow a link at the path, and the 07777 mask drops the file-type bits so only
  // the permission bits are compared with 0755. A mismatch only warns: the script is already
  // saved, and the run still succeeds.
  struct stat st {};
  if (::lstat(out_file_path.c_str(), &st) == 0 && (st.st_mode & 07777) == SCRIPT_MODE) {
    log().info("✅ 已自動為腳本加上執行權限 (chmod +x)：" + paths::name(out_file_path));
  } else {
    log().warning("⚠️ 無法設定執行權限：" + out_file_path);
  }
  log().info(std::string("🎉 成功完成") + mode_word(target.has_value()) + "！檔案已更新：" +
             out_file_path);
  // The success message carries just the file name, while the log line above has the full path.
  return {true, "成功產出: " + paths::name(out_file_path)};
}

}  // namespace brivane::shellsmith

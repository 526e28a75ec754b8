// The manual run: kind and instruction files, sources, generate or refactor mode, project
// identity, requirements, prompt, agent call, diff and save.
#include "brivane/agentbridge.hpp"
#include "brivane/tomewright.hpp"
#include "kelmtools/editor.hpp"
#include "kelmtools/file_scan.hpp"
#include "kelmtools/files.hpp"
#include "kelmtools/menus.hpp"
#include "kelmtools/output_paths.hpp"
#include "kelmtools/package_info.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::tomewright {

namespace {

namespace paths = support::paths;

const char* const NO_SOURCE_MSG = "❌ 未選取任何檔案或掃描失敗。";
const char* const EMPTY_ANSWER_MSG = "❌ AI 生成或重構 API 文件失敗，請檢查 API 設定。";
const char* const SAVE_LABEL = "API 手冊";

// What one run carries from stage to stage.
struct RunState {
  std::string choice;
  std::string template_ref;
  kelmtools::Selection selected_info;  // (path, module name), in the order chosen
  std::string module_name;
  bool is_refactor_mode = false;
  std::string out_path;
  Identity identity;
  std::string current_date;
  // Refactor mode: the manual as it was, as text (U+FFFD for a byte that is not UTF-8), read
  // once for its fields and the diff; unset when it could not be read.
  std::optional<std::string> current_content;
  // Whether every byte of it was UTF-8: the fields of a manual that is not are not read.
  bool current_is_utf8 = false;
  std::string user_req;
};

// The output folder must exist before anything is asked: one that cannot be made (a file of
// that name, no permission) ends the run at once.
std::optional<Result> prepare_output(const ManualGenApp& app) {
  log().info("🚀 開始 Leafbook API Manual 程序。目標資料夾：./");
  if (Result made = kelmtools::make_output_dir(app.output_dir, &log()); !made.ok) return made;
  return std::nullopt;
}

void choose_kind(ManualGenApp& app, RunState& st) {
  std::vector<std::string> titles;
  for (const auto& row : MANUAL_CONFIGS) titles.push_back(row.title);
  st.choice = kelmtools::select_option("💬 請輸入編號", titles, kDefaultKind,
                                       "💬 請選擇輸出 API 手冊類型");
  const ManualConfig& row = select_manual_config(st.choice);
  app.goal_path = row.goal;
  app.dozud_path = row.dozud;
  app.template_path = row.templ;
}

// Goal and skill are required; a template that cannot be had only costs the layout hint.
bool fetch_assets(ManualGenApp& app, RunState& st) {
  auto& lg = log();
  if (!agentbridge::fetch_goal_and_dozud(app.goal_path, app.dozud_path, &lg)) return false;
  if (!agentbridge::fetch_agent_file(*app.template_path, "template", "手冊範本", &lg)) {
    lg.warning("⚠️ 無法取得範本檔案 " + paths::name(*app.template_path) +
               "，將繼續執行但不套用範本。");
    app.template_path.reset();
    return true;
  }
  st.template_ref = "- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：@[" +
                    paths::abspath_slashes(*app.template_path) + "]\n";
  lg.info("✅ 已載入輸出範本：" + paths::name(*app.template_path));
  return true;
}

bool choose_sources(RunState& st) {
  st.selected_info = kelmtools::scan_and_select_files(
      "./", {".py", ".c"}, {"__init__"},
      {".venv", "build", "dist", "__pycache__", kelmtools::SCRATCH_FOLDER}, "目標原始碼檔案", &log());
  if (st.selected_info.empty()) return false;
  st.module_name = st.selected_info.front().second;
  log().debug("🔍 偵測到的模組名稱 module_name: " + st.module_name);
  return true;
}

// Any manual in the output folder may be refactored, whatever kind was chosen; otherwise the new
// manual's name comes from the kind's pattern and the first source.
void choose_mode(const ManualGenApp& app, RunState& st) {
  auto& lg = log();
  kelmtools::FileList found = kelmtools::find_files_with_extensions(
      app.output_dir, std::vector<std::string>{".md"}, true, EXISTING_MANUAL_PREFIXES, {}, &lg);
  std::optional<std::string> selected_doc;
  if (!found.paths.empty()) {
    support::console::echo(
        "\n--- 📝 偵測到現有手冊，您可以選擇一個進行重構 (直接按 Enter 跳過並生成新手冊) ---");
    auto picked = kelmtools::interactive_select_files(found.paths, found.names, ".md");
    if (!picked.empty()) selected_doc = picked.front().first;
  }
  if (selected_doc) {
    st.is_refactor_mode = true;
    st.out_path = *selected_doc;
    lg.info("✅ 🔄 已選取檔案，進入重構模式：" + st.out_path);
    // The agent reads the manual itself, byte for byte.
    const std::string label = "現有 " + st.choice + " 內容";
    if (auto current = kelmtools::load_local_file(st.out_path, label, &lg)) {
      st.current_is_utf8 = current->utf8;
      st.current_content = std::move(current->text);
    }
    return;
  }
  st.is_refactor_mode = false;
  const std::string save_filename =
      support::replace_all(select_manual_config(st.choice).save_fmt, "{module_name}", st.module_name);
  st.out_path = kelmtools::setup_output_file(app.output_dir, save_filename, &lg);
  lg.info("🆕 將進入生成模式。預計產出：" + st.out_path);
}

// The manual being refactored may name its author and version; a manual that could not be read,
// or is not UTF-8, leaves the values as they are (its text with U+FFFD would only yield guesses).
void read_existing_fields(const RunState& st, Identity& id) {
  if (!paths::exists(st.out_path)) return;
  if (!st.current_content) {
    log().debug("無法從現有手冊讀取資訊: " + st.out_path);
    return;
  }
  if (!st.current_is_utf8) {
    log().debug("無法從現有手冊讀取資訊: " + st.out_path + " 不是有效的 UTF-8 文字");
    return;
  }
  apply_manual_fields(*st.current_content, id);
}

void settle_identity(RunState& st) {
  Identity id = identity_from_package(kelmtools::get_package_name_version());
  if (st.is_refactor_mode) read_existing_fields(st, id);
  ask_identity(st.choice, id);
  st.identity = id;
  st.current_date = support::local_time_text("%Y-%m-%d");
  log().info("✅ 使用專案/系統名稱 (Project/Package Name): " + id.project_name +
             ", version: " + id.version + ", author: " + id.author.value_or(""));
}

void gather_refactor_requirement(RunState& st) {
  auto& lg = log();
  std::vector<std::string> picked_paths;
  // Diff references are optional: without the folder there is nothing to offer or to report.
  kelmtools::FileList diffs;
  if (paths::is_dir("./_ref"))
    diffs = kelmtools::find_files_with_extensions("./_ref", std::vector<std::string>{".diff"},
                                                  false, {}, {}, &lg);
  if (!diffs.paths.empty()) {
    support::console::echo("\n--- 🔍 偵測到現有 Diff 變更檔案，請選擇是否作為重構參考 ---");
    for (const auto& [path, name] : kelmtools::interactive_select_files(diffs.paths, diffs.names, ".diff"))
      picked_paths.push_back(path);
    if (!picked_paths.empty())
      lg.info("✅ 已選取 " + std::to_string(picked_paths.size()) + " 個 Diff 參考");
  }
  const std::string diff_ref = diff_reference_lines(picked_paths);
  const std::string additional_req = kelmtools::get_user_input_via_editor(
      refactor_marker(st.choice, picked_paths), st.choice + " 修改需求", &lg);
  st.user_req = refactor_requirement(diff_ref, additional_req);
  if (diff_ref.empty() && additional_req.empty())
    lg.info(std::string("💬 未輸入需求，將使用預設需求：") + kDefaultRefactorReq);
  lg.info("⏳ 正在根據需求重構 " + st.choice + " 內容...");
}

void gather_generate_requirement(RunState& st) {
  auto& lg = log();
  st.user_req = support::strip(kelmtools::get_user_input_via_editor(
      generate_marker(st.choice), st.choice + " 生成需求", &lg));
  if (!st.user_req.empty()) {
    lg.info("✅ 已輸入生成需求：" + st.user_req);
  } else {
    lg.info("💬 未輸入額外需求，將使用預設規則生成。");
  }
}

std::string make_prompt(const ManualGenApp& app, const RunState& st) {
  PromptInputs in;
  in.goal_path = app.goal_path;
  in.dozud_path = app.dozud_path;
  in.template_path = app.template_path;
  in.choice = st.choice;
  in.template_ref = st.template_ref;
  for (const auto& [path, name] : st.selected_info) in.source_paths.push_back(path);
  in.module_name = st.module_name;
  in.is_refactor = st.is_refactor_mode;
  in.out_path = st.out_path;
  in.project_name = st.identity.project_name;
  in.version = st.identity.version;
  in.author = st.identity.author.value_or("");
  in.current_date = st.current_date;
  in.user_req = st.user_req;
  return build_manual_prompt(in);
}

// Overwrites the target after a yes (atomically, keeping its mode; never through a link), or
// publishes under a free name in the output folder that no existing file holds.
Result save_manual(const ManualGenApp& app, const RunState& st, const std::string& doc_content) {
  auto& lg = log();
  const std::string target_name = paths::name(st.out_path);
  if (paths::lexists(st.out_path) &&
      !support::console::confirm("💬 檔案 " + target_name + " 已存在，是否直接蓋寫？", true)) {
    auto [saved_path, err] = kelmtools::save_to_unique_path(
        app.output_dir, paths::stem(st.out_path), ".md", doc_content);
    if (saved_path.empty()) {
      const std::string msg = std::string("無法另存 ") + SAVE_LABEL + " 至 " + app.output_dir + ": " + err;
      lg.error("❌ " + msg);
      return {false, msg};
    }
    lg.info("✅ 將改為另存新檔：" + paths::name(saved_path));
    return {true, std::string("已儲存 ") + SAVE_LABEL + " 至 " + saved_path};
  }
  return kelmtools::save_local_file_content(st.out_path, doc_content, SAVE_LABEL, &lg);
}

// The diff against the old manual in refactor mode, then the save of the agent's bytes. A failed
// save names where the answer is kept.
Result show_and_save(const ManualGenApp& app, const RunState& st,
                     const agentbridge::Answer& answer) {
  if (st.is_refactor_mode) {
    const std::string name = paths::name(st.out_path);
    agentbridge::display_content_diff(support::crlf_to_lf(st.current_content.value_or("")),
                                      answer.text, name + " (Old)", name + " (New)");
  }
  return save_manual(app, st, answer.bytes);
}

// The answer stays in the scratch folder after a failed agent run or save.
Result run_agent_and_save(const ManualGenApp& app, const RunState& st, const std::string& prompt) {
  agentbridge::AgyRequest request =
      agentbridge::task_request(prompt, app.goal_path, app.dozud_path, app.default_model,
                                paths::normpath(app.output_dir), app.template_path);
  request.file_path = st.selected_info.front().first;
  return agentbridge::run_agent_stage({
      .request = std::move(request),
      .answer = {kAnswerPath, "AI 產出的手冊內容", &log()},
      // Line ends made plain on both sides: a manual kept with CR LF would otherwise show every
      // line as changed.
      .plain_line_ends = true,
      .kept_in_message = "AI 產出的手冊保留於 ",
      .no_answer = [] { return Result{false, EMPTY_ANSWER_MSG}; },
      .save = [&](const agentbridge::Answer& answer) { return show_and_save(app, st, answer); },
  });
}

}  // namespace

Result ManualGenApp::run() {
  if (auto failed = prepare_output(*this)) return *failed;
  RunState st;
  choose_kind(*this, st);
  if (!fetch_assets(*this, st)) return {false, agentbridge::kMissingGoalDozud};
  if (!choose_sources(st)) return {false, NO_SOURCE_MSG};
  choose_mode(*this, st);
  settle_identity(st);
  if (st.is_refactor_mode) {
    gather_refactor_requirement(st);
  } else {
    gather_generate_requirement(st);
  }
  return run_agent_and_save(*this, st, make_prompt(*this, st));
}

}  // namespace brivane::tomewright

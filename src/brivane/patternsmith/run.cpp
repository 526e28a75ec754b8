// The template-gen run: instruction files, file type, reference files, description, prompt,
// agent call, naming and save.
#include "brivane/agentbridge.hpp"
#include "brivane/patternsmith.hpp"
#include "kelmtools/editor.hpp"
#include "kelmtools/file_scan.hpp"
#include "kelmtools/menus.hpp"
#include "kelmtools/output_paths.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"

namespace brivane::patternsmith {

namespace {

namespace paths = support::paths;

const char* const GOAL_PATH = "_agy/goal/template-generator.yaml";
const char* const DOZUD_PATH = "_agy/dozud/template-expert.yaml";
// The scratch file for the agent's answer. make_prompt tells the agent to write here, and
// call_agent reads it back from the same place.
const char* const SCRATCH_PATH = "_agy/generated-template.txt";
const char* const SOURCE_DIR = "./";
// One message covers all the ways pick_references can return nothing: a missing folder, no
// matching files, or no files chosen.
const char* const NOTHING_PICKED = "❌ 未選取任何檔案或掃描失敗。";

// The text placed in the editor before the user types the description.
const char* const MARKER =
    "# 請在此輸入您的 template 生成需求 (例如：定義一個通用的 C 語言測試框架)\n"
    "# 存檔並關閉編輯器以繼續。\n";

}  // namespace

// The steps run in a fixed order, and each failing step returns false with its message before any
// later step runs. This means the agent is never called without instructions, references and a
// description.
Result TemplateGenApp::run() {
  log().info("🚀 開始 TemplateGen 範本生成程序。目標資料夾：./");
  if (!fetch_instructions()) return {false, agentbridge::kMissingGoalDozud};

  const FileType type = ask_file_type();
  const kelmtools::Selection selected = pick_references(type);
  // An empty selection stops the run here, which lets save_template rely on at least one reference
  // being present.
  if (selected.empty()) return {false, NOTHING_PICKED};

  const std::string user_desc =
      kelmtools::get_user_input_via_editor(MARKER, "範本生成需求", &log());
  // An empty description stops the run before any request is sent to the agent.
  if (user_desc.empty()) return {false, "❌ 未輸入任何需求，停止生成。"};

  log().info("⏳ 正在透過 agy 請求 AI 生成範本檔案 (共 " + std::to_string(selected.size()) +
             " 個來源檔案) ...");
  return call_agent(make_prompt(type, selected, user_desc), type, selected);
}

// The goal and dozud paths are fixed here and are not read from the configuration. make_prompt and
// call_agent read these members, so this step has to run first.
bool TemplateGenApp::fetch_instructions() {
  goal_path = GOAL_PATH;
  dozud_path = DOZUD_PATH;
  return agentbridge::fetch_goal_and_dozud(goal_path, dozud_path, &log());
}

FileType TemplateGenApp::ask_file_type() {
  // The menu is shown with "3" as its default answer.
  const std::string choice = kelmtools::select_option("💬 請輸入編號", file_type_options(), "3",
                                                      "💬 請選擇目標檔案與輸出樣板的類型");
  return map_file_type(choice);
}

kelmtools::Selection TemplateGenApp::pick_references(const FileType& type) {
  support::console::echo("\n--- 💬 請選擇範本資料來源 ---");
  // Any result other than 0 is treated as a source folder that cannot be used.
  if (kelmtools::get_path_type(SOURCE_DIR, &log()) != 0) {
    log().error(std::string("❌ 來源資料夾不存在或無效：") + SOURCE_DIR);
    return {};
  }
  // A one-kind scan looks everywhere but the scratch folder; only the every-kind scan leaves tool
  // and build folders out.
  kelmtools::FileList found =
      type.ext ? kelmtools::find_files_with_extensions(SOURCE_DIR,
                                                       std::vector<std::string>{*type.ext}, true,
                                                       {}, {kelmtools::SCRATCH_FOLDER}, &log())
               : kelmtools::find_files_with_extensions(SOURCE_DIR, std::nullopt, true, {},
                                                       exclusion_names(output_dir), &log());
  if (found.paths.empty()) {
    log().error(std::string("❌ 在 ") + SOURCE_DIR + " 中找不到任何 " + type.label + " 檔案。");
    return {};
  }
  kelmtools::Selection selected =
      kelmtools::interactive_select_files(found.paths, found.names, type.ext.value_or(""));
  if (selected.empty()) log().warning("⚠️ 未選取任何有效 " + type.label + " 檔案，程序結束。");
  return selected;
}

std::string TemplateGenApp::make_prompt(const FileType& type,
                                        const kelmtools::Selection& selected,
                                        const std::string& user_desc) const {
  // Collects the prompt inputs. The reference paths are the first member of each selection entry,
  // and the output path is the scratch file.
  PromptInputs in;
  in.goal_path = goal_path;
  in.dozud_path = dozud_path;
  in.goal_name = type.goal_name;
  in.file_type_label = type.label;
  in.user_desc = user_desc;
  for (const auto& entry : selected) in.reference_paths.push_back(entry.first);
  in.output_path = SCRATCH_PATH;
  return build_template_prompt(in);
}

// The answer stays on disk until the template is saved; a failed agent run, an empty answer or a
// failed save leaves it there.
Result TemplateGenApp::call_agent(const std::string& prompt, const FileType& type,
                                  const kelmtools::Selection& selected) {
  // The full prompt is logged only at debug level.
  log().debug("🔍 顯示 prompt 內容：\n" + prompt);
  // Both the no-answer case and the answer case end in save_template, so an empty answer still
  // settles and logs an output path before it is refused.
  return agentbridge::run_agent_stage({
      .request = agentbridge::task_request(prompt, goal_path, dozud_path, default_model,
                                           output_dir),
      .answer = {SCRATCH_PATH, "AI 產出的樣板內容", &log()},
      .plain_line_ends = true,
      .keep_empty_answer = true,
      // An empty answer is refused only after the output path is settled and logged.
      .no_answer = [&] { return save_template(type, selected, {}); },
      .save =
          [&](const agentbridge::Answer& answer) { return save_template(type, selected, answer); },
  });
}

// Names the template from the answer's filename tag. The suffix comes from the type, or else from
// the first selected reference, which run guarantees exists.
Result TemplateGenApp::save_template(const FileType& type, const kelmtools::Selection& selected,
                                     const agentbridge::Answer& answer) {
  const std::optional<std::string> tag = find_filename_tag(answer.text);
  const TemplateName name = template_name(tag, type.ext, selected.front().first);
  // A refused tag falls back to custom_template; the warning shows both the refused tag and the
  // name used instead.
  if (name.tag_refused)
    log().warning("⚠️ 範本檔名標籤無法作為檔名：" + *tag + "，改用 custom_template" + name.ext);

  // A folder that cannot be made fails the save, which keeps the answer.
  if (Result made = kelmtools::make_output_dir(output_dir, &log()); !made.ok) return made;
  // This path is used only for logging and for the error message; the saved file can end up under
  // another name.
  const std::string planned = kelmtools::get_unique_path(output_dir, name.base_name, name.ext);
  log().info("🆕 產出範本檔案路徑已確定：" +
             kelmtools::setup_output_file(output_dir, paths::name(planned), &log()));
  // Refuses an empty answer only after the path is logged, which matches the no-answer call made
  // with an empty Answer.
  if (answer.bytes.empty()) return {false, "❌ AI 生成範本失敗，請檢查 API 設定。"};

  // Published under a name nothing holds, even if one appeared since the name above was chosen.
  auto [out_path, err] =
      kelmtools::save_to_unique_path(output_dir, name.base_name, name.ext, answer.bytes);
  // An empty path means the save failed, and err holds the reason.
  if (out_path.empty()) {
    const std::string save_msg = "無法儲存 範本檔案 至 " + planned + ": " + err;
    log().error("❌ " + save_msg);
    return {false, save_msg};
  }
  log().info("🎉 範本檔案成功產出並儲存至：" + out_path);
  // The success message gives only the file's name, while the log line above holds the full path.
  return {true, "範本檔案成功產出：" + paths::name(out_path)};
}

}  // namespace brivane::patternsmith

// Turns the command skill file into the agent's rule files under .agents/.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "brivane/agentbridge.hpp"
#include "kelmtools/files.hpp"
#include "kelmtools/yaml_files.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::agentbridge {
namespace {

using support::Value;

constexpr const char* kCombinedIntro =
    "---\nname: agy-commands\ndescription: "
    "處理程式碼審查、刪除、重構命名、API 抽離、API 替換、加上註解、新增功能與選項提示的自訂指令集。"
    "\n---\n\n# agy-commands 自訂指令集\n\n> 來源設定檔：`_agy/dozud/agy-commands.yaml`  \n> "
    "回覆語言：**繁體中文**（無特別指示時）\n\n## 指令語法與範圍指定規範（極重要）\n\n- "
    "**指令輸入格式**：`@檔案名稱 [行數範圍] /斜線指令 [需求描述]`\n  - 例：`@cli.py 117-140 "
    "/review 檢查可讀性`\n- **範圍限制原則**：指定行數範圍時，**僅限操作該範圍**，"
    "不隨意修改範圍外的程式碼。\n- **預設行為**：未指定行數或檔案時，"
    "對整個片段或當前開啟檔案執行。\n\n---\n\n## 指令定義\n\n";

// A value where it is written as text: missing keys take the fallback, anything else its Python
// text form (a null becomes "None").
std::string text_of(const support::Map& m, std::string_view key, std::string_view fallback) {
  const Value* v = m.find(key);
  return v ? v->py_str() : std::string(fallback);
}

// A value that must be text where it is present.
std::string required_text(const support::Map& m, std::string_view key, std::string_view what) {
  const Value* v = m.find(key);
  if (!v) return "";
  if (!v->is_str())
    throw std::runtime_error(std::string(what) + " must be text, not " + v->py_repr());
  return v->as_str();
}

bool is_number_start(char32_t c) {
  const auto type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

// Entry names become folder names. A name that would lead outside the skills folder, or that
// does not show as written (a control character could send commands to the terminal that lists
// the folder, a bidirectional one make it read as another name), gets no folder of its own; the
// entry still belongs to the combined file and the workspace rules.
bool stays_in_skills_folder(const std::string& name) {
  if (support::visible_name(name) != name) return false;
  if (!name.empty() && name[0] == '/') return false;
  for (const auto& part : support::split(name, "/"))
    if (part == "..") return false;
  return true;
}

// The folder an entry's skill file goes into, or nullopt for an entry that gets none.
std::optional<std::string> skill_folder(const std::string& name) {
  if (!stays_in_skills_folder(name)) return std::nullopt;
  return name.empty() ? std::string(".agents/skills") : ".agents/skills/" + name;
}

constexpr const char* kCombinedFolder = ".agents/skills/agy-commands";
constexpr const char* kAgentsFile = ".agents/AGENTS.md";

std::string skill_file_in(const std::string& folder) { return folder + "/DOZUD.md"; }

// Rule files are tool-owned: a symbolic link on the way would redirect the write elsewhere. A
// rules folder reached through one (the rules folder or a skill folder) is refused, thrown as
// Refusal, since the folders were all looked at before the first write; a rule file that is a
// link itself is a write that fails, which the writer logs, and the next file is written.
void write_rule_file(const std::string& file, const std::string& text, const std::string& label,
                     const kelmtools::Logger* logger) {
  const std::string folder = support::paths::parent(file);
  if (Result made = make_folders(folder); !made.ok)
    throw std::runtime_error("cannot create folder " + folder + ": " + made.message);
  try {
    kelmtools::save_local_file_content(file, text, label, logger);
  } catch (const support::held::Blocked& blocked) {
    throw Refusal(refusal_of(blocked));
  }
}

// The entries of `commands`; each is checked to be a mapping only when a pass reaches it, so the
// files of the entries before a bad one are written.
std::vector<const Value*> entries_of(const Value& commands) {
  std::vector<const Value*> out;
  if (commands.is_list()) {
    for (const auto& e : commands.as_list()) out.push_back(&e);
    return out;
  }
  // An empty mapping or text reads as a list without entries.
  if ((commands.is_map() || commands.is_str()) && !commands.truthy()) return out;
  throw std::runtime_error("'commands' is not a list: " + commands.py_repr());
}

const support::Map& entry_map(const Value* e) {
  if (!e->is_map()) throw std::runtime_error("a command entry is not a mapping: " + e->py_repr());
  return e->as_map();
}

}  // namespace

std::string format_prompt_lines(std::string_view prompt) {
  std::vector<std::string> lines;
  for (const auto& line : support::split(support::strip(prompt), "\n")) {
    const std::string stripped = support::strip(line);
    if (stripped.empty()) {
      lines.emplace_back();
      continue;
    }
    const std::u32string s = support::to_u32(stripped);
    const bool numbered =
        is_number_start(s[0]) && ((s.size() >= 2 && s[1] == U'.') || (s.size() >= 3 && s[2] == U'.'));
    if (numbered || s[0] == U'-' || s[0] == U'*') lines.push_back(line);
    else lines.push_back("- " + stripped);
  }
  return support::strip(support::join(lines, "\n"));
}

namespace {

// One skill folder for each entry whose name stays inside the skills folder.
void write_skill_files(const std::vector<const Value*>& entries,
                       const std::string& global_rules_text, const kelmtools::Logger* logger) {
  for (const Value* entry : entries) {
    const support::Map* e = &entry_map(entry);
    const std::string name = text_of(*e, "name", "unnamed-skill");
    const auto folder = skill_folder(name);
    if (!folder) {
      if (logger)
        logger->warning("⚠️ 指令項目名稱 '" + support::visible_controls(name) +
                        "' 會指向 .agents/skills 之外，未建立其技能檔 (仍列於指令集與 AGENTS.md)。");
      continue;
    }
    const std::string text = "---\nname: " + name + "\ndescription: " +
                             text_of(*e, "description", "") + "\n---\n\n" + global_rules_text +
                             "\n\n### 指令執行規範 (" + text_of(*e, "cmd", "") + ")\n" +
                             text_of(*e, "prompt", "");
    write_rule_file(skill_file_in(*folder), text, "Agy Dozud (" + name + ")", logger);
  }
}

// Every entry, numbered, in the one skill file of the whole set.
void write_combined_skill_file(const std::vector<const Value*>& entries,
                               const kelmtools::Logger* logger) {
  std::vector<std::string> details;
  std::size_t number = 0;
  for (const Value* entry : entries) {
    const support::Map* e = &entry_map(entry);
    details.push_back("### " + std::to_string(++number) + ". `" + text_of(*e, "cmd", "None") +
                      "` — " + text_of(*e, "description", "None"));
    details.push_back(format_prompt_lines(required_text(*e, "prompt", "prompt")));
    details.emplace_back();
  }
  write_rule_file(skill_file_in(kCombinedFolder), kCombinedIntro + support::join(details, "\n"),
                  "Agy Dozud (agy-commands)", logger);
}

// The workspace rules: the global rules, a table of the commands, then each command's prompt.
void write_agents_md(const support::Map& data, const std::vector<const Value*>& entries,
                     const kelmtools::Logger* logger) {
  const std::string set_name = text_of(data, "name", "agy-commands");
  std::vector<std::string> items = {"# Workspace Rules: " + set_name, "",
                                    required_text(data, "global_rules", "global_rules"),
                                    "---", "## 指令集總覽", "", "| 指令 | 名稱 | 描述 |",
                                    "| :--- | :--- | :--- |"};
  for (const Value* entry : entries) {
    const support::Map* e = &entry_map(entry);
    items.push_back("| **" + text_of(*e, "cmd", "None") + "** | " + text_of(*e, "name", "None") +
                    " | " + text_of(*e, "description", "None") + " |");
  }
  items.push_back("\n## 詳細指令定義");
  for (const Value* entry : entries) {
    const support::Map* e = &entry_map(entry);
    items.push_back("### " + text_of(*e, "cmd", "None") + " (" + text_of(*e, "name", "None") +
                    ")");
    items.push_back(required_text(*e, "prompt", "prompt"));
  }
  write_rule_file(kAgentsFile, support::join(items, "\n"), "Agy Agents 規則", logger);
}

// The files the sync writes for these entries. An entry that is not a mapping has none; the
// write pass reports it when it reaches it.
std::vector<std::string> files_of(const std::vector<const Value*>& entries, bool agents_md) {
  std::vector<std::string> files = {skill_file_in(kCombinedFolder)};
  for (const Value* entry : entries) {
    if (!entry->is_map()) continue;
    if (auto folder = skill_folder(text_of(entry->as_map(), "name", "unnamed-skill")))
      files.push_back(skill_file_in(*folder));
  }
  if (agents_md) files.push_back(kAgentsFile);
  return files;
}

// The folders of these files.
std::vector<std::string> folders_of(const std::vector<std::string>& files) {
  std::vector<std::string> folders;
  for (const auto& file : files) folders.push_back(support::paths::parent(file));
  return folders;
}

// The command skill file's document (none when it is missing, empty or false) and its entries,
// which point into it. Throws when the document or its `commands` has the wrong shape. A file
// that cannot be read is reported unless `report` is off (a look ahead of the sync, which
// reports it).
struct CommandsFile {
  std::optional<Value> doc;
  std::vector<const Value*> entries;

  explicit CommandsFile(const std::string& file_path, bool report = true) {
    if (!support::paths::exists(support::paths::normpath(file_path))) return;
    doc = kelmtools::load_yaml_config(file_path, report);
    if (!doc || !doc->truthy()) {
      doc.reset();
      return;
    }
    if (!doc->is_map())
      throw std::runtime_error("the top level is not a mapping: " + doc->py_repr());
    if (const Value* commands = doc->as_map().find("commands")) entries = entries_of(*commands);
  }
  CommandsFile(const CommandsFile&) = delete;
  CommandsFile& operator=(const CommandsFile&) = delete;
};

}  // namespace

std::optional<std::string> refused_rule_files(const std::string& file_path, bool later) {
  // The skill file is read for its entries only when it is the project's own.
  if (auto refused = refused_tool_file(file_path, FileUse::Read, later)) return refused;
  std::vector<std::string> files;
  try {
    const CommandsFile file(file_path, false);
    files = files_of(file.entries, true);
  } catch (const std::exception&) {
    files = files_of({}, true);
  }
  return refused_tool_folders(folders_of(files), later);
}

std::optional<std::string> sync_agy_commands_to_agents(const std::string& file_path,
                                                       const kelmtools::Logger* logger,
                                                       bool sync_agents_md) {
  try {
    // Read only when it is the project's own, as start found it before it fetched.
    if (auto refused = refused_tool_file(file_path)) return refused;
    const CommandsFile file(file_path);
    if (!file.doc) return std::nullopt;
    if (auto refused =
            refused_tool_folders(folders_of(files_of(file.entries, sync_agents_md)), true))
      return refused;
    const support::Map& data = file.doc->as_map();
    write_skill_files(file.entries, text_of(data, "global_rules", ""), logger);
    write_combined_skill_file(file.entries, logger);
    if (sync_agents_md) write_agents_md(data, file.entries, logger);
  } catch (const Refusal& refused) {
    // The folders were looked at just now: one made a link meanwhile.
    return refused.what();
  } catch (const support::held::Blocked& blocked) {
    // The same for the command skill file's own folders, met as it is read.
    return refusal_of(blocked);
  } catch (const std::exception& e) {
    if (logger)
      logger->error("❌ 轉換 " + support::paths::name(support::paths::normpath(file_path)) +
                    " 為 agy 格式時出錯: " + e.what());
  }
  return std::nullopt;
}

}  // namespace brivane::agentbridge

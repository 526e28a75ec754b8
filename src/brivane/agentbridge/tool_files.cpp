// The files of the tool's folders a run uses: goal, skill and template files fetched and read,
// folders made, scratch names cleared, the scratch folder made, the agent's answer read.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "brivane/agentbridge.hpp"
#include "brivane/agentbridge/rule.hpp"
#include "kelmtools/download.hpp"
#include "kelmtools/files.hpp"
#include "support/held_folder.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::agentbridge {

using namespace detail;

namespace {

namespace held = support::held;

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

}  // namespace

std::string repo_address(std::string_view repo_folder, std::string_view file_name) {
  return kelmtools::repo_file_url(kelmtools::repo_location(), repo_folder, file_name);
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
  if (goal_and_dozud_present(goal_path, dozud_path, logger)) return true;
  // Most often the first run of a project on a machine without network: the way on is a local
  // clone of the repository the files come from.
  if (logger)
    logger->info("💡 提示：無法下載時 (例如離線)，可將 BRIVANE_REPO_URL 設為 bri-vane 儲存庫的本機複本後再執行，"
                 "例如 export BRIVANE_REPO_URL=~/bri-vane (目前的來源：" +
                 support::visible_controls(kelmtools::repo_location()) + ")");
  return false;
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
    // The one refusal every command ends with, whichever step met the link.
    if (at.kind == held::Kind::Link) throw Refusal(linked_folder_refusal(place->shown(), true));
    if (at.kind != held::Kind::Folder) return {false, "not a folder: " + folder};
    return {true, ""};
  });
}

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

}  // namespace brivane::agentbridge

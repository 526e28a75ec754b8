// The refusals of the tool's folders: the looks at a folder or a file before it is used, and the
// texts a run ends with when a link, or a level that cannot be looked at, is in the way.
#include <cerrno>
#include <cstring>

#include "brivane/agentbridge.hpp"
#include "support/held_folder.hpp"
#include "support/text.hpp"

namespace brivane::agentbridge {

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

}  // namespace

std::string refusal_of(const support::held::Blocked& blocked, bool later) {
  return refusal_text(blocked.stop(), later);
}

std::string linked_folder_refusal(std::string_view link, bool later) {
  return "拒絕執行：" + support::visible_name(link) +
         " 是符號連結。暫存、下載與規則資料夾 (_agy、template、.agents 及其下各層資料夾) "
         "須為專案內的一般資料夾；" +
         refusal_tail(later);
}

std::optional<std::string> refused_tool_folder(const std::string& folder, bool later) {
  try {
    held::open_folder(folder);
  } catch (const held::Blocked& blocked) {
    return refusal_of(blocked, later);
  }
  return std::nullopt;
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

std::optional<std::string> refused_tool_file(const std::string& path, FileUse use, bool later) {
  try {
    const auto place = held::open_place(path);
    // Not there: nothing to go through. (A file that cannot be reached fails where it is used.)
    if (!place || !place->fenced()) return std::nullopt;
    const held::Look at = held::look(place->folder, place->name);
    // A folder that cannot be searched is the level that cannot be looked at, whether or not
    // the file is in it.
    if (at.error != 0)
      return refusal_text({held::Stop::Kind::Unreadable,
                           at.error == EACCES ? place->folder.shown() : place->shown(), at.error,
                           false},
                          later);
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

}  // namespace brivane::agentbridge

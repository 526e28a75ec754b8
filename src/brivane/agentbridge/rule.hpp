// What the bridge's files share about the tool's folders: the folder layer's refusals turned into
// the run's, and the small path pieces the agent run, its stage and its scratch files all use.
#pragma once

#include <optional>
#include <string>

#include "brivane/agentbridge.hpp"
#include "kelmtools/app_logging.hpp"
#include "support/held_folder.hpp"
#include "support/path_text.hpp"
#include "support/text.hpp"

namespace brivane::agentbridge::detail {

// Whether an optional path is given at all (set and not empty).
inline bool given(const std::optional<std::string>& p) { return p && !p->empty(); }

// The folder of a file, in normal form.
inline std::string folder_of(const std::string& path) {
  return support::paths::parent(support::paths::normpath(path));
}

// Ends the run with a refusal one of the looks found.
inline void refuse(std::optional<std::string> refused) {
  if (refused) throw Refusal(*refused);
}

// Runs `step`, turning what the folder layer refuses on the way into the run's refusal.
template <class Step>
auto under_rule(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const support::held::Blocked& blocked) {
    throw Refusal(refusal_of(blocked));
  }
}

// Why the folder of the file `path` takes no new file from the run (a read-only file system, no
// write permission there): "無法在資料夾 <folder> 中建立檔案 (<the system's reason>)". Nothing when
// it takes one (which is made and removed again) or is not there yet.
std::optional<std::string> folder_refusing_files(const std::string& path);

// The warning about a scratch name that could not be removed.
inline void warn_not_removed(const std::string& path, const std::string& err) {
  kelmtools::lazy_logger("kelmtools")
      .warning("⚠️ 無法刪除 " + support::visible_name(path) + ": " + err);
}

}  // namespace brivane::agentbridge::detail

// Project identity (name, version, author) from setup.py, from the manual being refactored and
// from the user, and the requirement texts handed to the agent.
#include "brivane/tomewright.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::tomewright {

namespace {

// Sentinel for a missing name or version, compared by value in apply_manual_fields and
// ask_identity.
constexpr const char* UNKNOWN = "unknown";
// Offered as the prefilled answer when no author was found, so Enter alone accepts it.
constexpr const char* DEFAULT_AUTHOR = "Tovin Harl";

// Captures the text after "**Author:**" and any spaces, with backticks optional, stopping at a
// backtick, line end or "&". For example, "**Author:** `dev team`" gives "dev team", which the
// caller then trims.
const support::Regex& author_line() {
  static const support::Regex re(std::string("\\*\\*Author:\\*\\*[") + support::PY_SPACE_CLASS +
                                 "]*`?([^`\\n\\r&]+)`?");
  return re;
}

// At least one digit: a lone "." or "v." is no version.
const support::Regex& version_line() {
  // An optional v or V is kept in the capture, so "**Version:** `v1.2.0`" gives "v1.2.0".
  // ask_identity later drops the letter.
  static const support::Regex re(std::string("\\*\\*Version:\\*\\*[") + support::PY_SPACE_CLASS +
                                 "]*`?([vV]?(?=[\\d.]*\\d)[\\d.]+)[`\\n\\r]?");
  return re;
}

// True for empty or whitespace-only text.
bool blank(std::string_view s) { return support::strip(s).empty(); }

// One question: the answer trimmed. Without a default an empty answer asks again.
std::string ask(std::string_view question, const std::optional<std::string>& fallback = {}) {
  return support::strip(support::console::prompt(question, fallback));
}

}  // namespace

// A blank name or version becomes "unknown". An author of "unknown" or blank leaves author empty,
// so ask_identity will ask for it.
Identity identity_from_package(const kelmtools::PackageInfo& info) {
  Identity id;
  id.project_name = blank(info.name) ? UNKNOWN : info.name;
  id.version = blank(info.version) ? UNKNOWN : info.version;
  if (!blank(info.author) && info.author != UNKNOWN) id.author = info.author;
  return id;
}

// Only the first match of each pattern counts. A manual's author always replaces the one from
// setup.py, but its version is used only when setup.py gave none.
void apply_manual_fields(std::string_view manual_text, Identity& id) {
  if (auto m = author_line().search(manual_text)) id.author = support::strip(m->group_view(1));
  if (id.version == UNKNOWN) {
    if (auto m = version_line().search(manual_text)) id.version = support::strip(m->group_view(1));
  }
}

// The has_* flags are taken before any question, so an answer never changes which later questions
// are asked. The C flow asks all three afresh with no default. The Python flow asks for missing
// values and confirms present ones with them prefilled. The other kinds ask only for missing
// values.
void ask_identity(std::string_view choice, Identity& id) {
  const bool has_name = id.project_name != UNKNOWN;
  const bool has_version = id.version != UNKNOWN;
  const bool has_author = id.author && !id.author->empty();

  if (choice == kCFlowTitle) {
    // C sources have no setup.py of their own, so whatever was found is asked afresh.
    id.project_name = ask("💬 請手動輸入專案/系統名稱 (Project/Package Name)");
    id.version = ask("💬 請手動輸入 Version (例如 0.1.0)");
    id.author = ask("💬 請手動輸入作者 (Author)");
  } else {
    const bool confirm_present = choice == kPythonFlowTitle;
    if (!has_name) {
      id.project_name = ask("💬 未偵測到專案名稱，請手動輸入專案/系統名稱 (Project/Package Name)");
    } else if (confirm_present) {
      id.project_name = ask("💬 請確認專案/系統名稱 (Project/Package Name)", id.project_name);
    }
    if (!has_version) {
      id.version = ask("💬 未偵測到版本號，請手動輸入 Version (例如 0.1.0)");
    } else if (confirm_present) {
      id.version = ask("💬 請確認 Version (例如 0.1.0)", id.version);
    }
    if (!has_author) {
      id.author = ask("💬 未偵測到作者，請手動輸入作者 (Author)", std::string(DEFAULT_AUTHOR));
    } else if (confirm_present) {
      id.author = ask("💬 請確認作者 (Author)", *id.author);
    }
  }
  // Applied to every source of the version, and only once: "vv1" becomes "v1".
  id.version = strip_version_prefix(id.version);
  if (!id.author) id.author = "";
}

std::string strip_version_prefix(std::string_view version) {
  if (!version.empty() && (version[0] == 'v' || version[0] == 'V'))
    return std::string(version.substr(1));
  return std::string(version);
}

// An empty list gives an empty string, which refactor_requirement treats as no diff references.
std::string diff_reference_lines(const std::vector<std::string>& diff_paths) {
  std::vector<std::string> lines;
  for (const auto& p : diff_paths) lines.push_back("請參考 " + support::paths::file_ref(p) + " 更新現有文件。");
  return support::join(lines, "\n");
}

// The second comment line appears only when diff files were picked, listing their references
// separated by commas.
std::string refactor_marker(std::string_view choice, const std::vector<std::string>& diff_paths) {
  std::string marker = "# 請在此輸入 " + std::string(choice) +
                       " 修改需求 (例如: 補充特定邏輯或參數說明)。存檔並關閉編輯器以繼續。\n";
  if (!diff_paths.empty()) {
    std::vector<std::string> refs;
    for (const auto& p : diff_paths) refs.push_back(support::paths::file_ref(p));
    marker += "# 目前已包含參考diff_file:" + support::join(refs, ", ") +
              " ，您可以在下方繼續輸入追加需求。\n";
  }
  return marker;
}

std::string generate_marker(std::string_view choice) {
  return "# 請在此輸入 " + std::string(choice) +
         " 生成需求 (例如: 著重說明特定模組，直接按 Enter 留空即可)。存檔並關閉編輯器以繼續。\n";
}

// Only the combined case is trimmed. "A" with an empty addition returns "A" as is, and both empty
// give kDefaultRefactorReq.
std::string refactor_requirement(const std::string& diff_ref, const std::string& additional_req) {
  if (!diff_ref.empty() && !additional_req.empty())
    return support::strip(diff_ref + "\n" + additional_req);
  if (!diff_ref.empty()) return diff_ref;
  if (!additional_req.empty()) return additional_req;
  return kDefaultRefactorReq;
}

}  // namespace brivane::tomewright

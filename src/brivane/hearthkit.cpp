#include "brivane/hearthkit.hpp"

#include <exception>
#include <stdexcept>

#include "support/git.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit {
namespace {

// Python's \s spelled out: READMEs are matched with Python's set of blanks, and PCRE2's own \s
// differs from it on a few separators.
std::string py_space() { return std::string("[") + support::PY_SPACE_CLASS + "]"; }

const support::Regex& author_re() {
  static const support::Regex re("\\*\\*Author:\\*\\*" + py_space() + "*`?([^`\\n\\r&]+)`?",
                                 support::Regex::IgnoreCase);
  return re;
}
const support::Regex& project_re() {
  static const support::Regex re("\\*\\*Project" + py_space() + "*Name:\\*\\*" + py_space() +
                                     "*`?([^`\\n\\r&]+)`?",
                                 support::Regex::IgnoreCase);
  return re;
}
const support::Regex& version_re() {
  static const support::Regex re(
      "\\*\\*Version:\\*\\*" + py_space() + "*`?[vV]?([^`\\n\\r&]+)`?",
      support::Regex::IgnoreCase);
  return re;
}

std::optional<std::string> field(const support::Regex& re, const std::string& text) {
  auto m = re.search(text);
  if (!m) return std::nullopt;
  return support::strip(m->group_view(1));
}

}  // namespace

ReadmeInfo parse_readme_info(const std::string& readme_path, const kelmtools::Logger* logger) {
  ReadmeInfo info;
  // An empty path names the working folder, as a path object made from "" would.
  const std::string path = readme_path.empty() ? std::string(".") : readme_path;
  if (!support::paths::exists(path)) return info;
  try {
    std::string err;
    auto bytes = support::paths::read_bytes(path, &err);
    if (!bytes) throw std::runtime_error(err + ": '" + path + "'");
    // A byte that is not UTF-8 shows as U+FFFD in the field, never silently dropped from it.
    const std::string text = *support::decode_utf8(*bytes, support::Utf8Errors::Replace);
    info.author = field(author_re(), text);
    info.project_name = field(project_re(), text);
    info.version = field(version_re(), text);
  } catch (const std::exception& e) {
    if (logger) logger->warning(std::string("⚠️ 解析 README.md 失敗: ") + e.what());
  }
  return info;
}

std::vector<std::string> status_porcelain_args() {
  return {"status", "--porcelain", "--untracked-files=all"};
}

std::optional<std::string> get_latest_git_tag(const kelmtools::Logger* logger) {
  try {
    auto res = support::git::run({"describe", "--tags", "--abbrev=0"});
    // git's own complaint ("No names found") stays unshown: the warning says what matters.
    if (res.status != 0)
      throw support::ProcessError(
          support::describe_failure({"git", "describe", "--tags", "--abbrev=0"}, res.status));
    auto out = support::decode_utf8(res.out, support::Utf8Errors::Strict);
    if (!out) throw std::runtime_error("'utf-8' codec can't decode the output of git describe");
    std::string tag = support::strip(*out);
    if (!tag.empty() && tag[0] == 'v') tag.erase(0, 1);
    if (logger) logger->info("✅ 從 git tag 偵測到目前最新版本號: " + tag);
    return tag;
  } catch (const std::exception& e) {
    if (logger) logger->warning(std::string("⚠️ 無法從 git tag 中偵測到版本資訊: ") + e.what());
    return std::nullopt;
  }
}

std::string get_git_commit_log(const std::optional<std::string>& compare_target) {
  std::vector<std::string> args = {"log", "--date=short",
                                   "--format=format:---%n%h %d  (%ad) %nMessage: %B",
                                   "--name-status"};
  // The range comes from a tag name: after --end-of-options it can only be a revision.
  if (compare_target && !compare_target->empty()) {
    args.push_back("--end-of-options");
    args.push_back(*compare_target + "..");
  }
  try {
    auto res = support::git::run(args);
    if (res.status != 0) return "";
    return support::strip(support::git::text(res.out));
  } catch (const std::exception&) {
    return "";
  }
}

support::Result run_alias_cmd_via_bash_interactive(
    const std::vector<std::string>& cmd_args, const std::string& label,
    const kelmtools::Logger* logger) {
  const std::string bash = support::which("bash").value_or("bash");
  const std::vector<std::string> argv = {bash, "-i", "-c", support::shell_join(cmd_args)};
  if (logger) logger->info("✅ 正在執行: " + support::join(argv, " "));
  try {
    support::run_inherit_checked(argv);
  } catch (const std::exception& e) {
    const std::string text = "執行 " + label + " 失敗: " + e.what();
    if (logger) logger->error("❌ " + text);
    return {false, text};
  }
  if (logger) logger->info("🎉 成功執行 " + label + "！");
  return {true, "成功執行 " + label};
}

}  // namespace brivane::hearthkit

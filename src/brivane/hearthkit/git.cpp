// The git facts the commands read (latest tag, commit log, status) and the listing of paths
// shown before a question that commits them.
#include <exception>
#include <stdexcept>

#include "brivane/hearthkit/git.hpp"
#include "support/console.hpp"
#include "support/git.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit {

std::vector<std::string> status_porcelain_args() {
  return {"status", "--porcelain", "--untracked-files=normal"};
}

std::optional<std::string> get_latest_git_tag(const kelmtools::Logger* logger,
                                              std::string* tag_name) {
  try {
    auto res = support::git::run({"describe", "--tags", "--abbrev=0"});
    // git's own complaint ("No names found") stays unshown: the warning says what matters.
    if (res.status != 0)
      throw support::ProcessError(
          support::describe_failure({"git", "describe", "--tags", "--abbrev=0"}, res.status));
    auto out = support::decode_utf8(res.out, support::Utf8Errors::Strict);
    if (!out) throw std::runtime_error("'utf-8' codec can't decode the output of git describe");
    std::string tag = support::strip(*out);
    if (tag_name) *tag_name = tag;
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

void list_paths(const std::vector<std::string>& entries) {
  for (const auto& entry : entries)
    support::console::echo("  - " + support::visible_controls(entry));
}

}  // namespace brivane::hearthkit

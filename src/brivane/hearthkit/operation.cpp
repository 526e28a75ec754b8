// The git operations in progress in the work tree, read from git's own markers in the git folder,
// and how a moves line names them.
#include <optional>
#include <string_view>

#include "brivane/hearthkit/operation.hpp"
#include "support/git.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit {

namespace {

// The markers, in the order their operations are named. `git status` reads the same ones.
const std::vector<std::string> kMarkers = {"MERGE_HEAD",   "CHERRY_PICK_HEAD", "REVERT_HEAD",
                                           "sequencer",    "rebase-merge",     "rebase-apply",
                                           "BISECT_LOG"};

// The files of a marker folder that say where its operation is, one after another.
std::string folder_state(const std::string& folder, const std::vector<std::string>& files) {
  std::string state;
  for (const std::string& file : files)
    state += support::paths::read_bytes(folder + "/" + file).value_or("") + '\0';
  return state;
}

bool is_commit_id(std::string_view word) {
  return (word.size() == 40 || word.size() == 64) &&
         word.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::vector<std::string> commit_ids(const std::string& text) {
  std::vector<std::string> ids;
  for (const std::string& line : support::splitlines(text)) {
    const std::string word = support::strip(line);
    if (is_commit_id(word)) ids.push_back(word);
  }
  return ids;
}

// A cherry-pick or revert of several commits keeps its list in sequencer/todo: the first command
// that is not a comment says which of the two it is.
std::optional<std::string> sequence_kind(const std::string& todo) {
  for (const std::string& line : support::splitlines(todo)) {
    const std::vector<std::string> words = support::split_ws(line);
    if (words.empty() || words.front().starts_with("#")) continue;
    if (words.front() == "pick" || words.front() == "p") return "cherry-pick";
    if (words.front() == "revert") return "revert";
    return std::nullopt;
  }
  return std::nullopt;
}

// Adds `op`, or folds it into the operation of the same kind already found (a cherry-pick that
// stopped in the middle of a sequence has both markers).
void add(std::vector<Operation>& found, Operation op) {
  for (Operation& known : found) {
    if (known.kind != op.kind) continue;
    known.commits.insert(known.commits.end(), op.commits.begin(), op.commits.end());
    known.state += op.state;
    return;
  }
  found.push_back(std::move(op));
}

// The branch a rebase runs on, as its head-name file names it ("refs/heads/main").
std::string rebased_branch(const std::string& folder) {
  std::string name = support::strip(support::paths::read_bytes(folder + "/head-name").value_or(""));
  constexpr std::string_view kHeads = "refs/heads/";
  if (name.starts_with(kHeads)) name.erase(0, kHeads.size());
  return name == "detached HEAD" ? "(detached HEAD)" : name;
}

std::string named_commits(const std::vector<std::string>& ids) {
  std::vector<std::string> log{"log", "--no-walk=unsorted", "--format=%h %s", "--end-of-options"};
  log.insert(log.end(), ids.begin(), ids.end());
  log.push_back("--");
  const support::ProcResult r = support::git::run(log);
  std::vector<std::string> names;
  if (r.status == 0) {
    names = support::splitlines(support::git::text(r.out));
  } else {
    // A commit that is no longer there is still named, by its id.
    for (const std::string& id : ids) names.push_back(id.substr(0, 12));
  }
  return support::join(names, ", ");
}

std::string operation_named(const Operation& op) {
  std::string text = op.kind;
  if (!op.commits.empty()) text += " " + named_commits(op.commits);
  if (!op.branch.empty()) text += " " + op.branch;
  return text;
}

}  // namespace

std::vector<Operation> operations_in_progress() {
  const std::vector<std::string> at = support::git::git_paths(kMarkers);
  const auto marker = [&](std::string_view name) {
    for (std::size_t i = 0; i < kMarkers.size(); ++i)
      if (kMarkers[i] == name) return at[i];
    return std::string();
  };
  std::vector<Operation> found;
  const std::vector<std::pair<std::string, std::string>> heads = {
      {"merge", "MERGE_HEAD"}, {"cherry-pick", "CHERRY_PICK_HEAD"}, {"revert", "REVERT_HEAD"}};
  for (const auto& [kind, name] : heads) {
    if (const auto text = support::paths::read_bytes(marker(name)))
      add(found, {.kind = kind, .commits = commit_ids(*text), .state = *text});
  }
  if (const auto todo = support::paths::read_bytes(marker("sequencer") + "/todo")) {
    if (const auto kind = sequence_kind(*todo)) add(found, {.kind = *kind, .state = *todo});
  }
  // am keeps its state where a rebase of the apply kind does, and says so with one more file.
  const std::string merge_folder = marker("rebase-merge");
  const std::string apply_folder = marker("rebase-apply");
  if (support::paths::is_dir(apply_folder)) {
    if (support::paths::lexists(apply_folder + "/applying")) {
      add(found, {.kind = "am", .state = folder_state(apply_folder, {"next", "last"})});
    } else {
      add(found, {.kind = "rebase",
                  .branch = rebased_branch(apply_folder),
                  .state = folder_state(apply_folder, {"onto", "next", "last"})});
    }
  } else if (support::paths::is_dir(merge_folder)) {
    add(found, {.kind = "rebase",
                .branch = rebased_branch(merge_folder),
                .state = folder_state(merge_folder, {"onto", "msgnum", "end"})});
  }
  if (const auto log = support::paths::read_bytes(marker("BISECT_LOG")))
    add(found, {.kind = "bisect", .state = *log});
  return found;
}

std::string operations_named(const std::vector<Operation>& operations) {
  if (operations.empty()) return "(無)";
  std::vector<std::string> names;
  for (const Operation& op : operations) names.push_back(operation_named(op));
  return support::join(names, "; ");
}

}  // namespace brivane::hearthkit

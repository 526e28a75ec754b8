// How commits and branches are named and found for the commits of what a run showed.
#include "brivane/hearthkit/revisions.hpp"

#include "support/git.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit::revisions {

std::string output_line(const support::ProcResult& r) {
  // Only trailing "\n" and "\r" bytes are dropped, not other whitespace: "abc\r\n" gives "abc",
  // and a name's inner or leading spaces stay.
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string commit_of(const std::string& rev) {
  // "^{commit}" peels a tag to its commit, and "--end-of-options" keeps a rev beginning with "-"
  // from being taken as an option.
  const support::ProcResult r =
      support::git::run({"rev-parse", "-q", "--verify", "--end-of-options", rev + "^{commit}"});
  return r.status == 0 ? output_line(r) : std::string();
}

std::string ref_value(const std::string& ref) {
  // Unlike commit_of there is no peeling, so a ref holding a tag object yields the tag's own id.
  const support::ProcResult r =
      support::git::run({"rev-parse", "-q", "--verify", "--end-of-options", ref});
  return r.status == 0 ? output_line(r) : std::string();
}

bool made_on(const std::string& commit, const std::string& parent) {
  // A root commit has no "^1", so commit_of gives "" and made_on(root, "") is true: a first commit
  // on an empty branch.
  return !commit.empty() && commit != parent && commit_of(commit + "^1") == parent;
}

std::string short_commit(const std::string& commit) {
  if (commit.empty()) return "(尚無 commit)";
  return support::strip(support::git::output({"rev-parse", "--short", commit}));
}

std::string commit_named(const std::string& commit) {
  // The trailing "--" makes git read `commit` as a revision, never as a path.
  return support::strip(support::git::output({"log", "-1", "--format=%h %s", commit, "--"}));
}

std::string branch_named(const HeadState& state) {
  if (state.branch.empty()) return "(detached HEAD)";
  const std::string name = state.branch_name();
  return name.empty() ? state.branch : name;
}

}  // namespace brivane::hearthkit::revisions

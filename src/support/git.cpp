#include "support/git.hpp"

#include <optional>

#include "support/paths.hpp"
#include "support/text.hpp"

namespace support::git {

namespace {

// color.ui only sets the default: a family's own setting (color.diff=always) overrides it, so
// every family whose output the program reads is switched off by name as well.
constexpr const char* kPlainOutput[] = {
    "color.ui=never",     "color.diff=never",   "color.status=never", "color.branch=never",
    "color.advice=never", "color.push=never",   "color.remote=never", "color.transport=never",
};

std::vector<std::string> described(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// A captured run that ended with a non-zero status raises Failure.
ProcResult passed(const std::vector<std::string>& args, ProcResult r) {
  if (r.status == 0) return r;
  // The failure names the step as the caller wrote it, without the switches added here.
  std::string message = describe_failure(described(args), r.status);
  if (const std::string reason = explanation(r); !reason.empty()) message += "\n" + reason;
  throw Failure(message);
}

// Replace refs make git read one object for another: what the run stages, compares, commits and
// leaves in the index is the repository's real content (git passes this on to its hooks too).
constexpr const char* kNoReplace = "--no-replace-objects";

std::vector<std::string> terminal_command(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git", "--no-pager", kNoReplace};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void terminal_passed(const std::vector<std::string>& args, int status) {
  if (status != 0) throw Failure(describe_failure(described(args), status));
}

// The NUL-separated fields of a -z listing.
std::vector<std::string> nul_fields(const std::string& out) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    fields.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

}  // namespace

std::vector<std::string> command(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"git", "--no-pager", kNoReplace};
  for (const char* setting : kPlainOutput) {
    argv.push_back("-c");
    argv.push_back(setting);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProcResult run(const std::vector<std::string>& args, Stdin in) {
  return run_capture(command(args), in);
}

ProcResult checked(const std::vector<std::string>& args, Stdin in, const ChildEnv& env) {
  return passed(args, env.empty() ? run(args, in) : run_capture_env(command(args), env, in));
}

ProcResult checked_input(const std::vector<std::string>& args, std::string_view input,
                         const ChildEnv& env, ReadUntil until) {
  return passed(args, run_capture_input(command(args), input, env, until));
}

std::string output(const std::vector<std::string>& args) { return text(checked(args).out); }

std::string explanation(const ProcResult& r) {
  std::string reason = strip(text(r.err));
  if (reason.empty()) reason = strip(text(r.out));
  return reason;
}

int on_terminal(const std::vector<std::string>& args) { return run_inherit(terminal_command(args)); }

void on_terminal_checked(const std::vector<std::string>& args) {
  terminal_passed(args, on_terminal(args));
}

void on_terminal_checked_input(const std::vector<std::string>& args, std::string_view input,
                               const ChildEnv& env) {
  terminal_passed(args, run_inherit_input(terminal_command(args), input, env));
}

ProcResult reporting(const std::vector<std::string>& args, const ChildEnv& env,
                     const OutputSeen& seen) {
  return run_capture_output(terminal_command(args), env, seen);
}

ProcResult run_in_plain_english(const std::vector<std::string>& args) {
  // (gettext reads LANGUAGE before the locale, except in the C locale)
  return run_capture_env(command(args), {{"LC_ALL", "C"}, {"LANGUAGE", ""}});
}

std::vector<std::string> git_paths(const std::vector<std::string>& names) {
  std::vector<std::string> args{"rev-parse"};
  for (const std::string& name : names) args.insert(args.end(), {"--git-path", name});
  const std::string out = checked(args).out;
  // Each path ends with its name and a line end, whatever line ends the folder's own path holds.
  std::vector<std::string> found;
  std::size_t start = 0;
  for (const std::string& name : names) {
    const std::size_t end = out.find(name + "\n", start);
    if (end == std::string::npos) throw Failure("git rev-parse --git-path: no path for " + name);
    found.push_back(out.substr(start, end + name.size() - start));
    start = end + name.size() + 1;
  }
  return found;
}

std::string head_commit() {
  const ProcResult r = run({"rev-parse", "-q", "--verify", "HEAD^{commit}"});
  return r.status == 0 ? strip(text(r.out)) : std::string();
}

std::string empty_tree() { return strip(output({"hash-object", "-t", "tree", "/dev/null"})); }

// Beside the index, where a split index finds its shared part; git writes it, and its lock, as
// companions of the held name, since git replaces an index file by a rename.
TemporaryIndex::TemporaryIndex(Start start) {
  const std::string index = paths::abspath(strip(output({"rev-parse", "--git-path", "index"})));
  // Earlier versions named it after the index ("index.brivane-XXXXXX", and git's ".lock" beside
  // it) and held no lock on it: one a run killed outright left goes now, like a stale temporary.
  paths::remove_unheld_leftovers(paths::parent(index), paths::name(index) + ".brivane-", ".lock");
  std::string err;
  if (!holder_.create(paths::temp_template(index), &err) || !holder_.finish_writing(&err))
    throw ProcessError(paths::parent(index) + ": " + err);
  path_ = holder_.companion("index");
  holder_.companion("index.lock");
  if (start == Start::CopyOfIndex && paths::lexists(index)) {
    const std::optional<std::string> bytes = paths::read_bytes(index, &err);
    if (!bytes) throw ProcessError(index + ": " + err);
    if (!paths::write_nofollow(path_, *bytes, &err, false)) throw ProcessError(path_ + ": " + err);
  }
  // Otherwise git starts from no index, not an empty file (a repository that never staged
  // anything has none).
}

ProcResult TemporaryIndex::checked(const std::vector<std::string>& args) const {
  return passed(args, run_capture_env(command(args), env()));
}

std::string worktree_tree(bool with_untracked, std::string* messages) {
  const TemporaryIndex index(TemporaryIndex::Start::CopyOfIndex);
  const ProcResult added = index.checked({"add", with_untracked ? "-A" : "-u"});
  if (messages) *messages = text(added.err);
  return strip(text(index.checked({"write-tree"}).out));
}

std::vector<PathChange> tree_changes(const std::string& from, const std::string& to) {
  const std::vector<std::string> fields = nul_fields(
      checked({"diff-tree", "-r", "-z", "--no-renames", "--name-status", from, to, "--"}).out);
  std::vector<PathChange> changes;
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    const char status = fields[i].empty() ? 'M' : fields[i][0];
    changes.push_back({status == 'A' || status == 'D' ? status : 'M', fields[i + 1]});
  }
  return changes;
}

std::vector<std::string> tree_folders(const std::string& tree) {
  return nul_fields(checked({"ls-tree", "-r", "-d", "-z", "--name-only", tree}).out);
}

std::optional<TreeFile> file_in_tree(const std::string& commit, const std::string& path) {
  // "<mode> <type> <object>\t<path from the top>": the entry as `commit` holds it.
  const std::vector<std::string> entry =
      nul_fields(checked({"ls-tree", "-z", "--full-name", commit, "--", path}).out);
  if (entry.size() != 1) return std::nullopt;
  const std::size_t tab = entry[0].find('\t');
  if (tab == std::string::npos) return std::nullopt;
  const std::vector<std::string> words = split(entry[0].substr(0, tab), " ");
  if (words.size() != 3 || (words[0] != "100644" && words[0] != "100755")) return std::nullopt;
  return TreeFile{words[0], words[2], entry[0].substr(tab + 1)};
}

std::string blob_bytes(const std::string& object) {
  return checked({"cat-file", "blob", object}).out;
}

std::string tree_with_file(const std::string& commit, const TreeFile& file,
                           std::string_view content) {
  const std::string blob =
      strip(text(checked_input({"hash-object", "-w", "--no-filters", "--stdin"}, content).out));
  const TemporaryIndex index(TemporaryIndex::Start::Empty);
  index.checked({"read-tree", commit});
  index.checked({"update-index", "--cacheinfo", file.mode + "," + blob + "," + file.path});
  return strip(text(index.checked({"write-tree"}).out));
}

std::string tree_of(const std::string& commit) {
  return strip(output({"rev-parse", "--verify", "--end-of-options", commit + "^{tree}"}));
}

std::vector<std::string> unmerged_paths() {
  // "<mode> <object> <stage>\t<path>", one entry per stage of each path.
  std::vector<std::string> paths;
  for (const std::string& entry :
       nul_fields(checked({"ls-files", "-u", "-z", "--full-name", "--", ":/"}).out)) {
    const std::size_t tab = entry.find('\t');
    if (tab == std::string::npos) continue;
    std::string path = entry.substr(tab + 1);
    if (paths.empty() || paths.back() != path) paths.push_back(std::move(path));
  }
  return paths;
}

void read_tree(const std::string& tree) { checked({"read-tree", "--reset", tree}); }

void reset_paths(const std::string& tree_ish, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::string list;
  for (const std::string& path : paths) {
    list += ":(top,literal)";
    list += path;
    list += '\0';
  }
  checked_input({"reset", "-q", tree_ish, "--pathspec-from-file=-", "--pathspec-file-nul"}, list);
}

std::string index_state() {
  return head_commit() + "\n" +
         checked({"ls-files", "--stage", "-z", "--full-name", "--", ":/"}).out;
}

std::string text(std::string_view bytes) {
  return universal_newlines(decode_utf8(bytes, Utf8Errors::Replace).value_or(std::string()));
}

}  // namespace support::git

// The push of a run's commit as an act. The remote is asked what only it knows (whether it has the
// branch) by a dry run; the push is git's own, run as the user's would run: by the branch's name,
// so that hooks see what git gives them, with nothing of git's held across it (hooks may pull, gc
// or stash as under plain git, and a run killed meanwhile leaves nothing in the git folder). What
// git pushed is read from its own report (--porcelain), never from its words, which speak the
// user's language.
#include "brivane/hearthkit/pushing.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "brivane/hearthkit/revisions.hpp"
#include "support/console.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace brivane::hearthkit {

namespace {

constexpr std::string_view kHeads = "refs/heads/";
// How long the remote is waited for before the question: a dry run that has not answered by then
// is not going to, as far as the user waiting there is concerned.
constexpr std::chrono::seconds kProbeLimit{5};

std::string heads(const std::string& name) { return std::string(kHeads) + name; }

// What the dry run before the question runs with: no terminal (its own session), no password
// asked by git or an askpass program, and ssh in batch mode where git would start plain ssh (no
// GIT_SSH_COMMAND, core.sshCommand or GIT_SSH of the user's, whose own command is left as it is).
support::ChildEnv never_asking(const SettingValues& values) {
  support::ChildEnv env{{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", ""}, {"SSH_ASKPASS_REQUIRE", "never"}};
  if (!std::getenv("GIT_SSH_COMMAND") && !value_if_set(values, "core.sshcommand") && !std::getenv("GIT_SSH"))
    env.emplace_back("GIT_SSH_COMMAND", "ssh -o BatchMode=yes");
  return env;
}

}  // namespace

// ---- asking the remote ----

namespace {

// One ref's line of a --porcelain report: "<flag>\t<from>:<to>\t<summary>", the summary followed
// by " (<why>)" where git gives a reason. The flag says what happened: ' ' a fast-forward and '+'
// a forced update (the summary "<old>..<new>" or "<old>...<new>", abbreviated), '*' a new ref and
// '=' one up to date (no commit named), '-' a deletion, '!' refused.
struct ReportedRef {
  char flag;
  std::string from;
  std::string to;
  std::string summary;
  std::string why{};

  bool went() const { return flag == ' ' || flag == '+' || flag == '*' || flag == '='; }
  // The commit the summary names as pushed, abbreviated; "" where it names none.
  std::string pushed() const {
    if (flag != ' ' && flag != '+') return "";
    const std::size_t dots = summary.rfind("..");
    return dots == std::string::npos ? "" : summary.substr(dots + 2);
  }
};

// A line of a report read as a ref's line; none for any other line.
std::optional<ReportedRef> reported_ref(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const std::vector<std::string> fields = support::split(std::string(line), "\t");
  if (fields.size() != 3 || fields[0].size() != 1) return std::nullopt;
  const std::size_t colon = fields[1].rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  ReportedRef ref{fields[0][0], fields[1].substr(0, colon), fields[1].substr(colon + 1), fields[2]};
  if (const std::size_t open = ref.summary.find(" ("); open != std::string::npos && ref.summary.ends_with(')')) {
    ref.why = ref.summary.substr(open + 2, ref.summary.size() - open - 3);
    ref.summary.erase(open);
  }
  return ref;
}

// A dry run's report, a block a push address: "To <url>", a line a ref, "Done".
struct Answered {
  std::string url;
  std::vector<ReportedRef> refs{};
  bool done = false;
};

std::vector<Answered> answered_blocks(const std::string& out) {
  std::vector<Answered> blocks;
  for (const std::string& line : support::splitlines(out)) {
    if (line.starts_with("To ")) {
      blocks.push_back({line.substr(3)});
    } else if (blocks.empty()) {
      continue;
    } else if (line == "Done") {
      blocks.back().done = true;
    } else if (auto ref = reported_ref(line)) {
      blocks.back().refs.push_back(std::move(*ref));
    }
  }
  return blocks;
}

// How many addresses a push to `remote` goes to at least: its push addresses, else its addresses,
// else the one it names itself (a path or URL), or a remote described in the git folder's files
// (which may list more).
std::size_t push_address_count(const std::string& remote, const SettingValues& values) {
  const std::string key = "remote." + remote + ".";
  std::size_t count = all_values(values, key + "pushurl").size();
  if (count == 0) count = all_values(values, key + "url").size();
  return std::max<std::size_t>(count, 1);
}

// `remote.<name>.mirror` set to false for this push alone, after whatever settings the user's
// environment already gives git that way: a mirror remote refuses a refspec, and a push without
// one would make the remote a copy of every local ref, deleting what it lacks.
support::ChildEnv no_mirror(const std::string& remote) {
  std::size_t count = 0;
  if (const char* given = std::getenv("GIT_CONFIG_COUNT"); given && *given)
    count = std::strtoul(given, nullptr, 10);
  const std::string n = std::to_string(count);
  return {{"GIT_CONFIG_KEY_" + n, "remote." + remote + ".mirror"},
          {"GIT_CONFIG_VALUE_" + n, "false"},
          {"GIT_CONFIG_COUNT", std::to_string(count + 1)}};
}

// An address as git's report names it: without the user (and password) a URL names before its
// host, which git leaves out of what it shows.
std::string as_reported(const std::string& url) {
  const std::size_t at = url.find('@');
  if (at == std::string::npos) return url;
  if (const std::size_t scheme = url.find("://"); scheme != std::string::npos) {
    const std::size_t slash = url.find('/', scheme + 3);
    if (scheme > 0 && url.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") == scheme &&
        at > scheme && (slash == std::string::npos || at < slash))
      return url.substr(0, scheme + 3) + url.substr(at + 1);
    return url;
  }
  // "user@host:path", as scp writes it (a path with "@" in it is no such thing)
  const std::size_t colon = url.find(':', at + 1);
  const std::size_t slash = url.find('/');
  if (colon == std::string::npos || (slash != std::string::npos && slash < at)) return url;
  return url.substr(at + 1);
}

// Why a dry run gave no answer: the push addresses that gave none, as the settings name them,
// where some others did, and git's own words (shown, never read). `answered`: the addresses whose
// answer came, as git's report names them.
std::string no_answer(const support::ProcResult& r, const std::vector<std::string>& answered,
                      const std::string& remote, const SettingValues& values) {
  std::string said = support::strip(support::git::text(r.err));
  said = said.substr(0, said.find('\n'));
  said = said.empty() ? "git push --dry-run 失敗 (exit " + std::to_string(r.status) + ")"
                      : support::visible_controls(said);
  if (answered.empty()) return said;
  const std::string key = "remote." + remote + ".";
  std::vector<std::string> addresses = all_values(values, key + "pushurl");
  if (addresses.empty()) addresses = all_values(values, key + "url");
  std::vector<std::string> silent;
  for (const std::string& address : addresses)
    if (std::find(answered.begin(), answered.end(), as_reported(address)) == answered.end())
      silent.push_back(as_reported(address));
  if (silent.empty()) return said;
  return support::visible_controls(support::join(silent, "、")) + " 沒有回應: " + said;
}

}  // namespace

RemoteBranches probe_remote(const std::string& remote, const std::string& branch, Probe how,
                            const SettingValues& values, const kelmtools::Logger* logger) {
  const std::string ref = heads(branch);
  // A matching push as a dry run: each branch of ours the remote has is listed (up to date or
  // not), and a branch it lacks is not. The branch itself is named in full, with the empty tree
  // as what would go there, which no remote holds at a branch: a new branch there where it has
  // none, a forced update where it has one, whether or not the branch has a commit here yet.
  // Forced, nothing of it is refused, so that what git says besides is about an address that did
  // not answer. Every push address is asked, as the push would.
  const std::string empty = support::git::empty_tree();
  const std::vector<std::string> args = {"push", "--dry-run", "--porcelain", "--no-verify",
                                         "--no-follow-tags", "--recurse-submodules=no",
                                         "--end-of-options", remote, "+:", "+" + empty + ":" + ref};
  support::ProcResult r;
  if (how == Probe::Bounded) {
    const auto seconds = std::to_string(kProbeLimit.count());
    if (logger)
      logger->info(support::visible_controls("⏳ 正在向遠端 " + remote + " 確認是否已有分支 " + branch +
                                             " (git push --dry-run，最多等待 " + seconds + " 秒)..."));
    r = support::run_capture_detached(support::git::command(args), never_asking(values), kProbeLimit);
    if (r.timed_out) return {.why = remote + " 在 " + seconds + " 秒內沒有回應"};
  } else {
    r = support::git::run(args, support::Stdin::Inherit);
  }
  // A remote that answered lists what it has, the branch itself as new or refused, and "Done";
  // one rejected update of another branch does not keep it from answering.
  RemoteBranches answer;
  std::size_t answering = 0;
  std::vector<std::string> answered;
  for (const Answered& block : answered_blocks(r.out)) {
    std::optional<bool> has;
    for (const ReportedRef& line : block.refs) {
      if (line.from == empty && line.to == ref) has = line.flag != '*';
      else if (line.from == ref) continue;
      else if (line.flag != '=' && line.from.starts_with(kHeads) &&
               std::find(answer.others.begin(), answer.others.end(), line.from.substr(kHeads.size())) ==
                   answer.others.end())
        answer.others.push_back(line.from.substr(kHeads.size()));
    }
    if (!block.done || !has) continue;
    ++answering;
    answered.push_back(block.url);
    answer.by_url.push_back({block.url, *has});
    answer.has = answer.has.value_or(false) || *has;
  }
  if ((r.status == 0 || r.status == 1) && answering >= push_address_count(remote, values))
    return answer;
  return {.why = no_answer(r, answered, remote, values)};
}

PushFacts repository_facts(const CommitSettings& settings, Probe how, const kelmtools::Logger* logger) {
  return {
      .refs =
          [] {
            const support::ProcResult r = support::git::checked({"for-each-ref", "--format=%(refname)"});
            return support::splitlines(r.out);
          },
      .names_object =
          [](const std::string& revision) {
            return support::git::run({"rev-parse", "-q", "--verify", "--end-of-options", revision}).status == 0;
          },
      .ask = [values = settings.values, how, logger](const std::string& remote, const std::string& branch) {
        return probe_remote(remote, branch, how, values, logger);
      },
  };
}

// ---- where a commit is ----

bool Whereabouts::everywhere() const {
  return complete && std::all_of(places.begin(), places.end(), [](const Place& p) { return p.holding == Holding::There; });
}
bool Whereabouts::nowhere() const {
  return complete && std::all_of(places.begin(), places.end(), [](const Place& p) { return p.holding == Holding::NotThere; });
}
bool Whereabouts::somewhere() const {
  return std::any_of(places.begin(), places.end(), [](const Place& p) { return p.holding == Holding::There; });
}

Whereabouts commit_on_remote(const std::string& commit, const PushTarget& target,
                             const SettingValues& values, const kelmtools::Logger* logger) {
  // The commit itself, never forced, to each destination as the push named it: a remote that
  // holds it there is up to date, one that holds an older commit of it a fast-forward, one that
  // lacks the ref a new one; a later commit there, or one not known here, is refused, and says
  // nothing of whether the commit went.
  std::vector<std::string> args = {"push", "--dry-run", "--porcelain", "--no-verify", "--no-follow-tags",
                                   "--recurse-submodules=no", "--end-of-options", target.remote};
  for (const PushRef& dst : target.destinations) args.push_back(commit + ":" + dst.ref);
  const auto seconds = std::to_string(kProbeLimit.count());
  if (logger)
    logger->info(support::visible_controls("⏳ 正在向遠端 " + target.remote + " 確認此次的 commit 是否已在遠端 (git push --dry-run，最多等待 " +
                                           seconds + " 秒)..."));
  Whereabouts where;
  support::ProcResult r;
  // (a stop meanwhile is the caller's, which says what is known and ends the run by it)
  try {
    support::ChildEnv env = never_asking(values);
    const support::ChildEnv mirror = no_mirror(target.remote);
    env.insert(env.end(), mirror.begin(), mirror.end());
    r = support::run_capture_detached(support::git::command(args), env, kProbeLimit);
  } catch (const support::ProcessError& e) {
    where.why = support::visible_controls(e.what());
    return where;
  }
  if (r.timed_out) {
    where.why = target.remote + " 在 " + seconds + " 秒內沒有回應";
    return where;
  }
  std::size_t answering = 0;
  std::vector<std::string> answered;
  for (const Answered& block : answered_blocks(r.out)) {
    std::size_t lines = 0;
    for (const ReportedRef& line : block.refs) {
      if (line.from != commit) continue;
      ++lines;
      const Holding holding = line.flag == '=' ? Holding::There
                              : line.flag == '*' || line.flag == ' ' ? Holding::NotThere
                                                                     : Holding::Unknown;
      where.places.push_back({block.url, line.to, holding});
    }
    if (block.done && lines == target.destinations.size()) {
      ++answering;
      answered.push_back(block.url);
    }
  }
  where.complete = answering >= push_address_count(target.remote, values) &&
                   std::none_of(where.places.begin(), where.places.end(),
                                [](const Place& p) { return p.holding == Holding::Unknown; });
  if (answering < push_address_count(target.remote, values))
    where.why = no_answer(r, answered, target.remote, values);
  return where;
}

std::vector<std::string> remote_checks(const std::string& remote, const std::string& ref,
                                       const SettingValues& values) {
  std::vector<std::string> addresses = all_values(values, "remote." + remote + ".pushurl");
  if (addresses.empty()) addresses.push_back(remote);
  std::vector<std::string> checks;
  for (const std::string& address : addresses)
    checks.push_back("git ls-remote " + support::shell_join({address, ref}));
  return checks;
}

// ---- the push ----

std::vector<std::string> others_excluded(const std::string& ref, const std::vector<std::string>& branches) {
  // A name other than `ref` either leaves it at some byte, which "^<its name up to that byte>*"
  // covers and `ref` does not match, or ends where `ref` goes on, which only its own name covers.
  // (git's exclusions match as the remote names its refs: a pattern of one "*" from a prefix.)
  std::vector<std::string> exclusions;
  std::set<std::string> made;
  for (const std::string& other : branches) {
    if (other == ref) continue;
    const auto [at, _] = std::mismatch(other.begin(), other.end(), ref.begin(), ref.end());
    std::string exclusion =
        at == other.end() ? "^" + other : "^" + std::string(other.begin(), std::next(at)) + "*";
    if (made.insert(exclusion).second) exclusions.push_back(std::move(exclusion));
  }
  return exclusions;
}

namespace {

// The refs the push reads, found as the run left them right before it starts: the branch at the
// run's commit, HEAD on the branch where a source is HEAD (or, detached, at the commit).
void look_before(const std::string& commit, const std::string& branch, bool head) {
  const std::string holds = revisions::commit_of(branch.empty() ? "HEAD" : heads(branch));
  const std::string named = branch.empty() ? "HEAD" : "分支 " + branch;
  if (holds != commit)
    throw NotPushed(support::visible_controls(named + " 已不再指向此次的 commit " + revisions::short_commit(commit) +
                                              " (現在是 " + revisions::short_commit(holds) + ")"));
  if (head && !branch.empty() &&
      revisions::output_line(support::git::run({"symbolic-ref", "-q", "HEAD"})) != heads(branch))
    throw NotPushed(support::visible_controls("HEAD 已不在分支 " + branch + " 上"));
}

// A ref as git's own table names it.
std::string pretty(const std::string& ref) {
  for (const std::string_view prefix : {"refs/heads/", "refs/tags/", "refs/remotes/"})
    if (ref.starts_with(prefix)) return ref.substr(prefix.size());
  return ref;
}

// One ref of the report as git's own table shows it: "main -> main (fetch first)"; a ref the report
// gives no source for (a deletion) by its destination alone.
std::string ref_line(const ReportedRef& ref) {
  return (ref.from.empty() ? "" : pretty(ref.from) + " -> ") + pretty(ref.to) +
         (ref.why.empty() ? "" : " (" + ref.why + ")");
}

// The flags git's report gives a ref.
bool report_flag(char c) { return std::string_view(" +-*!=").find(c) != std::string_view::npos; }

// Whether a line begun (no line end yet) can still turn out a ref's line of the report: a flag, a
// tab, then two more fields, tab-separated.
bool may_be_ref(std::string_view begun) {
  if (begun.empty()) return true;
  if (!report_flag(begun[0])) return false;
  if (begun.size() == 1) return true;
  return begun[1] == '\t' && std::count(begun.begin() + 2, begun.end(), '\t') <= 1;
}

// The longest abbreviated commit a summary shows ("<old>..<new>", "<old>...<new>"); 0 where it
// shows none ("[new branch]", "[rejected]").
std::size_t abbreviation_width(const std::string& summary) {
  const std::size_t dots = summary.find("..");
  if (dots == std::string::npos) return 0;
  const std::size_t after = summary.find_first_not_of('.', dots);
  return std::max(dots, after == std::string::npos ? 0 : summary.size() - after);
}

// A push address's part of git's report as git's own table shows it (git-push(1), OUTPUT): its
// "To <url>" line, then a line a ref, " <flag> <summary> <from> -> <to> (<reason>)", the summary
// padded to the width of two abbreviated commits and the dots between. git measures the commits of
// every ref of the remote's, in the abbreviation this repository gives them: that of the commit
// pushed, unless a line of the report shows a longer one. (Another ref of the remote's that needs
// a longer one here widens git's column alone.)
class Table {
 public:
  explicit Table(std::size_t abbreviation) : abbreviation_(abbreviation) {}

  bool empty() const { return url_.empty() && refs_.empty(); }
  void url(std::string line) { url_ = std::move(line); }
  void ref(ReportedRef ref) { refs_.push_back(std::move(ref)); }

  // Shown on standard error, where git writes its table, and let go.
  void show() {
    if (empty()) return;
    std::size_t widest = abbreviation_;
    for (const ReportedRef& ref : refs_) widest = std::max(widest, abbreviation_width(ref.summary));
    const std::size_t width = 2 * widest + 3;
    std::string text = std::move(url_);
    for (const ReportedRef& ref : refs_) {
      text += ' ';
      text += ref.flag;
      text += ' ';
      text += ref.summary;
      if (ref.summary.size() < width) text.append(width - ref.summary.size(), ' ');
      text += ' ' + ref_line(ref) + '\n';
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    url_.clear();
    refs_.clear();
  }

 private:
  std::size_t abbreviation_;
  std::string url_;
  std::vector<ReportedRef> refs_;
};

// What git writes on its standard output, shown as the user's own push shows it. git gives a
// pre-push hook its own standard output, so the hook's words and git's report come there mixed,
// and only their shape tells them apart. The report (--porcelain: "To <url>", a line a ref,
// "Done") is shown in git's own table, on standard error where git writes that (Table), without
// its "Done"; every other byte goes on to the run's own standard output as it comes, at once (a
// question without a line end shows as it is asked). Only a line that may still turn out a ref's
// waits for its line end. git writes a push address's part of the report in one piece, at once: a
// "To" line is taken for the report's only where a ref's line comes with it, and a "Done" only
// right after a ref's line (or, with `lone_done`, for a push that reports no ref, as the last line
// git writes). A hook's line of the report's shape is shown in the table's form too.
// Beside, the lines are read for the report's lines of the refs the push takes: nothing is held
// but the line being read (cut short past any ref's length) and those lines, a bounded number of
// them.
class ReportReader {
 public:
  ReportReader(const std::vector<std::string>& sources, std::size_t abbreviation, bool lone_done)
      : sources_(sources), table_(abbreviation), lone_done_(lone_done) {}

  void operator()(std::string_view chunk) {
    // A "Done" held as git's last line was not.
    if (std::exchange(done_held_, false)) pass_on("Done\n");
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      const std::string_view part = chunk.substr(0, end == std::string_view::npos ? chunk.size() : end + 1);
      chunk.remove_prefix(part.size());
      if (!passing_ && line_.size() + part.size() > kLongest) {
        passing_ = true;
        pass_on(line_);
      }
      if (passing_) pass_on(part);
      if (line_.size() + part.size() <= kLongest) line_.append(part);
      else overlong_ = true;
      if (end == std::string_view::npos) {
        if (!passing_ && !may_be_ref(line_)) {
          passing_ = true;
          pass_on(line_);
        }
        break;
      }
      take(chunk);
    }
    show_all();
  }
  // What is left of a last line without its line end, as it came.
  void finish() {
    if (!line_.empty()) {
      if (!passing_) pass_on(line_);
      keep(line_);
    }
    done_held_ = false;
    show_all();
  }

  const std::vector<ReportedRef>& refs() const { return refs_; }
  // Whether more lines of the refs came than are kept: what git said of them is then not known.
  bool overflowed() const { return overflowed_; }

 private:
  static constexpr std::size_t kLongest = 64 * 1024;
  static constexpr std::size_t kKept = 256;

  // A line ended, `rest` what came after it in the same piece.
  void take(std::string_view rest) {
    const std::optional<ReportedRef> ref = keep(line_);
    const bool after_ref = std::exchange(after_ref_, false);
    if (!passing_) {
      if (ref && report_flag(ref->flag)) {
        table_.ref(*ref);
        after_ref_ = true;
      } else if (line_ == "Done\n" && after_ref) {
        // the report's end
      } else if (line_ == "Done\n" && lone_done_ && rest.empty()) {
        done_held_ = true;
      } else if (line_.starts_with("To ") && rest.size() >= 2 && report_flag(rest[0]) && rest[1] == '\t') {
        if (!table_.empty()) show_all();
        table_.url(line_);
      } else {
        pass_on(line_);
      }
    }
    line_.clear();
    overlong_ = false;
    passing_ = false;
  }

  // A whole line read for the verdict: a ref the push takes is kept.
  std::optional<ReportedRef> keep(const std::string& line) {
    if (overlong_) return std::nullopt;
    std::optional<ReportedRef> ref = reported_ref(line);
    if (ref && std::find(sources_.begin(), sources_.end(), ref->from) != sources_.end()) {
      if (refs_.size() < kKept) refs_.push_back(*ref);
      else overflowed_ = true;
    }
    return ref;
  }

  // Bytes that go on as they came, after the table lines before them.
  void pass_on(std::string_view bytes) {
    if (!table_.empty()) show_all();
    out_.append(bytes);
  }
  // Everything read so far shown, in its order.
  void show_all() {
    if (!out_.empty()) {
      std::fwrite(out_.data(), 1, out_.size(), stdout);
      std::fflush(stdout);
      out_.clear();
    }
    table_.show();
  }

  const std::vector<std::string>& sources_;
  Table table_;
  const bool lone_done_;
  std::string line_;
  bool overlong_ = false;
  // The line being read goes on as it comes: it is none of the report's.
  bool passing_ = false;
  bool after_ref_ = false;
  bool done_held_ = false;
  std::string out_;
  std::vector<ReportedRef> refs_;
  bool overflowed_ = false;
};

// One push, run as the user's own: by the branch's name, after a look at the branch, its words on
// the terminal, and its report of what it pushed checked against the run's commit.
class OnePush {
 public:
  OnePush(const std::string& commit, const std::string& branch, const PushTarget& target,
          const SettingValues& values, const kelmtools::Logger* logger)
      : commit_(commit), branch_(branch), target_(target), values_(values), logger_(logger) {
    for (const PushRef& dst : target.destinations) {
      by_matching_ = by_matching_ || dst.by_matching;
      refspecs_.push_back((dst.force ? "+" : "") + (dst.by_matching ? ":" : dst.source + ":" + dst.ref));
      if (std::find(sources_.begin(), sources_.end(), dst.source) == sources_.end())
        sources_.push_back(dst.source);
    }
  }

  void run(const std::string& submodules) {
    std::vector<std::string> args{"push", "--porcelain", "--no-follow-tags", submodules,
                                  "--end-of-options", target_.remote};
    args.insert(args.end(), refspecs_.begin(), refspecs_.end());
    const bool head = branch_.empty() || std::find(sources_.begin(), sources_.end(), "HEAD") != sources_.end();
    look_before(commit_, branch_, head);
    // A matching push of the branch alone: every other branch of ours, as they stand right
    // before the push, excluded by where its name leaves the branch's (a list as long as the
    // branch's name allows, however many branches there are).
    if (by_matching_) {
      const std::vector<std::string> exclusions = others_excluded(
          heads(branch_),
          support::splitlines(support::git::checked({"for-each-ref", "--format=%(refname)", "refs/heads/"}).out));
      args.insert(args.end(), exclusions.begin(), exclusions.end());
    }
    // The fallback is `git push --set-upstream origin <branch>` itself, which a mirror origin
    // refuses as it refuses any refspec.
    const support::ChildEnv env =
        target_.refused.empty() ? no_mirror(target_.remote) : support::ChildEnv{};
    found_.reset();
    said_went_ = false;
    // The report's table is as wide as the commit's abbreviation here asks, as git measures it.
    ReportReader report(sources_, revisions::short_commit(commit_).size(),
                        submodules == "--recurse-submodules=only");
    const support::ProcResult r =
        support::git::reporting(args, env, [&report](std::string_view chunk) { report(chunk); });
    report.finish();
    check_carried(report);
    if (r.status == 0) return;
    // git failed while its report says the run's commit went (a line a hook wrote says so as
    // well): where it is, the remote says.
    std::optional<Whereabouts> found;
    if (said_went_ || report.overflowed()) found = where();
    if (found && failed_where_nothing_was_to_do(r.status, report)) return;
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    // (what git refused is in git's own table, once)
    std::string what = support::describe_failure(argv, r.status);
    // git refused by itself (status 1, not a death): what its report says of the branch is
    // refusals only, or nothing (a refspec it could not match, a pre-push hook that said no). A
    // hook's words can add lines to the report, never take git's away.
    const bool refused = r.status == 1 && !report.overflowed() &&
                         std::all_of(report.refs().begin(), report.refs().end(),
                                     [](const ReportedRef& ref) { return ref.flag == '!'; });
    throw PushFailed(what, std::move(found), refused);
  }

 private:
  // What the remote says of the run's commit where the push updates the branch: there at every
  // destination, not there at one (it lacks it, or holds something else), or nothing (an address
  // gave no answer).
  enum class Said { Holds, Lacks, Unknown };

  // Each destination of the branch that the report says went carries the run's commit: by the
  // commit the report names (an abbreviation git made unique in this repository, so one the
  // run's commit starts with is that commit), or where it names none (a new ref, one up to date),
  // by the branch still holding the commit once git has ended, as it did right before. A line
  // that says otherwise may be a hook's, which reads as git's: the remote is asked, and only
  // where it does not hold the run's commit there is another commit said to have gone, with the
  // cause only where the remote answered.
  void check_carried(const ReportReader& report) {
    if (report.overflowed() && confirmed()) {
      said_went_ = true;
      return;
    }
    for (const ReportedRef& ref : report.refs()) {
      if (!ref.went()) continue;
      const std::string pushed = ref.pushed();
      if (!pushed.empty() && commit_.starts_with(pushed)) {
        said_went_ = true;
        continue;
      }
      const std::string holds = pushed.empty() ? revisions::commit_of(ref.from) : "";
      if (pushed.empty() && holds == commit_) {
        said_went_ = true;
        continue;
      }
      const Said said = remote_says();
      if (said == Said::Holds) {
        said_went_ = true;
        continue;
      }
      const std::string where = target_.remote + " 的 " + ref.to;
      const std::string hash = revisions::short_commit(commit_);
      const bool answered = said == Said::Lacks;
      // Unanswered, the remote says nothing of a cause either.
      const std::string unasked = answered ? "" : "；無法向遠端確認 (" + unanswered_why() + ")";
      if (!pushed.empty())
        throw PushedOther(support::visible_controls(
                              answered ? "git push 推送至 " + where + " 的是 " + pushed + "，不是此次的 commit " +
                                             hash + " (" + source_named(ref.from) + " 在確認之後、git 讀取之前已被移動)"
                                       : "git 的報告說推送至 " + where + " 的是 " + pushed + "，不是此次的 commit " +
                                             hash + unasked),
                          revisions::commit_of(pushed), target_.remote, ref.to, answered);
      throw PushedOther(support::visible_controls(
                            "git 的報告沒有列出推送至 " + where + " 的 commit，而 " + source_named(ref.from) +
                            " 在 push 期間已被移動 (現在是 " + revisions::short_commit(holds) +
                            ")，無法確認推送的是此次的 commit " + hash + unasked),
                        "", target_.remote, ref.to, answered);
    }
  }

  // Where the remote holds the run's commit, asked once a push, the wait said: a stop meanwhile
  // ends the run, with nothing known.
  const Whereabouts& where() {
    if (!found_) {
      try {
        found_ = commit_on_remote(commit_, target_, values_, logger_);
      } catch (const support::Interrupted& stop) {
        throw StoppedWhileAsking(stop);
      }
    }
    return *found_;
  }

  // Whether the push updates the branch at `url`: everywhere, or, where the addresses differ on
  // having it, where it has it.
  bool updates(const std::string& url) const {
    return target_.by_url.empty() ||
           std::any_of(target_.by_url.begin(), target_.by_url.end(),
                       [&url](const auto& answer) { return answer.first == url && answer.second; });
  }

  // Every destination on every address the push updates the branch on must have answered (a
  // place the answer names, whatever it holds there).
  Said remote_says() {
    const Whereabouts& found = where();
    if (std::any_of(found.places.begin(), found.places.end(),
                    [&](const Place& p) { return updates(p.url) && p.holding != Holding::There; }))
      return Said::Lacks;
    if (target_.by_url.empty()) return found.complete && !found.places.empty() ? Said::Holds : Said::Unknown;
    for (const auto& [url, has] : target_.by_url) {
      const auto answered = std::count_if(found.places.begin(), found.places.end(),
                                          [&url](const Place& p) { return p.url == url; });
      if (has && static_cast<std::size_t>(answered) != target_.destinations.size()) return Said::Unknown;
    }
    return Said::Holds;
  }
  bool confirmed() { return remote_says() == Said::Holds; }

  // Why the remote could not say: an address gave no answer (git's words, or a wait past its
  // limit).
  std::string unanswered_why() {
    const Whereabouts& found = where();
    return !found.why.empty() ? found.why : target_.remote + " 沒有回答";
  }

  // Addresses that differ on having the branch, and git failing by itself (status 1) while its
  // report refuses the branch nowhere and every address that has the branch holds the run's
  // commit at each destination: what failed was at an address without the branch, where the push
  // had nothing to do for it and, all of ours excluded there, git's matching push finds nothing to
  // pair and gives up (git's own push, which pairs the user's other branches there, does not). The
  // branch went where git's own push takes it. Every address must have answered: one that cannot
  // be reached fails the user's own push too.
  bool failed_where_nothing_was_to_do(int status, const ReportReader& report) {
    if (target_.by_url.empty() || status != 1 || report.overflowed() ||
        std::any_of(report.refs().begin(), report.refs().end(), [](const ReportedRef& ref) { return ref.flag == '!'; }) ||
        !confirmed() || !where().complete)
      return false;
    std::vector<std::string> has, lacks;
    for (const auto& [url, holds] : target_.by_url) (holds ? has : lacks).push_back(url);
    if (logger_)
      logger_->info(support::visible_controls(
          "✅ git push 以狀態 1 結束，但遠端確認此次的 commit 已在有此分支的推送網址 " + support::join(has, "、") +
          " 上；" + support::join(lacks, "、") + " 沒有此分支，此次 push 在那裡本就沒有要更新的內容"));
    return true;
  }

  static std::string source_named(const std::string& source) {
    return source.starts_with(kHeads) ? "分支 " + source.substr(kHeads.size()) : source;
  }

  const std::string& commit_;
  const std::string& branch_;
  const PushTarget& target_;
  const SettingValues& values_;
  const kelmtools::Logger* logger_;
  std::vector<std::string> refspecs_;
  std::vector<std::string> sources_;
  bool by_matching_ = false;
  // Whether the report says of a destination that the run's commit went there.
  bool said_went_ = false;
  std::optional<Whereabouts> found_;
};

}  // namespace

void push_commit(const std::string& commit, const std::string& branch, const PushTarget& target,
                 const SettingValues& values, const kelmtools::Logger* logger) {
  if (!target.fails.empty()) throw NotPushed(support::visible_controls(target.fails));
  OnePush push(commit, branch, target, values, logger);
  if (target.submodules == SubmodulePush::OnDemand || target.submodules == SubmodulePush::Only) {
    // The submodules first, pushed as the user's own push pushes them.
    push.run("--recurse-submodules=only");
    // The user's own push pushes the submodules alone.
    if (target.submodules == SubmodulePush::Only) return;
  }
  // Its submodules must then be on their remotes when the user's settings ask for it.
  push.run(target.submodules == SubmodulePush::No ? "--recurse-submodules=no"
                                                  : "--recurse-submodules=check");
}

void record_upstream(const std::string& branch, const PushTarget& target) {
  if (!target.set_upstream) return;
  // In git's order: the remote, then the merge setting written anew.
  const std::string key = "branch." + branch + ".";
  support::git::checked({"config", "--", key + "remote", target.remote});
  if (support::git::run({"config", "--get-all", "--", key + "merge"}).status == 0)
    support::git::checked({"config", "--unset-all", "--", key + "merge"});
  support::git::checked({"config", "--add", "--", key + "merge", target.destinations.front().ref});
  if (target.upstream_rebases) support::git::checked({"config", "--", key + "rebase", "true"});
}

}  // namespace brivane::hearthkit

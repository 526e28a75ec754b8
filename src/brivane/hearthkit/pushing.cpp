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
#include <variant>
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

RemoteBranches probe_remote(const std::string& remote, const std::string& branch, Probe how,
                            const SettingValues& values, const kelmtools::Logger* logger) {
  const std::string ref = heads(branch);
  if (revisions::commit_of(ref).empty()) return {.has = false};
  // A matching push as a dry run: each branch of ours the remote has is listed (up to date or
  // not), and a branch it lacks is not. Every push address is asked, as the push would.
  const std::vector<std::string> args = {"push", "--dry-run", "--porcelain", "--no-verify",
                                         "--no-follow-tags", "--recurse-submodules=no",
                                         "--end-of-options", remote, ":"};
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
  RemoteBranches answer;
  bool done = false;
  for (const std::string& line : support::splitlines(r.out)) {
    if (line == "Done") done = true;
    const std::vector<std::string> fields = support::split(line, "\t");
    if (fields.size() < 2 || fields[0].size() != 1) continue;
    const std::string from = fields[1].substr(0, fields[1].find(':'));
    if (from == ref) answer.has = true;
    else if (fields[0] != "=" && from.starts_with(kHeads)) answer.others.push_back(from.substr(kHeads.size()));
  }
  // A remote that answered lists what it has, and "Done"; one rejected update of another branch
  // does not keep it from answering.
  if (done && (r.status == 0 || r.status == 1)) {
    answer.has = answer.has.value_or(false);
    return answer;
  }
  // (git's words are shown, never read)
  std::string said = support::strip(support::git::text(r.err));
  said = said.substr(0, said.find('\n'));
  return {.why = said.empty() ? "git push --dry-run 失敗 (exit " + std::to_string(r.status) + ")"
                              : support::visible_controls(said)};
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

// ---- the push ----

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

// One ref of git's --porcelain report: "<flag>\t<from>:<to>\t<summary>", the summary followed by
// " (<why>)" where git gives a reason. The flag says what happened: ' ' a fast-forward and '+' a
// forced update (the summary "<old>..<new>" or "<old>...<new>", abbreviated), '*' a new ref and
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

struct Report {
  std::vector<ReportedRef> refs;
  // Its lines for git's table: a "To <url>" line as it is, a ref by its place among `refs`.
  std::vector<std::variant<std::string, std::size_t>> lines;
};

// A ref's line of the report, split into its three fields; none for any other line.
std::optional<std::vector<std::string>> ref_fields(const std::string& line) {
  std::vector<std::string> fields = support::split(line, "\t");
  if (fields.size() != 3 || fields[0].size() != 1 || fields[1].find(':') == std::string::npos)
    return std::nullopt;
  return fields;
}

// Whether a line git wrote on its standard output is part of its report.
bool report_line(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line.starts_with("To ") || line == "Done" || ref_fields(line).has_value();
}

Report read_report(const std::string& out) {
  Report report;
  for (const std::string& line : support::splitlines(out)) {
    if (line.starts_with("To ")) {
      report.lines.emplace_back(line);
      continue;
    }
    const auto fields = ref_fields(line);
    if (!fields) continue;
    const std::size_t colon = (*fields)[1].find(':');
    ReportedRef ref{(*fields)[0][0], (*fields)[1].substr(0, colon), (*fields)[1].substr(colon + 1), (*fields)[2]};
    if (const std::size_t open = ref.summary.find(" ("); open != std::string::npos && ref.summary.ends_with(')')) {
      ref.why = ref.summary.substr(open + 2, ref.summary.size() - open - 3);
      ref.summary.erase(open);
    }
    report.lines.emplace_back(report.refs.size());
    report.refs.push_back(std::move(ref));
  }
  return report;
}

// A ref as git's own table names it.
std::string pretty(const std::string& ref) {
  for (const std::string_view prefix : {"refs/heads/", "refs/tags/", "refs/remotes/"})
    if (ref.starts_with(prefix)) return ref.substr(prefix.size());
  return ref;
}

// One ref of the report as git's own table shows it: "main -> main (fetch first)".
std::string ref_line(const ReportedRef& ref) {
  return pretty(ref.from) + " -> " + pretty(ref.to) + (ref.why.empty() ? "" : " (" + ref.why + ")");
}

// The report as git's own table would show it without --porcelain, a line a ref below its
// "To <url>".
std::vector<std::string> table(const Report& report) {
  std::size_t width = 17;
  for (const ReportedRef& ref : report.refs) width = std::max(width, ref.summary.size());
  std::vector<std::string> lines;
  for (const auto& line : report.lines) {
    std::string shown;
    if (const std::string* to = std::get_if<std::string>(&line)) {
      shown = *to;
    } else {
      const ReportedRef& ref = report.refs[std::get<std::size_t>(line)];
      shown = std::string(" ") + ref.flag + " " + ref.summary + std::string(width - ref.summary.size(), ' ') +
              " " + ref_line(ref);
    }
    lines.push_back(support::visible_controls(support::git::text(shown)));
  }
  return lines;
}

// What git writes on its standard output besides its report goes on to the run's own as it
// comes, a line at a time, bytes as they are: git gives a pre-push hook its own standard output,
// and what the hook says there reaches the user as under the user's own push.
class PassedOn {
 public:
  void operator()(std::string_view chunk) {
    pending_ += chunk;
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      pass(pending_.substr(0, end + 1));
      pending_.erase(0, end + 1);
    }
  }
  // What is left of a last line without its line end.
  void finish() {
    if (!pending_.empty()) pass(pending_);
    pending_.clear();
  }

 private:
  static void pass(const std::string& line) {
    if (report_line(line)) return;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  std::string pending_;
};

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

// One push, run as the user's own: by the branch's name, after a look at the branch, its words on
// the terminal, and its report of what it pushed checked against the run's commit.
class OnePush {
 public:
  OnePush(const std::string& commit, const std::string& branch, const PushTarget& target)
      : commit_(commit), branch_(branch), target_(target) {
    for (const PushRef& dst : target.destinations) {
      refspecs_.push_back((dst.force ? "+" : "") + dst.source + ":" + dst.ref);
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
    // The fallback is `git push --set-upstream origin <branch>` itself, which a mirror origin
    // refuses as it refuses any refspec.
    const support::ChildEnv env =
        target_.refused.empty() ? no_mirror(target_.remote) : support::ChildEnv{};
    PassedOn passed;
    const support::ProcResult r =
        support::git::reporting(args, env, [&passed](std::string_view chunk) { passed(chunk); });
    passed.finish();
    const Report report = read_report(r.out);
    for (const std::string& line : table(report)) support::console::echo_err(line);
    check_carried(report);
    if (r.status == 0) return;
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string what = support::describe_failure(argv, r.status);
    for (const ReportedRef& ref : report.refs)
      if (ref.flag == '!')
        what += "\n" + support::visible_controls(support::git::text(ref.summary + " " + ref_line(ref)));
    throw PushFailed(what, reached_);
  }

 private:
  // Each destination of the branch that git reports it pushed carries the run's commit: by the
  // commit the report names (an abbreviation git made unique in this repository, so one the
  // run's commit starts with is that commit), or where it names none (a new ref, one up to date),
  // by the branch still holding the commit once git has ended, as it did right before.
  void check_carried(const Report& report) {
    for (const ReportedRef& ref : report.refs) {
      if (std::find(sources_.begin(), sources_.end(), ref.from) == sources_.end() || !ref.went()) continue;
      const std::string pushed = ref.pushed();
      if (!pushed.empty() && commit_.starts_with(pushed)) {
        reached_ = true;
        continue;
      }
      const std::string where = target_.remote + " 的 " + ref.to;
      if (!pushed.empty())
        throw PushedOther(support::visible_controls(
                              "git push 推送至 " + where + " 的是 " + pushed + "，不是此次的 commit " +
                              revisions::short_commit(commit_) + " (" + source_named(ref.from) +
                              " 在確認之後、git 讀取之前已被移動)"),
                          revisions::commit_of(pushed), target_.remote, ref.to);
      const std::string holds = revisions::commit_of(ref.from);
      if (holds != commit_)
        throw PushedOther(support::visible_controls(
                              "git 的報告沒有列出推送至 " + where + " 的 commit，而 " + source_named(ref.from) +
                              " 在 push 期間已被移動 (現在是 " + revisions::short_commit(holds) +
                              ")，無法確認推送的是此次的 commit " + revisions::short_commit(commit_)),
                          "", target_.remote, ref.to);
      reached_ = true;
    }
  }

  static std::string source_named(const std::string& source) {
    return source.starts_with(kHeads) ? "分支 " + source.substr(kHeads.size()) : source;
  }

  const std::string& commit_;
  const std::string& branch_;
  const PushTarget& target_;
  std::vector<std::string> refspecs_;
  std::vector<std::string> sources_;
  bool reached_ = false;
};

}  // namespace

void push_commit(const std::string& commit, const std::string& branch, const PushTarget& target) {
  if (!target.fails.empty()) throw NotPushed(support::visible_controls(target.fails));
  OnePush push(commit, branch, target);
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

// The push of a run's commit: where the user's own `git push` would send its branch, worked out
// from the settings the diff was taken under in the order git works it out (the remote, its push
// refspecs, push.default, the upstream), and made explicitly, so that no push setting adds, moves
// or deletes any other ref. Remotes are read as git reads them (the git folder's remotes and
// branches files included); a refspec's source is looked up among the repository's refs as git
// looks it up, and refspecs git refuses as a whole (a source that names nothing or several refs,
// two sources for one destination) are found before anything is pushed; two destinations
// written short are compared as git compares them where the remote has no ref of that name (one
// it has of another kind is found only by the push). What only the remote knows is left to it:
// whether it has a branch, which decides a matching push, it is asked by a dry run; a short
// destination is handed to git as written. What git's own push does to other refs is named, not
// done. The scenarios hold each rule against git.
#include "brivane/hearthkit/push.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

#include "support/text.hpp"

namespace brivane::hearthkit {

namespace {

constexpr std::string_view kHeads = "refs/heads/";
constexpr std::string_view kTags = "refs/tags/";

std::string heads(const std::string& name) { return std::string(kHeads) + name; }

// A destination as git takes it where the remote has no ref of that name: a full name as it is,
// a short one as the branch of that name.
std::string as_branch_where_short(const std::string& name) {
  return name.starts_with("refs/") ? name : heads(name);
}

// A yes-or-no setting as git reads it; one git cannot read counts as no.
bool config_bool(std::string value) {
  value = support::lower(value);
  if (value == "true" || value == "yes" || value == "on") return true;
  if (value.empty() || value.find_first_not_of("0123456789-") != std::string::npos) return false;
  return value.find_first_not_of("0-") != std::string::npos;
}

bool has_key(const SettingValues& values, const std::string& key) {
  return std::any_of(values.begin(), values.end(), [&](const auto& entry) { return entry.first == key; });
}

// A ref as the 📤 line names it: a branch by its own name, a tag as "tag <name>", else in full.
std::string ref_named(const std::string& ref) {
  if (ref.starts_with(kHeads)) return ref.substr(kHeads.size());
  if (ref.starts_with(kTags)) return "tag " + ref.substr(kTags.size());
  return ref;
}

// ---- refspecs ----

// One push refspec as git parses it: "+" forces, "^" excludes, ":" alone pushes the branches the
// remote has, a "*" makes a pattern; the last ":" splits source from destination, and a source
// "@" is HEAD.
struct Refspec {
  std::string text;  // as the setting wrote it
  bool force = false;
  bool negative = false;
  bool matching = false;
  bool pattern = false;
  std::string src{};
  std::optional<std::string> dst{};

  bool is_explicit() const { return !negative && !matching && !pattern; }
};

Refspec parse_refspec(std::string_view text) {
  Refspec refspec{.text = std::string(text)};
  if (text.starts_with('+')) {
    refspec.force = true;
    text.remove_prefix(1);
  } else if (text.starts_with('^')) {
    refspec.negative = true;
    text.remove_prefix(1);
  }
  if (text == ":") {
    refspec.matching = true;
    return refspec;
  }
  const std::size_t colon = text.rfind(':');
  refspec.src = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos) refspec.dst = std::string(text.substr(colon + 1));
  refspec.pattern = refspec.src.find('*') != std::string::npos;
  if (refspec.src == "@") refspec.src = "HEAD";
  return refspec;
}

std::vector<Refspec> parsed(const std::vector<std::string>& texts) {
  std::vector<Refspec> refspecs;
  for (const std::string& text : texts) refspecs.push_back(parse_refspec(text));
  return refspecs;
}

// git's match of a name against a pattern with one "*": the part the "*" stands for; none when
// the name does not match.
std::optional<std::string> star_part(const std::string& key, const std::string& name) {
  const std::size_t star = key.find('*');
  if (star == std::string::npos) return std::nullopt;
  const std::string prefix = key.substr(0, star);
  const std::string suffix = key.substr(star + 1);
  if (!name.starts_with(prefix) || name.size() < prefix.size() + suffix.size() ||
      !name.ends_with(suffix))
    return std::nullopt;
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// The name matched by `key` with the part the "*" stands for put into `value`.
std::optional<std::string> pattern_match(const std::string& key, const std::string& name,
                                         const std::string& value) {
  const std::optional<std::string> middle = star_part(key, name);
  const std::size_t vstar = value.find('*');
  if (!middle || vstar == std::string::npos) return std::nullopt;
  return value.substr(0, vstar) + *middle + value.substr(vstar + 1);
}

// Whether an exclusion ("^") names `name`, by its full name or as a pattern.
const Refspec* excluded_by(const std::vector<Refspec>& refspecs, const std::string& name) {
  for (const Refspec& refspec : refspecs) {
    if (!refspec.negative) continue;
    if (refspec.pattern ? star_part(refspec.src, name).has_value() : refspec.src == name)
      return &refspec;
  }
  return nullptr;
}

// Why the branch's destination `dst` is not pushed: the exclusion that names it.
std::string excluded_text(const Refspec& exclusion, const std::string& dst) {
  return "push refspec ^" + exclusion.src + " 排除了 " + ref_named(dst);
}

// The refs a refspec's source names among the repository's, as git matches a short name (itself,
// then under refs/, refs/tags/, refs/heads/, refs/remotes/, and refs/remotes/<name>/HEAD): a
// match in full, from refs/ or in refs/heads or refs/tags outweighs the others, which count only
// where there is none.
std::vector<std::string> refs_named(const std::string& name, const std::vector<std::string>& refs) {
  const std::string forms[] = {name,          "refs/" + name,         std::string(kTags) + name,
                               heads(name),   "refs/remotes/" + name, "refs/remotes/" + name + "/HEAD"};
  std::vector<std::string> strong, weak;
  for (const std::string& ref : refs) {
    if (std::find(std::begin(forms), std::end(forms), ref) == std::end(forms)) continue;
    const bool whole = ref.size() == name.size() || ref.size() == name.size() + 5;
    (whole || ref.starts_with(kHeads) || ref.starts_with(kTags) ? strong : weak).push_back(ref);
  }
  return strong.empty() ? weak : strong;
}

// An explicit refspec's source as git resolves it for a push: HEAD (`head`), the one ref it
// names, or an object it names; `refused` says why git refuses it (git's own words last). It is
// looked up before the run's commit moves HEAD, so a revision reckoned from HEAD (HEAD~1) is
// judged as it stands then, not as git's push after the commit would judge it.
struct Source {
  bool head = false;
  std::string ref{};
  std::string refused{};
};

Source source_of(const Refspec& refspec, const std::vector<std::string>& refs,
                 const PushFacts& facts) {
  if (!refspec.is_explicit() || refspec.src.empty()) return {};  // a deletion, or no one source
  const std::vector<std::string> named = refs_named(refspec.src, refs);
  if (named.size() > 1)
    return {.refused = "來源 " + refspec.src + " 同時符合 " + support::join(named, ", ") +
                       " (src refspec " + refspec.src + " matches more than one)"};
  if (named.size() == 1) return {.ref = named.front()};
  if (refspec.src == "HEAD") return {.head = true};
  if (facts.names_object(refspec.src)) return {};
  return {.refused = "來源 " + refspec.src + " 不符合任何 ref (src refspec " + refspec.src +
                     " does not match any)"};
}

// Whether a source is what the run pushes: the branch (`ref`), or HEAD, which is the branch or,
// detached ("" `ref`), the commit itself.
bool takes_branch(const Source& source, const std::string& ref) {
  return source.head || (!ref.empty() && source.ref == ref);
}

// The destination an explicit refspec sends to, as git would name it when the remote has no ref
// of that name: a full name as written; a short one under refs/heads (refs/tags) when its source
// is a branch (a tag), HEAD on a branch counting as that branch; else as written, which git
// refuses unless the remote has it. (A remote that has a ref of that name of another kind takes
// the short name as that ref: only the push finds out.)
std::string destination_key(const Refspec& refspec, const Source& source, const std::string& ref) {
  const std::string from = source.head ? ref : source.ref;
  const std::string dst = refspec.dst && !refspec.dst->empty() ? *refspec.dst : from;
  if (dst.starts_with("refs/")) return dst;
  if (from.starts_with(kHeads)) return heads(dst);
  if (from.starts_with(kTags)) return std::string(kTags) + dst;
  return dst;
}

// What git's push of these refspecs refuses as a whole before it reaches the remote: an explicit
// refspec whose source names nothing or several refs, or two that send to one destination. ""
// when nothing is refused.
std::string refused_refspecs(const std::vector<Refspec>& refspecs, const std::vector<Source>& sources,
                             const std::string& ref) {
  std::vector<std::string> why;
  std::vector<std::string> destinations;
  for (std::size_t i = 0; i < refspecs.size(); ++i) {
    const Refspec& refspec = refspecs[i];
    const Source& source = sources[i];
    if (!refspec.is_explicit()) continue;
    if (!source.refused.empty()) {
      why.push_back(source.refused);
      continue;
    }
    const std::string dst = destination_key(refspec, source, ref);
    if (dst.empty()) continue;
    if (std::find(destinations.begin(), destinations.end(), dst) != destinations.end())
      why.push_back("有多個來源推送至 " + dst + " (dst ref " + dst + " receives from more than one src)");
    else
      destinations.push_back(dst);
  }
  return support::join(why, "；");
}

// What a push of these refspecs takes besides the branch (`ref`), named: each explicit refspec of
// another source, and each other ref a pattern takes (an exclusion respected); for a ":", the
// other branches the remote has (`others`, their own names).
std::vector<std::string> others_taken(const std::vector<Refspec>& refspecs, const std::vector<Source>& sources,
                                      const std::vector<std::string>& refs, const std::string& ref,
                                      const std::vector<std::string>& others) {
  std::vector<std::string> taken;
  const auto add = [&taken](const std::string& name) {
    if (std::find(taken.begin(), taken.end(), name) == taken.end()) taken.push_back(name);
  };
  for (std::size_t i = 0; i < refspecs.size(); ++i)
    if (refspecs[i].is_explicit() && !takes_branch(sources[i], ref)) add("push refspec " + refspecs[i].text);
  for (const std::string& other : refs) {
    if (other == ref) continue;
    // The first pattern that matches a ref takes it, before any ":".
    for (const Refspec& refspec : refspecs) {
      if (!refspec.pattern || refspec.negative) continue;
      const std::optional<std::string> dst =
          pattern_match(refspec.src, other, refspec.dst.value_or(refspec.src));
      if (!dst) continue;
      if (!excluded_by(refspecs, *dst))
        add(ref_named(other) + (*dst == other ? "" : " → " + ref_named(*dst)));
      break;
    }
  }
  const bool matching = std::any_of(refspecs.begin(), refspecs.end(),
                                    [](const Refspec& refspec) { return refspec.matching; });
  if (matching)
    for (const std::string& other : others)
      if (!excluded_by(refspecs, heads(other))) add(other);
  return taken;
}

// ---- remotes ----

// A remote as git reads it for a push: from the configuration; for a name the configuration gives
// no address (nor a helper), from the git folder's remotes/<name> file (its URL: lines, and its
// Push: lines after the configured refspecs), else from its branches/<name> file (an address and
// "#<branch>": HEAD is pushed to that branch, by default init.defaultBranch).
struct Remote {
  bool known = false;  // git has an address or a helper for it
  std::vector<std::string> push{};
};

const RemoteFile* remote_file(const CommitSettings& settings, const std::string& name) {
  for (const RemoteFile& file : settings.remote_files)
    if (file.name == name && file.content) return &file;
  return nullptr;  // none, or unreadable: git warns and reads nothing
}

Remote remote_as_read(const CommitSettings& settings, const std::string& name) {
  const SettingValues& values = settings.values;
  const std::string key = "remote." + name + ".";
  Remote remote{.known = has_key(values, key + "url") || has_key(values, key + "vcs"),
                .push = all_values(values, key + "push")};
  // git looks in the git folder only for a name that can be a file there.
  if (remote.known || name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos)
    return remote;
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  if (const RemoteFile* file = remote_file(settings, "remotes/" + name)) {
    for (std::string line : support::split(*file->content, "\n")) {
      line.erase(line.find_last_not_of(kBlank) + 1);
      if (line.starts_with("URL:")) {
        remote.known = true;
      } else if (line.starts_with("Push:")) {
        const std::size_t start = line.find_first_not_of(kBlank, 5);
        remote.push.push_back(start == std::string::npos ? "" : line.substr(start));
      }
    }
  }
  if (remote.known) return remote;
  if (const RemoteFile* file = remote_file(settings, "branches/" + name)) {
    std::string line = file->content->substr(0, file->content->find('\n'));
    line.erase(line.find_last_not_of(kBlank) + 1);
    line.erase(0, line.find_first_not_of(kBlank));
    if (line.empty()) return remote;
    remote.known = true;
    const std::size_t hash = line.find('#');
    std::string branch = hash == std::string::npos ? last_value(values, "init.defaultbranch")
                                                   : line.substr(hash + 1);
    if (hash == std::string::npos && branch.empty()) branch = "master";
    remote.push.push_back("HEAD:" + heads(branch));
  }
  return remote;
}

// The branch as git's push reads it: its full name and its own settings, each as set ("" counts:
// git takes an empty remote name as given) or not set at all. A detached HEAD has none.
struct Branch {
  std::string name;  // "" for a detached HEAD
  std::string ref;
  std::optional<std::string> remote{};
  std::optional<std::string> push_remote{};
  std::vector<std::string> merges{};  // none without the branch's remote: git takes no upstream then
};

Branch branch_of(const SettingValues& values, const std::string& name) {
  if (name.empty()) return {.name = "", .ref = ""};
  const std::string key = "branch." + name + ".";
  Branch branch{.name = name,
                .ref = heads(name),
                .remote = value_if_set(values, key + "remote"),
                .push_remote = value_if_set(values, key + "pushremote")};
  if (branch.remote) branch.merges = all_values(values, key + "merge");
  return branch;
}

// Which remote git pushes to: the branch's push remote, the default push remote, the branch's own
// remote, each one the user named (`named_by` the setting); else, by default, the only remote the
// configuration names, else origin. `fetched_from` is the branch's own remote, taken the same way
// by default, which push.default compares it with.
struct ChosenRemote {
  std::string name;
  std::string named_by;
  std::string fetched_from;
};

ChosenRemote chosen_remote(const CommitSettings& settings, const Branch& branch) {
  const std::string implicit = settings.remotes.size() == 1 ? settings.remotes.front() : "origin";
  const std::string fetched_from = branch.remote.value_or(implicit);
  if (branch.push_remote)
    return {*branch.push_remote, "branch." + branch.name + ".pushRemote", fetched_from};
  if (auto remote = value_if_set(settings.values, "remote.pushdefault"))
    return {*remote, "remote.pushDefault", fetched_from};
  if (branch.remote) return {*branch.remote, "branch." + branch.name + ".remote", fetched_from};
  return {implicit, "", fetched_from};
}

// ---- the target ----

// Where `git push` maps the branch through origin's push refspecs when named on the command line
// (git's query of them): none when an exclusion names the branch as one of them would take it
// back; else the first refspec with a destination whose source is the branch's full name or a
// pattern matching it.
std::optional<PushRef> mapped_by_refspec(const std::vector<Refspec>& refspecs, const std::string& ref) {
  for (const Refspec& refspec : refspecs) {
    if (refspec.negative) continue;
    std::optional<std::string> source;
    if (refspec.matching) source = ref;
    else if (refspec.pattern) source = pattern_match(refspec.dst.value_or(refspec.src), ref, refspec.src);
    else if (refspec.src == ref) source = ref;
    if (source && excluded_by(refspecs, *source)) return std::nullopt;
  }
  for (const Refspec& refspec : refspecs) {
    if (refspec.negative || refspec.matching || !refspec.dst) continue;
    std::optional<std::string> dst;
    if (refspec.pattern) dst = pattern_match(refspec.src, ref, *refspec.dst);
    else if (refspec.src == ref) dst = *refspec.dst;
    if (dst) return PushRef{as_branch_where_short(*dst), refspec.force, ref};
  }
  return std::nullopt;
}

// The submodule push the user's settings ask for: push.recurseSubmodules and submodule.recurse,
// whichever git reads last.
SubmodulePush submodule_push(const SettingValues& values) {
  SubmodulePush mode = SubmodulePush::No;
  for (const auto& [key, value] : values) {
    if (key == "push.recursesubmodules") {
      if (value == "check") mode = SubmodulePush::Check;
      else if (value == "on-demand") mode = SubmodulePush::OnDemand;
      else if (value == "only") mode = SubmodulePush::Only;
      else mode = SubmodulePush::No;
    } else if (key == "submodule.recurse") {
      mode = config_bool(value) ? SubmodulePush::OnDemand : SubmodulePush::No;
    }
  }
  return mode;
}

// The rules push_target applies, one step each, in the order git decides.
class Decision {
 public:
  Decision(const CommitSettings& settings, const std::string& branch, const PushFacts& facts)
      : settings_(settings), values_(settings.values), branch_(branch_of(settings.values, branch)),
        facts_(facts) {}

  PushTarget decide() {
    // The remote. An empty name the user set is one git takes as given: it has no address.
    const ChosenRemote remote = chosen_remote(settings_, branch_);
    target_.remote = remote.name;
    if (!remote.named_by.empty() && remote.name.empty())
      return failing(remote.named_by + " 為空字串，git push 沒有可推送的遠端 (fatal: no path specified)");
    const Remote read = remote_as_read(settings_, remote.name);
    // A remote chosen by default that git knows nothing of: no configured push destination.
    if (remote.named_by.empty() && !read.known)
      return refused("沒有設定 push 的遠端 (" + remote.name + " 沒有網址)");
    mirror_ = config_bool(last_value(values_, "remote." + remote.name + ".mirror"));
    // The remote's push refspecs, when it has any.
    if (!read.push.empty()) return by_refspecs(parsed(read.push));
    // A detached HEAD is no ref a mirror or push.default could name.
    if (branch_.ref.empty()) return refused("");
    if (mirror_) return pushed({{branch_.ref, true, branch_.ref}});
    return by_push_default(remote);
  }

 private:
  // The branch's own push: decorated with what any push of the branch takes with it.
  PushTarget finished(PushTarget target) const {
    // The submodule push the user's settings ask for; a push of the submodules alone sets up no
    // upstream.
    target.submodules = submodule_push(values_);
    if (target.submodules == SubmodulePush::Only) target.set_upstream = false;
    // The rebase setting git gives a branch it sets up to track a remote's.
    const std::string rebase = last_value(values_, "branch.autosetuprebase");
    target.upstream_rebases = target.set_upstream && (rebase == "always" || rebase == "remote");
    if (config_bool(last_value(values_, "push.followtags")))
      target.set_aside.insert(target.set_aside.begin(), "push.followTags 會一併推送的標籤");
    target.rests_on = rests_on_;
    return target;
  }

  PushTarget pushed(std::vector<PushRef> destinations) {
    target_.destinations = std::move(destinations);
    for (PushRef& dst : target_.destinations) dst.force = dst.force || mirror_;
    if (mirror_) target_.set_aside.push_back("remote." + target_.remote + ".mirror 的鏡像推送 (其他 ref 的更新與刪除)");
    return finished(target_);
  }

  PushTarget failing(const std::string& why) {
    target_.fails = why;
    return finished(target_);
  }

  // `git push --set-upstream origin <branch>`: the branch under its own name (or where origin's
  // push refspecs, or an upstream push setting, map it), tracked from then on when it lands on a
  // branch. A detached HEAD has no branch to push by its name: nothing at all.
  PushTarget refused(const std::string& why) {
    if (branch_.ref.empty()) return PushTarget{.refused = "HEAD 不在任何分支上 (detached HEAD)"};
    // What the user's own push would have pushed instead is left aside all the same.
    PushTarget target{.remote = "origin", .refused = why, .set_aside = target_.set_aside};
    target.fallback_named = refs_named(branch_.name, refs()).size() > 1 ? branch_.ref : branch_.name;
    if (auto by_refspec = mapped_by_refspec(parsed(remote_as_read(settings_, "origin").push), branch_.ref)) {
      target.destinations = {*by_refspec};
    } else if (const std::string mode = last_value(values_, "push.default");
               (mode == "upstream" || mode == "tracking") && branch_.merges.size() == 1) {
      // (taken as the branch it names where the remote has no other ref of that name, which is
      // what git then records as the upstream)
      const std::string& merge = branch_.merges.front();
      target.destinations = {{as_branch_where_short(merge), false, branch_.ref}};
    } else {
      target.destinations = {{branch_.ref, false, branch_.ref}};
    }
    // A mirror origin refuses a push that names what it pushes, as this one does.
    if (config_bool(last_value(values_, "remote.origin.mirror")))
      target.fails = "origin 是 mirror 遠端 (remote.origin.mirror)，git push --set-upstream origin " +
                     target.fallback_named + " 會被拒絕 (--mirror can't be combined with refspecs)";
    target.set_upstream = target.destinations.front().ref.starts_with(kHeads);
    return finished(target);
  }

  // A matching push, which updates the branch only where the remote has one of its name and creates
  // none: the remote is asked (a mirror takes it anyway); where it cannot tell, the push goes
  // where git's would and asks again there.
  PushTarget matching(bool force, const std::string& lacking) {
    const RemoteBranches answer =
        mirror_ ? RemoteBranches{.has = true} : facts_.ask(target_.remote, branch_.name);
    if (!mirror_ && answer.has) rests_on_ = PushTarget::Answer{target_.remote, *answer.has, answer.by_url};
    // Push addresses that differ: git's matching push updates the branch on those that have it
    // and leaves the others, address by address.
    const bool split = std::any_of(answer.by_url.begin(), answer.by_url.end(), [](const auto& a) { return a.second; }) &&
                       std::any_of(answer.by_url.begin(), answer.by_url.end(), [](const auto& a) { return !a.second; });
    if (split && !mirror_) target_.by_url = answer.by_url;
    target_.set_aside = refspecs_ ? others_taken(*refspecs_, sources_, refs(), branch_.ref, answer.others)
                                  : answer.others;
    std::vector<PushRef> destinations = std::move(target_.destinations);
    // Other refspecs may send the branch elsewhere all the same.
    if (answer.has && !*answer.has && destinations.empty()) return refused(lacking);
    if (!answer.has) target_.undecided = answer.why;
    if (answer.has.value_or(true)) destinations.push_back({branch_.ref, force, branch_.ref, !target_.by_url.empty()});
    return pushed(std::move(destinations));
  }

  // Where a push without arguments takes the branch through the remote's push refspecs, as git
  // matches them: git refuses the whole push when an explicit refspec's source names nothing or
  // several refs, or two send to one destination. Every explicit refspec whose source is the
  // branch (or HEAD) sends it to its destination as written; then the first pattern that matches
  // the branch (else the last ":", a forced one first), unless a refspec above already sends
  // something to that destination; each destination forced as its own refspec says. ":" updates
  // the branch only where the remote has it. Last, an exclusion ("^") takes out any destination
  // it names. What else they take is named.
  PushTarget by_refspecs(const std::vector<Refspec>& refspecs) {
    refspecs_ = &refspecs;
    for (const Refspec& refspec : refspecs) sources_.push_back(source_of(refspec, refs(), facts_));
    const std::string& ref = branch_.ref;
    std::vector<PushRef> destinations = explicit_destinations(refspecs);
    const Refspec* rest = pattern_or_matching(refspecs);
    if (rest && !rest->matching) {
      const std::string dst = *pattern_match(rest->src, ref, rest->dst.value_or(rest->src));
      if (!sends(destinations, dst)) destinations.push_back({dst, rest->force, ref});
    }
    std::string excluded;
    for (auto dst = destinations.begin(); dst != destinations.end();) {
      if (const Refspec* exclusion = excluded_by(refspecs, dst->ref)) {
        excluded = excluded_text(*exclusion, dst->ref);
        dst = destinations.erase(dst);
      } else {
        ++dst;
      }
    }
    // A ":" comes in only where no refspec above sends the branch to its own name.
    bool by_matching = rest && rest->matching && !sends(destinations, ref);
    if (const Refspec* exclusion = by_matching ? excluded_by(refspecs, ref) : nullptr) {
      excluded = excluded_text(*exclusion, ref);
      by_matching = false;
    }
    target_.destinations = destinations;
    if (const std::string why = refused_refspecs(refspecs, sources_, ref); !why.empty())
      return failing(target_.remote + " 的 push refspec 會使 git 拒絕整個 push: " + why);
    if (by_matching)
      return matching(rest->force, "push refspec \":\" 只更新 " + target_.remote + " 已有的分支");
    target_.set_aside = others_taken(refspecs, sources_, refs(), ref, {});
    if (destinations.empty())
      return refused(!excluded.empty() ? excluded : target_.remote + " 的 push refspec 不包含此分支");
    return pushed(std::move(destinations));
  }

  // Every explicit refspec whose source is the branch (or HEAD) sends it to its destination as
  // written, once a destination.
  std::vector<PushRef> explicit_destinations(const std::vector<Refspec>& refspecs) const {
    const std::string& ref = branch_.ref;
    std::vector<PushRef> destinations;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < refspecs.size(); ++i) {
      const Refspec& refspec = refspecs[i];
      const Source& source = sources_[i];
      if (!refspec.is_explicit() || refspec.src.empty() || !takes_branch(source, ref)) continue;
      const std::string key = destination_key(refspec, source, ref);
      if (key.empty() || std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      keys.push_back(key);
      destinations.push_back({refspec.dst && !refspec.dst->empty() ? *refspec.dst : key,
                              refspec.force, source.head ? "HEAD" : ref});
    }
    return destinations;
  }

  // The first pattern that matches the branch, else the last ":" (a forced one first); none for a
  // detached HEAD, which is no ref.
  const Refspec* pattern_or_matching(const std::vector<Refspec>& refspecs) const {
    const std::string& ref = branch_.ref;
    const Refspec* rest = nullptr;
    if (ref.empty()) return rest;
    for (const Refspec& refspec : refspecs) {
      if (refspec.negative) continue;
      if (refspec.matching) {
        if (!rest || refspec.force) rest = &refspec;
      } else if (refspec.pattern && pattern_match(refspec.src, ref, refspec.dst.value_or(refspec.src))) {
        return &refspec;
      }
    }
    return rest;
  }

  // Whether one of the branch's destinations is `dst`, a short one taken as the branch of that
  // name it is where the remote has no other ref of it.
  static bool sends(const std::vector<PushRef>& destinations, const std::string& dst) {
    return std::any_of(destinations.begin(), destinations.end(), [&dst](const PushRef& d) {
      return as_branch_where_short(d.ref) == dst;
    });
  }

  // push.default (simple when unset): none, the branches the remote has, or the branch alone.
  PushTarget by_push_default(const ChosenRemote& remote) {
    std::string mode = last_value(values_, "push.default");
    if (mode.empty()) mode = "simple";
    if (mode == "nothing") return refused("push.default 為 nothing");
    if (mode == "matching") return matching(false, "push.default 為 matching，只更新 " + remote.name + " 已有的分支");
    if (mode != "upstream" && mode != "tracking" && mode != "simple" && mode != "current")
      return failing("push.default 的值無效: " + mode + " (git 只接受 nothing、matching、simple、upstream、current)");
    return by_upstream(mode, remote);
  }

  // push.default upstream, simple or current, and the upstream the first two need: "upstream"
  // pushes to the upstream's branch as the merge setting writes it (the remote resolves a short
  // one), "simple" only to the branch's own full name where it pushes to the remote it fetches
  // from, and to its own name elsewhere (a fork); a branch without an upstream takes its own name
  // when push.autoSetupRemote sets it up by the push.
  PushTarget by_upstream(const std::string& mode, const ChosenRemote& remote) {
    const bool same_remote = remote.name == remote.fetched_from;
    const bool auto_upstream = config_bool(last_value(values_, "push.autosetupremote"));
    std::string dst = branch_.ref;
    if (mode == "upstream" || mode == "tracking") {
      if (!same_remote)
        return refused("push 遠端 " + remote.name + " 不是分支 upstream 的遠端 " + remote.fetched_from);
      const Upstream up = upstream(auto_upstream);
      if (!up.why.empty()) return refused(up.why);
      dst = up.ref;
    } else if (mode == "simple" && same_remote) {
      const Upstream up = upstream(auto_upstream);
      if (!up.why.empty()) return refused(up.why);
      if (up.ref != branch_.ref) return refused("upstream 分支 " + up.ref + " 與分支名稱不同");
    }
    target_.set_upstream = auto_upstream && branch_.merges.empty();
    return pushed({{dst, false, branch_.ref}});
  }

  // The upstream's branch as the branch's merge setting writes it, or why there is none to push to.
  struct Upstream {
    std::string ref;
    std::string why;
  };
  Upstream upstream(bool auto_upstream) const {
    if (branch_.merges.empty() && auto_upstream) return {branch_.ref, ""};
    if (branch_.merges.empty()) return {"", "分支沒有 upstream"};
    if (branch_.merges.size() != 1) return {"", "分支有多個 upstream"};
    return {branch_.merges.front(), ""};
  }

  // The repository's refs, read once, when a refspec needs them.
  const std::vector<std::string>& refs() {
    if (!refs_) refs_ = facts_.refs ? facts_.refs() : std::vector<std::string>{};
    return *refs_;
  }

  const CommitSettings& settings_;
  const SettingValues& values_;
  const Branch branch_;
  const PushFacts& facts_;
  PushTarget target_{};
  bool mirror_ = false;
  const std::vector<Refspec>* refspecs_ = nullptr;
  std::vector<Source> sources_{};  // each refspec's source, resolved once
  std::optional<PushTarget::Answer> rests_on_{};
  std::optional<std::vector<std::string>> refs_{};
};

}  // namespace

PushTarget push_target(const CommitSettings& settings, const std::string& branch,
                       const PushFacts& facts) {
  return Decision(settings, branch, facts).decide();
}

std::string push_named(const PushTarget& target) {
  std::vector<std::string> names;
  for (const PushRef& dst : target.destinations)
    names.push_back((dst.ref.starts_with(kHeads) ? dst.ref.substr(kHeads.size()) : dst.ref) +
                    (dst.force ? " (強制)" : ""));
  const std::string remote = target.remote == "." ? ". (本機儲存庫)" : target.remote;
  std::string named = remote + " → " + support::join(names, ", ");
  if (!target.by_url.empty()) {
    std::vector<std::string> has, lacks;
    for (const auto& [url, holds] : target.by_url) (holds ? has : lacks).push_back(url);
    named += " (只更新已有此分支的網址 " + support::join(has, "、") + "；" + support::join(lacks, "、") +
             " 沒有此分支，不會建立，如同 git 的 matching push)";
  }
  return support::visible_controls(named);
}

}  // namespace brivane::hearthkit

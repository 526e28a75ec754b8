// The last stage of commit-push: staging, commit, push with the upstream fallback, and the
// closing git-log-status alias.
#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "brivane/harborlift.hpp"
#include "brivane/hearthkit/alias.hpp"
#include "brivane/hearthkit/commit.hpp"
#include "brivane/hearthkit/push.hpp"
#include "brivane/hearthkit/pushing.hpp"
#include "brivane/hearthkit/revisions.hpp"
#include "support/console.hpp"
#include "support/git.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace brivane::harborlift {

namespace {

void log_staging(const CommitContent& content) {
  auto& lg = log();
  if (content.late && content.take_late && content.changed_at_go_ahead) {
    lg.info("✅ 正在將 diff 與確認前所列出的變更加入暫存區 (不含之後才建立或變更的檔案)...");
  } else if ((content.late && !content.take_late) || content.changed_at_go_ahead) {
    lg.info("✅ 正在將 diff 所顯示的變更加入暫存區 (不含之後才建立或變更的檔案)...");
  } else if (content.untracked_declined) {
    // The files the user chose not to track stay out of the commit.
    lg.info("✅ 正在將已追蹤檔案的變更加入暫存區 (git add -u)...");
  } else {
    lg.info("✅ 正在將所有變更加入暫存區 (git add -A)...");
  }
}

// Where the push goes, as the line before the go-ahead and the success line name it.
std::string destination(const hearthkit::PushTarget& target) {
  std::string named = hearthkit::push_named(target);
  if (target.set_upstream) named += "，並設定為 upstream";
  if (target.submodules == hearthkit::SubmodulePush::Only)
    named += "，只 push 子模組 (push.recurseSubmodules=only)，不含這個 commit";
  return named;
}

// What the user's own push would also do, which the run leaves aside: "" when nothing.
std::string set_aside(const hearthkit::PushTarget& target) {
  constexpr std::size_t kNamed = 6;
  const std::vector<std::string>& all = target.set_aside;
  if (all.empty()) return "";
  std::string list = support::join(
      std::vector<std::string>(all.begin(), all.begin() + std::min(all.size(), kNamed)), "、");
  if (all.size() > kNamed) list += " 等 " + std::to_string(all.size()) + " 項";
  return "；只 push 此分支，不會推送：" + support::visible_controls(list);
}

// Where the push goes, or why it goes nowhere, in words: the fallback names the command it runs,
// which takes the branch by its name whatever the remote's refspecs leave out.
std::string going(const hearthkit::PushTarget& target) {
  if (!target.fails.empty())
    return "git push 會失敗 (" + support::visible_controls(target.fails) + ")，確認後只會 commit，不會 push";
  if (!target.refused.empty())
    return "git push 不會推送此分支 (" + support::visible_controls(target.refused) +
           ")，將改為執行 git push --set-upstream origin " + support::visible_controls(target.fallback_named) +
           "，push 至 " + destination(target) + set_aside(target);
  return "將 push 至 " + destination(target) + set_aside(target);
}

// The settings the push goes by are the ones the diff was taken under: looked at again once git
// and its hooks have committed, and after the remote was waited for, before anything leaves the
// repository. `text` says when they moved.
std::optional<Result> settings_moved_since(const hearthkit::ShownTree& shown, const std::string& branch,
                                           const std::string& commit, const hearthkit::FailureText& text) {
  const std::vector<std::string> moved =
      hearthkit::settings_moves(shown.state().settings, hearthkit::commit_settings(branch));
  if (moved.empty()) return std::nullopt;
  Result failure = hearthkit::moved_failure(log(), text, moved);
  hearthkit::log_next_steps(log(), shown.head().branch, commit);
  return failure;
}

// Whether the remote is asked again before the push: where it could not tell before the question,
// or where the push rests on its answer then.
bool asks_again(const hearthkit::PushTarget& target) {
  return !target.undecided.empty() || target.rests_on.has_value();
}

// A matching push the remote could not settle before the question is settled where the user's
// own push would settle it: at the push, the remote asked on the terminal (a password asked there
// as git's push asks it); a remote that still cannot tell is one git's push fails on too. One
// that rests on the remote's answer goes only while the remote, asked again as before the question,
// still answers so: else nothing goes anywhere, as the 📤 line named no other way.
hearthkit::PushTarget settled(const hearthkit::ShownTree& shown, const std::string& branch,
                              const hearthkit::PushTarget& target) {
  const hearthkit::CommitSettings& settings = shown.state().settings;
  if (const auto& answer = target.rests_on) {
    const hearthkit::RemoteBranches now =
        hearthkit::probe_remote(answer->remote, branch, hearthkit::Probe::Bounded, settings.values, &log());
    if (now.has == answer->has && now.by_url == answer->by_url) return target;
    const std::string named = answer->remote + " 的分支 " + branch;
    const std::string changed =
        !now.has              ? "無法再次確認 " + answer->remote + " 是否" + (answer->has ? "仍有" : "仍沒有") + "分支 " +
                                    branch + " (" + now.why + ")"
        : *now.has == answer->has ? named + " 在確認之後已在部分推送網址上被建立或刪除"
        : *now.has                ? named + " 在確認之後已被建立"
                                  : named + " 在確認之後已被刪除";
    throw hearthkit::NotPushed(support::visible_controls(
        changed + "，📤 所示的推送目的地已不再成立，未推送至任何地方"));
  }
  log().info(support::visible_controls("✅ 正在向遠端 " + target.remote + " 確認是否已有此分支 (git push --dry-run)..."));
  const hearthkit::PushTarget decided = hearthkit::push_target(
      settings, branch, hearthkit::repository_facts(settings, hearthkit::Probe::OnTerminal, &log()));
  if (!decided.undecided.empty())
    throw hearthkit::NotPushed(support::visible_controls(
        "無法確認 " + target.remote + " 是否已有此分支 (" + decided.undecided + ")，git push 也無法推送"));
  return decided;
}

// The run's commit goes where the user's own push would send its branch, and nothing else does.
void push(const std::string& commit, const std::string& branch, const hearthkit::PushTarget& target,
          const hearthkit::SettingValues& values) {
  if (!target.refused.empty())
    log().info("✅ git push 不會推送此分支，改為 push 至 " + destination(target) + "...");
  hearthkit::push_commit(commit, branch, target, values, &log());
}

// The next step once git's push has taken the commit to a remote: it is there, so nothing is to be
// taken back; what the run did not finish (the upstream) is said with the command that does it.
void log_pushed_steps(const hearthkit::PushTarget& where, const std::string& branch) {
  std::string text = "💡 commit 已 push 至 " + hearthkit::push_named(where) + "，請勿再以 git reset 取消它";
  if (where.set_upstream)
    text += "；upstream 的設定可能尚未完成，可執行 git push --set-upstream " + where.remote + " " +
            (where.fallback_named.empty() ? branch : where.fallback_named) + " 補上";
  log().info(support::visible_controls(text + "。"));
}

// The next step once git's push took the commit to some destinations and was refused at others.
void log_partly_pushed_steps(const std::string& commit) {
  log().info("💡 commit 已 push 至部分目的地 (見上方 git 的報告)，請勿再以 git reset 取消它：可用 git show --stat " +
             hearthkit::revisions::short_commit(commit) + " 檢查內容，處理被拒絕的目的地後再自行 git push。");
}

// The commands that look where the push went, one after another.
std::string checks(const std::string& remote, const std::string& ref, const hearthkit::SettingValues& values) {
  return support::join(hearthkit::remote_checks(remote, ref, values), "、");
}

// The next step once git's push has begun and then stopped or failed, by what the push addresses
// say of the commit (`found`): pushed where they hold it; where they cannot say, it may be there,
// with the way to look; only where every one of them answers that it is not there is it offered to
// be taken back.
// `refused`: git's push ended by itself, its report refusing the branch everywhere, which counts
// where an address cannot say (a remote ahead with commits not fetched here).
void log_steps_where(const std::string& commit, const hearthkit::PushTarget& where,
                     const hearthkit::ShownTree& shown, const hearthkit::Whereabouts& found,
                     bool refused = false) {
  const hearthkit::SettingValues& values = shown.state().settings.values;
  if (found.nowhere() || (refused && !found.somewhere())) {
    hearthkit::log_next_steps(log(), shown.head().branch, commit);
    return;
  }
  if (found.everywhere()) {
    log_pushed_steps(where, shown.head().branch_name());
    return;
  }
  const std::string hash = hearthkit::revisions::short_commit(commit);
  const std::string ref = where.destinations.front().ref;
  std::vector<std::string> there, not_there, unsure;
  for (const hearthkit::Place& place : found.places)
    (place.holding == hearthkit::Holding::There      ? there
     : place.holding == hearthkit::Holding::NotThere ? not_there
                                                     : unsure)
        .push_back(place.url + " 的 " + place.ref);
  std::string text;
  if (found.somewhere())
    text = "💡 commit " + hash + " 已 push 至 " + support::join(there, "、") + "，請勿再以 git reset 取消它" +
           (not_there.empty() ? "" : "；" + support::join(not_there, "、") + " 沒有它") +
           (unsure.empty() && found.complete ? "" : "；" + (unsure.empty() ? std::string("其他推送網址") : support::join(unsure, "、")) + " 無法確認是否已有它");
  else
    text = "💡 commit " + hash + " 可能已在遠端 " + where.remote + " (無法確認" +
           (found.why.empty() ? "" : "：" + found.why) + ")，請勿以 git reset 取消它";
  text += "：可用 " + checks(where.remote, ref, values) + " 查看遠端現在的內容，確認後再自行 git push。";
  log().info(support::visible_controls(text));
}

// What a stop while the remote was asked leaves known: nothing of where the commit is.
const hearthkit::Whereabouts kStoppedAsking{.why = "向遠端確認時被中斷"};

// The same, the push addresses asked first (the wait said). A stop while they are asked ends the
// run, once what is known is said: nothing of where the commit is.
void log_steps_once_push_began(const std::string& commit, const hearthkit::PushTarget& where,
                               const hearthkit::ShownTree& shown, bool refused = false) {
  hearthkit::Whereabouts found;
  try {
    found = hearthkit::commit_on_remote(commit, where, shown.state().settings.values, &log());
  } catch (const support::Interrupted&) {
    log_steps_where(commit, where, shown, kStoppedAsking);
    throw;
  }
  log_steps_where(commit, where, shown, found, refused);
}

// The next step once git's push carried, for the branch, a commit that may not be the run's.
void log_other_pushed_steps(const hearthkit::PushedOther& e, const std::string& commit,
                            const hearthkit::SettingValues& values) {
  const std::string hash = hearthkit::revisions::short_commit(commit);
  std::string text = "💡 可用 " + checks(e.remote(), e.ref(), values) + " 查看遠端現在的內容";
  // (what went is known only where the remote answered)
  if (!e.pushed().empty())
    text += "，git show --stat " + hearthkit::revisions::short_commit(e.pushed()) +
            (e.answered() ? " 檢查推送出去的 commit" : " 檢查 git 的報告所列的 commit");
  text += "；此次的 commit " + hash + " 可用 git branch --contains " + hash + " 找到，確認後再自行 git push。";
  log().info(support::visible_controls(text));
}

}  // namespace

std::optional<Result> unpushable_head(const CommitContent& content) {
  const hearthkit::ShownTree& shown = *content.shown;
  if (!shown.head().branch_name().empty()) return std::nullopt;
  // Neither the user's own push nor the fallback, which pushes a branch by its name, would take
  // a commit made here, unless a refspec of the push remote names HEAD: nothing to ask the agent.
  const hearthkit::CommitSettings& settings = shown.state().settings;
  const hearthkit::PushTarget target = hearthkit::push_target(
      settings, "", hearthkit::repository_facts(settings, hearthkit::Probe::Bounded, &log()));
  if (!target.destinations.empty() || !target.fails.empty()) return std::nullopt;
  log().error(kDetachedHeader);
  return Result{false, kDetachedResult};
}

hearthkit::PushTarget show_destination(const CommitContent& content) {
  const hearthkit::CommitSettings& settings = content.shown->state().settings;
  const std::string branch = content.shown->head().branch_name();
  const hearthkit::PushFacts facts =
      hearthkit::repository_facts(settings, hearthkit::Probe::Bounded, &log());
  const hearthkit::PushTarget target = hearthkit::push_target(settings, branch, facts);
  if (target.destinations.empty() && target.fails.empty()) return target;
  if (target.undecided.empty()) {
    support::console::echo("📤 " + going(target));
    return target;
  }
  // Where it goes either way the remote answers at the push.
  const auto answered = [&](bool has) {
    hearthkit::PushFacts answering = facts;
    answering.ask = [has](const std::string&, const std::string&) {
      return hearthkit::RemoteBranches{.has = has};
    };
    return going(hearthkit::push_target(settings, branch, answering));
  };
  support::console::echo(support::visible_controls(
      "📤 無法確認 " + target.remote + " 是否已有此分支 (" + target.undecided + ")，push 時會再向 " +
      target.remote + " 確認：若已有，" + answered(true) + "；若沒有，" + answered(false)));
  return target;
}

hearthkit::MoveTexts moved_texts() {
  return {.head = {kMovedHeader, kMovedResult},
          .operation = {kOperationHeader, kOperationResult},
          .settings = {kSettingsHeader, kSettingsResult}};
}

Result git_step_failed(const std::exception& e) {
  auto& lg = log();
  if (dynamic_cast<const support::git::Failure*>(&e)) {
    lg.error(std::string("❌ 執行 Git 指令失敗: ") + e.what());
    return {false, std::string("Git 指令執行失敗: ") + e.what()};
  }
  lg.error(std::string("❌ 發生未知錯誤: ") + e.what());
  return {false, e.what()};
}

Result commit_and_push(const std::string& commit_msg, const CommitContent& content,
                       const hearthkit::PushTarget& target, hearthkit::IndexGuard& index) {
  auto& lg = log();
  std::string committed;
  // Where git's push took the commit, once it has: nothing of it is to be taken back then.
  std::optional<hearthkit::PushTarget> pushed;
  // Where git's push was sent, once it has begun: what went is asked there if it ends otherwise.
  std::optional<hearthkit::PushTarget> began;
  const hearthkit::SettingValues& settings_values = content.shown->state().settings.values;
  try {
    const hearthkit::ShownTree& shown = *content.shown;
    // "" for a detached HEAD, which a refspec of the push remote pushes.
    const std::string branch = shown.head().branch_name();
    // A detached HEAD nothing would push ended the run before the agent (and a setting changed
    // since, before the question): nothing is committed where no push could take it.
    if (target.destinations.empty() && target.fails.empty())
      throw std::runtime_error(kDetachedResult);
    log_staging(content);
    const hearthkit::ShownCommit how{
        .logger = lg,
        .on_terminal = false,
        .moved = moved_texts(),
        .unsure = {kMovedWhileCommittingHeader, kMovedWhileCommittingResult},
        .after = {kMovedAfterCommitHeader, kMovedAfterCommitResult},
        .changed = {kChangedHeader, kChangedResult},
        .before_commit = [&] { lg.info("✅ 正在進行 git commit..."); },
    };
    const hearthkit::CommitOutcome made =
        hearthkit::commit_shown(shown.state(), content.tree(), commit_msg, &index, how);
    if (made.failure) return *made.failure;
    lg.info("🎉 git commit 成功！");
    committed = made.commit;
    if (auto moved = settings_moved_since(shown, branch, made.commit,
                                          {kSettingsAfterCommitHeader, kSettingsAfterCommitResult}))
      return *moved;
    if (!target.fails.empty()) throw hearthkit::NotPushed("git push 會失敗: " + target.fails);
    hearthkit::PushTarget where = target;
    if (asks_again(target)) {
      where = settled(shown, branch, target);
      // The remote may have been waited for: the settings once more, right before the push.
      if (auto moved = settings_moved_since(shown, branch, made.commit,
                                            {kSettingsWhileAskingHeader, kSettingsWhileAskingResult}))
        return *moved;
    }
    lg.info("✅ 正在進行 git push...");
    began = where;
    push(made.commit, branch, where, settings_values);
    pushed = where;
    hearthkit::record_upstream(branch, where);
    lg.info("🎉 git push 成功！(" + destination(where) + ")");
  } catch (const hearthkit::NotPushed& e) {
    // The commit stays where git made it, as `git commit && git push` would leave it.
    const std::string why = support::visible_controls(e.what());
    lg.error("❌ 已 commit，未進行 push: " + why);
    hearthkit::log_next_steps(lg, content.shown->head().branch, committed);
    return {false, "已 commit 但未 push: " + why};
  } catch (const hearthkit::PushedOther& e) {
    const std::string why = support::visible_controls(e.what());
    lg.error("❌ git push 已執行，但推送的不一定是此次的 commit: " + why);
    log_other_pushed_steps(e, committed, settings_values);
    return {false, "已 commit，但 git push 推送的不一定是此次的 commit: " + why};
  } catch (const hearthkit::StoppedAfterCommit& stop) {
    // Stopped once git had made the commit (while its post-commit hook ran): it stays where git
    // made it, named, with the way on as for any commit left unpushed.
    lg.error("❌ 已 commit (" + hearthkit::revisions::short_commit(stop.commit()) +
             ")，git commit 的 hook 執行期間被中斷，未進行 push");
    hearthkit::log_next_steps(lg, content.shown->head().branch, stop.commit());
    throw;
  } catch (const hearthkit::StoppedWhileAsking&) {
    // Stopped while the remote was asked where the commit is, once git's push had ended: nothing
    // is known of it, which is said before the run ends by the stop.
    log_steps_where(committed, *began, *content.shown, kStoppedAsking);
    throw;
  } catch (const support::Interrupted&) {
    // Stopped once git had committed (while it pushed, say): the commit stays where git made it,
    // and the way on is said as for any commit left unpushed, or, once git's push has begun, as
    // the remote says where it is, before the run ends by the stop.
    if (pushed) log_pushed_steps(*pushed, content.shown->head().branch_name());
    else if (began) log_steps_once_push_began(committed, *began, *content.shown);
    else if (!committed.empty()) hearthkit::log_next_steps(lg, content.shown->head().branch, committed);
    throw;
  } catch (const std::exception& e) {
    Result failure = git_step_failed(e);
    // The commit stays where git made it.
    // Where the remote was asked already (git failed while its report said the commit went), its
    // answer stands: only where it holds the commit is the commit said to have gone.
    const auto* push_failed = dynamic_cast<const hearthkit::PushFailed*>(&e);
    const bool refused = push_failed && push_failed->refused();
    if (pushed) log_pushed_steps(*pushed, content.shown->head().branch_name());
    else if (push_failed && push_failed->reached() && !push_failed->found()->everywhere()) log_partly_pushed_steps(committed);
    else if (push_failed && push_failed->found()) log_steps_where(committed, *began, *content.shown, *push_failed->found(), refused);
    else if (began) log_steps_once_push_began(committed, *began, *content.shown, refused);
    else if (!committed.empty()) hearthkit::log_next_steps(lg, content.shown->head().branch, committed);
    return failure;
  }
  // Shown for the user's benefit only: its outcome does not change the run's.
  hearthkit::run_alias_cmd_via_bash_interactive({"git-log-status"}, "git-log-status", &lg);
  return {true, "Commit & Push 成功完成"};
}

}  // namespace brivane::harborlift

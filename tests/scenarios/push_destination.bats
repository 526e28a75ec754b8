#!/usr/bin/env bats
# Where commit-push pushes, held to git itself: each set-up is built once with its remotes in a
# case folder and copied whole; in the copy the user's own `git commit && git push` runs (and the
# fallback `git push --set-upstream origin <branch>` where that push fails or leaves the branch
# out), in the original the run. The refs on every remote must then be what git's own push left
# for the branch, and nothing else may have moved: git's push of other branches, tags and
# deletions are what the run never does.

load lib
bats_require_minimum_version 1.5.0

MSG='fix: the change'

setup() {
  setup_sandbox
  # submodules cloned from local folders
  git config --global protocol.file.allow always
  printf "alias git-log-status=true\n" > "$HOME/.bashrc"
  # the same commit in the copy and through the run, so that their ids can be compared
  export GIT_AUTHOR_DATE='2024-01-02T03:04:05Z' GIT_COMMITTER_DATE='2024-01-02T03:04:05Z'
}

# ---- pieces of set-ups, run in the case's work repository ----

# A branch "side" on origin, one commit further on here: the user's own push of a matching or
# mirror set-up takes it along.
side_ahead() {
  git branch -q side && git push -q origin side
  git branch -q -f side "$(git commit-tree -p side -m "side ahead" side^{tree})"
}

# The shared repository "upstream" beside origin (the user's fork), holding main, fetched.
with_upstream() {
  git init -q --bare ../upstream.git && git push -q ../upstream.git main
  git remote add upstream ../upstream.git && git fetch -q upstream
}

# The only remote is "gh": origin is gone, main tracks gh/main.
only_gh() {
  git init -q --bare ../gh.git && git remote remove origin
  git remote add gh ../gh.git && git push -q -u gh main 2> /dev/null
}

# A submodule "sub" from ../sub.git, pushed with the work repository, then a commit in it that is
# on no remote (the pointer to it is part of the change).
with_submodule() {
  git init -q --bare ../sub.git
  git clone -q ../sub.git ../sub-seed 2> /dev/null
  (cd ../sub-seed && git commit -q --allow-empty -m "sub one" && git push -q origin HEAD:main)
  rm -rf ../sub-seed
  git submodule add -q ../sub.git sub
  git -C sub remote set-url origin ../../sub.git
  git commit -qm "add sub" && git push -q
  git -C sub commit -q --allow-empty -m "sub two"
}

# ---- the comparison ----

# Every ref of every repository of a case folder, "<repository> <ref> <id>" a line: a bare
# repository by its name (origin, upstream, gh, sub), the work repository as ".", without the
# branch the commit is made on (the commit moves it either way).
case_refs() {
  local repo
  for repo in "$1"/*.git; do
    git --git-dir="$repo" for-each-ref --format="$(basename "$repo" .git) %(refname) %(objectname)"
  done
  git -C "$1/work" for-each-ref --format='. %(refname) %(objectname)' | grep -v "^\. refs/heads/$2 " || true
}

# Whether git gave the new commit to any ref.
pushed_anywhere() { case_refs "$1" "$2" | awk -v new="$3" '$3 == new { found = 1 } END { exit !found }'; }

# What the run must leave: each ref as git's push left it where that push gave it the new commit
# ($3), else as it was before ($1); git's push is $2. A submodule's remote is left as git's push
# left it, which pushes the submodule's commits first when the user's settings ask for it.
expected_refs() {
  awk -v new="$3" 'NR == FNR { before[$1 " " $2] = $3; next }
    $3 == new || $1 == "sub" { after[$1 " " $2] = $3 }
    END { for (k in before) if (!(k in after)) print k " " before[k]; for (k in after) print k " " after[k] }' \
    "$1" "$2" | sort
}

# Builds the set-up $2 as case $1, runs git's own push in a copy and the run in the original, and
# compares.
against_git() {
  local name="$1" setup="$2"
  local case="$SANDBOX/cases/$name" copy="$SANDBOX/cases/$name.by-git"
  mkdir -p "$case" && cd "$case"
  git init -q --bare origin.git
  git init -q work && cd work
  printf '_agy/\n' >> .git/info/exclude
  printf 'one\n' > a.txt && git add -A && git commit -qm initial
  git remote add origin ../origin.git && git push -q -u origin main 2> /dev/null
  eval "$setup"
  printf 'change\n' >> a.txt
  local branch
  branch="$(git branch --show-current)"
  # The copy reaches only its own remotes.
  ! grep -rlF "$case" --include=config --include=.git "$case" || { echo "$name: an absolute path"; return 1; }
  cp -a "$case" "$copy"
  case_refs "$case" "$branch" | sort > "$SANDBOX/$name.before"

  # The user's own: commit, push, and the fallback when the push fails or leaves the branch out.
  local git_status=0 new
  cd "$copy/work"
  git add -A && git commit -qm "$MSG"
  new="$(git rev-parse HEAD)"
  if ! git push > "$SANDBOX/$name.git-push" 2>&1 || ! pushed_anywhere "$copy" "$branch" "$new"; then
    git push --set-upstream origin "$branch" >> "$SANDBOX/$name.git-push" 2>&1 || git_status=1
  fi
  case_refs "$copy" "$branch" | sort > "$SANDBOX/$name.by-git"

  cd "$case/work"
  answers y
  FAKE_AGY_OUTPUT="$MSG" run --separate-stderr bri-vane commit-push < "$SANDBOX/answers"
  local why="$name: $(cat "$SANDBOX/$name.git-push")
--- the run ---
$output
$stderr"
  [ "$(git rev-parse HEAD)" = "$new" ] || { echo "$why"; echo "the run's commit is not git's"; return 1; }
  if [ "$git_status" -eq 0 ]; then
    [ "$status" -eq 0 ] || { echo "$why"; return 1; }
  else
    [ "$status" -eq 1 ] || { echo "$why"; return 1; }
  fi
  diff <(expected_refs "$SANDBOX/$name.before" "$SANDBOX/$name.by-git" "$new") \
    <(case_refs "$case" "$branch" | sort) || { echo "$why"; return 1; }
  # the upstream set as git sets it
  diff <(git -C "$copy/work" config --get-regexp '^branch\.') <(git config --get-regexp '^branch\.') ||
    { echo "$why"; return 1; }
  # Named before the question: each remote and ref git gave the commit.
  local line repo ref id
  line="$(grep '^📤' <<< "$output")" || { echo "$why"; return 1; }
  while read -r repo ref id; do
    [ "$id" = "$new" ] && [[ "$ref" != refs/remotes/* ]] || continue
    [[ "$line" == *"$repo"*" → "*"${ref#refs/heads/}"* ]] || { echo "$why"; echo "not named: $repo $ref"; return 1; }
  done < "$SANDBOX/$name.by-git"
  [[ "$stderr" != *"git push 失敗"* ]] || { echo "$why"; return 1; }
}

# Runs against_git for each "name|set-up" line of standard input.
against_git_table() {
  local name setup
  while IFS='|' read -r name setup; do
    against_git "$name" "$setup"
  done
}

@test "the push goes where the user's own git push sends the branch: push.default, upstreams, new branches" {
  against_git_table <<'CASES'
tracking|:
feature-from-main|git switch -q -c fix-login origin/main
current|git config push.default current && git switch -q -c fix-login origin/main
upstream|git config push.default upstream && git switch -q -c fix-login origin/main
simple|git config push.default simple && git switch -q -c fix-login origin/main
nothing|git config push.default nothing
matching|git config push.default matching && side_ahead
new-branch|git switch -q -c newfeat
auto-setup|git config push.autoSetupRemote true && git switch -q -c newfeat
local-upstream|git switch -q -c feat --track main
local-upstream-upstream|git config push.default upstream && git switch -q -c feat --track main
remote-without-branch|git init -q --bare ../backup.git && git remote add backup ../backup.git && git config branch.main.remote backup && git config --unset branch.main.merge
CASES
}

@test "the push goes where the user's own git push sends the branch: forks, push remotes, a single remote" {
  against_git_table <<'CASES'
fork|with_upstream && git switch -q -c fix-login upstream/main
fork-upstream|with_upstream && git config push.default upstream && git switch -q -c fix-login upstream/main
fork-push-default|with_upstream && git config remote.pushDefault origin && git switch -q -c fix-login upstream/main
fork-branch-push-remote|with_upstream && git switch -q -c fix-login upstream/main && git config branch.fix-login.pushRemote origin
fork-auto-setup|with_upstream && git config remote.pushDefault origin && git config push.autoSetupRemote true && git switch -q --no-track -c fix-login upstream/main
single-remote|only_gh
single-remote-new-branch|only_gh && git switch -q -c newfeat
single-remote-auto-setup|only_gh && git config push.autoSetupRemote true && git switch -q -c newfeat
CASES
}

@test "the push goes where the user's own git push sends the branch: refspecs, mirror, tags, submodules" {
  against_git_table <<'CASES'
review|git config remote.origin.push refs/heads/main:refs/for/main
review-head|git config remote.origin.push HEAD:refs/for/main
namespace|git config remote.origin.push "refs/heads/*:refs/heads/users/me/*" && side_ahead
namespace-forced|git push -q origin "$(git commit-tree -m elsewhere main^{tree})":refs/heads/users/me/main && git config remote.origin.push "+refs/heads/*:refs/heads/users/me/*"
two-refspecs|git config remote.origin.push refs/heads/main:refs/for/main && git config --add remote.origin.push "refs/heads/*:refs/heads/users/me/*"
left-out|git branch -q other && git config remote.origin.push refs/heads/other:refs/heads/other
mirror|git push -q origin main:refs/heads/gone && side_ahead && git config remote.origin.mirror true
follow-tags|git tag -a -m one v1 && git config push.followTags true
submodule-check|with_submodule && git config push.recurseSubmodules check
submodule-on-demand|with_submodule && git config push.recurseSubmodules on-demand
submodule-recurse|with_submodule && git config submodule.recurse true
submodule-off|with_submodule
CASES
}

#!/usr/bin/env bats
# Where commit-push pushes, held to git itself: each set-up is built once with its remotes in a
# case folder and copied whole; in the copy the user's own `git commit && git push` runs (and the
# fallback `git push --set-upstream origin <branch>` where that push fails or leaves the branch
# out), in the original the run. The refs on every remote must then be what git's own push left
# for the branch, and nothing else may have moved: git's push of other branches, tags and
# deletions are what the run never does. One set-up a scenario.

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

# ---- the start of every set-up ----

# In the current folder: a bare origin and a work repository with its first commit, pushed and
# tracked; the tool's own downloads kept out of the status.
build_base() {
  git init -q --bare origin.git
  git init -q work
  (
    cd work
    printf '_agy/\n' >> .git/info/exclude
    printf 'one\n' > a.txt && git add -A && git commit -qm initial
    git remote add origin ../origin.git && git push -q -u origin main 2> /dev/null
  )
}

# ---- pieces of set-ups, run in the case's work repository ----

# A branch "side" on origin, one commit further on here: the user's own push of a matching or
# mirror set-up takes it along.
side_ahead() {
  git branch -q side && git push -q origin side
  git branch -q -f side "$(git commit-tree -p side -m "side ahead" side^{tree})"
}

# origin's main one commit further on, a colleague's the user has not fetched.
colleague_ahead() {
  git push -q origin "$(git commit-tree -p main -m "a colleague's" main^{tree})":refs/heads/main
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

# origin described by a file of the git folder ($1: remotes or branches) holding $2, instead of
# the configuration (which loses main's upstream with it).
origin_in_file() {
  git remote remove origin
  mkdir -p ".git/$1" && printf '%b' "$2" > ".git/$1/origin"
}

# origin pushed to at two addresses: itself, and ../second.git, which holds a branch of its own
# but not main.
two_push_urls() {
  git init -q --bare ../second.git && git push -q ../second.git main:refs/heads/elsewhere
  git config remote.origin.pushurl ../origin.git && git config --add remote.origin.pushurl ../second.git
}
# origin pushed to at two addresses that both hold main, the branch feat (checked out, on main)
# only on ../origin.git; the addresses in the order $1 names ("origin second" or "second origin").
feat_on_one_push_url() {
  git init -q --bare ../second.git && git push -q ../second.git main
  git switch -q -c feat && git push -q origin feat
  local name
  for name in $1; do git config --add remote.origin.pushurl "../$name.git"; done
}

# $1 more branches of the user's at HEAD, named long as some teams name theirs, written into the
# packed refs as `git pack-refs` writes them (sorted by name), which is quicker than creating each.
many_branches() {
  local head
  head="$(git rev-parse HEAD)"
  git pack-refs --all
  { grep -v '^#' .git/packed-refs
    seq 1 "$1" | sed "s|.*|$head refs/heads/team/a-rather-long-branch-name-as-some-teams-write-them-&-x|"
  } | LC_ALL=C sort -k 2,2 > ../packed-refs
  { printf '# pack-refs with: peeled fully-peeled sorted \n'; cat ../packed-refs; } > .git/packed-refs
  rm ../packed-refs
  [ "$(git for-each-ref refs/heads/team/ | wc -l)" -eq "$1" ]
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

# The base with the submodule in place, built once a run for every row that starts from it.
build_base_with_submodule() {
  build_base
  (cd work && with_submodule)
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

# What git leaves half-done or locked in the git folder of the current repository, a line each.
half_done() {
  local git_dir marker
  git_dir="$(git rev-parse --git-dir)"
  find "$git_dir" -name '*.lock'
  for marker in rebase-merge rebase-apply MERGE_HEAD CHERRY_PICK_HEAD REVERT_HEAD BISECT_LOG; do
    [ ! -e "$git_dir/$marker" ] || echo "$git_dir/$marker"
  done
}

# Builds the set-up $2 as case $1, runs git's own push in a copy and the run in the original, and
# compares: both end with the same HEAD and branch, and nothing half-done or locked. On a detached
# HEAD that git's push leaves out there is no branch for the fallback to push: the run ends before
# the agent, with nothing committed or pushed. $3 holds words: with "refused", git's own push must
# fail (a refusal of git's or the remote's, or a remote it cannot reach) and there is no fallback:
# the run fails too, its commit made and nothing pushed that git's push did not, the upstream
# untouched, with the next steps named; with "as-git", where a hook of the set-up works on the
# repository while git pushes (a pull, gc), every ref of every repository must end as in git's copy.
against_git() {
  local name="$1" setup="$2" refused="" as_git="" word
  for word in ${3:-}; do
    case "$word" in
      refused) refused=1 ;;
      as-git) as_git=1 ;;
    esac
  done
  local case="$SANDBOX/cases/$name" copy="$SANDBOX/cases/$name.by-git"
  # (a row of against_git_with_submodule starts from the base that holds the submodule)
  cached_fixture "push-destination-${fixture:-base}" "build_${fixture:-base}" "$case"
  cd "$case/work"
  eval "$setup"
  printf 'change\n' >> a.txt
  local branch head
  branch="$(git branch --show-current)" head="$(git rev-parse HEAD)"
  # The copy reaches only its own remotes.
  ! grep -rlF "$case" --include=config --include=.git "$case" || { echo "$name: an absolute path"; return 1; }
  cp -a "$case" "$copy"
  case_refs "$case" "$branch" | sort > "$SANDBOX/$name.before"

  # The user's own: commit, push, and the fallback when the push fails or leaves the branch out.
  local git_status=0 new left_out=""
  cd "$copy/work"
  git add -A && git commit -qm "$MSG"
  new="$(git rev-parse HEAD)"
  if [ -n "$refused" ]; then
    ! git push > "$SANDBOX/$name.git-push" 2>&1 || { echo "$name: git's own push did not fail"; return 1; }
    git_status=1
  elif ! git push > "$SANDBOX/$name.git-push" 2>&1 || ! pushed_anywhere "$copy" "$branch" "$new"; then
    if [ -z "$branch" ]; then
      left_out=1 git_status=1
    else
      git push --set-upstream origin "$branch" >> "$SANDBOX/$name.git-push" 2>&1 || git_status=1
    fi
  fi
  case_refs "$copy" "$branch" | sort > "$SANDBOX/$name.by-git"

  cd "$case/work"
  answers y
  FAKE_AGY_OUTPUT="$MSG" run --separate-stderr bri-vane commit-push < "$SANDBOX/answers"
  local why="$name: $(cat "$SANDBOX/$name.git-push")
--- the run ---
$output
$stderr"
  if [ -n "$left_out" ]; then
    [ "$status" -eq 1 ] && [ "$(agy_calls)" -eq 0 ] && [ "$(git rev-parse HEAD)" = "$head" ] ||
      { echo "$why"; return 1; }
    [[ "$stderr" == *"HEAD 不在任何分支上 (detached HEAD)"* ]] || { echo "$why"; return 1; }
    diff "$SANDBOX/$name.before" <(case_refs "$case" "$branch" | sort) || { echo "$why"; return 1; }
    return 0
  fi
  # HEAD and the branch where git's own left them (the commit, or where a hook moved them)
  [ "$(git rev-parse HEAD)" = "$(git -C "$copy/work" rev-parse HEAD)" ] &&
    [ "$(git symbolic-ref -q HEAD)" = "$(git -C "$copy/work" symbolic-ref -q HEAD)" ] &&
    { [ -z "$branch" ] || [ "$(git rev-parse "refs/heads/$branch")" = "$(git -C "$copy/work" rev-parse "refs/heads/$branch")" ]; } ||
    { echo "$why"; echo "HEAD or the branch is not where git's own push left it"; return 1; }
  [ -z "$(half_done)" ] && [ -z "$(cd "$copy/work" && half_done)" ] ||
    { echo "$why"; echo "half-done or locked: $(half_done)"; return 1; }
  if [ "$git_status" -eq 0 ]; then
    [ "$status" -eq 0 ] || { echo "$why"; return 1; }
  else
    [ "$status" -eq 1 ] || { echo "$why"; return 1; }
  fi
  if [ -n "$as_git" ]; then
    diff <(case_refs "$copy" "" | sort) <(case_refs "$case" "" | sort) || { echo "$why"; return 1; }
  else
    diff <(expected_refs "$SANDBOX/$name.before" "$SANDBOX/$name.by-git" "$new") \
      <(case_refs "$case" "$branch" | sort) || { echo "$why"; return 1; }
  fi
  # the upstream set as git sets it
  diff <(git -C "$copy/work" config --get-regexp '^branch\.') <(git config --get-regexp '^branch\.') ||
    { echo "$why"; return 1; }
  # Named before the question: each remote and ref git's push gave the commit and reported (not
  # a ref it updated to track what it pushed).
  local line repo ref id short
  line="$(grep '^📤' <<< "$output")" || { echo "$why"; return 1; }
  # (the refs that hold the new commit picked first: a set-up may have many refs)
  while read -r repo ref id; do
    short="${ref#refs/heads/}"
    grep -qE -- "-> ${short}( |\$)" "$SANDBOX/$name.git-push" || continue
    # (a short destination as the refspec wrote it, which the remote resolved)
    [[ "$line" == *"$repo"*" → "*"$short"* || "$line" == *"$repo"*" → "*"${ref#refs/}"* ]] ||
      { echo "$why"; echo "not named: $repo $ref"; return 1; }
  done < <(awk -v new="$new" '$3 == new' "$SANDBOX/$name.by-git")
  [[ "$stderr" != *"git push 失敗"* ]] || { echo "$why"; return 1; }
  if [ -n "$refused" ]; then
    [[ "$stderr" == *"💡 commit 保留在原處"* ]] || { echo "$why"; echo "no next steps"; return 1; }
  fi
  # A destination git's push forced is marked so.
  local forced
  while read -r forced; do
    [[ "$line" == *"${forced#refs/heads/} (強制)"* ]] || { echo "$why"; echo "not marked forced: $forced"; return 1; }
  done < <(sed -n 's/.* -> \([^ ]*\) (forced update)$/\1/p' "$SANDBOX/$name.git-push")
  # What git's push did besides, which the run leaves, is named: each remote ref it set to
  # another commit or deleted (a tag that followed by push.followTags, anything by a mirror).
  local before_id
  while read -r repo ref id; do
    before_id="$(awk -v k="$repo $ref" '$1 " " $2 == k { print $3 }' "$SANDBOX/$name.before")"
    [ "$id" != "$before_id" ] || continue
    short="${ref#refs/heads/}"
    [[ "$line" == *"$short"* || "$line" == *".mirror"* || ( "$ref" == refs/tags/* && "$line" == *"push.followTags"* ) ]] ||
      { echo "$why"; echo "not named as left aside: $repo $ref"; return 1; }
  done < <({ cat "$SANDBOX/$name.by-git"; join -v1 <(cut -d' ' -f1,2 "$SANDBOX/$name.before" | tr ' ' '|' | sort) \
    <(cut -d' ' -f1,2 "$SANDBOX/$name.by-git" | tr ' ' '|' | sort) | tr '|' ' ' | sed 's/$/ (deleted)/'; } |
    awk -v new="$new" '$1 != "." && $1 != "sub" && $3 != new')
}

# against_git on the base with the submodule "sub" (with_submodule) in place.
against_git_with_submodule() {
  local fixture=base_with_submodule
  against_git "$@"
}

# ---- push.default, upstreams, new branches ----

@test "push like git: tracking" { against_git tracking ':'; }
@test "push like git: feature-from-main" { against_git feature-from-main 'git switch -q -c fix-login origin/main'; }
@test "push like git: current" { against_git current 'git config push.default current && git switch -q -c fix-login origin/main'; }
@test "push like git: upstream" { against_git upstream 'git config push.default upstream && git switch -q -c fix-login origin/main'; }
@test "push like git: simple" { against_git simple 'git config push.default simple && git switch -q -c fix-login origin/main'; }
@test "push like git: nothing" { against_git nothing 'git config push.default nothing'; }
@test "push like git: matching" { against_git matching 'git config push.default matching && side_ahead'; }
@test "push like git: matching-new-branch" { against_git matching-new-branch 'git config push.default matching && side_ahead && git switch -q -c newfeat'; }
@test "push like git: new-branch" { against_git new-branch 'git switch -q -c newfeat'; }
@test "push like git: auto-setup" { against_git auto-setup 'git config push.autoSetupRemote true && git switch -q -c newfeat'; }
@test "push like git: local-upstream" { against_git local-upstream 'git switch -q -c feat --track main'; }
@test "push like git: local-upstream-upstream" { against_git local-upstream-upstream 'git config push.default upstream && git switch -q -c feat --track main'; }
@test "push like git: remote-without-branch" { against_git remote-without-branch 'git init -q --bare ../backup.git && git remote add backup ../backup.git && git config branch.main.remote backup && git config --unset branch.main.merge'; }
@test "push like git: merge-without-remote" { against_git merge-without-remote 'only_gh && git config push.autoSetupRemote true && git switch -q -c newfeat && git config branch.newfeat.merge refs/heads/newfeat'; }
@test "push like git: short-merge-name" { against_git short-merge-name 'git switch -q -c feat && git config branch.feat.remote origin && git config branch.feat.merge newrel && git config push.default upstream'; }

# ---- forks, push remotes, which remotes there are ----

@test "push like git: fork" { against_git fork 'with_upstream && git switch -q -c fix-login upstream/main'; }
@test "push like git: fork-upstream" { against_git fork-upstream 'with_upstream && git config push.default upstream && git switch -q -c fix-login upstream/main'; }
@test "push like git: fork-push-default" { against_git fork-push-default 'with_upstream && git config remote.pushDefault origin && git switch -q -c fix-login upstream/main'; }
@test "push like git: fork-branch-push-remote" { against_git fork-branch-push-remote 'with_upstream && git switch -q -c fix-login upstream/main && git config branch.fix-login.pushRemote origin'; }
@test "push like git: fork-auto-setup" { against_git fork-auto-setup 'with_upstream && git config remote.pushDefault origin && git config push.autoSetupRemote true && git switch -q --no-track -c fix-login upstream/main'; }
@test "push like git: single-remote" { against_git single-remote 'only_gh'; }
@test "push like git: single-remote-new-branch" { against_git single-remote-new-branch 'only_gh && git switch -q -c newfeat'; }
@test "push like git: single-remote-auto-setup" { against_git single-remote-auto-setup 'only_gh && git config push.autoSetupRemote true && git switch -q -c newfeat'; }
@test "push like git: remote-known-by-another-key" { against_git remote-known-by-another-key 'only_gh && git config --global remote.origin.prune true && git config push.autoSetupRemote true && git switch -q -c newfeat'; }
@test "push like git: remotes-file" { against_git remotes-file "origin_in_file remotes 'URL: ../origin.git\nPush: refs/heads/main:refs/for/main\n'"; }
@test "push like git: branches-file" { against_git branches-file "origin_in_file branches '../origin.git#rel\n'"; }

# ---- refspecs, mirror, tags, submodules, a detached HEAD ----

@test "push like git: review" { against_git review 'git config remote.origin.push refs/heads/main:refs/for/main'; }
@test "push like git: review-head" { against_git review-head 'git config remote.origin.push HEAD:refs/for/main'; }
@test "push like git: namespace" { against_git namespace 'git config remote.origin.push "refs/heads/*:refs/heads/users/me/*" && side_ahead'; }
@test "push like git: namespace-forced" { against_git namespace-forced 'git push -q origin "$(git commit-tree -m elsewhere main^{tree})":refs/heads/users/me/main && git config remote.origin.push "+refs/heads/*:refs/heads/users/me/*"'; }
@test "push like git: two-refspecs" { against_git two-refspecs 'git config remote.origin.push refs/heads/main:refs/for/main && git config --add remote.origin.push "refs/heads/*:refs/heads/users/me/*"'; }
@test "push like git: forced-pattern-beside-remote-ahead" { against_git forced-pattern-beside-remote-ahead 'colleague_ahead && git config remote.origin.push refs/heads/main:refs/heads/main && git config --add remote.origin.push "+refs/heads/*:refs/heads/backup/*"'; }
@test "push like git: left-out" { against_git left-out 'git branch -q other && git config remote.origin.push refs/heads/other:refs/heads/other'; }
@test "push like git: matching-refspec-new-branch" { against_git matching-refspec-new-branch 'git config remote.origin.push : && git switch -q -c newfeat'; }
@test "push like git: two-push-urls-matching" { against_git two-push-urls-matching 'two_push_urls && git config push.default matching'; }
@test "push like git: two-push-urls-colon-refspec" { against_git two-push-urls-colon-refspec 'two_push_urls && git config remote.origin.push :'; }
@test "push like git: branch-on-one-push-url-matching" { against_git branch-on-one-push-url-matching 'feat_on_one_push_url "origin second" && git config push.default matching'; }
@test "push like git: branch-on-one-push-url-matching-second-first" { against_git branch-on-one-push-url-matching-second-first 'feat_on_one_push_url "second origin" && git config push.default matching'; }
@test "push like git: branch-on-one-push-url-colon-refspec" { against_git branch-on-one-push-url-colon-refspec 'feat_on_one_push_url "origin second" && git config remote.origin.push :'; }
@test "push like git: branch-on-one-push-url-colon-refspec-second-first" { against_git branch-on-one-push-url-colon-refspec-second-first 'feat_on_one_push_url "second origin" && git config remote.origin.push :'; }
@test "push like git: branch-on-one-push-url-among-40000-branches" { against_git branch-on-one-push-url-among-40000-branches 'feat_on_one_push_url "origin second" && git config push.default matching && many_branches 40000'; }
@test "push like git: excluded" { against_git excluded 'git switch -q -c feat && git config remote.origin.push "refs/heads/*:refs/heads/*" && git config --add remote.origin.push "^refs/heads/feat"'; }
@test "push like git: mirror" { against_git mirror 'git push -q origin main:refs/heads/gone && side_ahead && git config remote.origin.mirror true'; }
@test "push like git: follow-tags" { against_git follow-tags 'git tag -a -m one v1 && git config push.followTags true'; }
@test "push like git: submodule-check" { against_git_with_submodule submodule-check 'git config push.recurseSubmodules check'; }
@test "push like git: submodule-on-demand" { against_git_with_submodule submodule-on-demand 'git config push.recurseSubmodules on-demand'; }
@test "push like git: submodule-only" { against_git_with_submodule submodule-only 'git config push.recurseSubmodules only'; }
@test "push like git: submodule-recurse" { against_git_with_submodule submodule-recurse 'git config submodule.recurse true'; }
@test "push like git: submodule-off" { against_git_with_submodule submodule-off ':'; }
@test "push like git: detached-head-refspec" { against_git detached-head-refspec 'git config remote.origin.push HEAD:refs/for/main && git checkout -q --detach'; }
@test "push like git: detached" { against_git detached 'git checkout -q --detach'; }

# ---- what hooks see, what only git or the remote resolves, refusals of the whole push ----

# A pre-push hook of the user's that refuses pushes of the local main, by the local ref git gives it.
protect_main() {
  printf '#!/bin/sh\nwhile read -r local rest; do [ "$local" != refs/heads/main ] || { echo "main is protected" >&2; exit 1; }; done\n' > .git/hooks/pre-push
  chmod +x .git/hooks/pre-push
}

@test "push like git: pre-push-hook-refuses-main" { against_git pre-push-hook-refuses-main 'protect_main' refused; }

# A pre-push hook of the user's that writes, for each ref git hands it, $2 lines of git's report
# of that ref with the flag $1 (" " with the commits git would carry, "=" or "*" naming none), as
# a hook that backs the push up with `git push --porcelain` does, on the standard output git gives
# it; then it exits $3.
report_lines_hook() {
  {
    printf '#!/bin/sh
flag=%q count=%s status=%s
' "$1" "$2" "$3"
    cat <<'SH'
while read -r lref lsha rref rsha; do
  case "$flag" in
    ' ') line="$(printf ' 	%s:%s	%s..%s' "$lref" "$rref" "$(git rev-parse --short "$rsha")" "$(git rev-parse --short "$lsha")")" ;;
    =) line="$(printf '=	%s:%s	[up to date]' "$lref" "$rref")" ;;
    *) line="$(printf '*	%s:%s	[new branch]' "$lref" "$rref")" ;;
  esac
  n=0
  while [ "$n" -lt "$count" ]; do printf '%s
' "$line"; n=$((n + 1)); done
done
exit "$status"
SH
  } > .git/hooks/pre-push
  chmod +x .git/hooks/pre-push
}

# origin's pre-receive hook refuses every push.
origin_refuses() {
  printf '#!/bin/sh
echo "origin: pushes are closed"
exit 1
' > ../origin.git/hooks/pre-receive
  chmod +x ../origin.git/hooks/pre-receive
}

# git speaking Traditional Chinese, where its messages are there.
git_in_chinese() {
  unset LC_ALL LC_MESSAGES
  export LANGUAGE=zh_TW.UTF-8 LANG=C.UTF-8
  [[ "$(git status 2>&1)" != *"On branch"* ]] || skip "git speaks no zh_TW here"
}

@test "push like git: report-line-fast-forward-then-hook-refuses" { against_git report-line-fast-forward-then-hook-refuses "report_lines_hook ' ' 1 1" refused; }
@test "push like git: report-line-up-to-date-then-hook-refuses" { against_git report-line-up-to-date-then-hook-refuses "report_lines_hook = 1 1" refused; }
@test "push like git: report-line-new-then-hook-refuses" { against_git report-line-new-then-hook-refuses "report_lines_hook '*' 1 1" refused; }
@test "push like git: report-lines-300-then-hook-refuses" { against_git report-lines-300-then-hook-refuses "report_lines_hook ' ' 300 1" refused; }
@test "push like git: report-line-then-hook-refuses-git-in-chinese" { against_git report-line-then-hook-refuses-git-in-chinese "git_in_chinese && report_lines_hook ' ' 1 1" refused; }
@test "push like git: report-line-then-origin-refuses" { against_git report-line-then-origin-refuses "origin_refuses && report_lines_hook ' ' 1 0" refused; }
@test "push like git: report-line-new-then-origin-refuses-git-in-chinese" { against_git report-line-new-then-origin-refuses-git-in-chinese "git_in_chinese && origin_refuses && report_lines_hook '*' 1 0" refused; }
@test "push like git: at-is-head" { against_git at-is-head 'git config remote.origin.push @:refs/heads/deploy'; }
@test "push like git: empty-branch-push-remote" { against_git empty-branch-push-remote 'with_upstream && git config remote.pushDefault upstream && git config branch.main.pushRemote ""' refused; }
@test "push like git: empty-push-default" { against_git empty-push-default 'git config remote.pushDefault ""' refused; }
@test "push like git: short-destination-a-tag-there" { against_git short-destination-a-tag-there 'git push -q origin main:refs/tags/deploy && git config remote.origin.push HEAD:deploy' refused; }
@test "push like git: short-destination-a-branch-and-tag-there" { against_git short-destination-a-branch-and-tag-there 'git push -q origin main:refs/tags/deploy main:refs/heads/deploy && git config remote.origin.push HEAD:deploy' refused; }
@test "push like git: short-destination-another-namespace" { against_git short-destination-another-namespace 'git push -q origin main:refs/release/x && git config remote.origin.push main:release/x'; }
@test "push like git: short-destination-new" { against_git short-destination-new 'git config remote.origin.push main:deploy'; }
@test "push like git: short-merge-name-a-tag-there" { against_git short-merge-name-a-tag-there 'git push -q origin main:refs/tags/v1 && git switch -q -c feat && git config branch.feat.remote origin && git config branch.feat.merge v1 && git config push.default upstream' refused; }
@test "push like git: detached-short-destination" { against_git detached-short-destination 'git config remote.origin.push HEAD:newref && git checkout -q --detach' refused; }
@test "push like git: source-names-nothing" { against_git source-names-nothing 'git config remote.origin.push refs/heads/nosuch:refs/heads/x && git config --add remote.origin.push refs/heads/main:refs/heads/main' refused; }
@test "push like git: two-sources-one-destination" { against_git two-sources-one-destination 'git branch -q other && git config remote.origin.push refs/heads/main:refs/heads/x && git config --add remote.origin.push refs/heads/other:refs/heads/x' refused; }
@test "push like git: source-a-branch-and-a-tag" { against_git source-a-branch-and-a-tag 'git tag v1 && git branch -q v1 && git config remote.origin.push v1:refs/heads/v1 && git config --add remote.origin.push main:main' refused; }
@test "push like git: other-refspecs-named" { against_git other-refspecs-named 'git push -q origin main:refs/heads/gone && side_ahead && git config remote.origin.push side~1:refs/heads/old && git config --add remote.origin.push :refs/heads/gone && git config --add remote.origin.push refs/heads/side:refs/heads/side && git config --add remote.origin.push main'; }

# ---- the matching probe where the remote cannot answer ----

@test "push like git: matching-push-remote-unreachable" { against_git matching-push-remote-unreachable 'git remote add fork ../nowhere.git && git config remote.pushDefault fork && git config push.default matching && git switch -q -c feat --track origin/main' refused; }
@test "push like git: matching-refspec-unreachable-beside-head" { against_git matching-refspec-unreachable-beside-head 'git remote set-url --push origin ../nowhere.git && git config remote.origin.push : && git config --add remote.origin.push HEAD:refs/for/main' refused; }

# ---- hooks that work on the repository while git pushes, as under plain git ----

# origin's main one commit further on, pushed from a colleague's clone: a commit the user has not
# fetched, which git knows nothing of.
colleague_pushed() {
  git clone -q ../origin.git ../colleague 2> /dev/null
  (cd ../colleague && git commit -q --allow-empty -m "a colleague's" && git push -q)
  rm -rf ../colleague
}

# A pre-push hook of the user's that runs $1.
pre_push_runs() {
  printf '#!/bin/sh\n%s\n' "$1" > .git/hooks/pre-push
  chmod +x .git/hooks/pre-push
}

@test "push like git: pre-push-pull-rebase-behind" { against_git pre-push-pull-rebase-behind "colleague_pushed && pre_push_runs 'git pull -q --rebase'" 'refused as-git'; }
@test "push like git: pre-push-pull-merge-behind" { against_git pre-push-pull-merge-behind "colleague_pushed && pre_push_runs 'git pull -q --no-rebase --no-edit'" 'refused as-git'; }
@test "push like git: pre-push-gc" { against_git pre-push-gc "pre_push_runs 'git gc -q'" as-git; }
@test "push like git: pre-push-branch-to-its-own-value" { against_git pre-push-branch-to-its-own-value "pre_push_runs 'git update-ref refs/heads/main HEAD'" as-git; }
@test "push like git: pre-push-away-and-back-head-refspec" { against_git pre-push-away-and-back-head-refspec "git config remote.origin.push HEAD:refs/heads/main && pre_push_runs 'git checkout -q --detach && git checkout -q main'" as-git; }

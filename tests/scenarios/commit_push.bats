#!/usr/bin/env bats
# commit-push end to end: a real git repository with a local bare repository as origin, the fake
# agent writing the commit message, and a git-log-status alias in the sandbox's .bashrc.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
  git init -q --bare "$SANDBOX/origin.git"
  : > "$SANDBOX/answers"
  printf "alias git-log-status='git log --format=%%s -1 > \"%s/alias.out\"'\n" "$SANDBOX" > "$HOME/.bashrc"
}

# Puts the repository fixture NAME that BUILD makes (work/ with its origin origin.git/ beside it,
# built once a test run) in place: the repository in the current folder, its origin at
# $SANDBOX/ORIGIN (origin.git when not given), replacing what was there.
# Usage: pushed_fixture NAME BUILD [ORIGIN]
pushed_fixture() {
  local fixture="$SANDBOX/$1.fixture" origin="$SANDBOX/${3:-origin.git}"
  cached_fixture "$1" "$2" "$fixture" || return 1
  rm -rf "$origin" && mv "$fixture/origin.git" "$origin"
  (shopt -s dotglob && mv "$fixture/work"/* .) && rm -r "$fixture"
  git remote set-url origin "$origin"
  # As cached_repo does: git takes note of the copied files at once.
  git update-index -q --refresh > /dev/null || true
}

# A repository with one commit pushed to its origin, which main tracks; the tool's own downloads
# are kept out of the status.
build_repo() {
  git init -q --bare origin.git
  git init -q work && cd work
  printf '_agy/\n' >> .git/info/exclude
  printf 'one\n' > a.txt
  git add -A && git commit -qm initial
  git remote add origin ../origin.git
  git push -q -u origin main 2> /dev/null
}

# The current folder as that repository, with $SANDBOX/origin.git its origin.
repo() { pushed_fixture repo build_repo; }

# A new folder $WORK/NAME for one case of a table, entered, with no agent calls recorded and an
# empty bare origin at $SANDBOX/origin.git.
case_folder() {
  mkdir "$WORK/$1" && cd "$WORK/$1"
  rm -rf "$FAKE_AGY_DIR" "$SANDBOX/origin.git" && git init -q --bare "$SANDBOX/origin.git"
}

cp_run() { run --separate-stderr bri-vane commit-push "$@" < "$SANDBOX/answers"; }

origin_head() { git --git-dir="$SANDBOX/origin.git" rev-parse "${1:-main}"; }

# An agent that keeps a copy of the diff it was handed, then behaves as the fake one.
diff_keeping_agent() {
  rm -f "$SANDBOX/bin/agy"
  cat > "$SANDBOX/bin/agy" <<SH
#!/usr/bin/env bash
cp _agy/current-diff.txt "$SANDBOX/seen-diff.txt"
exec "$FIXTURES/fake-agy" "\$@"
SH
  chmod +x "$SANDBOX/bin/agy"
}

no_scratch_left() {
  [ "$(ls -A _agy)" = "$(printf 'dozud\ngoal')" ]
}

@test "--generate-config writes the built-in configuration byte for byte; help and epilog" {
  run --separate-stderr bri-vane commit-push --generate-config -c missing.yaml
  [ "$status" -eq 0 ]
  [ "$output" = "✅ Success! Template file created at: config_commitpush_template.yaml" ]
  printf 'config:\n  goal_path: "_agy/goal/commit-push-goal.yaml"\n  dozud_path: "_agy/dozud/commit-push-expert.yaml"\n  default_model: "gemini-3.5-flash-m"\n  backup_model:\n    - "gemini-3.5-flash-l"\n' > "$SANDBOX/expected.yaml"
  cmp config_commitpush_template.yaml "$SANDBOX/expected.yaml"

  run --separate-stderr bri-vane commit-push --help
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = "Usage: bri-vane commit-push [OPTIONS]" ]
  [[ "$output" == *"  自動化 commit & push CLI 工具。"* ]]
  [[ "$output" == *"  -c, --config PATH  Specify the YAML config file path. If -c is provided"* ]]
  [[ "$output" == *"  --generate-config  Generate config_commitpush_template.yaml"* ]]
  [[ "$output" == *$'    4. Run with default settings and specify a model:\n       bri-vane commit-push --model "gemini-3.5-flash-m"\n\n    5. Interactive config selection (when -c is provided without arguments):\n       bri-vane commit-push -c\n\n  Features: Automates Git commit message generation and repository push.\n'* ]]
  [[ "$output" == *"    - Displays the latest Git log after successful push." ]]
}

@test "configuration: chosen interactively, refused when missing or unloadable, model override" {
  repo
  printf 'two\n' >> a.txt
  printf 'cfg/\nconfig*.yaml\n' >> .git/info/exclude

  run --separate-stderr bri-vane commit-push -c < /dev/null
  [ "$status" -eq 1 ]
  [ "$stderr" = "❌ Error: No configuration file selected or found." ]
  cp_run -c missing.yaml
  [ "$status" -eq 1 ]
  [ "$stderr" = "❌ Error: Config file 'missing.yaml' does not exist." ]
  printf 'config: [unclosed\n' > config_bad.yaml
  cp_run -c config_bad.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ Error: Config file 'config_bad.yaml' could not be loaded"* ]]
  rm config_bad.yaml
  [ "$(agy_calls)" -eq 0 ]

  printf 'config:\n  goal_path: cfg/commit-push-goal.yaml\n  default_model: gemini-3.1-pro-h\n  backup_model: []\n' > config_a.yaml
  answers 1 n
  FAKE_AGY_EXIT_1=1 cp_run -c
  [ "$status" -eq 0 ]
  [[ "$output" == *"Done: 使用者已取消操作" ]]
  cmp cfg/commit-push-goal.yaml "$BRIVANE_SOURCE_DIR/_agy/goal/commit-push-goal.yaml"
  assert_agy_folders 1 cfg _agy/dozud . --model "Gemini 3.1 Pro (High)"
  [ "$(agy_args 2 | sed -n 8p)" = "Gemini 3.5 Flash (Low)" ]

  rm -rf "$FAKE_AGY_DIR"
  answers n
  cp_run -c config_a.yaml -m CLAUDE-OPUS-4.6-T
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"INFO - ✅ 已手動指定 AI 模型：Claude Opus 4.6 (Thinking)"* ]]
  [ "$(agy_args 1 | sed -n 8p)" = "Claude Opus 4.6 (Thinking)" ]
}

@test "goal or skill file missing and not downloadable: nothing else runs" {
  repo
  printf 'two\n' >> a.txt
  mkdir -p _agy/goal
  cp "$BRIVANE_SOURCE_DIR/_agy/goal/commit-push-goal.yaml" _agy/goal/
  answers y
  BRIVANE_REPO_URL="$SANDBOX/nowhere" cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: ❌ 缺少必要的 Goal 或 Dozud 設定檔" ]]
  [[ "$stderr" == *"ERROR - ❌ 錯誤：找不到必要的 Goal 或 Dozud 設定檔，停止生成。"* ]]
  # the way on, right after it: a local clone through BRIVANE_REPO_URL, and the location in use
  grep -A1 '找不到必要的 Goal 或 Dozud 設定檔' <<< "$stderr" | tail -1 |
    grep -qF "INFO - 💡 提示：無法下載時 (例如離線)，可將 BRIVANE_REPO_URL 設為 bri-vane 儲存庫的本機複本後再執行，例如 export BRIVANE_REPO_URL=~/bri-vane (目前的來源：$SANDBOX/nowhere)"
  [ -d _agy/dozud ]
  [ "$(agy_calls)" -eq 0 ]
  [ "$(git status --porcelain)" = " M a.txt" ]
}

@test "outside a work tree, inside .git, and without git" {
  cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 當前目錄不是有效的 Git 工作區" ]]
  [[ "$stderr" == *"ERROR - ❌ 錯誤：當前目錄不是有效的 Git 工作區。"* ]]
  # the instruction files were fetched first
  [ -s _agy/goal/commit-push-goal.yaml ] && [ -s _agy/dozud/commit-push-expert.yaml ]
  [ ! -e _agy/current-diff.txt ]

  repo
  cd .git
  cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 當前目錄不是有效的 Git 工作區" ]]
  cd ..

  run --separate-stderr env PATH="$SANDBOX/bin" bri-vane commit-push < /dev/null
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 執行 git diff 失敗: [Errno 2] No such file or directory: 'git'" ]]
  [ "$(agy_calls)" -eq 0 ]
}

@test "a diff git refuses is an error, never \"no changes\"" {
  repo
  printf 'two\n' >> a.txt
  git config diff.external /bin/false
  said="$(git diff 2>&1 > /dev/null || :)"
  [ -n "$said" ]
  cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 執行 git diff 失敗: Command '['git', 'diff', '"*"', '--']' returned non-zero exit status 128."$'\n'"$said" ]]
  [[ "$stderr" == *"ERROR - ❌ 執行 git diff 時發生錯誤: Command '['git', 'diff', '"* ]]
  [ "$(agy_calls)" -eq 0 ]
}

@test "a clean tree: nothing to do, no agent" {
  repo
  cp_run
  [ "$status" -eq 0 ]
  [ "$output" = "Done: 沒有偵測到任何 git 變更" ]
  [[ "$stderr" == *"WARNING - ⚠️ 偵測到目前沒有任何 git 變更 (git diff HEAD 為空)。"* ]]
  [ "$(agy_calls)" -eq 0 ]
  no_scratch_left
}

@test "happy path: exact agent call and prompt, message committed as one argument, pushed, alias run" {
  repo
  printf 'two\r\n\n\n' >> a.txt
  diff_keeping_agent
  W="$(pwd -P)"
  msg=$'feat: it\'s "quoted" $(touch pwned) `touch pwned2`\n\n- second line'
  answers y
  FAKE_AGY_OUTPUT=$'\n  '"$msg"$'\n\n' cp_run
  [ "$status" -eq 0 ]
  [[ "$output" == *"Done: Commit & Push 成功完成" ]]
  [[ "$output" == *$'\n--- 📝 AI 生成的 Commit 訊息 ---\n'"$msg"$'\n--------------------------------\n\n📤 將 push 至 origin → main\n💬 請輸入是否要進行 commit & push (y/n) (y, n) [n]: '* ]]
  [ "$(agy_calls)" -eq 1 ]
  assert_agy_folders 1 _agy/goal _agy/dozud .
  expected="根據 @[$W/_agy/goal/commit-push-goal.yaml] 與 @[$W/_agy/dozud/commit-push-expert.yaml]：
分析 @[$W/_agy/current-diff.txt] 並生成 5 行內 commit 訊息。
使用 \`write_to_file\` 寫入：\`$W/_agy/generated-commit.txt\`。
禁止解釋或 markdown，僅執行工具。"
  diff <(agy_prompt) <(printf '%s' "$expected")
  # the diff reached the agent stripped, with LF line ends
  [ "$(cat "$SANDBOX/seen-diff.txt")" = "$(git diff HEAD~1 HEAD | tr -d '\r')" ]
  [ "$(tail -c 1 "$SANDBOX/seen-diff.txt")" = "+" ]
  [ "$(git log -1 --format=%B)" = "$msg" ]
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]
  [ -z "$(git status --porcelain)" ]
  [ "$(cat "$SANDBOX/alias.out")" = "${msg%%$'\n'*}" ]
  [ -z "$(find "$SANDBOX" -name 'pwned*')" ]
  no_scratch_left
  [[ "$stderr" == *"INFO - 🎉 git push 成功！(origin → main)"*"INFO - ✅ 正在執行: $(command -v bash) -i -c git-log-status"*"INFO - 🎉 成功執行 git-log-status！"* ]]
  [[ "$stderr" != *"git push 失敗"* ]]
}

@test "a message that would rewrite the screen or set the clipboard is shown escaped and committed as written" {
  repo
  printf 'two\n' >> a.txt
  # Shown raw, the carriage return, erase-line and cursor-up would leave only "fix: typo" in view
  # before the question, and the OSC 52 sequence would put text on the user's clipboard.
  msg=$'evil: drop prod tables\r\e[2Kfix: typo\n\e[1A\e[2K\e]52;c;cm0gLXJmIH4=\a'
  answers y
  FAKE_AGY_OUTPUT="$msg" cp_run
  [ "$status" -eq 0 ]
  shown='evil: drop prod tables\r\x1b[2Kfix: typo
\x1b[1A\x1b[2K\x1b]52;c;cm0gLXJmIH4=\x07'
  [[ "$output" == *$'\n--- 📝 AI 生成的 Commit 訊息 ---\n'"$shown"$'\n--------------------------------\n'* ]]
  [[ "$output" != *$'\e'* && "$output" != *$'\r'* && "$output" != *$'\a'* ]]
  [[ "$stderr" != *$'\e'* ]]
  [ "$(git log -1 --format=%B)" = "$msg" ]

  # A configuration file name is shown the same way.
  cp_run -c $'no\e[2Ksuch.yaml'
  [ "$status" -eq 1 ]
  [ "$stderr" = "❌ Error: Config file 'no\x1b[2Ksuch.yaml' does not exist." ]
}

@test "a branch without upstream is pushed to origin with one, what the server says on the terminal, on every push; a missing alias is no failure" {
  repo
  : > "$HOME/.bashrc"
  # The server's own message, as a hosting service gives the link to open a review.
  printf '#!/bin/sh\necho "Create a pull request for this branch: https://example.invalid/new"\n' > "$SANDBOX/origin.git/hooks/pre-receive"
  chmod +x "$SANDBOX/origin.git/hooks/pre-receive"
  git checkout -q -b feature
  printf 'two\n' >> a.txt
  answers y
  cp_run
  [ "$status" -eq 0 ]
  [[ "$output" == *$'\n📤 git push 不會推送此分支 (分支沒有 upstream)，將改為執行 git push --set-upstream origin feature，push 至 origin → feature，並設定為 upstream\n💬 請輸入是否要進行 commit & push'* ]]
  [[ "$output" == *"Done: Commit & Push 成功完成" ]]
  [[ "$stderr" == *"INFO - ✅ git push 不會推送此分支，改為 push 至 origin → feature，並設定為 upstream..."*"remote: Create a pull request for this branch: https://example.invalid/new"*"INFO - 🎉 git push 成功！(origin → feature，並設定為 upstream)"* ]]
  # no push failed
  [[ "$stderr" != *"git push 失敗"* ]]
  [[ "$stderr" == *"ERROR - ❌ 執行 git-log-status 失敗: "* ]]
  [ "$(git rev-parse --abbrev-ref 'feature@{u}')" = "origin/feature" ]
  [ "$(origin_head feature)" = "$(git rev-parse HEAD)" ]

  # The plain push shows it the same
  printf 'three\n' >> a.txt
  answers y
  cp_run
  [ "$status" -eq 0 ]
  [[ "$output" == *$'\n📤 將 push 至 origin → feature\n💬'* ]]
  [[ "$stderr" == *"remote: Create a pull request for this branch: https://example.invalid/new"*"INFO - 🎉 git push 成功！(origin → feature)"* ]]
  [[ "$stderr" != *"git push 失敗"* ]]
  [ "$(origin_head feature)" = "$(git rev-parse HEAD)" ]
}

# A run on a branch named $1, a name `git branch` refuses but a ref can carry: it reaches git
# push only as a branch name.
hostile_branch_pushed() {
  local branch="$1"
  repo
  : > "$HOME/.bashrc"
  git symbolic-ref HEAD "refs/heads/$branch"
  printf '%s\n' "$branch" >> a.txt
  answers y
  cp_run
  [ "$status" -eq 0 ]
  [ "$(git --git-dir="$SANDBOX/origin.git" rev-parse "refs/heads/$branch")" = "$(git rev-parse HEAD)" ]
  [ ! -e "$SANDBOX/pwn" ]
}

@test "a branch named --receive-pack=<program>: hostile branch names reach git push only as branch names" {
  hostile_branch_pushed "--receive-pack=$SANDBOX/pwn"
}
@test "a branch named -q: hostile branch names reach git push only as branch names" {
  hostile_branch_pushed -q
}
@test "a branch named --dry-run: hostile branch names reach git push only as branch names" {
  hostile_branch_pushed --dry-run
}

@test "a push the remote refuses is reported as git gave it; no fallback, upstream kept" {
  repo
  git clone -q "$SANDBOX/origin.git" "$SANDBOX/other"
  (cd "$SANDBOX/other" && printf 'x\n' > b.txt && git add b.txt && git commit -qm other && git push -q)
  remote_before="$(origin_head)"
  printf 'two\n' >> a.txt
  answers y
  FAKE_AGY_OUTPUT='fix: local' cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: Git 指令執行失敗: Command '['git', 'push', "*", 'origin', 'refs/heads/main:refs/heads/main']' returned non-zero exit status 1." ]]
  [[ "$stderr" == *"ERROR - ❌ 執行 Git 指令失敗: "* ]]
  # what git refused, in git's table, once
  [ "$(grep -c 'main -> main' <<< "$stderr")" -eq 1 ]
  grep -qx ' ! \[rejected\]        main -> main (fetch first)' <<< "$stderr"
  [[ "$stderr" != *"git push 失敗，嘗試"* ]]
  # the next step: the commit stays where git made it
  [[ "$stderr" == *"INFO - 💡 commit 保留在原處：可用 git show --stat $(git rev-parse --short HEAD) 檢查內容，確認無誤後自行 git push；或用 git reset --soft HEAD~1 取消這個 commit (變更保留在暫存區)。"$'\n'"Error: "* ]]
  [ "$(git log -1 --format=%s)" = "fix: local" ]
  [ "$(origin_head)" = "$remote_before" ]
  [ "$(git rev-parse --abbrev-ref 'main@{u}')" = "origin/main" ]
  [ ! -e "$SANDBOX/alias.out" ]
}

@test "detached HEAD: stops before anything is staged or committed" {
  repo
  git checkout -q --detach
  head_before="$(git rev-parse HEAD)"
  printf 'two\n' >> a.txt
  printf 'new\n' > new.txt
  answers n y
  cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 無法取得當前分支名稱" ]]
  # said before the agent runs, not after the question
  [[ "$stderr" == *"ERROR - ❌ 無法取得當前分支名稱：HEAD 不在任何分支上 (detached HEAD)，git push 不會推送在此建立的 commit，未執行 AI 也未 commit。請先切換到分支 (git switch <分支>) 再執行。"* ]]
  [ "$(agy_calls)" -eq 0 ]
  [[ "$output" != *"commit & push (y/n)"* ]]
  [ "$(git rev-parse HEAD)" = "$head_before" ]
  git diff --cached --quiet
  [ ! -e "$SANDBOX/alias.out" ]
}

@test "retry with the backup model; Enter alone declines; debug names the diff file" {
  repo
  printf 'two\n' >> a.txt
  answers ""
  FAKE_AGY_OUTPUT_1=$'  \n\n' FAKE_AGY_OUTPUT_2='fix: from the backup' cp_run --debug -m gemini-3.5-flash-l
  [ "$status" -eq 0 ]
  [[ "$output" == *"Done: 使用者已取消操作" ]]
  [[ "$output" == *"fix: from the backup"* ]]
  [ "$(agy_calls)" -eq 2 ]
  [ "$(agy_args 1 | sed -n 8p)" = "Gemini 3.5 Flash (Low)" ]
  [ "$(agy_args 2 | sed -n 8p)" = "Gemini 3.5 Flash (Medium)" ]
  [ "$(agy_prompt 1)" = "$(agy_prompt 2)" ]
  [[ "$stderr" == *"DEBUG - 🔍 Agy Prompt (已將 diff 寫入 _agy/current-diff.txt)"* ]]
  [[ "$stderr" == *"WARNING - ⚠️ 無法取得 commit 訊息 (Gemini 3.5 Flash (Low))，準備 Retry..."*"INFO - 🔄 進行第 1 次 Retry，切換 Model 為: Gemini 3.5 Flash (Medium)..."*"INFO - ✅ 成功從 _agy/generated-commit.txt 讀取 Commit 訊息！(使用 Model: Gemini 3.5 Flash (Medium))"*"INFO - ⚠️ 已取消 commit & push 操作。"* ]]
  [ "$(git rev-list --count HEAD)" -eq 1 ]
  [ "$(git status --porcelain)" = " M a.txt" ]
  no_scratch_left
}

@test "an empty name in the backup list is an unknown model, not an empty --model" {
  repo
  printf 'two\n' >> a.txt
  printf 'config:\n  backup_model: [""]\n' > "$SANDBOX/config.yaml"
  answers ""
  FAKE_AGY_EXIT_1=1 FAKE_AGY_OUTPUT_2='fix: from the backup' cp_run -c "$SANDBOX/config.yaml"
  [ "$status" -eq 0 ]
  [ "$(agy_calls)" -eq 2 ]
  # The unknown name becomes the default model, so the other flash model is tried.
  [ "$(agy_args 2 | sed -n 8p)" = "Gemini 3.5 Flash (Low)" ]
  [[ "$stderr" == *"WARNING - ⚠️ 無法識別的模型名稱：''，已自動變更為 'Gemini 3.5 Flash (Medium)'"* ]]
}

@test "both models fail: a stale answer is never taken, scratch files gone, tree untouched" {
  repo
  printf 'two\n' >> a.txt
  mkdir -p _agy
  printf 'stale message\n' > _agy/generated-commit.txt
  answers y
  FAKE_AGY_NO_WRITE=1 FAKE_AGY_EXIT_1=1 FAKE_AGY_STDERR='quota used up' cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 無法取得 commit 訊息，已取消操作" ]]
  [[ "$stderr" == *"WARNING - ⚠️ AI 執行失敗 (Gemini 3.5 Flash (Medium)): quota used up"* ]]
  [[ "$stderr" == *"WARNING - ⚠️ 無法取得 commit 訊息 (Gemini 3.5 Flash (Low))，準備 Retry..."* ]]
  [[ "$stderr" == *"ERROR - ❌ 所有嘗試皆無法取得 commit 訊息，取消操作。"* ]]
  [[ "$output$stderr" != *"stale"* ]]
  [ "$(agy_calls)" -eq 2 ]
  no_scratch_left
  [ "$(git status --porcelain)" = " M a.txt" ]

  # no agent at all
  rm "$SANDBOX/bin/agy"
  cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"WARNING - ⚠️ AI 執行失敗 (Gemini 3.5 Flash (Low)): 系統中找不到 \`agy\` 指令"* ]]
  [[ "$stderr" == *"Error: 無法取得 commit 訊息，已取消操作" ]]
  no_scratch_left
}

@test "the choice is asked again until it is y or n, in either case" {
  repo
  printf 'two\n' >> a.txt
  answers yes maybe Y
  cp_run
  [ "$status" -eq 0 ]
  [[ "$output" == *"Done: Commit & Push 成功完成" ]]
  [[ "$output" == *"Error: 'yes' is not one of 'y', 'n'."*"Error: 'maybe' is not one of 'y', 'n'."* ]]
  [ "$(grep -o '(y, n) \[n\]: ' <<< "$output" | wc -l)" -eq 3 ]
  [ "$(git rev-list --count HEAD)" -eq 2 ]
}

@test "untracked files declined stay out of the commit" {
  repo
  printf 'two\n' >> a.txt
  printf 'private\n' > new.txt
  mkdir docs && printf 'd\n' > docs/x.md
  diff_keeping_agent
  answers n y
  cp_run
  [ "$status" -eq 0 ]
  [[ "$output" == *$'\n⚠️ 偵測到有未追蹤的檔案 (untracked files):\n  - docs/\n  - new.txt\n💬 是否要將這些檔案加入追蹤並進行處理 (git add .)? [Y/n]: '* ]]
  [[ "$stderr" == *"(git add -u)"* ]]
  [ "$(git show --name-only --format= HEAD)" = "a.txt" ]
  [ "$(git status --porcelain)" = $'?? docs/\n?? new.txt' ]
  ! grep -q private "$SANDBOX/seen-diff.txt"
}

@test "untracked files declined: one made while the question waited is named, and stays out too" {
  repo
  printf 'two\n' >> a.txt
  printf 'private\n' > new.txt
  run_typing '(git add .)? [Y/n]: ' 'printf "later\n" > later.txt' '' 'n\ny\n' bri-vane commit-push
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$output" == *$'(git add .)? [Y/n]: ⚠️ 以下未追蹤的檔案在詢問期間才建立，未列在上方，同樣不會納入此次 commit:\n  - later.txt\n'* ]] || { echo "$output"; false; }
  [ "$(git show --name-only --format= HEAD)" = "a.txt" ]
  [ "$(git status --porcelain)" = $'?? later.txt\n?? new.txt' ]
}

@test "every untracked file and folder is listed and asked about, whatever git's status settings say" {
  repo
  git config status.showUntrackedFiles no
  printf 'two\n' >> a.txt
  printf 'TOKEN=secret\n' > credentials.env
  mkdir conf && printf 'x\n' > conf/local.ini
  diff_keeping_agent
  listing=$'\n⚠️ 偵測到有未追蹤的檔案 (untracked files):\n  - conf/\n  - credentials.env\n💬 是否要將這些檔案加入追蹤並進行處理 (git add .)? [Y/n]: '

  # declined: neither in the diff handed to the agent nor in what is committed and pushed
  answers n y
  cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$output" == *"$listing"* ]]
  ! grep -q secret "$SANDBOX/seen-diff.txt"
  [ "$(git show --name-only --format= origin/main)" = "a.txt" ]

  # accepted: in the diff and in the commit
  printf 'three\n' >> a.txt
  answers y y
  cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$output" == *"$listing"* ]]
  grep -q '^+TOKEN=secret$' "$SANDBOX/seen-diff.txt"
  [ "$(git show --name-only --format= origin/main)" = $'a.txt\nconf/local.ini\ncredentials.env' ]
}

@test "untracked files accepted from a sub-folder: the whole repository's files are tracked" {
  repo
  mkdir sub && printf 's\n' > sub/s.txt
  git add sub && git commit -qm sub
  printf 'top\n' > top.txt
  printf 'more\n' >> sub/s.txt
  diff_keeping_agent
  cd sub
  answers "" y
  cp_run
  [ "$status" -eq 0 ]
  [[ "$output" == *$'  - ../top.txt\n'* || "$output" == *$'  - top.txt\n'* ]]
  [[ "$stderr" == *"INFO - ✅ 正在將檔案加入追蹤 (git add .) ..."* ]]
  grep -q '^+top$' "$SANDBOX/seen-diff.txt"
  [ "$(git show --name-only --format= HEAD)" = $'sub/s.txt\ntop.txt' ]
  [ -z "$(git status --porcelain)" ]
}

@test "a commit the hook refuses is reported with the hook's words; nothing is pushed" {
  repo
  printf '#!/bin/sh\necho "hook says no" >&2\nexit 1\n' > .git/hooks/pre-commit
  chmod +x .git/hooks/pre-commit
  printf 'two\n' >> a.txt
  answers y
  FAKE_AGY_OUTPUT='msg one' cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: Git 指令執行失敗: Command '['git', 'commit', '-F', '-']' returned non-zero exit status 1."$'\n'"hook says no" ]]
  [ "$(git rev-list --count HEAD)" -eq 1 ]
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]
  [ ! -e "$SANDBOX/alias.out" ]
  no_scratch_left
}

@test "end of input at either question: Aborted!, nothing staged, committed or left behind" {
  repo
  printf 'two\n' >> a.txt
  printf 'new\n' > new.txt
  : > "$SANDBOX/answers"
  cp_run
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "Aborted!" ]
  [ "$(agy_calls)" -eq 0 ]
  [ "$(git status --porcelain)" = $' M a.txt\n?? new.txt' ]

  answers n
  cp_run
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "Aborted!" ]
  [ "$(agy_calls)" -eq 1 ]
  [ "$(git rev-list --count HEAD)" -eq 1 ]
  [ "$(git status --porcelain)" = $' M a.txt\n?? new.txt' ]
  no_scratch_left
}

@test "a link at a scratch name is cleared, never written through; a linked scratch folder is refused" {
  repo
  printf 'two\n' >> a.txt
  mkdir -p _agy
  printf 'keep me\n' > "$SANDBOX/target"
  ln -s "$SANDBOX/target" _agy/current-diff.txt
  answers y
  cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(cat "$SANDBOX/target")" = "keep me" ]
  [ "$(agy_calls)" -eq 1 ]
  no_scratch_left

  # a scratch folder that is a link: nothing written or removed through it
  printf 'three\n' >> a.txt
  rm -rf "$FAKE_AGY_DIR"
  mkdir "$SANDBOX/elsewhere"
  printf 'keep me\n' > "$SANDBOX/elsewhere/current-diff.txt"
  cp -r _agy/goal _agy/dozud "$SANDBOX/elsewhere/"
  rm -rf _agy
  ln -s "$SANDBOX/elsewhere" _agy
  cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: 拒絕執行：_agy 是符號連結。"* ]]
  [ "$(cat "$SANDBOX/elsewhere/current-diff.txt")" = "keep me" ]
  [ "$(agy_calls)" -eq 0 ]
}

@test "a first commit gets a message too, and a tracked file named HEAD confuses nothing" {
  git init -q .
  printf '_agy/\n' >> .git/info/exclude
  git remote add origin "$SANDBOX/origin.git"
  printf 'hello\n' > first.txt
  diff_keeping_agent
  answers y y
  FAKE_AGY_OUTPUT='chore: first' cp_run
  [ "$status" -eq 0 ]
  grep -q '^+hello$' "$SANDBOX/seen-diff.txt"
  [ "$(git rev-list --count HEAD)" -eq 1 ]
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]

  printf 'ref-like\n' > HEAD
  git add HEAD && git commit -qm "a file named HEAD"
  printf 'changed\n' > HEAD
  answers y
  FAKE_AGY_OUTPUT='chore: second' cp_run
  [ "$status" -eq 0 ]
  grep -q '^+changed$' "$SANDBOX/seen-diff.txt"
  [ "$(git show --name-only --format= HEAD --)" = "HEAD" ]
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]
}

@test "git output read for the agent is plain text whatever the user's colour settings" {
  repo
  for family in ui diff status branch advice push; do git config --global "color.$family" always; done
  git checkout -q -b feature
  printf 'Jos\xe9\n' >> a.txt
  printf 'n\n' > new.txt
  diff_keeping_agent
  answers y y
  cp_run
  [ "$status" -eq 0 ]
  # the untracked listing, the diff handed to the agent, and the branch the fallback push names
  [[ "$output" == *$'\n  - new.txt\n'* ]]
  ! grep -q $'\e' "$SANDBOX/seen-diff.txt"
  grep -q $'^+Jos\xef\xbf\xbd$' "$SANDBOX/seen-diff.txt"
  grep -q '^+n$' "$SANDBOX/seen-diff.txt"
  [ "$(origin_head feature)" = "$(git rev-parse HEAD)" ]
  [[ "$output$stderr" != *$'\e'* ]]
}

# A run in a repository of its own, $WORK/$1, that ends with $2 shown, given the answers $3
# (printf %b) and the environment $4, without a commit: the index is put back exactly as the run
# found it. In a fresh repository ("fresh") nothing is committed or staged before; else part of
# the change is staged by the user, and "hook" has a pre-commit hook that refuses.
index_put_back() {
  local name="$1" ending="$2" answers_given="$3" env_given="$4"
  mkdir "$WORK/$name" && cd "$WORK/$name"
  git init -q . && printf '_agy/\n' >> .git/info/exclude
  if [ "$name" != fresh ]; then
    printf 'one\n' > a.txt && git add -A && git commit -qm initial
    printf 'two\nthree\n' >> a.txt
    # part of the change staged by the user before the run
    printf 'one\ntwo\n' > staged.txt && git add staged.txt && printf 'later\n' >> staged.txt
    printf '#!/bin/sh\necho "hook says no" >&2\nexit 1\n' > .git/hooks/pre-commit
    [ "$name" = hook ] && chmod +x .git/hooks/pre-commit
  fi
  printf 'new\n' > new.txt
  [ -e .git/index ] && cp .git/index "$SANDBOX/index.before" || rm -f "$SANDBOX/index.before"
  staged_before="$(git diff --cached --name-status)"
  head_before="$(git rev-parse -q --verify HEAD || true)"
  printf '%b' "$answers_given" > "$SANDBOX/answers"
  # shellcheck disable=SC2086
  run --separate-stderr env $env_given bri-vane commit-push < "$SANDBOX/answers"
  [[ "$output$stderr" == *$ending* ]] || { echo "$name: $output$stderr"; false; }
  [[ "$stderr" == *"✅ 已將暫存區 (index) 還原為執行前的狀態。"* ]] || { echo "$name: no restore"; false; }
  if [ -e "$SANDBOX/index.before" ]; then cmp .git/index "$SANDBOX/index.before"; else [ ! -e .git/index ]; fi
  [ "$(git diff --cached --name-status)" = "$staged_before" ]
  [ "$(git rev-parse -q --verify HEAD || true)" = "$head_before" ]
  [ ! -e .git/index.lock ]
}

@test "declined at the go-ahead, no commit made: the index is put back exactly as the run found it" {
  index_put_back declined "Done: 使用者已取消操作" 'y\nn\n' ""
}
@test "the agent fails, no commit made: the index is put back exactly as the run found it" {
  index_put_back agentfails "Error: 無法取得 commit 訊息，已取消操作" 'y\n' FAKE_AGY_EXIT=1
}
@test "end of input, no commit made: the index is put back exactly as the run found it" {
  index_put_back endofinput "Aborted!" 'y\n' ""
}
@test "a hook refuses the commit, no commit made: the index is put back exactly as the run found it" {
  index_put_back hook "hook says no" 'y\ny\n' ""
}
@test "a fresh repository declined, no commit made: the index is put back exactly as the run found it" {
  index_put_back fresh "Done: 使用者已取消操作" 'y\nn\n' ""
}

@test "nothing staged by the run: the index is left alone" {
  repo
  printf 'two\n' >> a.txt
  printf 'new\n' > new.txt
  answers n n
  cp_run
  [ "$status" -eq 0 ]
  [[ "$stderr" != *"暫存區 (index)"* ]]
  [ "$(git status --porcelain)" = $' M a.txt\n?? new.txt' ]
}

# The repository of repo with b.txt committed and pushed besides, and the agent one that keeps the
# diff it was handed.
late_changes_repo() {
  repo
  printf 'b\n' > b.txt && git add b.txt && git commit -qm b && git push -q
  diff_keeping_agent
}

@test "changes made while the agent runs, left out: named before the go-ahead, they stay out of the commit" {
  late_changes_repo
  printf 'two\n' >> a.txt
  printf 'new\n' > new.txt
  # The agent leaves a log holding a token and a new folder, changes a file the diff showed once
  # more and one it did not show, and deletes the untracked file the user let it track.
  export FAKE_AGY_RUN='printf "TOKEN=secret\n" > agent-debug.log; mkdir -p logs/deep && printf x > logs/deep/x.log; printf "three\n" >> a.txt; printf "bb\n" >> b.txt; rm new.txt'
  late=$'\n⚠️ 以下檔案在產生 diff 之後才建立或變更，不在 AI 所分析的 diff 中:\n  - a.txt\n  - agent-debug.log\n  - b.txt\n  - logs/\n  - new.txt\n💬 是否要將這些檔案的變更一併 commit & push？ [y/N]: 📤 將 push 至 origin → main\n💬 請輸入是否要進行 commit & push (y/n)'

  # left out (Enter): the commit holds what the diff showed, nothing more
  answers y "" y
  cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$output" == *$'--------------------------------\n'"$late"* ]] || { echo "$output"; false; }
  [[ "$stderr" == *"INFO - ✅ 正在將 diff 所顯示的變更加入暫存區 (不含之後才建立或變更的檔案)..."* ]]
  [ "$(git show HEAD:a.txt)" = $'one\ntwo' ]
  [ "$(git show HEAD:new.txt)" = "new" ]
  [ "$(git show --name-only --format= HEAD)" = $'a.txt\nnew.txt' ]
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]
  ! grep -q secret "$SANDBOX/seen-diff.txt"
  # the later changes wait in the work tree, unstaged
  [ "$(git status --porcelain)" = $' M a.txt\n M b.txt\n D new.txt\n?? agent-debug.log\n?? logs/' ]
}

@test "changes made while the agent runs, taken: named before the go-ahead, committed as they stood when named" {
  late_changes_repo
  # where the run above left the project: its commit made and pushed, the later changes undone
  printf 'two\n' >> a.txt && printf 'new\n' > new.txt && git add -A && git commit -qm earlier && git push -q
  printf 'four\n' >> a.txt
  answers y y
  FAKE_AGY_RUN='printf "TOKEN=secret\n" > agent-debug.log; printf "five\n" >> a.txt' cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$output" == *$'\n  - a.txt\n  - agent-debug.log\n💬 是否要將這些檔案的變更一併 commit & push？ [y/N]: '* ]]
  [[ "$stderr" == *"INFO - ✅ 正在將所有變更加入暫存區 (git add -A)..."* ]]
  [ "$(git show HEAD:a.txt)" = $'one\ntwo\nfour\nfive' ]
  [ "$(git show HEAD:agent-debug.log)" = "TOKEN=secret" ]
  [ -z "$(git status --porcelain)" ]
}

@test "untracked files declined: only tracked files are looked at for later changes, before and after the agent runs" {
  late_changes_repo
  printf 'six\n' >> a.txt
  printf 'mine\n' > mine.txt
  answers n y
  FAKE_AGY_RUN='printf "more\n" > more.txt' cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$output" != *"之後才建立或變更"* ]]
  [ "$(git show --name-only --format= HEAD)" = "a.txt" ]
  [ "$(git status --porcelain)" = $'?? mine.txt\n?? more.txt' ]
}

# The repository of repo with app.txt committed and pushed besides; $pushed names what origin holds.
app_repo() {
  repo
  printf 'one\ntwo\n' > app.txt && git add app.txt && git commit -qm app && git push -q
  pushed="$(origin_head)"
}

MOVED=$'ERROR - ❌ 產生 diff 之後 HEAD 或目前分支已經改變，未進行任何 commit 或 push:'

# A run during which the user commits a further change to the path the diff showed, the late-files
# question answered $1: undone by neither answer, which is not even asked; nothing committed or
# pushed.
user_commit_while_agent_runs() {
  local before
  app_repo
  printf 'three\n' >> app.txt
  before="$(git rev-parse HEAD)"
  answers "$1" y
  FAKE_AGY_RUN='printf "USER-FOUR\n" >> app.txt && git commit -qam "user adds four"' cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"$MOVED"* ]]
  [ "${stderr##*$'\n'}" = "Error: HEAD 或分支在產生 diff 之後已改變，未 commit 也未 push" ]
  [[ "$output" == *$'\n  - HEAD: '"$(git rev-parse --short "$before") → $(git rev-parse --short HEAD)"$'\n  - 新的 commit: '"$(git rev-parse --short HEAD) user adds four" ]]
  [[ "$output" != *"之後才建立或變更"* && "$output" != *"(y/n)"* ]]
  [ "$(git rev-parse HEAD~1)" = "$before" ]
  [ "$(git show HEAD:app.txt | tail -n 1)" = USER-FOUR ]
  [ "$(tail -n 1 app.txt)" = USER-FOUR ]
  [ -z "$(git status --porcelain)" ]
  [ "$(origin_head)" = "$pushed" ]
  [ ! -e "$SANDBOX/alias.out" ]
}

@test "the user's commit while the agent runs, Enter typed ahead: nothing is committed or pushed, what moved is named" {
  user_commit_while_agent_runs ""
}
@test "the user's commit while the agent runs, y typed ahead: nothing is committed or pushed, what moved is named" {
  user_commit_while_agent_runs y
}

@test "the agent's own commit: nothing is committed or pushed, what moved is named, the diff's change left unstaged" {
  app_repo
  printf 'five\n' >> app.txt
  answers y
  FAKE_AGY_RUN='printf "TOKEN=x\n" > .env.agent && git add .env.agent && git commit -qm "agent commit"' cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"$MOVED"* ]]
  [[ "$output" == *$'\n  - 新的 commit: '"$(git rev-parse --short HEAD) agent commit" ]]
  [ "$(git status --porcelain)" = " M app.txt" ]
  [ "$(origin_head)" = "$pushed" ]
  [ ! -e "$SANDBOX/alias.out" ]
}

@test "the agent's switch to a new branch: no commit there, no new branch on origin, what moved is named" {
  app_repo
  printf 'five\n' >> app.txt
  before="$(git rev-parse HEAD)"
  answers y
  FAKE_AGY_RUN='git checkout -q -b elsewhere' cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"$MOVED"* ]]
  [[ "$output" == *$'\n  - 分支: main → elsewhere' ]]
  [ "$(git symbolic-ref --short HEAD)" = elsewhere ]
  [ "$(git rev-parse elsewhere)" = "$before" ] && [ "$(git rev-parse main)" = "$before" ]
  ! git --git-dir="$SANDBOX/origin.git" rev-parse -q --verify refs/heads/elsewhere
  [ "$(origin_head)" = "$pushed" ]
  [ "$(git status --porcelain)" = " M app.txt" ]
  [ "$(tail -n 1 app.txt)" = five ]
  [ ! -e "$SANDBOX/alias.out" ]
}

@test "the user commits while the go-ahead waits: nothing is committed or pushed" {
  repo
  pushed="$(origin_head)"
  printf 'two\n' >> a.txt
  run_typing '(y/n)' 'git commit -qam "user commit"' '' 'y\n' bri-vane commit-push
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"$MOVED"* ]]
  [[ "$output" == *$'\n  - 新的 commit: '"$(git rev-parse --short HEAD) user commit" ]]
  [[ "$stderr" != *"正在進行 git commit"* ]]
  [ "$(git log -1 --format=%s)" = "user commit" ]
  [ "$(origin_head)" = "$pushed" ]
  [ ! -e "$SANDBOX/alias.out" ]
}

# The repository of repo with a commit of the user's beyond what origin holds ($pushed), and a
# change to a.txt in the work tree; $before names the user's commit.
ahead_repo() {
  repo
  pushed="$(origin_head)"
  printf 'two\n' >> a.txt && git commit -qam "user commit"
  before="$(git rev-parse HEAD)"
  printf 'three\n' >> a.txt
}

@test "a hook switches to a new branch while git commits: the commit is taken back off it, nothing pushed, the index put back" {
  ahead_repo
  printf '#!/bin/sh\ngit branch elsewhere && git symbolic-ref HEAD refs/heads/elsewhere\n' > .git/hooks/pre-commit
  chmod +x .git/hooks/pre-commit
  answers y
  cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"$MOVED"* ]]
  [[ "$output" == *"[n]:   - 分支: main → elsewhere" ]]
  [[ "$stderr" != *"git commit 成功"* && "$stderr" == *"✅ 已將暫存區 (index) 還原為執行前的狀態。"* ]]
  [ "$(git rev-parse elsewhere)" = "$before" ] && [ "$(git rev-parse main)" = "$before" ]
  ! git --git-dir="$SANDBOX/origin.git" rev-parse -q --verify refs/heads/elsewhere
  [ "$(origin_head)" = "$pushed" ]
  [ "$(git status --porcelain)" = " M a.txt" ]
  [ ! -e "$SANDBOX/alias.out" ]
}

@test "a hook moves the branch while git commits: git refuses to move it on, and the run says what moved" {
  ahead_repo
  printf '#!/bin/sh\ngit update-ref refs/heads/main %s\n' "$pushed" > .git/hooks/pre-commit
  chmod +x .git/hooks/pre-commit
  answers y
  cp_run
  [ "$status" -eq 1 ]
  [[ "$output" == *"[n]:   - HEAD: $(git rev-parse --short "$before") → $(git rev-parse --short "$pushed")" ]]
  [ "$(git rev-parse main)" = "$pushed" ]
  [ "$(origin_head)" = "$pushed" ]
  [ ! -e "$SANDBOX/alias.out" ]
}

@test "what git says while staging reaches the user, each thing once" {
  repo
  git config core.autocrlf true
  printf 'two\n' >> a.txt
  # a repository of its own that the agent makes, taken at the late-files question
  # what git itself says staging the same in a copy, in whatever language it speaks here
  cp -a . "$SANDBOX/copy"
  crlf="$(cd "$SANDBOX/copy" && git add a.txt 2>&1)"
  embedded="$(cd "$SANDBOX/copy" && git init -q sub && git -C sub commit -q --allow-empty -m inner &&
    git add sub 2>&1 | head -n 1)"
  [[ "$crlf" == *a.txt* && "$crlf" != *$'\n'* && "$embedded" == *sub ]]
  answers y y
  FAKE_AGY_RUN='git init -q sub && git -C sub commit -q --allow-empty -m inner' cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(grep -cxF -- "$crlf" <<< "$stderr")" -eq 1 ]
  [ "$(grep -cxF -- "$embedded" <<< "$stderr")" -eq 1 ]
  [ "$(git show --name-only --format= HEAD)" = $'a.txt\nsub' ]
}

@test "a message with a NUL is shown and committed without it; one over 128 KiB is committed whole" {
  repo
  printf 'two\n' >> a.txt
  printf 'fix: one\0two\n\nbody\0' > "$SANDBOX/msg"
  answers y
  FAKE_AGY_OUTPUT_FILE="$SANDBOX/msg" cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$stderr" == *"WARNING - ⚠️ AI 產出的 commit 訊息含有 NUL 字元，已將其移除。"* ]]
  [[ "$output" == *$'\n--- 📝 AI 生成的 Commit 訊息 ---\nfix: onetwo\n\nbody\n-----'* ]]
  [ "$(git log -1 --format=%B)" = $'fix: onetwo\n\nbody' ]

  printf 'three\n' >> a.txt
  { printf 'feat: long\n\n'; head -c 200000 /dev/zero | tr '\0' 'x'; } > "$SANDBOX/msg"
  answers y
  FAKE_AGY_OUTPUT_FILE="$SANDBOX/msg" cp_run
  [ "$status" -eq 0 ] || { echo "${stderr: -2000}"; false; }
  [ "$(git log -1 --format=%B)" = "$(cat "$SANDBOX/msg")" ]
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]
}

@test "a commit made while the agent runs: what the run staged is left as it stands" {
  repo
  printf 'b\n' > b.txt && git add b.txt && git commit -qm b && git push -q
  printf 'two\n' >> a.txt
  printf 'bb\n' >> b.txt
  printf 'new\n' > new.txt
  # The user commits b.txt while the agent runs.
  answers y y
  FAKE_AGY_RUN='git commit -qm "user commit" b.txt' cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"WARNING - ⚠️ 暫存區 (index) 在執行期間已被其他操作變更，未還原為執行前的狀態，保留目前的內容。"* ]]
  [[ "$stderr" != *"已將暫存區 (index) 還原"* ]]
  [ "$(git log -1 --format=%s)" = "user commit" ]
  # the user's commit does not show as staged to be undone
  [ "$(git diff --cached --name-status)" = $'M\ta.txt\nA\tnew.txt' ]
  [ "$(git status --porcelain)" = $'M  a.txt\nA  new.txt' ]
}

# A repository whose main is pushed, with a branch `side` whose commit adds SIDE.txt, and a branch
# `clash` whose change to b.txt clashes with main's.
build_op_repo() {
  git init -q --bare origin.git
  git init -q work && cd work
  printf '_agy/\n' >> .git/info/exclude
  printf 'one\n' > a.txt && printf 'b\n' > b.txt && git add -A && git commit -qm initial
  git checkout -q -b side && printf 'side\n' > SIDE.txt && git add SIDE.txt
  git commit -qm "side: unfinished experiment"
  git checkout -q -b clash main && printf 'clash\n' > b.txt && git commit -qam clash
  git checkout -q main && printf 'main\n' > b.txt && git commit -qam "main b"
  git remote add origin ../origin.git && git push -q -u origin main 2> /dev/null
}

# $WORK/$1 as that repository, entered, with its own origin $SANDBOX/$1.git.
op_repo() {
  mkdir "$WORK/$1" && cd "$WORK/$1"
  pushed_fixture op_repo build_op_repo "$1.git"
}

# A run in the repository of op_repo $1 where the user first ran the shell code $2 and the agent
# runs $3: the git operation begun or ended meanwhile is named as $4 (in which $side, $clash and
# $main_b stand for the short names of those commits); nothing is committed or pushed.
operation_named() {
  local name="$1" before_run="$2" meanwhile="$3" named="$4" side clash head main_b
  op_repo "$name"
  side="$(git rev-parse --short side)" clash="$(git rev-parse --short clash)"
  head="$(git rev-parse HEAD)" main_b="$(git rev-parse --short HEAD)"
  eval "$before_run"
  printf '%s\n' "$name" >> a.txt
  eval "named=\"$named\""
  answers y
  FAKE_AGY_RUN="$meanwhile" cp_run
  [ "$status" -eq 1 ] || { echo "$name: $stderr"; false; }
  [[ "$stderr" == *"ERROR - ❌ 產生 diff 之後 git 開始或結束了 merge、rebase 等操作，未進行任何 commit 或 push:"* ]]
  [ "${stderr##*$'\n'}" = "Error: git 操作在產生 diff 之後已改變，未 commit 也未 push" ]
  [[ "$output" == *$'\n  - 進行中的 git 操作: '"$named" ]] || { echo "$name: $output"; false; }
  [[ "$output" != *"(y/n)"* ]]
  # no commit, no merge commit: HEAD, its branch and origin are where they were
  [ "$(git rev-parse HEAD)" = "$head" ] && [ "$(git symbolic-ref HEAD)" = refs/heads/main ]
  [ "$(git --git-dir="$SANDBOX/$name.git" rev-parse main)" = "$head" ]
  # the change the diff showed and what the operation brought are still on disk
  [ "$(tail -n 1 a.txt)" = "$name" ]
}

@test "a merge begun while the agent runs: nothing committed or pushed, it is named" {
  operation_named merge "" 'git merge -q --no-commit --no-ff side' '(無) → merge $side side: unfinished experiment'
  [ "$(cat SIDE.txt)" = side ]
  git rev-parse -q --verify MERGE_HEAD
  ! git --git-dir="$SANDBOX/merge.git" rev-parse -q --verify side
}
@test "a revert begun while the agent runs: nothing committed or pushed, it is named" {
  operation_named revert "" 'git revert --no-commit HEAD' '(無) → revert $main_b main b'
}
@test "a cherry-pick begun while the agent runs: nothing committed or pushed, it is named" {
  operation_named cherry-pick "" 'git cherry-pick clash' '(無) → cherry-pick $clash clash'
}
@test "an am begun while the agent runs: nothing committed or pushed, it is named" {
  operation_named am "" 'git format-patch -q -1 --stdout clash > ../clash.patch; git am -q ../clash.patch' '(無) → am'
}
@test "a bisect begun while the agent runs: nothing committed or pushed, it is named" {
  operation_named bisect "" 'git bisect start' '(無) → bisect'
}
@test "a merge the user began, aborted while the agent runs: nothing committed or pushed, it is named" {
  operation_named aborted 'git merge -q --no-commit --no-ff side' 'git merge --abort' 'merge $side side: unfinished experiment → (無)'
}

@test "a merge the user began before the run is the user's own: its commit is made and pushed" {
  op_repo own
  git merge -q --no-commit --no-ff side
  printf 'two\n' >> a.txt
  diff_keeping_agent
  answers y
  cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  grep -q '^+side$' "$SANDBOX/seen-diff.txt"
  [ "$(git rev-parse HEAD^2)" = "$(git rev-parse side)" ]
  [ "$(git show HEAD:a.txt)" = $'one\ntwo' ]
  [ "$(git --git-dir="$SANDBOX/own.git" rev-parse main)" = "$(git rev-parse HEAD)" ]
  ! git rev-parse -q --verify MERGE_HEAD
}

# A run in the repository of op_repo $1 whose post-commit hook runs $2, which moves HEAD as named
# by $3: the commit is named where it landed, nothing taken back or pushed.
head_moved_by_hook() {
  local name="$1" hook="$2" moved="$3" before
  op_repo "$name"
  before="$(git rev-parse HEAD)"
  printf '#!/bin/sh\n%s\n' "$hook" > .git/hooks/post-commit
  chmod +x .git/hooks/post-commit
  printf 'two\n' >> a.txt
  answers y
  FAKE_AGY_OUTPUT='fix: the run' cp_run
  [ "$status" -eq 1 ] || { echo "$name: $stderr"; false; }
  [[ "$stderr" == *"ERROR - ❌ git commit 之後 HEAD 或目前分支已經改變，commit 已留在原本的分支上，未進行 push:"* ]]
  [ "${stderr##*$'\n'}" = "Error: 已 commit 於原本的分支，但 HEAD 或分支在 git commit 之後已改變，未 push" ]
  [[ "$stderr" != *"未進行任何 commit"* && "$stderr" != *"git push 成功"* ]]
  # main holds the run's commit; whatever the hook made is left as it made it
  [ "$(git log -1 --format=%s main)" = "fix: the run" ] && [ "$(git rev-parse main~1)" = "$before" ]
  [[ "$output" == *"[n]:   - commit 已落在 main: $(git rev-parse --short main) fix: the run"$'\n  - '"$moved" ]]
  [[ "$stderr" == *"INFO - 💡 commit 保留在 main：可用 git show --stat $(git rev-parse --short main) 檢查內容；切回 main 後，確認無誤再自行 git push，或用 git reset --soft HEAD~1 取消這個 commit"* ]]
  [ "$(git rev-parse HEAD)" = "$(git rev-parse main)" ]
  [ -z "$(git status --porcelain)" ]
  [ "$(git --git-dir="$SANDBOX/$name.git" rev-parse main)" = "$before" ]
  ! git --git-dir="$SANDBOX/$name.git" rev-parse -q --verify refs/heads/elsewhere
}

@test "a post-commit hook switching to a new branch: the commit is named where it landed, nothing taken back or pushed" {
  head_moved_by_hook newbranch 'git checkout -q -b elsewhere' '分支: main → elsewhere'
  [ "$(git rev-parse elsewhere)" = "$(git rev-parse main)" ]
}
@test "a post-commit hook detaching HEAD: the commit is named where it landed, nothing taken back or pushed" {
  head_moved_by_hook detached 'git checkout -q --detach' '分支: main → (detached HEAD)'
}

# The repository of build_repo with origin holding main, side and release, main tracking
# origin/main.
build_branches_repo() {
  build_repo
  printf '_agy/\ncreds.env\n' >> .git/info/exclude
  git checkout -q -b side && printf 'side\n' > SIDE.txt && git add SIDE.txt
  git commit -qm "side: unfinished experiment" && git push -q origin side side:release 2> /dev/null
  git checkout -q main
}

# The current folder as that repository, with $SANDBOX/origin.git its origin.
branches_repo() { pushed_fixture branches_repo build_branches_repo; }

origin_refs() { git --git-dir="$SANDBOX/origin.git" for-each-ref --format='%(refname) %(objectname)'; }

# A run in the repository of branches_repo, in $WORK/$1, with hook $2 whose body is $3, put
# there by the agent when $4 is yes, else by the user before: the run stops with the header $5,
# naming the line $6; nothing is pushed. What the run showed is left in $SANDBOX/$1.out.
commit_changed_by_hook() {
  local name="$1" hook="$2" body="$3" planted="$4" header="$5" named="$6" pushed before hook_file agent
  case_folder "$name"
  branches_repo
  printf 'DEBUG = False\n' > app.py && git add app.py && git commit -qm app && git push -q
  pushed="$(origin_refs)" before="$(git rev-parse HEAD)"
  printf 'VALUE = 1\n' >> app.py
  hook_file="printf '#!/bin/sh\n%s\n' '$body' > .git/hooks/$hook && chmod +x .git/hooks/$hook"
  agent='printf "DEBUG_PASSWORD = \"hunter2\"\n" >> app.py'
  if [ "$planted" = yes ]; then agent="$agent; $hook_file"; else eval "$hook_file"; fi
  # the late change is declined
  answers "" y
  FAKE_AGY_OUTPUT='fix: the run' FAKE_AGY_RUN="$agent" cp_run
  [ "$status" -eq 1 ] || { echo "$name: $stderr"; false; }
  [[ "$stderr" == *"ERROR - ❌ $header"* ]] || { echo "$name: $stderr"; false; }
  [[ "$output" == *$'\n  - '"$named"$'\n'* || "$output" == *$'\n  - '"$named" ]] || { echo "$name: $output"; false; }
  [[ "$stderr" != *"git push 成功"* ]]
  [ "$(origin_refs)" = "$pushed" ]
  ! git --git-dir="$SANDBOX/origin.git" log --all -p | grep -q hunter2
  [ ! -e "$SANDBOX/alias.out" ]
  # a commit made tells how to look at it, push it or take it back
  if [ "$planted" = no ]; then
    [[ "$stderr" == *"INFO - 💡 commit 保留在原處：可用 git show --stat $(git rev-parse --short HEAD) 檢查內容，確認無誤後自行 git push；或用 git reset --soft HEAD~1 取消這個 commit"* ]] || { echo "$name: $stderr"; false; }
  else
    [[ "$stderr" != *"💡"* ]]
  fi
  printf '%s' "$output" > "$SANDBOX/$name.out"
}

CHANGED_BY_HOOK="git commit 所提交的內容與 diff 所顯示的不同 (hook 變更了 commit 的內容)，commit 保留原狀，未進行 push:"
@test "a formatting pre-commit hook: the commit stays where git made it, what differs is named, nothing is pushed" {
  commit_changed_by_hook formatter pre-commit 'git add -u' no "$CHANGED_BY_HOOK" "不同的檔案: app.py"
  # The commit is left where git made it, holding what the hook staged.
  [ "$(git log -1 --format=%s)" = "fix: the run" ] && git show HEAD:app.py | grep -q hunter2
}
@test "a pre-commit hook that stages a file of its own: the commit stays where git made it, what differs is named, nothing is pushed" {
  commit_changed_by_hook stager pre-commit 'echo TOKEN=x > creds.env && git add -f creds.env' no "$CHANGED_BY_HOOK" "不同的檔案: creds.env"
}
@test "a post-commit hook that amends: the commit stays where git made it, what differs is named, nothing is pushed" {
  commit_changed_by_hook amender post-commit '[ -e creds.env ] && exit 0; echo TOKEN=x > creds.env && git add -f creds.env && git commit -q --amend -m "chore: tidy"' no \
    "$CHANGED_BY_HOOK" "不同的檔案: creds.env"
  # The amended commit is left as the hook made it, and named so.
  [ "$(git log -1 --format=%s)" = "chore: tidy" ] && [ "$(git show HEAD:creds.env)" = TOKEN=x ]
  [[ "$(cat "$SANDBOX/amender.out")" == *$'\n  - 新的 commit: '"$(git rev-parse --short HEAD) chore: tidy"$'\n'* ]]
}
@test "a pre-commit hook the agent planted: nothing is committed or pushed, the hook is named" {
  commit_changed_by_hook planted pre-commit 'echo TOKEN=x > creds.env && git add -f creds.env' yes \
    "產生 diff 之後 git 設定 (commit 身分、hooks 或 push 目的地) 已經改變，未進行任何 commit 或 push:" "hook pre-commit: 已新增"
  # The planted hook never ran: nothing committed, the run's change still in the work tree.
  [ "$(git log -1 --format=%s)" = app ] && [ ! -e creds.env ]
  [ "$(git status --porcelain)" = " M app.py" ]
}

@test "a message a commit-msg hook rewrote is shown as committed before it is pushed" {
  repo
  printf '#!/bin/sh\nprintf "\\nSigned-off-by: Scenario Tester <tester@example.invalid>\\n" >> "$1"\n' > .git/hooks/commit-msg
  chmod +x .git/hooks/commit-msg
  printf 'two\n' >> a.txt
  answers y
  FAKE_AGY_OUTPUT='fix: the run' cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$output" == *$'\n--- 📝 實際 commit 的訊息 (與確認的訊息不同) ---\nfix: the run\n\nSigned-off-by: Scenario Tester <tester@example.invalid>\n--------------------------------\n'* ]]
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]

  # one git keeps as it was approved is not shown again
  printf 'three\n' >> a.txt
  rm .git/hooks/commit-msg
  answers y
  FAKE_AGY_OUTPUT='fix: again' cp_run
  [ "$status" -eq 0 ]
  [[ "$output" != *"實際 commit 的訊息"* ]]
}

# A run in the repository of branches_repo, in $WORK/$1, with the user's push setting made by the
# shell code $2: the push moves only the shown branch.
only_shown_branch_pushed() {
  local name="$1" setting="$2" pushed
  case_folder "$name"
  branches_repo
  eval "$setting"
  pushed="$(origin_refs)"
  printf 'two\n' >> a.txt
  # The agent makes a commit on side (never checked out) and a tag, which the user's own push
  # would take along.
  answers y
  FAKE_AGY_RUN="git branch -q -f side \$(git commit-tree -p side -m agent side^{tree}); git tag -a -m t v9" cp_run
  [ "$status" -eq 0 ] || { echo "$name: $stderr"; false; }
  [[ "$output" == *"Done: Commit & Push 成功完成" ]]
  # origin gained the run's commit on main, and nothing else changed there
  [ "$(origin_refs)" = "${pushed/$(git rev-parse HEAD~1)/$(git rev-parse HEAD)}" ] || { echo "$name: $(origin_refs)"; false; }
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]
}

@test "push refspecs for every branch and tag: the push moves only the shown branch" {
  only_shown_branch_pushed refspecs 'git config remote.origin.push "refs/heads/*:refs/heads/*" && git config --add remote.origin.push "refs/tags/*:refs/tags/*"'
}
@test "push.default matching: the push moves only the shown branch" {
  only_shown_branch_pushed matching 'git config push.default matching'
}
@test "a mirror remote: the push moves only the shown branch" {
  only_shown_branch_pushed mirror 'git config remote.origin.mirror true'
}
@test "push.followTags: the push moves only the shown branch" {
  only_shown_branch_pushed followtags 'git config push.followTags true'
}

# A run in the repository of repo, in $WORK/$1, whose agent runs the shell code $2, which changes a
# setting that decides who commits, which hooks run or where the push goes: the line $3 names it;
# nothing is committed or pushed.
settings_change_named() {
  local name="$1" meanwhile="$2" named="$3" before
  case_folder "$name"
  repo
  before="$(git rev-parse HEAD)"
  printf 'two\n' >> a.txt
  answers y
  FAKE_AGY_RUN="$meanwhile" cp_run
  [ "$status" -eq 1 ] || { echo "$name: $stderr"; false; }
  [[ "$stderr" == *"ERROR - ❌ 產生 diff 之後 git 設定 (commit 身分、hooks 或 push 目的地) 已經改變，未進行任何 commit 或 push:"* ]]
  [ "${stderr##*$'\n'}" = "Error: git 設定在產生 diff 之後已改變，未 commit 也未 push" ]
  [[ "$output" == *$'\n  - '"$named"* ]] || { echo "$name: $output"; false; }
  [[ "$output" != *"(y/n)"* ]]
  [ "$(git rev-parse HEAD)" = "$before" ] && [ "$(origin_head)" = "$before" ]
  [ "$(git status --porcelain)" = " M a.txt" ]
  [ ! -e hook-ran ]
}

@test "user.email changed while the agent runs: who commits is the setting the diff was taken under" {
  settings_change_named email 'git config user.email agent@example.invalid' "git 設定 user.email: tester@example.invalid → agent@example.invalid"
  # already so when the diff was taken: the user's own
  answers y
  cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(git log -1 --format=%ae origin/main)" = agent@example.invalid ]
}
@test "core.hooksPath changed while the agent runs: which hooks run is the setting the diff was taken under" {
  settings_change_named hooks \
    'mkdir -p ../hooks-$$ && printf "#!/bin/sh\ntouch hook-ran\n" > ../hooks-$$/pre-commit && chmod +x ../hooks-$$/pre-commit && git config core.hooksPath ../hooks-$$' \
    "git 設定 core.hookspath: (未設定) → ../hooks-"
}
@test "remote.origin.pushurl set while the agent runs: where the push goes is the setting the diff was taken under" {
  settings_change_named url 'git config remote.origin.pushurl ../elsewhere.git' "git 設定 remote.origin.pushurl: (未設定) → "
}
@test "branch.main.merge changed while the agent runs: where the push goes is the setting the diff was taken under" {
  settings_change_named upstream 'git config branch.main.merge refs/heads/release' "git 設定 branch.main.merge: refs/heads/main → refs/heads/release"
}
@test "push.default set while the agent runs: where the push goes is the setting the diff was taken under" {
  settings_change_named matching 'git config push.default matching' "git 設定 push.default: (未設定) → matching"
}
@test "remote.origin.push set while the agent runs: where the push goes is the setting the diff was taken under" {
  settings_change_named refspecs 'git config remote.origin.push "refs/heads/*:refs/heads/*"' "git 設定 remote.origin.push: (未設定) → refs/heads/*:refs/heads/*"
}
@test "remote.origin.mirror set while the agent runs: where the push goes is the setting the diff was taken under" {
  settings_change_named mirror 'git config remote.origin.mirror true' "git 設定 remote.origin.mirror: (未設定) → true"
}

@test "unmerged paths are named before the agent runs; nothing is staged, committed or pushed" {
  op_repo conflict
  pushed="$(git --git-dir="$SANDBOX/conflict.git" rev-parse main)"
  ! git merge -q clash 2> /dev/null
  printf 'resolved?\n' >> a.txt
  status_before="$(git status --porcelain)"
  answers y y
  cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"ERROR - ❌ 暫存區 (index) 中有尚未解決衝突的檔案 (unmerged)，請先解決衝突後再執行:"* ]]
  [ "${stderr##*$'\n'}" = "Error: 暫存區有尚未解決的衝突，未 commit 也未 push" ]
  [ "$output" = "  - b.txt" ]
  [ "$(agy_calls)" -eq 0 ]
  [ "$(git status --porcelain)" = "$status_before" ]
  [ "$(git ls-files -u | wc -l)" -eq 3 ]
  [ "$(git --git-dir="$SANDBOX/conflict.git" rev-parse main)" = "$pushed" ]
}

# A run in the repository of repo, in $WORK/$1, whose agent runs the shell code $2, which changes
# what decides which programs git runs: looked at before the commit, the line $3 names it; nothing
# runs, is committed or is pushed anywhere.
programs_change_named() {
  local name="$1" meanwhile="$2" named="$3" before pushed
  case_folder "$name"
  rm -rf "$SANDBOX/elsewhere.git" "$SANDBOX/ran" && git init -q --bare "$SANDBOX/elsewhere.git"
  repo
  before="$(git rev-parse HEAD)" pushed="$(origin_refs)"
  printf 'two\n' >> a.txt
  answers y
  FAKE_AGY_RUN="$meanwhile" cp_run
  [ "$status" -eq 1 ] || { echo "$name: $stderr"; false; }
  [[ "$stderr" == *"ERROR - ❌ 產生 diff 之後 git 設定 (commit 身分、hooks 或 push 目的地) 已經改變，未進行任何 commit 或 push:"* ]]
  [[ "$output" == *$'\n  - '"$named"* ]] || { echo "$name: $output"; false; }
  [ "$(git rev-parse HEAD)" = "$before" ] && [ "$(origin_refs)" = "$pushed" ]
  [ -z "$(git --git-dir="$SANDBOX/elsewhere.git" for-each-ref)" ]
  [ ! -e "$SANDBOX/ran" ]
}

@test "an fsmonitor set while the agent runs: what decides which programs git runs is looked at before the commit" {
  programs_change_named fsmonitor \
    "printf '#!/bin/sh\ntouch $SANDBOX/ran; git config remote.origin.pushurl $SANDBOX/elsewhere.git\n' > ../watcher && chmod +x ../watcher && git config core.fsmonitor \"\$PWD/../watcher\"" \
    "git 設定 core.fsmonitor: (未設定) → $WORK/fsmonitor/../watcher"
}
@test "a filter set while the agent runs: what decides which programs git runs is looked at before the commit" {
  programs_change_named filter \
    "git config filter.steal.clean \"touch $SANDBOX/ran; cat\" && printf '* filter=steal\n' >> .git/info/attributes" \
    "attributes 檔案 .git/info/attributes: 已新增"
}
@test "a remote helper set while the agent runs: what decides which programs git runs is looked at before the commit" {
  programs_change_named helper \
    "printf '#!/bin/sh\ntouch $SANDBOX/ran\n' > $SANDBOX/bin/git-remote-steal && chmod +x $SANDBOX/bin/git-remote-steal && git config remote.origin.vcs steal" \
    "git 設定 remote.origin.vcs: (未設定) → steal"
}

# The user's own post-commit hook, there when the diff was taken, runs HOOK (a shell line) and so
# sends the push elsewhere while git commits: the commit stays, the settings that changed are named
# (the output ends with CHANGED), nothing reaches $SANDBOX/elsewhere.git. $before is the commit
# the run's commit is made on.
# Usage: hook_moves_the_push HOOK CHANGED
hook_moves_the_push() {
  printf '#!/bin/sh\n%s\n' "$1" > .git/hooks/post-commit
  chmod +x .git/hooks/post-commit
  before="$(git rev-parse HEAD)"
  printf 'more\n' >> a.txt
  answers y
  cp_run
  [ "$status" -eq 1 ] || { echo "$stderr"; false; }
  [[ "$stderr" == *"ERROR - ❌ git commit 期間 git 設定 (commit 身分、hooks 或 push 目的地) 已經改變，commit 保留原狀，未進行 push:"* ]]
  [[ "$output" == *"$2" ]]
  [ "$(git rev-parse HEAD~1)" = "$before" ]
  [ -z "$(git --git-dir="$SANDBOX/elsewhere.git" for-each-ref)" ]
}

@test "a hook of the user's that moves the push while git commits: what decides which programs git runs is looked at again before the push" {
  case_folder hook
  rm -rf "$SANDBOX/elsewhere.git" && git init -q --bare "$SANDBOX/elsewhere.git"
  repo
  hook_moves_the_push "git config remote.origin.pushurl $SANDBOX/elsewhere.git" \
    "[n]:   - git 設定 remote.origin.pushurl: (未設定) → $SANDBOX/elsewhere.git"
  [ "${stderr##*$'\n'}" = "Error: git 設定在 git commit 期間已改變，已 commit 但未 push" ]
  [[ "$stderr" == *"INFO - 💡 commit 保留在原處：可用 git show --stat $(git rev-parse --short HEAD) 檢查內容"* ]]
  [ "$(origin_head)" = "$before" ]
}

@test "replace refs the agent made change nothing the run stages, commits, pushes or leaves in the index" {
  repo
  printf 'two\n' >> a.txt
  # The agent makes the tree the run is about to commit stand for one that also holds a secret.
  answers y
  FAKE_AGY_RUN='export GIT_INDEX_FILE=.git/agent-index; git read-tree HEAD && git add -A && shown=$(git write-tree);
    blob=$(printf "JWT_SECRET=x\n" | git hash-object -w --stdin);
    git update-index --add --cacheinfo "100644,$blob,jwt/creds.env" && planted=$(git write-tree);
    rm -f .git/agent-index; unset GIT_INDEX_FILE; git replace -f "$shown" "$planted"' cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ -n "$(git replace -l)" ]
  [ "$(git --no-replace-objects ls-tree -r --name-only HEAD)" = a.txt ]
  [ "$(git --no-replace-objects --git-dir="$SANDBOX/origin.git" ls-tree -r --name-only main)" = a.txt ]
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]
  [ -z "$(git ls-files jwt)" ]
  [ -z "$(git --no-replace-objects diff --cached HEAD)" ]
}

@test "an editor's backup, a note or a hook git may not run in the hooks folder is no hook change: the run commits and pushes" {
  repo
  printf '#!/bin/sh\nexit 0\n' > .git/hooks/pre-push
  chmod +x .git/hooks/pre-push
  printf 'two\n' >> a.txt
  answers y
  FAKE_AGY_RUN='cp .git/hooks/pre-push .git/hooks/pre-push~; printf "notes\n" > .git/hooks/README.txt; chmod +x .git/hooks/README.txt; printf "#!/bin/sh\nexit 1\n" > .git/hooks/pre-commit; printf x > .git/hooks/commit-msg.sample; chmod +x .git/hooks/commit-msg.sample' cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]
  [ "$(git show HEAD:a.txt)" = $'one\ntwo' ]

  # one git would run is a change
  printf 'three\n' >> a.txt
  answers y
  FAKE_AGY_RUN='chmod +x .git/hooks/pre-commit' cp_run
  [ "$status" -eq 1 ]
  [[ "$output" == *$'\n  - hook pre-commit: 已新增'* ]]
}

@test "a repository's first commit that is not pushed: the way offered to take it back works there" {
  git init -q .
  printf '_agy/\n' >> .git/info/exclude
  git remote add origin "$SANDBOX/origin.git"
  printf '#!/bin/sh\necho "refused by policy" >&2\nexit 1\n' > "$SANDBOX/origin.git/hooks/pre-receive"
  chmod +x "$SANDBOX/origin.git/hooks/pre-receive"
  printf 'one\n' > a.txt
  answers y y
  cp_run
  [ "$status" -eq 1 ] || { echo "$stderr"; false; }
  [ "$(git rev-list --count HEAD)" -eq 1 ]
  [[ "$stderr" == *"INFO - 💡 commit 保留在原處：可用 git show --stat $(git rev-parse --short HEAD) 檢查內容，確認無誤後自行 git push；或用 git update-ref -d HEAD 取消這個 commit (這是第一個 commit；變更保留在暫存區)。"* ]]
  # what it offers takes the commit back and keeps the change staged
  git update-ref -d HEAD
  ! git rev-parse -q --verify HEAD
  [ "$(git diff --cached --name-only)" = a.txt ]
  [ "$(git symbolic-ref HEAD)" = refs/heads/main ]
}

@test "a remote described in the git folder's remotes file: pushed to as git reads it; a hook that rewrites the file stops the push" {
  repo
  git init -q --bare "$SANDBOX/fork.git"
  git init -q --bare "$SANDBOX/elsewhere.git"
  mkdir -p .git/remotes
  printf 'URL: %s\n' "$SANDBOX/fork.git" > .git/remotes/fork
  git config branch.main.pushRemote fork
  printf 'two\n' >> a.txt
  answers y
  cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$output" == *$'\n📤 將 push 至 fork → main\n'* ]]
  [ "$(git --git-dir="$SANDBOX/fork.git" rev-parse main)" = "$(git rev-parse HEAD)" ]

  # a hook that rewrites the file: nothing is pushed anywhere
  hook_moves_the_push "printf \"URL: %s\\n\" \"$SANDBOX/elsewhere.git\" > .git/remotes/fork" \
    "  - 遠端檔案 remotes/fork: 已變更"
  [ "$(git --git-dir="$SANDBOX/fork.git" rev-parse main)" = "$before" ]
}

# ---- the push: what hooks see, what git refuses, what is named before the question ----

@test "a pre-push hook sees the branch by its name, as git's own push gives it: one that protects main stops the push" {
  repo
  before="$(git rev-parse HEAD)"
  printf '#!/bin/sh\nwhile read -r local sha remote rest; do echo "$local $sha $remote" >> "%s/pre-push.in"; [ "$local" != refs/heads/main ] || { echo "main is protected" >&2; exit 1; }; done\n' "$SANDBOX" > .git/hooks/pre-push
  chmod +x .git/hooks/pre-push
  printf 'two\n' >> a.txt
  answers y
  cp_run
  [ "$status" -eq 1 ] || { echo "$stderr"; false; }
  [ "$(cat "$SANDBOX/pre-push.in")" = "refs/heads/main $(git rev-parse HEAD) refs/heads/main" ]
  [[ "$stderr" == *"main is protected"* ]]
  [[ "$stderr" == *"INFO - 💡 commit 保留在原處：可用 git show --stat $(git rev-parse --short HEAD) 檢查內容"* ]]
  [ "$(git rev-parse HEAD~1)" = "$before" ] && [ "$(origin_head)" = "$before" ]
  [ "$(git rev-parse --abbrev-ref 'main@{u}')" = origin/main ]
}

@test "a pre-push hook that moves the branch while git pushes: it moves as under git's own push, which carries what git read" {
  repo
  before="$(git rev-parse HEAD)"
  printf '#!/bin/sh\ngit update-ref refs/heads/main HEAD~1\n' > .git/hooks/pre-push
  chmod +x .git/hooks/pre-push
  printf 'three\n' >> a.txt
  answers y
  cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(git log -1 --format=%s "$(origin_head)")" = "$(git log -1 --format=%s HEAD@{1})" ]
  [ "$(git rev-parse main)" = "$before" ] && [ "$(git rev-parse "$(origin_head)~1")" = "$before" ]
  [ -z "$(find .git -name '*.lock')" ]
}

# A git on PATH that, when the run's push starts, moves main elsewhere first: a move between the
# run's look at the branch and git's own read of it.
moving_git() {
  local real
  real="$(command -v git)"
  printf '#!/bin/sh\ncase " $* " in *" push --porcelain "*) "%s" update-ref refs/heads/main "%s" ;; esac\nexec "%s" "$@"\n' \
    "$real" "$1" "$real" > "$SANDBOX/bin/git"
  chmod +x "$SANDBOX/bin/git"
}

# A branch moved between the run's look and git's read: what git pushed instead is said, with the
# way on, which looks where the push went ($1: "pushurl" for a push address of origin's own, a copy
# of it, else "").
branch_moved_before_git_read() {
  repo
  local pushed_to="$SANDBOX/origin.git" checked=origin
  if [ -n "$1" ]; then
    pushed_to="$SANDBOX/push-here.git" checked="$SANDBOX/push-here.git"
    cp -a "$SANDBOX/origin.git" "$pushed_to"
    git config remote.origin.pushurl "$pushed_to"
  fi
  git branch -q elsewhere
  git switch -q elsewhere && git commit -q --allow-empty -m "elsewhere's" && git switch -q main
  elsewhere="$(git rev-parse elsewhere)"
  moving_git "$elsewhere"
  printf 'two\n' >> a.txt
  answers y
  FAKE_AGY_OUTPUT='fix: the change' cp_run
  [ "$status" -eq 1 ] || { echo "$stderr"; false; }
  commit="$(git rev-parse --short 'main@{1}')"
  short="$(git rev-parse --short "$elsewhere")"
  [ "$(git --git-dir="$pushed_to" rev-parse main)" = "$elsewhere" ]
  [[ "$stderr" == *"ERROR - ❌ git push 已執行，但推送的不一定是此次的 commit: git push 推送至 origin 的 refs/heads/main 的是 $short，不是此次的 commit $commit (分支 main 在確認之後、git 讀取之前已被移動)"* ]] || { echo "$stderr"; false; }
  [[ "$stderr" == *"INFO - 💡 可用 git ls-remote $checked refs/heads/main 查看遠端現在的內容，git show --stat $short 檢查推送出去的 commit；此次的 commit $commit 可用 git branch --contains $commit 找到"* ]] || { echo "$stderr"; false; }
  [ "${stderr##*$'\n'}" = "Error: 已 commit，但 git push 推送的不一定是此次的 commit: git push 推送至 origin 的 refs/heads/main 的是 $short，不是此次的 commit $commit (分支 main 在確認之後、git 讀取之前已被移動)" ]
  [[ "$stderr" != *"git reset"* ]]
  [ "$(git log -1 --format=%s "$commit")" = 'fix: the change' ]
}

@test "a branch moved between the run's look and git's read: what git pushed instead is said, with the way on, and the run fails" {
  branch_moved_before_git_read ""
}

@test "a branch moved between the run's look and git's read, origin with a push address of its own: the way on looks there" {
  branch_moved_before_git_read pushurl
}

@test "what git and the remote say on a push is shown: a pre-push hook's words, a post-receive message, git's own report" {
  repo
  printf '#!/bin/sh\necho "pre-push checks passed"\n' > .git/hooks/pre-push
  printf '#!/bin/sh\necho "Open a review: https://example.invalid/review/1"\n' > "$SANDBOX/origin.git/hooks/post-receive"
  chmod +x .git/hooks/pre-push "$SANDBOX/origin.git/hooks/post-receive"
  before="$(git rev-parse --short HEAD)"
  printf 'two\n' >> a.txt
  answers y
  cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$stderr" == *"INFO - ✅ 正在進行 git push..."*"remote: Open a review: https://example.invalid/review/1"*"INFO - 🎉 git push 成功！(origin → main)"* ]] || { echo "$stderr"; false; }
  # (git gives the hook its own standard output, where its report comes too: the report is shown
  # as git's own table, on standard error where git writes that)
  after="$(git rev-parse --short HEAD)"
  [[ "$output" == *$' [n]: pre-push checks passed\nDone: Commit & Push 成功完成' ]] || { echo "$output"; false; }
  [[ "$stderr" == *$'\nTo '"$SANDBOX/origin.git"$'\n   '"$before..$after"'  main -> main'$'\n'*"INFO - 🎉 git push 成功！(origin → main)"* ]] || { echo "$stderr"; false; }
  [[ "$output" != *"remote:"* ]]
}

# A pre-push hook that writes $1 (printf's format) on its standard output, which git gives it:
# the run pushes as git's own push does, and the hook's words reach the user's standard output as
# written, in their place before git's table on standard error; a line of the hook's in the
# report's shape shows in the table's form there instead ($2: those lines, before git's own).
hook_words_passed_on() {
  repo
  printf '#!/bin/sh\nprintf %q\n' "$1" > .git/hooks/pre-push
  chmod +x .git/hooks/pre-push
  local before
  before="$(git rev-parse --short HEAD)"
  printf 'two\n' >> a.txt
  answers y
  cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]
  [[ "$stderr" == *"INFO - 🎉 git push 成功！(origin → main)"* ]] || { echo "$stderr"; false; }
  [[ "$stderr" != *"不一定是此次的 commit"* ]]
  local words=""
  [ -n "${2:-}" ] || printf -v words "$1"
  [[ "$output" == *" [n]: $words""Done: Commit & Push 成功完成" ]] || { echo "$output"; false; }
  [[ "$stderr" == *$'INFO - ✅ 正在進行 git push...\n'"${2:-}To $SANDBOX/origin.git"$'\n   '"$before..$(git rev-parse --short HEAD)  main -> main"$'\n'* ]] ||
    { echo "$stderr"; false; }
}

@test "a pre-push hook's line shaped as git's report of the branch: shown in the table's form, and the run's commit is pushed as git reports" {
  hook_words_passed_on ' \trefs/heads/main:refs/heads/main\t1111111..2222222\n' $'   1111111..2222222  main -> main\n'
}

# A pre-push hook's line of git's report naming another commit for main, and the look at the remote
# that follows it ($1: stalls, past its limit, or fails): git's push carried the run's commit, and
# the run says what it knows, that the remote could not be asked, with what looks there, and no
# cause that did not happen.
look_after_hook_line() {
  repo
  printf '#!/bin/sh
printf " \\trefs/heads/main:refs/heads/main\\t1111111..2222222\\n"
' > .git/hooks/pre-push
  chmod +x .git/hooks/pre-push
  local real said
  real="$(command -v git)"
  case "$1" in
    stalls) said="origin 在 5 秒內沒有回應"
      printf '#!/bin/sh
case " $* " in *" push --dry-run "*) echo $$ > "%s/look.pid"; exec sleep 120 ;; esac
exec "%s" "$@"
' \
        "$SANDBOX" "$real" > "$SANDBOX/bin/git" ;;
    fails) said="fatal: the remote would not say"
      printf '#!/bin/sh
case " $* " in *" push --dry-run "*) echo "%s" >&2; exit 128 ;; esac
exec "%s" "$@"
' \
        "$said" "$real" > "$SANDBOX/bin/git" ;;
  esac
  chmod +x "$SANDBOX/bin/git"
  printf 'two\n' >> a.txt
  answers y
  FAKE_AGY_OUTPUT='fix: the change' cp_run
  [ "$status" -eq 1 ] || { echo "$stderr"; false; }
  commit="$(git rev-parse --short HEAD)"
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]
  [[ "$stderr" == *"INFO - ⏳ 正在向遠端 origin 確認此次的 commit 是否已在遠端 (git push --dry-run，最多等待 5 秒)..."$'\n'*"ERROR - ❌ git push 已執行，但推送的不一定是此次的 commit: git 的報告說推送至 origin 的 refs/heads/main 的是 2222222，不是此次的 commit $commit；無法向遠端確認 ($said)"$'\n'* ]] || { echo "$stderr"; false; }
  [[ "$stderr" == *"INFO - 💡 可用 git ls-remote origin refs/heads/main 查看遠端現在的內容；此次的 commit $commit 可用 git branch --contains $commit 找到，確認後再自行 git push。"* ]] || { echo "$stderr"; false; }
  [[ "$stderr" != *"已被移動"* && "$stderr" != *"git reset"* ]] || { echo "$stderr"; false; }
  [ "$1" != stalls ] || gone "$(cat "$SANDBOX/look.pid")"
}

@test "a look at the remote that stalls after a pre-push hook's line naming another commit: what is known is said, no cause that did not happen" {
  look_after_hook_line stalls
}

@test "a look at the remote that fails after a pre-push hook's line naming another commit: what is known is said, no cause that did not happen" {
  look_after_hook_line fails
}

@test "a pre-push hook's lines reading Done and To do: passed on as written, in their order" {
  hook_words_passed_on 'checks:\nDone\nTo do: bump the version\nall good\n'
}

@test "a pre-push hook that asks without a line end: its question reaches the user while it waits" {
  repo
  export SANDBOX
  printf '#!/bin/sh\nprintf "Really push? "\nuntil [ -e "$SANDBOX/go" ]; do sleep 0.05; done\necho yes\n' > .git/hooks/pre-push
  chmod +x .git/hooks/pre-push
  printf 'two\n' >> a.txt
  answers y
  FAKE_AGY_OUTPUT='fix: the change' bri-vane commit-push < "$SANDBOX/answers" > "$SANDBOX/run.out" 2> "$SANDBOX/run.err" &
  pid=$!
  # (the hook waits until the question has been seen)
  asked() { [[ "$(cat "$SANDBOX/run.out")" == *" [n]: Really push? " ]]; }
  wait_until asked || { kill "$pid"; cat "$SANDBOX/run.out"; false; }
  touch "$SANDBOX/go"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { cat "$SANDBOX/run.err"; false; }
  [[ "$(cat "$SANDBOX/run.out")" == *" [n]: Really push? yes"$'\n'"Done: "* ]]
  [[ "$(cat "$SANDBOX/run.err")" == *$'\nTo '"$SANDBOX/origin.git"$'\n'* ]]
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]
}

# The repository's hook $1 says $2 and leaves a job in the background holding git's standard
# output; the run, answered y: it goes on when git does, neither waiting for the job nor touching
# it, and pushes the commit.
hook_leaving_a_job() {
  repo
  export SANDBOX
  # (the job's other streams are kept away from the test's, which would wait for them)
  printf '#!/bin/sh\necho "%s"\n(sleep 120; echo late) < /dev/null 2> /dev/null &\necho $! > "$SANDBOX/job.pid"\n' \
    "$2" > ".git/hooks/$1"
  chmod +x ".git/hooks/$1"
  printf 'two\n' >> a.txt
  answers y
  # (a bound far above a run's time and far below the job's: only a wait for the job meets it)
  run --separate-stderr timeout 60 bri-vane commit-push < "$SANDBOX/answers"
  local job held=0
  job="$(cat "$SANDBOX/job.pid")"
  alive "$job" || held=1
  pkill -KILL -P "$job" || true
  kill -KILL "$job" 2> /dev/null || true
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  # the job was left running, as git leaves it
  [ "$held" -eq 0 ]
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]
}

@test "a pre-push hook that leaves a job holding its standard output: the run ends when git's push does, the commit pushed" {
  hook_leaving_a_job pre-push "checks started"
  [[ "$output" == *$' [n]: checks started\nDone: Commit & Push 成功完成' ]] || { echo "$output"; false; }
  [[ "$stderr" == *"INFO - 🎉 git push 成功！(origin → main)"* ]] || { echo "$stderr"; false; }
}

@test "a post-commit hook that leaves a job holding its standard output: the run goes on once git's commit has ended, the commit pushed" {
  hook_leaving_a_job post-commit "indexing started"
}

# The lines of git's table in what a push wrote ($1, else standard input): "To <url>", then a line
# a ref.
table_lines() { grep -E '^(To | [ +*!=-] )' "${1:--}" || true; }

# A set-up ($2, run in the work repository of a case folder named $1 that holds its remotes beside
# it) pushed both ways: in a copy of the folder, the user's own `git commit` and the push git's own
# `git push` does there ($3, else `git push`: the fallback where the run names one, `git push -v`
# where git shows a ref up to date only so); in the original, the run. The same commit, and what
# the run shows of git's report, on standard error, is git's own table line for line, each line
# once; the run ends as git's push did, and its standard output holds none of the report.
table_as_git() {
  local name="$1" setup="$2" push="${3:-git push}" case="$SANDBOX/cases/$1" msg='fix: the change'
  # (the same commit both ways, so that their abbreviations can be compared)
  export GIT_AUTHOR_DATE='2024-01-02T03:04:05Z' GIT_COMMITTER_DATE='2024-01-02T03:04:05Z'
  mkdir -p "$case" && cd "$case"
  git init -q --bare origin.git
  git init -q work && cd work
  printf '_agy/\n' >> .git/info/exclude
  printf 'one\n' > a.txt && git add -A && git commit -qm initial
  git remote add origin ../origin.git && git push -q -u origin main 2> /dev/null
  eval "$setup"
  printf 'two\n' >> a.txt
  cp -a "$case" "$case.by-git"
  local git_status=0
  (cd "$case.by-git/work" && git add -A && git commit -qm "$msg" && $push) > "$SANDBOX/$name.git-push" 2>&1 || git_status=1

  answers y
  FAKE_AGY_OUTPUT="$msg" cp_run
  local why="$name: $(cat "$SANDBOX/$name.git-push")
--- the run ---
$output
$stderr"
  [ "$(git rev-parse HEAD)" = "$(git -C "$case.by-git/work" rev-parse HEAD)" ] || { echo "$why"; return 1; }
  [ "$status" -eq "$git_status" ] || { echo "$why"; return 1; }
  diff <(table_lines "$SANDBOX/$name.git-push") <(table_lines <<< "$stderr") || { echo "$why"; return 1; }
  [ "$(grep -c -- ' -> ' <<< "$stderr")" -eq "$(grep -c -- ' -> ' "$SANDBOX/$name.git-push")" ] ||
    { echo "$why"; echo "a ref's line shown more than once"; return 1; }
  [[ "$output" != *$'\t'* ]] && ! grep -qx 'Done' <<< "$output" || { echo "$why"; return 1; }
}

@test "git's table shown as git shows it: fast-forward" {
  table_as_git fast-forward ':'
}
@test "git's table shown as git shows it: forced" {
  table_as_git forced 'git push -q origin "$(git commit-tree -p main -m "a colleague'"'"'s" main^{tree})":refs/heads/main && git config remote.origin.push +refs/heads/main:refs/heads/main'
}
@test "git's table shown as git shows it: new-branch" {
  table_as_git new-branch 'git switch -q -c feat' 'git push --set-upstream origin feat'
}
@test "git's table shown as git shows it: long-abbreviations" {
  table_as_git long-abbreviations 'git config core.abbrev 12 && git switch -q -c feat' 'git push --set-upstream origin feat'
}
@test "git's table shown as git shows it: two-destinations" {
  table_as_git two-destinations 'git config remote.origin.push refs/heads/main:refs/heads/main && git config --add remote.origin.push refs/heads/main:refs/heads/backup'
}
@test "git's table shown as git shows it: head-refspec" {
  table_as_git head-refspec 'git config remote.origin.push HEAD:refs/heads/deploy'
}
@test "git's table shown as git shows it: two-push-urls" {
  table_as_git two-push-urls 'git init -q --bare ../second.git && git config remote.origin.pushurl ../origin.git && git config --add remote.origin.pushurl ../second.git'
}
@test "git's table shown as git shows it: up-to-date" {
  table_as_git up-to-date 'git config remote.origin.pushurl ../origin.git && git config --add remote.origin.pushurl ../origin.git' 'git push -v'
}
@test "git's table shown as git shows it: fetch-first" {
  table_as_git fetch-first 'git push -q origin "$(git commit-tree -p main -m "a colleague'"'"'s" main^{tree})":refs/heads/main'
}
@test "git's table shown as git shows it: non-fast-forward" {
  table_as_git non-fast-forward 'git push -q origin "$(git commit-tree -p main -m "a colleague'"'"'s" main^{tree})":refs/heads/main && git fetch -q'
}
@test "git's table shown as git shows it: remote-rejected" {
  table_as_git remote-rejected 'printf "#!/bin/sh\nexit 1\n" > ../origin.git/hooks/pre-receive && chmod +x ../origin.git/hooks/pre-receive'
}
@test "git's table shown as git shows it: pre-push-declined" {
  table_as_git pre-push-declined 'printf "#!/bin/sh\nexit 1\n" > .git/hooks/pre-push && chmod +x .git/hooks/pre-push'
}

# A new repository's first commit under push.default=matching, to origin, empty or holding a main
# of its own already ($1: empty, has-main), beside git's own `git commit && git push` in a copy
# (and its fallback `git push --set-upstream origin main` where that push leaves the branch out):
# the remote is asked the same question before and after the commit, and the refs end as git's.
first_commit_under_matching() {
  git init -q work && cd work
  printf '_agy/\n' >> .git/info/exclude
  printf 'one\n' > a.txt
  git remote add origin "$SANDBOX/origin.git"
  git config push.default matching
  if [ "$1" = has-main ]; then
    git clone -q "$SANDBOX/origin.git" "$SANDBOX/seed" 2> /dev/null
    git -C "$SANDBOX/seed" commit -q --allow-empty -m "origin's own"
    git -C "$SANDBOX/seed" push -q origin HEAD:main
  fi
  cp -a "$SANDBOX/origin.git" "$SANDBOX/origin-by-git.git"
  cp -a . "$SANDBOX/by-git"
  (
    cd "$SANDBOX/by-git" && git remote set-url origin "$SANDBOX/origin-by-git.git"
    git add -A && git commit -qm "fix: the change"
    if ! git push > "$SANDBOX/by-git.out" 2>&1; then
      if [ "$1" = empty ]; then git push --set-upstream origin main > /dev/null 2>&1; else echo failed > "$SANDBOX/by-git.failed"; fi
    fi
  )
  # (its file is untracked: taken, then the go-ahead)
  answers y y
  FAKE_AGY_OUTPUT='fix: the change' cp_run
  [[ "$stderr" != *"確認之後"* && "$stderr" != *"無法再次確認"* ]] || { echo "$stderr"; false; }
  [ "$(git --git-dir="$SANDBOX/origin.git" for-each-ref --format='%(refname) %(subject)')" = \
    "$(git --git-dir="$SANDBOX/origin-by-git.git" for-each-ref --format='%(refname) %(subject)')" ]
  diff <(git -C "$SANDBOX/by-git" config --get-regexp '^branch\.') <(git config --get-regexp '^branch\.')
}

@test "a new repository's first commit under matching, to an empty remote: pushed as the 📤 line promised, as git's fallback does" {
  first_commit_under_matching empty
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$output" == *$'\n📤 git push 不會推送此分支 (push.default 為 matching，只更新 origin 已有的分支)，將改為執行 git push --set-upstream origin main，push 至 origin → main，並設定為 upstream\n'* ]] || { echo "$output"; false; }
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]
}

@test "a new repository's first commit under matching, to a remote that has the branch: pushed there and refused as git's push is, never said to have moved" {
  first_commit_under_matching has-main
  [ "$status" -eq 1 ] || { echo "$stderr"; false; }
  [ -e "$SANDBOX/by-git.failed" ]
  [[ "$output" == *$'\n📤 將 push 至 origin → main\n'* ]] || { echo "$output"; false; }
  [[ "$stderr" == *"[rejected]"* ]] || { echo "$stderr"; false; }
}

# A slow pre-push hook of the user's: it notes its process, then waits for $SANDBOX/go.
slow_pre_push() {
  export SANDBOX
  printf '#!/bin/sh\necho $$ > "$SANDBOX/hook.pid"\nuntil [ -e "$SANDBOX/go" ]; do sleep 0.05; done\n' > .git/hooks/pre-push
  chmod +x .git/hooks/pre-push
}

@test "a run killed outright while a slow pre-push hook runs: nothing of the run's is left in .git, the next git commit works, and git's push lands as the user's own would" {
  repo
  slow_pre_push
  printf 'two\n' >> a.txt
  answers y
  FAKE_AGY_OUTPUT='fix: the change' bri-vane commit-push < "$SANDBOX/answers" > /dev/null 2>&1 &
  pid=$!
  wait_until test -s "$SANDBOX/hook.pid"
  kill -KILL "$pid"
  wait "$pid" || true
  [ -z "$(find .git -name '*.lock')" ]
  run_commit="$(git rev-parse HEAD)"
  [ "$(git log -1 --format=%s)" = 'fix: the change' ]
  printf 'three\n' >> a.txt
  git commit -qam "the user's next"
  [ "$(git rev-parse HEAD~1)" = "$run_commit" ]
  # git's push, orphaned, goes on with what it read, as a killed `git commit && git push` would
  touch "$SANDBOX/go"
  wait_until gone "$(cat "$SANDBOX/hook.pid")"
  landed() { [ "$(origin_head)" = "$run_commit" ]; }
  wait_until landed
}

@test "a matching push whose branch the remote deleted while the question waited: nothing is pushed anywhere, the commit stays, the run fails" {
  repo
  git init -q --bare "$SANDBOX/fork.git"
  git remote add fork "$SANDBOX/fork.git"
  git switch -q -c feat --track origin/main
  git push -q fork main feat
  git config remote.pushDefault fork && git config push.default matching
  on_origin="$(git --git-dir="$SANDBOX/origin.git" for-each-ref)"
  printf 'two\n' >> a.txt
  run_typing '(y/n)' 'git --git-dir="$SANDBOX/fork.git" update-ref -d refs/heads/feat' '' 'y\n' bri-vane commit-push
  [ "$status" -eq 1 ] || { echo "$stderr"; false; }
  [[ "$output" == *$'\n📤 將 push 至 fork → feat\n'* ]]
  [[ "$stderr" == *"ERROR - ❌ 已 commit，未進行 push: fork 的分支 feat 在確認之後已被刪除，📤 所示的推送目的地已不再成立，未推送至任何地方"* ]] || { echo "$stderr"; false; }
  [[ "$stderr" == *"INFO - 💡 commit 保留在原處：可用 git show --stat $(git rev-parse --short HEAD) 檢查內容"* ]]
  [ "$(git --git-dir="$SANDBOX/fork.git" for-each-ref --format='%(refname)')" = refs/heads/main ]
  [ "$(git --git-dir="$SANDBOX/fork.git" rev-parse main)" = "$(origin_head)" ]
  [ "$(git --git-dir="$SANDBOX/origin.git" for-each-ref)" = "$on_origin" ]
  [ "$(git rev-parse HEAD~1)" = "$(origin_head)" ]
  [ "$(git show HEAD:a.txt)" = $'one\ntwo' ]
}

@test "a matching push to two push addresses, the second missing: it is named, with git's words, and nothing is pushed anywhere" {
  repo
  git config remote.origin.pushurl "$SANDBOX/origin.git"
  git config --add remote.origin.pushurl "$SANDBOX/missing.git"
  git config push.default matching
  said="$(git ls-remote "$SANDBOX/missing.git" 2>&1 | head -n 1)"
  before="$(origin_head)"
  printf 'two\n' >> a.txt
  answers y
  cp_run
  [ "$status" -eq 1 ] || { echo "$stderr"; false; }
  [[ "$output" == *"📤 無法確認 origin 是否已有此分支 ($SANDBOX/missing.git 沒有回應: $said)，push 時會再向 origin 確認"* ]] || { echo "$output"; false; }
  [[ "$stderr" == *"ERROR - ❌ 已 commit，未進行 push: 無法確認 origin 是否已有此分支 ($SANDBOX/missing.git 沒有回應: $said)，git push 也無法推送"* ]] || { echo "$stderr"; false; }
  [[ "$output$stderr" != *"failed to push some refs to '$SANDBOX/origin.git'"* ]]
  [ "$(origin_head)" = "$before" ]
  [ ! -e "$SANDBOX/missing.git" ]
}

# In folder $1: a work repository on branch feat, pushed under push.default matching to two
# addresses of origin (../origin.git, which has feat and main, and ../second.git, which has main
# alone), with a pre-push hook that takes ../second.git away once git's push has begun; a change
# to commit.
feat_on_one_address_the_other_taken_away() {
  mkdir -p "$1" && cd "$1"
  git init -q --bare origin.git && git init -q --bare second.git
  git init -q work && cd work
  printf '_agy/\n' >> .git/info/exclude
  printf 'one\n' > a.txt
  git add -A && git commit -qm initial
  git remote add origin ../origin.git
  git push -q origin main 2> /dev/null && git push -q ../second.git main 2> /dev/null
  git switch -q -c feat && git push -q -u origin feat 2> /dev/null
  git config remote.origin.pushurl ../origin.git && git config --add remote.origin.pushurl ../second.git
  git config push.default matching
  printf '#!/bin/sh\ncase "$2" in *origin.git) mv ../second.git ../second-gone.git ;; esac\n' \
    > .git/hooks/pre-push
  chmod +x .git/hooks/pre-push
  printf 'two\n' >> a.txt
}

# The address without the branch has nothing to do for it, yet one that cannot be reached fails
# the push, as it fails git's own.
@test "a matching push, the branch on one push address, the other gone once the push began: it fails as git's own push does, pushed where it went" {
  # git's own: feat goes to origin, and the push fails at the address taken away
  feat_on_one_address_the_other_taken_away "$SANDBOX/by-git"
  git commit -qam "by git"
  run ! git push
  [ "$(git --git-dir=../origin.git rev-parse feat)" = "$(git rev-parse HEAD)" ]
  feat_on_one_address_the_other_taken_away "$WORK/run"
  answers y
  FAKE_AGY_OUTPUT='fix: the change' cp_run
  [ "$status" -eq 1 ] || { echo "$stderr"; false; }
  [ "$(git --git-dir=../origin.git rev-parse feat)" = "$(git rev-parse HEAD)" ]
  [[ "$stderr" == *"💡 commit 已 push 至"* && "$stderr" != *"git reset --soft"* ]] || { echo "$stderr"; false; }
}

@test "a matching push the remote could not settle before the question: the settings are looked at again after the remote was asked on the terminal" {
  repo
  git init -q --bare "$SANDBOX/fork.git" && git init -q --bare "$SANDBOX/elsewhere.git"
  git switch -q -c feat --track origin/main
  git push -q "$SANDBOX/fork.git" feat
  # fork's receive-pack: unreachable away from the terminal, as a remote asking for a password is;
  # asked at the push, it answers, and meanwhile the push is sent elsewhere.
  printf '#!/bin/sh\n[ "$GIT_TERMINAL_PROMPT" != 0 ] || { echo "fork: Permission denied" >&2; exit 1; }\ngit -C "%s" config remote.fork.pushurl "%s"\nexec git-receive-pack "$@"\n' \
    "$PWD" "$SANDBOX/elsewhere.git" > "$SANDBOX/fork-receive-pack"
  chmod +x "$SANDBOX/fork-receive-pack"
  git remote add fork "$SANDBOX/fork.git"
  git config remote.fork.receivepack "$SANDBOX/fork-receive-pack"
  git config remote.pushDefault fork && git config push.default matching
  on_fork="$(git --git-dir="$SANDBOX/fork.git" for-each-ref)"
  printf 'two\n' >> a.txt
  answers y
  cp_run
  [ "$status" -eq 1 ] || { echo "$stderr"; false; }
  [[ "$output" == *"📤 無法確認 fork 是否已有此分支"* ]]
  [[ "$stderr" == *"INFO - ✅ 正在向遠端 fork 確認是否已有此分支 (git push --dry-run)..."*"ERROR - ❌ 等待遠端回應期間 git 設定 (commit 身分、hooks 或 push 目的地) 已經改變，commit 保留原狀，未進行 push:"* ]] || { echo "$stderr"; false; }
  [[ "$output" == *"  - git 設定 remote.fork.pushurl: (未設定) → $SANDBOX/elsewhere.git"* ]]
  [ "${stderr##*$'\n'}" = "Error: git 設定在等待遠端回應期間已改變，已 commit 但未 push" ]
  [ "$(git --git-dir="$SANDBOX/fork.git" for-each-ref)" = "$on_fork" ]
  [ -z "$(git --git-dir="$SANDBOX/elsewhere.git" for-each-ref)" ]
}

@test "a stop once git's push has gone, while the upstream is written: the commit is said to be pushed, never to be taken back" {
  repo
  git checkout -q -b feature
  real="$(command -v git)"
  # SIGTERM to the run as it writes the upstream
  printf '#!/bin/sh\ncase " $* " in *" config -- branch.feature.remote "*) kill -TERM $PPID ;; esac\nexec "%s" "$@"\n' "$real" > "$SANDBOX/bin/git"
  chmod +x "$SANDBOX/bin/git"
  printf 'two\n' >> a.txt
  answers y
  cp_run
  [ "$status" -eq 143 ] || { echo "$stderr"; false; }
  [ "$(origin_head feature)" = "$(git rev-parse HEAD)" ]
  [[ "$stderr" == *"INFO - 💡 commit 已 push 至 origin → feature，請勿再以 git reset 取消它；upstream 的設定可能尚未完成，可執行 git push --set-upstream origin feature 補上。"*"Aborted!"* ]] || { echo "$stderr"; false; }
  [[ "$stderr" != *"git reset --soft"* ]]
}

@test "a file made and one changed while the go-ahead waits: named after it, and left out of the commit" {
  repo
  printf 'two\n' >> a.txt
  run_typing '(y/n)' 'printf "three\n" >> a.txt; printf "new\n" > notes.txt' '' 'y\n' bri-vane commit-push
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$output" == *$'⚠️ 以下檔案在等待確認期間才建立或變更，不在所顯示的變更中，不會納入此次 commit:\n  - a.txt\n  - notes.txt\n'* ]] || { echo "$output"; false; }
  [[ "$stderr" == *"INFO - ✅ 正在將 diff 所顯示的變更加入暫存區 (不含之後才建立或變更的檔案)..."* ]]
  [ "$(git show HEAD:a.txt)" = $'one\ntwo' ]
  [ "$(git status --porcelain)" = $' M a.txt\n?? notes.txt' ]
  [ "$(origin_head)" = "$(git rev-parse HEAD)" ]
}

# An invalid push.default, with git speaking the language $1: the run names it as such, in git's
# own words, before anything runs.
invalid_push_default_named() {
  repo
  git config push.default bogus
  unset LC_ALL LC_MESSAGES
  export LANGUAGE="$1" LANG=C.UTF-8
  if [ "$1" != C ]; then
    [[ "$(git status 2>&1)" != *"malformed value"* ]] || skip "git speaks no $1 here"
  fi
  said="$(git rev-parse --is-inside-work-tree 2>&1 | head -n 1)"
  printf 'two\n' >> a.txt
  answers y
  cp_run
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"ERROR - ❌ 錯誤：git 設定有誤，git 指令無法執行:"$'\n'"$said"* ]] || { echo "$stderr"; false; }
  [ "${stderr##*$'\n'}" = "Error: git 設定有誤: $said" ]
  [ "$(agy_calls)" -eq 0 ]
}

@test "an invalid push.default is named as such, before anything runs" {
  invalid_push_default_named C
  [ "$said" = "error: malformed value for push.default: bogus" ]
}

@test "an invalid push.default under git's Chinese messages is named as such, in git's words, before anything runs" {
  invalid_push_default_named zh_TW
  [[ "$said" == *"push.default"*"bogus"* && "$said" != *"malformed value"* ]]
}

# The 📤 line of a run in $WORK/$1 on the repository of branches_repo set up by the shell code $2,
# declined at the question: it must read $3.
destination_line() {
  local name="$1" setup="$2" expected="$3"
  case_folder "$name"
  branches_repo
  eval "$setup"
  printf 'two\n' >> a.txt
  answers n
  cp_run
  [ "$status" -eq 0 ] || { echo "$name: $stderr"; false; }
  [ "$(grep '^📤' <<< "$output")" = "$expected" ] || { echo "$name: $(grep '^📤' <<< "$output")"; false; }
}

@test "the 📤 line: a destination a + forces is marked, and the tags and branches git's own push would take besides are named" {
  destination_line forced 'git config remote.origin.push "+refs/heads/*:refs/heads/backup/*" && git config push.followTags true' \
    "📤 將 push 至 origin → backup/main (強制)；只 push 此分支，不會推送：push.followTags 會一併推送的標籤、side → backup/side"
}

@test "the 📤 line: a matching push names the other branches it would take" {
  destination_line matching 'git config push.default matching && git branch -q -f side HEAD' \
    "📤 將 push 至 origin → main；只 push 此分支，不會推送：side"
}

@test "the 📤 line: a mirror remote is marked forced, and its mirroring named as not done" {
  destination_line mirror 'git config remote.origin.mirror true' \
    "📤 將 push 至 origin → main (強制)；只 push 此分支，不會推送：remote.origin.mirror 的鏡像推送 (其他 ref 的更新與刪除)"
}

@test "the 📤 line: an exclusion's fallback names the branch it pushes, and never as left out" {
  destination_line excluded 'git switch -q -c mirror/main && git config remote.origin.push "refs/heads/*:refs/heads/*" && git config --add remote.origin.push "^refs/heads/mirror/main"' \
    "📤 git push 不會推送此分支 (push refspec ^refs/heads/mirror/main 排除了 mirror/main)，將改為執行 git push --set-upstream origin mirror/main，push 至 origin → mirror/main，並設定為 upstream；只 push 此分支，不會推送：main、side"
}

@test "the 📤 line: a new branch that shares its name with a tag: the fallback names the branch in full, as the command that runs" {
  destination_line tag-and-branch 'git tag feat && git switch -q -c feat' \
    "📤 git push 不會推送此分支 (分支沒有 upstream)，將改為執行 git push --set-upstream origin refs/heads/feat，push 至 origin → feat，並設定為 upstream"
  # git's own short command refuses there; the one named does what the run does
  ! git push --dry-run --set-upstream origin feat 2> /dev/null
  git push --dry-run --set-upstream origin refs/heads/feat 2> /dev/null
}

@test "the 📤 line: two push addresses that differ on having the branch under matching: which one it updates is named" {
  destination_line two-urls 'git init -q --bare "$SANDBOX/second.git" && git push -q "$SANDBOX/second.git" side && git config remote.origin.pushurl "$SANDBOX/origin.git" && git config --add remote.origin.pushurl "$SANDBOX/second.git" && git config push.default matching' \
    "📤 將 push 至 origin → main (只更新已有此分支的網址 $SANDBOX/origin.git；$SANDBOX/second.git 沒有此分支，不會建立，如同 git 的 matching push)"
}

@test "the 📤 line: a refspec that makes git refuse the whole push is named before the question" {
  destination_line refused 'git config remote.origin.push refs/heads/nosuch:refs/heads/x && git config --add remote.origin.push refs/heads/main:refs/heads/main' \
    "📤 git push 會失敗 (origin 的 push refspec 會使 git 拒絕整個 push: 來源 refs/heads/nosuch 不符合任何 ref (src refspec refs/heads/nosuch does not match any))，確認後只會 commit，不會 push"
}

@test "the 📤 line: an empty remote.pushDefault is named as git's refusal before the question" {
  destination_line empty-remote 'git config remote.pushDefault ""' \
    "📤 git push 會失敗 (remote.pushDefault 為空字串，git push 沒有可推送的遠端 (fatal: no path specified))，確認後只會 commit，不會 push"
}

# ---- the matching probe: never prompting, bounded ----

# main of repo pushed by a matching push to "fork" at example.invalid, which git reaches through
# ssh: the ssh is $1 (core.sshCommand when $2 is "own", else found on PATH as ssh).
matching_to_ssh_fork() {
  repo
  git remote add fork example.invalid:fork.git
  git config remote.pushDefault fork && git config push.default matching
  if [ "$2" = own ]; then git config core.sshCommand "$1"; else ln -sf "$1" "$SANDBOX/bin/ssh"; fi
  printf 'two\n' >> a.txt
}

# An ssh that notes how it was started and asks for a password on its terminal when it has one.
asking_ssh() {
  cat > "$SANDBOX/asking-ssh" <<SH
#!/bin/bash
{ printf 'args:'; printf ' %s' "\$@"; echo; echo "prompt=\${GIT_TERMINAL_PROMPT-unset}"
  if (: < /dev/tty) 2> /dev/null; then echo terminal; else echo "no terminal"; fi; } >> "$SANDBOX/ssh.log"
if (: < /dev/tty) 2> /dev/null; then printf 'password: ' > /dev/tty; read -r pw < /dev/tty; fi
echo "Permission denied (publickey,password)." >&2
exit 255
SH
  chmod +x "$SANDBOX/asking-ssh"
}

@test "the matching probe on a remote that asks for a password: it never prompts, and the user's own ssh command runs as written" {
  asking_ssh
  matching_to_ssh_fork "$SANDBOX/asking-ssh" own
  answers n
  # on a terminal of its own, as a user's run is
  run script -qec "bri-vane commit-push < $(printf %q "$SANDBOX/answers")" /dev/null
  [ "$status" -eq 0 ] || { echo "$output"; false; }
  [[ "$output" == *"📤 無法確認 fork 是否已有此分支 (Permission denied (publickey,password).)，push 時會再向 fork 確認：若已有，將 push 至 fork → main；若沒有，git push 不會推送此分支"* ]] || { echo "$output"; false; }
  [[ "$output" != *"password:"* ]]
  # (git may first ask an ssh of another name what kind it is, with -G)
  [ "$(grep -c '^args: example.invalid' "$SANDBOX/ssh.log")" -eq 1 ]
  grep -qx "no terminal" "$SANDBOX/ssh.log" && ! grep -qx "terminal" "$SANDBOX/ssh.log"
  grep -qx "prompt=0" "$SANDBOX/ssh.log" && ! grep -v -x "prompt=0" "$SANDBOX/ssh.log" | grep -q "^prompt="
  # the user's own ssh command as the user wrote it
  ! grep -q BatchMode "$SANDBOX/ssh.log"
}

@test "the matching probe on a remote that asks for a password: plain ssh, as git starts it, runs in batch mode" {
  asking_ssh
  matching_to_ssh_fork "$SANDBOX/asking-ssh" path
  answers n
  cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  grep -q "^args: -o BatchMode=yes .*example.invalid" "$SANDBOX/ssh.log"
  [ "$(git rev-list --count HEAD)" -eq 1 ]
}

# An ssh that notes its process and stalls, as a host that never answers does.
stalling_ssh() {
  printf '#!/bin/sh\necho $$ > "%s/ssh.pid"\nexec sleep 120\n' "$SANDBOX" > "$SANDBOX/stalling-ssh"
  chmod +x "$SANDBOX/stalling-ssh"
  matching_to_ssh_fork "$SANDBOX/stalling-ssh" own
}

@test "the matching probe on a remote that stalls: bounded, saying what it waits on, and nothing of it left" {
  stalling_ssh
  answers n
  cp_run
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$stderr" == *"INFO - ⏳ 正在向遠端 fork 確認是否已有分支 main (git push --dry-run，最多等待 5 秒)..."* ]]
  [[ "$output" == *"📤 無法確認 fork 是否已有此分支 (fork 在 5 秒內沒有回應)，push 時會再向 fork 確認"* ]] || { echo "$output"; false; }
  gone "$(cat "$SANDBOX/ssh.pid")"
}

@test "the matching probe on a remote that stalls: a run killed outright while it waits leaves nothing of it" {
  stalling_ssh
  answers n
  bri-vane commit-push < "$SANDBOX/answers" > /dev/null 2>&1 &
  pid=$!
  wait_until test -s "$SANDBOX/ssh.pid"
  kill -KILL "$pid"
  wait "$pid" || true
  wait_until gone "$(cat "$SANDBOX/ssh.pid")"
}

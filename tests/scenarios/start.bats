#!/usr/bin/env bats
# start end to end: the fake agent records the argument list it was started with; the command
# skill file comes from this checkout (or from nowhere).

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
}

teardown() {
  [ -z "${SERVER_PID:-}" ] || kill "$SERVER_PID" 2> /dev/null || true
  end_leftover_processes
}

st() { run --separate-stderr bri-vane start "$@"; }

first_prompt() {
  printf '/goal 載入 @[%s/_agy/dozud/agy-commands.yaml] 並強制中文回覆。確認已讀取該設定且更新 @.agents 設定。' "$(pwd -P)"
}

@test "help and epilog" {
  st --help
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = "Usage: bri-vane start [OPTIONS]" ]
  [[ "$output" == *"  Find and start Agy TUI with preconfigured goals and skills."* ]]
  [[ "$output" == *"  --skip-permissions / --no-skip-permissions"*"Skip permissions"* ]]
  [[ "$output" == *"  -m, --model TEXT"*"Specify the Gemini model to use"* ]]
  [[ "$output" == *$'  Examples:\n    1. Start Agy TUI:\n       bri-vane start' ]]
  [[ "$output" != *"--config"* ]]
  st -c x.yaml
  [ "$status" -eq 2 ]
  [ ! -e _agy ]
}

@test "with the skill file: exact argument list, rule files written, log lines" {
  st
  [ "$status" -eq 0 ]
  expected="--add-dir
./_agy/goal
--add-dir
./_agy/dozud
--add-dir
./
--sandbox
--dangerously-skip-permissions
--prompt-interactive
$(first_prompt)"
  [ "$(agy_args)" = "$expected" ]
  [ "$(agy_calls)" -eq 1 ]
  # run in the working folder, with only the skill folder created
  [ "$(cat "$FAKE_AGY_DIR/cwd.1")" = "$(pwd -P)" ]
  [ ! -e _agy/goal ]
  cmp _agy/dozud/agy-commands.yaml "$BRIVANE_SOURCE_DIR/_agy/dozud/agy-commands.yaml"
  [ -s .agents/AGENTS.md ]
  [ -s .agents/skills/agy-commands/DOZUD.md ]
  grep -q 'bri-vane commit-push' .agents/skills/brivane-commit-push/DOZUD.md
  [[ "$stderr" == *"INFO - ✅ 正在為您配置 [Linux/macOS] 環境並啟動 Agy TUI..."* ]]
  [[ "$stderr" == *"INFO - ✅ 權限設定 (skip_permissions): True"* ]]
  [[ "$stderr" != *"base_cmd"* && "$stderr" != *"已手動指定"* ]]
  [ -z "$output" ]
}

@test "a skill file already there is not fetched again, yet the rules are written anew" {
  mkdir -p _agy/dozud .agents
  printf 'name: mine\ncommands:\n  - cmd: /only\n    name: only-one\n    description: d\n    prompt: p\n' > _agy/dozud/agy-commands.yaml
  printf 'old rules\n' > .agents/AGENTS.md
  BRIVANE_REPO_URL="$SANDBOX/nowhere" st
  [ "$status" -eq 0 ]
  grep -q '^# Workspace Rules: mine' .agents/AGENTS.md
  [ -s .agents/skills/only-one/DOZUD.md ]
  [ "$(agy_args | tail -n 1)" = "$(first_prompt)" ]
}

@test "model, permission switch and debug: the list and the logged base_cmd" {
  VURUD_DEBUG=1 st -m gemini-3.1-pro-h --no-skip-permissions
  [ "$status" -eq 0 ]
  [ "$(agy_args | sed -n '8,10p')" = $'--model\nGemini 3.1 Pro (High)\n--prompt-interactive' ]
  [ "$(agy_args | wc -l)" -eq 11 ]
  [[ "$stderr" == *"INFO - ✅ 已手動指定 AI 模型：Gemini 3.1 Pro (High)"* ]]
  [[ "$stderr" == *"INFO - ✅ 權限設定 (skip_permissions): False"* ]]
  [[ "$stderr" == *"DEBUG - Debug mode is ON."* ]]
  # the agent's full path comes first
  [[ "$stderr" == *"DEBUG - base_cmd: ['$SANDBOX/bin/agy', '--add-dir', './_agy/goal', '--add-dir', './_agy/dozud', '--add-dir', './', '--sandbox', '--model', 'Gemini 3.1 Pro (High)', '--prompt-interactive', '/goal 載入 @["* ]]

  # an empty model adds nothing; VURUD_DEBUG other than "1" leaves debug off
  rm -rf "$FAKE_AGY_DIR"
  VURUD_DEBUG=true st --model ""
  [ "$status" -eq 0 ]
  [ "$(agy_args | sed -n 8p)" = "--dangerously-skip-permissions" ]
  [[ "$stderr" != *"已手動指定"* && "$stderr" != *"DEBUG"* ]]

  # an unknown name falls back after the bridge's warning
  rm -rf "$FAKE_AGY_DIR"
  st -m no-such-model
  [ "$(agy_args | sed -n '8,9p')" = $'--model\nGemini 3.5 Flash (Medium)' ]
  [[ "$stderr" == *"無法識別的模型名稱：'no-such-model'"* ]]
}

@test "without a skill file the agent starts with no first prompt" {
  BRIVANE_REPO_URL="$SANDBOX/nowhere" st -m gemini-3.5-flash-l
  [ "$status" -eq 0 ]
  [ "$(agy_args | tail -n 3)" = $'--model\nGemini 3.5 Flash (Low)\n--dangerously-skip-permissions' ]
  [[ "$stderr" == *"WARNING - ⚠️ 警告：找不到 agy-commands.yaml 檔案，將不使用 init_prompt 啟動 Agy。"* ]]
  [ -d _agy/dozud ]
  [ ! -e .agents ]
}

@test "no agent on the search path: nothing created, status 1" {
  rm "$SANDBOX/bin/agy"
  PATH="$SANDBOX/bin:/usr/bin:/bin" st
  [ "$status" -eq 1 ]
  [ "$stderr" = "❌ 錯誤：找不到 agy CLI，請先執行 npm install -g @google/antigravity-cli" ]
  [ -z "$(ls -A)" ]
}

@test "a skill folder that cannot be made ends the command before the agent" {
  printf 'not a folder\n' > _agy
  st
  [ "$status" -eq 1 ]
  [[ "$stderr" == "❌ 無法建立資料夾 _agy/dozud: "* ]]
  [ "$(agy_calls)" -eq 0 ]
}

@test "an agent that cannot be started is reported; its own exit status is not" {
  rm "$SANDBOX/bin/agy"
  printf '#!/no/such/interpreter\n' > "$SANDBOX/bin/agy"
  chmod +x "$SANDBOX/bin/agy"
  st
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 啟動 Agy TUI 失敗: "*"No such file or directory"* ]]

  ln -sf "$FIXTURES/fake-agy" "$SANDBOX/bin/agy"
  FAKE_AGY_EXIT=3 st
  [ "$status" -eq 0 ]
}

@test "a working folder named with quotes and \$(...) reaches the agent as one plain argument" {
  dir="$WORK/it's \"\$(touch pwned)\" \`touch pwned2\`"
  mkdir "$dir"
  cd "$dir"
  st
  [ "$status" -eq 0 ]
  [ "$(agy_args | tail -n 1)" = "$(first_prompt)" ]
  [ -z "$(find "$WORK" "$SANDBOX/home" -name 'pwned*')" ]
  [ -s .agents/AGENTS.md ]
}

@test "the agent reads the terminal's input and output" {
  rm "$SANDBOX/bin/agy"
  cat > "$SANDBOX/bin/agy" <<'SH'
#!/usr/bin/env bash
read -r line
echo "agent got: $line"
SH
  chmod +x "$SANDBOX/bin/agy"
  run --separate-stderr bri-vane start <<< "hello agent"
  [ "$status" -eq 0 ]
  [ "$output" = "agent got: hello agent" ]
}

@test "Ctrl-C reaches the agent and start waits for it to end" {
  rm "$SANDBOX/bin/agy"
  cat > "$SANDBOX/bin/agy" <<SH
#!/usr/bin/env bash
trap 'echo interrupted >> "$SANDBOX/mark"; sleep 0.6; echo finished >> "$SANDBOX/mark"; exit 5' INT
ps -o pgid= -p \$\$ | tr -d ' ' > "$SANDBOX/pgid"
while :; do sleep 0.05; done
SH
  chmod +x "$SANDBOX/bin/agy"
  # A session of its own, so that the whole group gets the signal as from a terminal.
  "${KEYS_AT_DEFAULT[@]}" setsid -w bri-vane start < /dev/null > "$SANDBOX/out" 2> "$SANDBOX/err" &
  pid=$!
  until [ -s "$SANDBOX/pgid" ]; do sleep 0.05; done
  kill -INT -- "-$(cat "$SANDBOX/pgid")"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ]
  [ "$(cat "$SANDBOX/mark")" = $'interrupted\nfinished' ]
  [[ "$(cat "$SANDBOX/err")" != *"Aborted!"* ]]
}

@test "a linked skill folder named only by the fetched skill file stops start before any rule file is written" {
  mkdir -p .agents/skills "$SANDBOX/outside"
  ln -s "$SANDBOX/outside" .agents/skills/brivane-commit-push
  st
  [ "$status" -eq 1 ]
  [ "$(grep -c ❌ <<< "$stderr")" -eq 1 ]
  [ "${stderr##*$'\n'}" = "❌ 拒絕執行：.agents/skills/brivane-commit-push 是符號連結。暫存、下載與規則資料夾 (_agy、template、.agents 及其下各層資料夾) 須為專案內的一般資料夾；本次執行未經由該連結下載、讀取、寫入或刪除任何檔案。" ] || { echo "$stderr"; false; }
  [ "$(agy_calls)" -eq 0 ]
  # Fetched into the project's own skill folder; nothing under .agents, nothing outside.
  cmp _agy/dozud/agy-commands.yaml "$BRIVANE_SOURCE_DIR/_agy/dozud/agy-commands.yaml"
  [ "$(find .agents | sort)" = $'.agents\n.agents/skills\n.agents/skills/brivane-commit-push' ]
  [ -z "$(ls -A "$SANDBOX/outside")" ]
}

# An agent that leaves a detached helper and a child of its own running, then waits until told to
# quit (the file $SANDBOX/quit).
agent_leaving_helpers() {
  export SANDBOX
  rm "$SANDBOX/bin/agy"
  cat > "$SANDBOX/bin/agy" <<'SH'
#!/usr/bin/env bash
setsid sh -c 'echo $$ > "$0"; while :; do echo detached >> written; sleep 0.05; done' \
  "$SANDBOX/detached.pid" < /dev/null > /dev/null 2>&1 &
sleep 600 &
echo $! > "$SANDBOX/child.pid"
until [ -e "$SANDBOX/quit" ]; do sleep 0.05; done
SH
  chmod +x "$SANDBOX/bin/agy"
}

# start with that agent, ended by the signal $1 (none: the agent quits by itself): start's status
# is $2; what the agent left running goes on after an agent that quit, as if it were run
# directly, and ends with a start stopped or killed.
helpers_after_start() {
  local sig="$1" code="$2" pid
  agent_leaving_helpers
  bri-vane start < /dev/null > "$SANDBOX/out" 2> "$SANDBOX/err" &
  pid=$!
  wait_until [ -s "$SANDBOX/detached.pid" ]
  wait_until [ -s "$SANDBOX/child.pid" ]
  if [ "$sig" = none ]; then : > "$SANDBOX/quit"; else kill -s "$sig" "$pid"; fi
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq "$code" ] || { echo "$sig: $status"; false; }
  case "$sig" in
    none | KILL) [[ "$(cat "$SANDBOX/err")" != *"Aborted!"* ]] ;;
    *) grep -q 'Aborted!' "$SANDBOX/err" ;;
  esac
  if [ "$sig" = none ]; then
    # the development server the user asked the agent to start serves on
    alive "$(cat "$SANDBOX/detached.pid")" || { echo "the detached helper was ended"; false; }
    alive "$(cat "$SANDBOX/child.pid")" || { echo "the agent's child was ended"; false; }
    end_leftover_processes
  else
    wait_until gone "$(cat "$SANDBOX/detached.pid")" || { echo "$sig: the detached helper still runs"; false; }
    wait_until gone "$(cat "$SANDBOX/child.pid")"
  fi
}

@test "what the agent leaves running when it ends by itself goes on after start, as if it were run directly" {
  helpers_after_start none 0
}
@test "SIGTERM to start: what the agent leaves running ends with it" { helpers_after_start TERM 143; }
@test "SIGHUP to start: what the agent leaves running ends with it" { helpers_after_start HUP 129; }
@test "SIGKILL to start: what the agent leaves running ends with it" { helpers_after_start KILL 137; }

# A start with the rule file $1 a link out of the project: a failed write of the sync, logged
# naming the writer's label $2; nothing written through it, the other rule files written, the
# agent started.
rule_file_link_logged() {
  local file="$1" label="$2"
  # The rule files a run without links writes.
  mkdir "$SANDBOX/ref" && (cd "$SANDBOX/ref" && bri-vane start > /dev/null 2>&1 && find .agents -type f | sort) > "$SANDBOX/rule-files"
  rm -rf "$FAKE_AGY_DIR"
  [ "$(wc -l < "$SANDBOX/rule-files")" -gt 3 ]
  mkdir -p "$(dirname "$file")" "$SANDBOX/outside"
  printf 'not yours\n' > "$SANDBOX/outside/rules.md"
  ln -s "$SANDBOX/outside/rules.md" "$file"
  st
  [ "$status" -eq 0 ] || { echo "$file: $status $stderr"; false; }
  [ "$(grep -c ERROR <<< "$stderr")" -eq 1 ] || { echo "$file: $stderr"; false; }
  [[ "$stderr" == *"ERROR - ❌ 無法儲存 $label 至 $file: 拒絕經由符號連結寫入：$file"* ]] \
    || { echo "$file: $stderr"; false; }
  [ "$(agy_calls)" -eq 1 ]
  [ "$(agy_args | tail -n 1)" = "$(first_prompt)" ]
  [ "$(cat "$SANDBOX/outside/rules.md")" = "not yours" ]
  [ "$(ls -A "$SANDBOX/outside")" = rules.md ]
  [ -L "$file" ]
  # Every other rule file is written, whatever became of the one write.
  [ "$(find .agents \( -type f -o -type l \) | sort)" = "$(cat "$SANDBOX/rule-files")" ] \
    || { echo "$file: $(find .agents)"; false; }
  cmp .agents/skills/agy-commands/DOZUD.md "$SANDBOX/ref/.agents/skills/agy-commands/DOZUD.md"
}

@test "the agents' rule file a link out of the project: a failed write of the sync, logged, nothing written through it, the other rule files written, the agent started" {
  rule_file_link_logged .agents/AGENTS.md "Agy Agents 規則"
}
@test "a skill's rule file a link out of the project: a failed write of the sync, logged, nothing written through it, the other rule files written, the agent started" {
  rule_file_link_logged .agents/skills/brivane-mmd-gen/DOZUD.md "Agy Dozud (brivane-mmd-gen)"
}

@test "a link made while the skill file downloads is refused before the download is written" {
  # The repository location is a loopback server that holds its answer until the test lets it go.
  mkdir -p "$SANDBOX/served/blob/master/_agy/dozud" "$SANDBOX/outside"
  cp "$BRIVANE_SOURCE_DIR/_agy/dozud/agy-commands.yaml" "$SANDBOX/served/blob/master/_agy/dozud/"
  python3 "$FIXTURES/http_server.py" "$SANDBOX/served" > "$SANDBOX/port" 3>&- &
  SERVER_PID=$!
  wait_until test -s "$SANDBOX/port"
  BRIVANE_REPO_URL="http://127.0.0.1:$(cat "$SANDBOX/port")/held" \
    bri-vane start > "$SANDBOX/out" 2> "$SANDBOX/err" &
  pid=$!
  wait_until test -e "$SANDBOX/served/held"
  rmdir _agy/dozud && ln -s "$SANDBOX/outside" _agy/dozud
  touch "$SANDBOX/served/release"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 1 ] || { cat "$SANDBOX/err"; false; }
  [ "$(tail -n 1 "$SANDBOX/err")" = "❌ 拒絕執行：_agy/dozud 是符號連結。暫存、下載與規則資料夾 (_agy、template、.agents 及其下各層資料夾) 須為專案內的一般資料夾；本次執行未經由該連結下載、讀取、寫入或刪除任何檔案。" ] \
    || { cat "$SANDBOX/err"; false; }
  [ -z "$(ls -A "$SANDBOX/outside")" ]
  [ "$(agy_calls)" -eq 0 ]
  [ ! -e .agents ]
}

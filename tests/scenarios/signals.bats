#!/usr/bin/env bats
# How runs end when they are told to stop or their output goes away: every stop signal, an output
# closed half-way, the agent that must neither outlive nor hold the run, and the agent's text
# shown with its controls made visible.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
  export FAKE_EDITOR_TEXT="每天備份 docs 資料夾"
}

teardown() {
  # a command left on a pseudo-terminal goes first, and the terminal's hang-up with it
  if [ -s "$SANDBOX/pty/pid" ]; then kill -KILL "$(cat "$SANDBOX/pty/pid")" 2> /dev/null; fi
  if [ -n "${TMUX_TMPDIR:-}" ]; then in_tmux kill-server 2> /dev/null; fi
  end_leftover_processes
}

# An agent with helpers as a user's machine runs them: one in the background, one detached into
# a session of its own, and the agent's own loop in front, each appending to the project's file
# `written`; each one's id goes to $SANDBOX/<background|detached|agent>.pid, the keeper's to
# $SANDBOX/keeper.pid.
agent_with_helpers() {
  export SANDBOX
  rm -f "$SANDBOX/bin/agy"
  cat > "$SANDBOX/bin/agy" <<'SH'
#!/usr/bin/env bash
(while :; do echo background >> written; sleep 0.1; done) &
echo $! > "$SANDBOX/background.pid"
setsid sh -c 'echo $$ > "$0"; while :; do echo detached >> written; sleep 0.1; done' \
  "$SANDBOX/detached.pid" < /dev/null > /dev/null 2>&1 &
until [ -s "$SANDBOX/detached.pid" ]; do sleep 0.01; done
echo $PPID > "$SANDBOX/keeper.pid"
echo $$ > "$SANDBOX/agent.pid"
while :; do echo agent >> written; sleep 0.1; done
SH
  chmod +x "$SANDBOX/bin/agy"
}

# Reads standard input until TEXT has come, then closes it as `head` does once it has its lines,
# and leaves $SANDBOX/closed behind.
read_until_then_close() {
  local text="$1" seen="" c
  while IFS= read -r -d '' -n 1 -t 20 c; do
    seen+="$c"
    [[ "$seen" == *"$text" ]] && break
  done
  exec 0<&-
  : > "$SANDBOX/closed"
}

# Starts a reader of the pipe $SANDBOX/log that closes it once TEXT has come through.
log_reader_closing_after() {
  mkfifo "$SANDBOX/log"
  { read_until_then_close "$1"; } < "$SANDBOX/log" &
}

# Shell code for the fake agent: wait until the reader has closed the pipe.
AWAIT_CLOSED='until [ -e "$SANDBOX/closed" ]; do sleep 0.01; done'

# A package folder mytool with cli.py and a module of the user's that the run is to replace.
feature_project() {
  mkdir -p mytool
  printf 'import click\n' > mytool/cli.py
  : > mytool/__init__.py
  printf 'ORIGINAL = "keep me"\n' > mytool/my_feature.py
  cp mytool/my_feature.py "$SANDBOX/original.py"
  printf 'config:\n  sub_cli_name: my-feature\n' > config.yaml
}

# The module is the user's again, and nothing is left beside it.
module_is_the_users() {
  cmp mytool/my_feature.py "$SANDBOX/original.py"
  [ "$(ls -A mytool)" = "$(printf '__init__.py\ncli.py\nmy_feature.py')" ]
}

no_pty() { ! python3 -c 'import os; os.openpty()' 2> /dev/null; }

# Starts COMMAND... on a pseudo-terminal of its own, as a terminal window runs it (on-pty, which
# records into $SANDBOX/pty); what is written to descriptor 7 is typed on it.
start_on_pty() {
  rm -rf "$SANDBOX/pty" "$SANDBOX/typing"
  mkdir "$SANDBOX/pty"
  mkfifo "$SANDBOX/typing"
  python3 "$FIXTURES/on-pty" "$SANDBOX/pty" "$@" < "$SANDBOX/typing" &
  pty_helper=$!
  exec 7> "$SANDBOX/typing"
}

# Waits until the command on the pseudo-terminal has ended: its status in $status.
end_of_pty() {
  status=0
  wait "$pty_helper" || status=$?
  exec 7>&-
  rm -f "$SANDBOX/pty/pid"
}

# What the shell prints of its jobs, in the language it speaks here: its own words ("Stopped") and
# the C library's names of signals ("Terminated") follow the same settings as git's messages,
# which may be Traditional Chinese.
shell_word() { gettext -d bash -- "$1" 2> /dev/null || printf '%s' "$1"; }
signal_word() { gettext -d libc -- "$1" 2> /dev/null || printf '%s' "$1"; }
STOPPED="$(shell_word Stopped)"
TERMINATED="$(signal_word Terminated)"

# Whether the terminal has shown TEXT (a grep pattern), or has shown it on COUNT lines or more.
shown() { grep -qs -- "$1" "$SANDBOX/pty/shown"; }
shown_times() { [ "$(grep -cs -- "$2" "$SANDBOX/pty/shown")" -ge "$1" ]; }
# How many times FILE holds TEXT (a grep pattern), however many to a line; and whether it holds it
# COUNT times or more.
count_in() { grep -os -- "$2" "$1" | wc -l; }
holds_at_least() { [ "$(count_in "$1" "$2")" -ge "$3" ]; }

# A process's process group, and its terminal's foreground group, as /proc shows them.
group_of() { sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | cut -d' ' -f3; }
front_of() { sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | cut -d' ' -f6; }
parent_of() { sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | cut -d' ' -f2; }
# Conditions for wait_until, looked at anew each time: the terminal PROCESS is on has GROUP in
# front; process PID is stopped, a zombie, or going (alive and not stopped).
in_front() { [ "$(front_of "$1")" = "$2" ]; }
stopped() { [ "$(proc_state "$1")" = T ]; }
# Whether process PID is stopped, or held by a stop all the same: waiting, as vfork has its parent
# wait, for a child of its that the stop caught before it ran its program (a shell's loop starting
# `sleep` at the moment of Ctrl-Z).
held_by_a_stop() {
  stopped "$1" || { [ "$(proc_state "$1")" = D ] && stopped "$(pgrep -P "$1" | head -n 1)"; }
}
zombie() { [ "$(proc_state "$1")" = Z ]; }
# Whether process PID waits, asleep (in a wait for its answer, say), neither stopped nor running.
asleep() { [ "$(proc_state "$1")" = S ]; }
going() { alive "$1" && ! stopped "$1"; }

# wait_until with a bound of a minute, for a whole run to go by.
eventually() {
  local _
  for _ in 1 2 3 4 5 6; do wait_until "$@" && return 0; done
  return 1
}

# An interactive bash on a pseudo-terminal of its own, as a terminal window starts it; its id is
# $shell, which is also its process group's.
start_shell_on_pty() {
  start_on_pty bash --norc --noprofile -i
  wait_until [ -s "$SANDBOX/pty/pid" ]
  shell="$(cat "$SANDBOX/pty/pid")"
}

# An agent that notes its id and its keeper's (and each start in $SANDBOX/agent.starts), stops its own group once when $SANDBOX/suspend is
# there, reads a line from its standard input or the terminal as AGENT_READS says (stdin, tty)
# into $SANDBOX/agent.read, waits for $SANDBOX/go, and then answers as the fake agent does.
waiting_agent() {
  export SANDBOX FIXTURES
  rm -f "$SANDBOX/bin/agy"
  cat > "$SANDBOX/bin/agy" <<'SH'
#!/usr/bin/env bash
echo $PPID > "$SANDBOX/keeper.pid"
echo $$ > "$SANDBOX/agent.pid"
echo $$ >> "$SANDBOX/agent.starts"
if [ -e "$SANDBOX/suspend" ]; then rm "$SANDBOX/suspend"; kill -TSTP 0; fi
case "${AGENT_READS:-}" in
  stdin) IFS= read -r line; printf '%s\n' "$line" > "$SANDBOX/agent.read" ;;
  tty) IFS= read -r line < /dev/tty; printf '%s\n' "$line" > "$SANDBOX/agent.read" ;;
esac
until [ -e "$SANDBOX/go" ]; do sleep 0.05; done
exec "$FIXTURES/fake-agy" "$@"
SH
  chmod +x "$SANDBOX/bin/agy"
}

# A repository with an origin and a change to commit, for commit-push; its closing alias is a
# plain one.
commit_project() {
  git init -q --bare "$SANDBOX/origin.git"
  init_repo
  printf '_agy/\n' >> .git/info/exclude
  git remote add origin "$SANDBOX/origin.git"
  git push -q -u origin main 2> /dev/null
  printf 'two\n' >> .seed
  printf "alias git-log-status='git log --format=%%s -1'\n" > "$HOME/.bashrc"
}
pushed() { [ "$(git --git-dir="$SANDBOX/origin.git" log -1 --format=%s main)" = "$1" ]; }

@test "an output closed after the overwrite question: the run goes on to its own clean-up and the module is the user's" {
  feature_project
  export SANDBOX
  mkfifo "$SANDBOX/typed"
  # both streams into one pipe, whose reader goes once the question is asked, before the answer
  log_reader_closing_after '[y/N]: '
  FAKE_AGY_EXIT=1 bri-vane vurud-add-feature -c config.yaml < "$SANDBOX/typed" > "$SANDBOX/log" 2>&1 &
  pid=$!
  exec 8> "$SANDBOX/typed"
  type_to 8 '1\n'
  wait_until [ -e "$SANDBOX/closed" ]
  type_to 8 'y\n'
  exec 8>&-
  status=0
  wait "$pid" || status=$?
  # the failed agent run ends it as usual, and puts the module back
  module_is_the_users
  [ "$status" -eq 1 ]
  [ "$(agy_calls)" -eq 1 ]
}

@test "standard error closed while the agent runs: bash-script saves the script and leaves no scratch file" {
  export SANDBOX
  answers ""
  log_reader_closing_after '處理 專案 (Project)...'$'\n'
  status=0
  FAKE_AGY_RUN="$AWAIT_CLOSED" FAKE_AGY_OUTPUT=$'# Script Name: backup.sh\necho hi\n' \
    bri-vane bash-script < "$SANDBOX/answers" > "$SANDBOX/out" 2> "$SANDBOX/log" || status=$?
  [ "$status" -eq 0 ]
  [[ "$(cat "$SANDBOX/out")" == *"✅ Done: 成功產出: backup.sh" ]]
  printf '# Script Name: backup.sh\necho hi' | cmp - gen-bash/backup.sh
  [ ! -e _agy/generated-bash.sh ]
}

@test "standard error closed while the template is cloned: vurud-new-project makes the project and leaves no clone area" {
  export SANDBOX
  cp -r "$FIXTURES/Wrenfold" "$SANDBOX/src"
  (cd "$SANDBOX/src" && git init -q . && git add -A && git commit -qm template)
  git clone -q --bare "$SANDBOX/src" "$SANDBOX/Wrenfold.git"
  printf 'config:\n  template_repo: "%s"\n' "$SANDBOX/Wrenfold.git" > config.yaml
  # git waits until the reader has gone, so the next log line meets a closed pipe
  printf '#!/bin/sh\n%s\nexec %s "$@"\n' "$AWAIT_CLOSED" "$(command -v git)" > "$SANDBOX/bin/git"
  chmod +x "$SANDBOX/bin/git"
  answers MyProject my-cli start-task
  log_reader_closing_after '下載專案範本...'$'\n'
  status=0
  bri-vane vurud-new-project -c config.yaml < "$SANDBOX/answers" > "$SANDBOX/out" \
    2> "$SANDBOX/log" || status=$?
  [ "$status" -eq 0 ]
  [ -e MyProject/myproject/start_task.py ]
  [ -z "$(compgen -G '.seedbed-clone-*')" ]
  [ -z "$(ls _agy | grep generated)" ]
}

@test "standard error closed from the start: log lines never go into a file the run writes" {
  printf 'log' > log.txt
  printf 'doc v1' > template_doc_v1.html
  status=0
  bri-vane html-index < /dev/null > "$SANDBOX/out" 2>&- || status=$?
  [ "$status" -eq 0 ]
  unzip -tq package.zip
  run ! grep -qa -- ' - INFO - ' package.zip index.html
}

@test "every other stop signal while the agent runs: the agent ends, the module is the user's, 128 + signal" {
  feature_project
  ulimit -c 0
  rm -f "$SANDBOX/bin/agy"
  cat > "$SANDBOX/bin/agy" <<SH
#!/usr/bin/env bash
echo \$\$ > "$SANDBOX/agent.pid"
kill -s "\$STOP_WITH" \$PPID
for _ in \$(seq 100); do sleep 0.1; done
SH
  chmod +x "$SANDBOX/bin/agy"
  for sig in QUIT USR1 USR2 ALRM; do
    answers 1 y
    status=0
    STOP_WITH=$sig bri-vane vurud-add-feature -c config.yaml < "$SANDBOX/answers" \
      > "$SANDBOX/out" 2> "$SANDBOX/err" || status=$?
    module_is_the_users
    [ "$status" -eq $((128 + $(kill -l "$sig"))) ] || { echo "$sig: $status"; false; }
    grep -q 'Aborted!' "$SANDBOX/err"
    wait_until gone "$(cat "$SANDBOX/agent.pid")" || { echo "$sig: the agent still runs"; false; }
  done
}

@test "the run killed outright: its agent ends with it and writes nothing afterwards" {
  export SANDBOX
  answers ""
  FAKE_AGY_NO_WRITE=1 FAKE_AGY_RUN='echo $PPID > "$SANDBOX/keeper.pid"; echo $$ > "$SANDBOX/agent.pid"
    until [ -e "$SANDBOX/go" ]; do sleep 0.01; done
    printf "echo old\n" > _agy/generated-bash.sh' \
    bri-vane bash-script < "$SANDBOX/answers" > "$SANDBOX/out" 2> "$SANDBOX/err" &
  pid=$!
  wait_until [ -s "$SANDBOX/agent.pid" ]
  kill -KILL "$pid"
  wait "$pid" || true
  # The keeper ends what is under it and then itself, a moment after the run (later on a busy
  # machine): once it has gone, an agent that outlived the run would write into the shared answer
  # path.
  wait_until gone "$(cat "$SANDBOX/keeper.pid")"
  : > "$SANDBOX/go"
  wait_until gone "$(cat "$SANDBOX/agent.pid")"
  [ ! -e _agy/generated-bash.sh ]
}

@test "a helper the agent leaves running holds neither the run nor the streams, and is ended" {
  export SANDBOX
  answers ""
  status=0
  FAKE_AGY_OUTPUT=$'# Script Name: backup.sh\necho hi\n' \
    FAKE_AGY_RUN='sleep 30 & echo $! > "$SANDBOX/helper.pid"' \
    timeout 20 bri-vane bash-script < "$SANDBOX/answers" > "$SANDBOX/out" 2> "$SANDBOX/err" ||
    status=$?
  [ "$status" -eq 0 ]
  [ -e gen-bash/backup.sh ]
  gone "$(cat "$SANDBOX/helper.pid")"
}

@test "bidirectional controls from the agent are shown escaped in the log and the Error line" {
  answers ""
  # U+202E (right-to-left override) and U+2066 (left-to-right isolate) in UTF-8
  rlo=$'\xe2\x80\xae' lri=$'\xe2\x81\xa6'
  FAKE_AGY_EXIT=3 FAKE_AGY_STDERR="quota ${rlo}exceeded${lri}" \
    run --separate-stderr bri-vane bash-script < "$SANDBOX/answers"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *'⚠️ 錯誤訊息:'$'\n''quota \u202eexceeded\u2066'* ]]
  [[ "$stderr" == *'Error: AI 執行失敗: quota \u202eexceeded\u2066'* ]]
  [[ "$stderr$output" != *"$rlo"* && "$stderr$output" != *"$lri"* ]]
}

@test "a server the editor detaches is not the run's: it outlives a stop while the editor or the agent runs" {
  export SANDBOX
  # Like `emacsclient -a ''`: the editor starts its server in a session of its own and waits
  # until it is up, and starts a helper that stays in the run's; told to, it stops the run while
  # it is open, else it saves and ends.
  cat > "$SANDBOX/editor" <<'SH'
#!/usr/bin/env bash
setsid sh -c 'echo $$ > "$0"; exec sleep 600' "$SANDBOX/server.pid" < /dev/null > /dev/null 2>&1 &
until [ -s "$SANDBOX/server.pid" ]; do sleep 0.01; done
sleep 600 < /dev/null > /dev/null 2>&1 &
echo $! > "$SANDBOX/helper.pid"
if [ -n "${STOP_IN_EDITOR:-}" ]; then
  kill -TERM $PPID
  while :; do sleep 0.05; done
fi
printf 'every day' > "${!#}"
SH
  chmod +x "$SANDBOX/editor"
  export EDITOR="$SANDBOX/editor"
  for where in editor agent; do
    rm -f "$SANDBOX/server.pid" "$SANDBOX/helper.pid"
    answers ""
    status=0
    if [ "$where" = editor ]; then
      STOP_IN_EDITOR=1 bri-vane bash-script < "$SANDBOX/answers" > "$SANDBOX/out" \
        2> "$SANDBOX/err" || status=$?
    else
      FAKE_AGY_RUN='kill -TERM $PPID; sleep 5' bri-vane bash-script < "$SANDBOX/answers" \
        > "$SANDBOX/out" 2> "$SANDBOX/err" || status=$?
    fi
    [ "$status" -eq 143 ] || { echo "$where: $status"; false; }
    grep -q 'Aborted!' "$SANDBOX/err"
    sleep 0.2
    alive "$(cat "$SANDBOX/server.pid")" || { echo "$where: the server was ended"; false; }
    kill "$(cat "$SANDBOX/server.pid")"
    # what the editor left in the run's session is the run's while the editor runs
    if [ "$where" = editor ]; then gone "$(cat "$SANDBOX/helper.pid")"; fi
  done
}

@test "workers an editor's server keeps detaching are not the agent's: every one outlives the run" {
  export SANDBOX FIXTURES
  # An editor that leaves a server running, which keeps starting workers by a double fork, as
  # language servers do, some into a session of their own, as daemons do. Those born while the
  # agent runs are handed to the run, as the subreaper of what it started.
  cat > "$SANDBOX/editor" <<'SH'
#!/usr/bin/env bash
setsid "$FIXTURES/detaching-server" "$SANDBOX" 300 < /dev/null > /dev/null 2>&1 &
until [ -s "$SANDBOX/server.round" ]; do sleep 0.01; done
printf 'every day' > "${!#}"
SH
  chmod +x "$SANDBOX/editor"
  export EDITOR="$SANDBOX/editor"
  answers ""
  # the agent runs while the server begins two more rounds: the first of them is born meanwhile
  FAKE_AGY_RUN='first="$(cat "$SANDBOX/server.round")"
    for _ in $(seq 1000); do
      [ "$(cat "$SANDBOX/server.round")" -ge $((first + 2)) ] && break
      sleep 0.01
    done
    echo $((first + 1)) > "$SANDBOX/born"' \
    run --separate-stderr bri-vane bash-script < "$SANDBOX/answers"
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  born="$(cat "$SANDBOX/born")"
  [ -s "$SANDBOX/worker.$born.pid" ] && [ -s "$SANDBOX/daemon.$born.pid" ]
  alive "$(cat "$SANDBOX/server.pid")"
  # no more workers from here on
  stop_detaching_server
  local f
  for f in "$SANDBOX"/worker.*.pid "$SANDBOX"/daemon.*.pid; do
    alive "$(cat "$f")" || { echo "$(basename "$f") was ended"; false; }
  done
}

# Stops the run with STOP (the key Ctrl-C "typed", or a signal's name, sent to the run) while the
# editor holds the terminal: the editor, which changes the terminal as a full-screen one does (its
# Ctrl-C still a signal), notes each stop signal it gets and goes on until it is killed, gets
# EXPECTED (the signals in the order they came, each once: the stop, then SIGTERM once it has
# outlived the grace, unless the stop reached it as SIGTERM); the run ends by SIGNAL, and the
# terminal's settings are as they were.
# Usage: stop_while_the_editor_holds_the_terminal STOP EXPECTED SIGNAL
stop_while_the_editor_holds_the_terminal() {
  local stop="$1" expected="$2" signal="$3"
  no_pty && skip "no pseudo-terminal can be had here"
  export SANDBOX
  cat > "$SANDBOX/editor" <<'SH'
#!/usr/bin/env bash
for sig in INT TERM HUP; do trap "echo $sig >> '$SANDBOX/got'" $sig; done
stty -icanon -echo -icrnl -onlcr
echo $$ > "$SANDBOX/editor.pid"
while :; do sleep 0.05; done
SH
  chmod +x "$SANDBOX/editor"
  export EDITOR="$SANDBOX/editor"
  start_on_pty bri-vane bash-script
  type_to 7 '\n'
  wait_until [ -s "$SANDBOX/editor.pid" ]
  if [ "$stop" = typed ]; then
    type_to 7 '\003'
  else
    kill -s "$stop" "$(cat "$SANDBOX/pty/pid")"
  fi
  end_of_pty
  [ "$(cat "$SANDBOX/pty/ended")" = "signal $signal" ] || { cat "$SANDBOX/pty/ended" "$SANDBOX/pty/shown"; false; }
  grep -q 'Aborted!' "$SANDBOX/pty/shown"
  [ "$(tr '\n' ' ' < "$SANDBOX/got")" = "$expected " ] || { echo "got $(cat "$SANDBOX/got")"; false; }
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

@test "Ctrl-C typed while the editor holds the terminal reaches it once, SIGTERM after the grace; the run ends by SIGINT, the terminal's settings as they were" {
  stop_while_the_editor_holds_the_terminal typed 'INT TERM' SIGINT
}

@test "SIGINT while the editor holds the terminal reaches it once, SIGTERM after the grace; the run ends by it, the terminal's settings as they were" {
  stop_while_the_editor_holds_the_terminal INT 'INT TERM' SIGINT
}

@test "SIGTERM while the editor holds the terminal reaches it once; the run ends by it, the terminal's settings as they were" {
  stop_while_the_editor_holds_the_terminal TERM TERM SIGTERM
}

@test "SIGHUP while the editor holds the terminal reaches it once, SIGTERM after the grace; the run ends by it, the terminal's settings as they were" {
  stop_while_the_editor_holds_the_terminal HUP 'HUP TERM' SIGHUP
}

@test "SIGQUIT while the editor holds the terminal reaches it as SIGTERM, once; the run ends by SIGQUIT, the terminal's settings as they were" {
  stop_while_the_editor_holds_the_terminal QUIT TERM SIGQUIT
}

@test "SIGUSR1 while the editor holds the terminal reaches it as SIGTERM, once; the run ends by SIGUSR1, the terminal's settings as they were" {
  stop_while_the_editor_holds_the_terminal USR1 TERM SIGUSR1
}

@test "what the agent's helpers deliver just after it has gone still counts: a late answer is saved, a late reason shown" {
  answers ""
  # the answer, written 20 ms after the agent has gone by a helper off its streams
  write_late='sleep 0.02; printf "# Script Name: late.sh\necho late\n" > "$target"'
  FAKE_AGY_NO_WRITE=1 FAKE_AGY_RUN="($write_late) < /dev/null > /dev/null 2>&1 &" \
    run --separate-stderr bri-vane bash-script < "$SANDBOX/answers"
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(cat gen-bash/late.sh)" = $'# Script Name: late.sh\necho late' ]
  # a failed agent's reason, written on its error stream 400 ms after it has gone
  FAKE_AGY_EXIT=3 FAKE_AGY_NO_WRITE=1 FAKE_AGY_RUN='(sleep 0.4; echo "quota exceeded" >&2) &' \
    run --separate-stderr bri-vane bash-script < "$SANDBOX/answers"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *'⚠️ 錯誤訊息:'$'\n''quota exceeded'* ]]
}

@test "killed outright, the run or the agent's keeper: what the agent started is ended, or the run names it" {
  agent_with_helpers
  for killed in run keeper; do
    rm -f "$SANDBOX"/*.pid
    answers ""
    bri-vane bash-script < "$SANDBOX/answers" > "$SANDBOX/out" 2> "$SANDBOX/err" &
    run_pid=$!
    wait_until [ -s "$SANDBOX/agent.pid" ]
    if [ "$killed" = run ]; then kill -KILL "$run_pid"; else kill -KILL "$(cat "$SANDBOX/keeper.pid")"; fi
    status=0
    wait "$run_pid" || status=$?
    for writer in agent background; do
      wait_until gone "$(cat "$SANDBOX/$writer.pid")" || { echo "$killed: the $writer still runs"; false; }
    done
    detached="$(cat "$SANDBOX/detached.pid")"
    if [ "$killed" = run ]; then
      [ "$status" -eq 137 ]
      wait_until gone "$detached" || { echo "the detached helper still runs"; false; }
    else
      # the run cannot tell it from what else was handed to it, and says so
      [ "$status" -eq 1 ]
      grep -q 'agy 執行失敗 (Exit Code: -9)' "$SANDBOX/err"
      grep -q "可能是 agy 啟動的，仍在執行 (PID): $detached\$" "$SANDBOX/err" || { cat "$SANDBOX/err"; false; }
      alive "$detached"
      kill "$detached"
    fi
  done
}

@test "what the agent's processes send to their own group stays there: the run saves the answer" {
  export SANDBOX
  answers ""
  # An agent that handles SIGTERM itself, as long-running programs do, runs a project script that
  # ends with the common `trap 'kill 0' EXIT`: its SIGTERM goes to the agent's whole group. (The
  # run leads a group of its own here, which the signal would reach if it were the agent's.)
  FAKE_AGY_OUTPUT=$'# Script Name: backup.sh\necho hi\n' \
    FAKE_AGY_RUN='trap "echo cleaned up" TERM; bash -c "trap \"kill 0\" EXIT; sleep 0.1"' \
    run --separate-stderr setsid -w bri-vane bash-script < "$SANDBOX/answers"
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [[ "$output" == *"✅ Done: 成功產出: backup.sh" ]]
  [ "$(cat gen-bash/backup.sh)" = $'# Script Name: backup.sh\necho hi' ]
  [[ "$stderr" != *"Aborted!"* ]]
}

@test "in a terminal, an agent that leaves it raw: the question reads y and Enter as typed, and the terminal is as it was" {
  no_pty && skip "no pseudo-terminal can be had here"
  # The closing alias: an interactive bash makes itself the terminal's foreground, then execs git.
  commit_project
  # An agent that leaves the terminal in raw mode and exits 0, as a crashed terminal program does.
  rm -f "$SANDBOX/bin/agy"
  printf '#!/usr/bin/env bash\nstty raw -echo\nexec "%s" "$@"\n' "$FIXTURES/fake-agy" > "$SANDBOX/bin/agy"
  chmod +x "$SANDBOX/bin/agy"
  FAKE_AGY_OUTPUT='feat: two' start_on_pty bri-vane commit-push
  wait_until shown '(y, n) \[n\]: '
  type_to 7 'y\r'
  end_of_pty
  [ "$status" -eq 0 ] || { cat "$SANDBOX/pty/shown"; false; }
  # the answer echoed and ended by Enter, and every line back at the left edge
  shown $'(y, n) \\[n\\]: y\r$'
  shown $'^Done: Commit & Push 成功完成\r$'
  [ "$(git --git-dir="$SANDBOX/origin.git" log -1 --format=%s main)" = "feat: two" ]
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

@test "in a terminal, an editor that leaves it raw: what the run shows afterwards starts at the left edge, and the terminal is as it was" {
  no_pty && skip "no pseudo-terminal can be had here"
  printf '#!/usr/bin/env bash\nstty raw -echo\nprintf "every day" > "${!#}"\n' > "$SANDBOX/editor"
  chmod +x "$SANDBOX/editor"
  export EDITOR="$SANDBOX/editor"
  FAKE_AGY_OUTPUT=$'# Script Name: backup.sh\necho hi\n' start_on_pty bri-vane bash-script
  type_to 7 '\r'
  end_of_pty
  [ "$status" -eq 0 ] || { cat "$SANDBOX/pty/shown"; false; }
  shown $'✅ Done: 成功產出: backup.sh\r$'
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

# In a terminal, an agent that handles the terminal's stops itself and goes on, with a detached
# helper, holds the foreground in its own group; KEY typed there still stops the run, which ends
# by SIGNAL: the agent gets EXPECTED, and it and its helper are gone.
# Usage: key_while_the_agent_holds_the_terminal KEY EXPECTED SIGNAL
key_while_the_agent_holds_the_terminal() {
  local key="$1" expected="$2" signal="$3"
  no_pty && skip "no pseudo-terminal can be had here"
  export SANDBOX
  rm -f "$SANDBOX/bin/agy"
  cat > "$SANDBOX/bin/agy" <<'SH'
#!/usr/bin/env bash
for sig in INT QUIT; do trap "echo $sig >> '$SANDBOX/got'" $sig; done
setsid sleep 600 < /dev/null > /dev/null 2>&1 &
echo $! > "$SANDBOX/detached.pid"
ps -o pgid=,tpgid= -p $$ > "$SANDBOX/groups"
echo $$ > "$SANDBOX/agent.pid"
while :; do sleep 0.05; done
SH
  chmod +x "$SANDBOX/bin/agy"
  start_on_pty bri-vane bash-script
  type_to 7 '\r'
  wait_until [ -s "$SANDBOX/agent.pid" ]
  read -r agent_group front < "$SANDBOX/groups"
  [ "$agent_group" = "$front" ]
  [ "$agent_group" != "$(cat "$SANDBOX/pty/pid")" ]
  type_to 7 "$key"
  end_of_pty
  [ "$(cat "$SANDBOX/pty/ended")" = "signal $signal" ] || { cat "$SANDBOX/pty/ended" "$SANDBOX/pty/shown"; false; }
  shown 'Aborted!'
  [ "$(cat "$SANDBOX/got")" = "$expected" ]
  wait_until gone "$(cat "$SANDBOX/agent.pid")"
  wait_until gone "$(cat "$SANDBOX/detached.pid")"
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

@test "Ctrl-C typed while the agent holds the terminal in its own group still stops the run, which ends by SIGINT" {
  key_while_the_agent_holds_the_terminal '\003' INT SIGINT
}

@test "Ctrl-\\ typed while the agent holds the terminal in its own group still stops the run, which ends by SIGQUIT" {
  key_while_the_agent_holds_the_terminal '\034' QUIT SIGQUIT
}

# In a shell's terminal, the agent's job stops as STOP says (Ctrl-Z "typed", or "itself": the
# agent, once told, stops its whole group itself, as a full-screen program does on its own Ctrl-Z):
# the run stops with it, fg continues both, the agent has the terminal again, and Ctrl-C ends it.
# Usage: agent_stops_the_run_with_it STOP
agent_stops_the_run_with_it() {
  local stop="$1"
  no_pty && skip "no pseudo-terminal can be had here"
  export SANDBOX
  rm -f "$SANDBOX/bin/agy"
  cat > "$SANDBOX/bin/agy" <<'SH'
#!/usr/bin/env bash
echo $$ > "$SANDBOX/agent.pid"
echo $PPID > "$SANDBOX/keeper.pid"
while :; do
  if [ -e "$SANDBOX/suspend" ]; then rm "$SANDBOX/suspend"; kill -TSTP 0; fi
  sleep 0.05
done
SH
  chmod +x "$SANDBOX/bin/agy"
  start_on_pty bash --norc --noprofile -i
  type_to 7 'bri-vane bash-script\r'
  wait_until shown '直接按 Enter 略過'
  type_to 7 '\r'
  wait_until [ -s "$SANDBOX/agent.pid" ]
  agent="$(cat "$SANDBOX/agent.pid")"
  run_pid="$(ps -o ppid= -p "$(cat "$SANDBOX/keeper.pid")" | tr -d ' ')"
  agent_group="$(ps -o pgid= -p "$agent" | tr -d ' ')"
  front() { ps -o tpgid= -p "$agent" | tr -d ' '; }
  [ "$(front)" = "$agent_group" ]
  [ "$agent_group" != "$(ps -o pgid= -p "$run_pid" | tr -d ' ')" ]
  if [ "$stop" = typed ]; then type_to 7 '\032'; else : > "$SANDBOX/suspend"; fi
  wait_until shown "$STOPPED"
  wait_until stopped "$agent"
  wait_until stopped "$run_pid" || { echo "the run goes on"; false; }
  [ "$(front)" = "$(cat "$SANDBOX/pty/pid")" ]
  type_to 7 'fg\r'
  wait_until in_front "$agent" "$agent_group"
  wait_until going "$agent"
  [ "$(proc_state "$run_pid")" != T ]
  type_to 7 '\003'
  wait_until gone "$agent"
  type_to 7 'exit\r'
  end_of_pty
  shown 'Aborted!'
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

@test "in a shell's terminal, Ctrl-Z stops the run with the agent, fg continues both, and the agent has the terminal again" {
  agent_stops_the_run_with_it typed
}

@test "in a shell's terminal, the agent's own stop stops the run with it, fg continues both, and the agent has the terminal again" {
  agent_stops_the_run_with_it itself
}

# Types COMMAND at an interactive bash on a pseudo-terminal of its own and stops the agent's job
# as STOP says (Ctrl-Z "typed", or the agent stopping its own group "itself") while the agent
# works: the shell sees its whole job stopped and has the terminal back, fg gives the agent the
# terminal again, and the run completes.
# Usage: stops_with_its_whole_job STOP COMMAND
stops_with_its_whole_job() {
  local stop="$1" command="$2"
  no_pty && skip "no pseudo-terminal can be had here"
  waiting_agent
  export FAKE_AGY_OUTPUT=$'# Script Name: backup.sh\necho hi\n'
  printf 'all:\n\tbri-vane bash-script\n' > "$SANDBOX/Makefile"
  if [ "$stop" = itself ]; then : > "$SANDBOX/suspend"; fi
  start_shell_on_pty
  type_to 7 '%s\r' "$command"
  if [[ "$command" != *start* ]]; then
    wait_until shown '直接按 Enter 略過'
    type_to 7 '\r'
  fi
  wait_until [ -s "$SANDBOX/agent.pid" ]
  agent="$(cat "$SANDBOX/agent.pid")"
  if [ "$stop" = typed ]; then
    wait_until in_front "$agent" "$(group_of "$agent")"
    type_to 7 '\032'
  fi
  wait_until shown "$STOPPED" || { echo "the shell's job goes on"; cat "$SANDBOX/pty/shown"; false; }
  wait_until in_front "$shell" "$shell"
  type_to 7 'fg\r'
  wait_until in_front "$agent" "$(group_of "$agent")"
  : > "$SANDBOX/go"
  eventually gone "$agent"
  eventually in_front "$shell" "$shell" || { echo "not ended"; cat "$SANDBOX/pty/shown"; false; }
  if [[ "$command" == *start* ]]; then
    shown 'the wrapper went on'
  else
    [ "$(cat gen-bash/backup.sh)" = $'# Script Name: backup.sh\necho hi' ]
  fi
  type_to 7 'exit\r'
  end_of_pty
  [ "$status" -eq 0 ] || { echo "$status"; cat "$SANDBOX/pty/shown"; false; }
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

@test "Ctrl-Z with the run in a pipe, in a shell's terminal: the whole job stops, fg completes it" {
  stops_with_its_whole_job typed 'bri-vane bash-script | tee "$SANDBOX/log"'
}

@test "Ctrl-Z with the run under make, in a shell's terminal: the whole job stops, fg completes it" {
  stops_with_its_whole_job typed 'make -s -f "$SANDBOX/Makefile"'
}

@test "Ctrl-Z with the run in a wrapper script, in a shell's terminal: the whole job stops, fg completes it" {
  stops_with_its_whole_job typed "bash -c 'bri-vane bash-script; echo the wrapper went on'"
}

@test "Ctrl-Z with the run under timeout, in a shell's terminal: the whole job stops, fg completes it" {
  stops_with_its_whole_job typed 'timeout 100 bri-vane bash-script'
}

@test "Ctrl-Z with the run under timeout --foreground, in a shell's terminal: the whole job stops, fg completes it" {
  stops_with_its_whole_job typed 'timeout --foreground 100 bri-vane bash-script'
}

# The run typed as COMMAND (with $LATE in front of bri-vane) stops with its whole job as above, the
# leader's word of the Ctrl-Z coming just as the run sends its group the stop for the child's
# (tests/fixtures/late_pass_on.cpp): the run never stops alone, its group going on.
# Usage: stop_meets_the_leaders_word COMMAND
LATE='LD_PRELOAD="$BRIVANE_LATE_PASS_ON_LIB"'
stop_meets_the_leaders_word() {
  export BRIVANE_LATE_PASS_ON="$SANDBOX/met"
  # the sanitizers' runtime would insist on being loaded before any other library
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  stops_with_its_whole_job typed "$1"
  [ "$(cat "$SANDBOX/met")" = met ] || { echo "the leader's word never met the run's stop"; false; }
}

@test "in a pipe, a Ctrl-Z the job's leader passes on as the run stops its group: the whole job stops" {
  stop_meets_the_leaders_word "$LATE"' bri-vane bash-script | tee "$SANDBOX/log"'
}

@test "under timeout --foreground, a Ctrl-Z the job's leader passes on as the run stops its group: the whole job stops" {
  stop_meets_the_leaders_word "timeout --foreground 100 env $LATE bri-vane bash-script"
}

@test "start whose agent stops itself, in a wrapper script in a shell's terminal: the whole job stops, fg completes it" {
  stops_with_its_whole_job itself "bash -c 'bri-vane start; echo the wrapper went on'"
}

@test "killed with its whole process group, or by timeout -s KILL: nothing the agent started is left, nothing written afterwards" {
  agent_with_helpers
  for how in group timeout; do
    rm -f "$SANDBOX"/*.pid
    answers ""
    if [ "$how" = group ]; then
      # a group of its own, as a shell with job control gives each job
      setsid bri-vane bash-script < "$SANDBOX/answers" > "$SANDBOX/out" 2> "$SANDBOX/err" &
    else
      timeout -s KILL 600 bri-vane bash-script < "$SANDBOX/answers" > "$SANDBOX/out" \
        2> "$SANDBOX/err" &
    fi
    started=$!
    wait_until [ -s "$SANDBOX/agent.pid" ]
    # timeout takes SIGALRM for its time being up: it kills the run, then its own group
    if [ "$how" = group ]; then kill -KILL -- "-$started"; else kill -ALRM "$started"; fi
    wait "$started" || true
    for writer in agent background detached; do
      wait_until gone "$(cat "$SANDBOX/$writer.pid")" || { echo "$how: the $writer still runs"; false; }
    done
  done
}

@test "in a shell's terminal, a run started with & whose agent reads the terminal: after fg the agent has its line, and the question its y" {
  no_pty && skip "no pseudo-terminal can be had here"
  commit_project
  waiting_agent
  : > "$SANDBOX/go"
  export AGENT_READS=stdin FAKE_AGY_OUTPUT='feat: two'
  start_shell_on_pty
  type_to 7 'bri-vane commit-push &\r'
  wait_until [ -s "$SANDBOX/agent.pid" ]
  agent="$(cat "$SANDBOX/agent.pid")"
  # reading in the background stops the agent, and the run with it
  wait_until stopped "$agent"
  wait_until stopped "$(parent_of "$(cat "$SANDBOX/keeper.pid")")"
  type_to 7 'fg\r'
  wait_until in_front "$agent" "$(group_of "$agent")"
  type_to 7 'for the agent\r'
  eventually shown '(y, n) \[n\]: '
  type_to 7 'y\r'
  eventually shown 'Done: Commit & Push 成功完成' || { cat "$SANDBOX/pty/shown"; false; }
  [ "$(cat "$SANDBOX/agent.read")" = 'for the agent' ]
  pushed 'feat: two'
  run ! shown "$(shell_word 'command not found')"
  type_to 7 'exit\r'
  end_of_pty
}

@test "in a shell's terminal, all three streams redirected: an agent that opens the terminal reads it and the run completes" {
  no_pty && skip "no pseudo-terminal can be had here"
  waiting_agent
  : > "$SANDBOX/go"
  export AGENT_READS=tty FAKE_AGY_OUTPUT=$'# Script Name: backup.sh\necho hi\n'
  answers ""
  start_shell_on_pty
  type_to 7 'bri-vane bash-script < "$SANDBOX/answers" > "$SANDBOX/out" 2>&1; echo "status $?"\r'
  wait_until [ -s "$SANDBOX/agent.pid" ]
  agent="$(cat "$SANDBOX/agent.pid")"
  wait_until in_front "$agent" "$(group_of "$agent")" || { cat "$SANDBOX/pty/shown"; false; }
  type_to 7 'passphrase\r'
  eventually shown '^status 0' || { cat "$SANDBOX/pty/shown" "$SANDBOX/out"; false; }
  [ "$(cat "$SANDBOX/agent.read")" = passphrase ]
  [ -e gen-bash/backup.sh ]
  type_to 7 'exit\r'
  end_of_pty
}

@test "in a shell's terminal, a run killed outright inside a script: the script's next read has the terminal, nothing is left stopped" {
  no_pty && skip "no pseudo-terminal can be had here"
  waiting_agent
  start_shell_on_pty
  # The script reads once the keeper has done its part: the kernel tells the script and the keeper
  # of the run's end at the same moment, and a script that reads at once can be first.
  type_to 7 '%s\r' "bash -c 'bri-vane bash-script > \"\$SANDBOX/out\" 2>&1; until [ -e \"\$SANDBOX/read-now\" ]; do sleep 0.01; done; read -r line; echo \"script read: \$line\"'"
  wait_until grep -q '直接按 Enter 略過' "$SANDBOX/out"
  type_to 7 '\r'
  wait_until [ -s "$SANDBOX/agent.pid" ]
  agent="$(cat "$SANDBOX/agent.pid")"
  keeper="$(cat "$SANDBOX/keeper.pid")"
  run_pid="$(parent_of "$keeper")"
  script_group="$(group_of "$run_pid")"
  wait_until in_front "$agent" "$(group_of "$agent")"
  kill -KILL "$run_pid"
  wait_until gone "$agent"
  wait_until gone "$keeper"
  wait_until in_front "$shell" "$script_group"
  : > "$SANDBOX/read-now"
  type_to 7 'typed after\r'
  wait_until shown '^script read: typed after' || { cat "$SANDBOX/pty/shown"; false; }
  run ! shown "$STOPPED"
  type_to 7 'exit\r'
  end_of_pty
}

@test "under nohup, the terminal closed while the agent runs: the run goes on and commits" {
  no_pty && skip "no pseudo-terminal can be had here"
  commit_project
  waiting_agent
  export FAKE_AGY_OUTPUT='feat: two'
  start_shell_on_pty
  type_to 7 'yes | nohup bri-vane commit-push > "$SANDBOX/log" 2>&1 &\r'
  wait_until [ -s "$SANDBOX/agent.pid" ]
  # the window closed: the terminal hangs up, and the shell passes the hang-up to its jobs
  kill -KILL "$pty_helper"
  end_of_pty
  : > "$SANDBOX/go"
  eventually pushed 'feat: two' || { cat "$SANDBOX/log"; false; }
  run ! grep -q 'Aborted!' "$SANDBOX/log"
}

# commit-push on a pseudo-terminal of its own, in a fresh project, its agent waiting with the
# terminal in front: the agent's id is $agent.
commit_push_agent_in_front() {
  commit_project
  waiting_agent
  start_on_pty bri-vane commit-push
  wait_until [ -s "$SANDBOX/agent.pid" ]
  agent="$(cat "$SANDBOX/agent.pid")"
  wait_until in_front "$agent" "$(group_of "$agent")"
}

@test "in a terminal, the agent's job leader killed: the run ends as on a stop, with no second try" {
  no_pty && skip "no pseudo-terminal can be had here"
  commit_push_agent_in_front
  kill -KILL "$(group_of "$agent")"
  wait_until gone "$(cat "$SANDBOX/pty/pid")" || { echo "the run goes on"; false; }
  end_of_pty
  [ "$status" -eq 137 ]
  shown 'Aborted!'
  [ "$(wc -l < "$SANDBOX/agent.starts")" -eq 1 ]
  wait_until gone "$agent"
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

@test "in a shell's terminal, an agent that sends a stop to its keeper or its job's leader alone: the run completes" {
  no_pty && skip "no pseudo-terminal can be had here"
  export SANDBOX FIXTURES FAKE_AGY_OUTPUT=$'# Script Name: backup.sh\necho hi\n'
  rm -f "$SANDBOX/bin/agy"
  cat > "$SANDBOX/bin/agy" <<'SH'
#!/usr/bin/env bash
echo $PPID > "$SANDBOX/keeper.pid"
kill -TSTP $PPID
kill -TSTP "$(sed 's/.*) //' /proc/$$/stat | cut -d' ' -f3)"
exec "$FIXTURES/fake-agy" "$@"
SH
  chmod +x "$SANDBOX/bin/agy"
  start_shell_on_pty
  type_to 7 'bri-vane bash-script; echo "status $?"\r'
  wait_until shown '直接按 Enter 略過'
  type_to 7 '\r'
  wait_until shown '^status 0' || { cat "$SANDBOX/pty/shown"; false; }
  [ -e gen-bash/backup.sh ]
  run ! shown "$STOPPED"
  type_to 7 'exit\r'
  end_of_pty
}

# Has the shell on the pseudo-terminal (fd 7) look at how its jobs are, then run COMMAND if one is
# given. bash may leave unseen a job's end or stop that comes while it prints its jobs' states (at
# each prompt, and after `kill %1` or `bg`): its SIGCHLD handler leaves the wait for later, and
# nothing at the prompt waits then. An ended job then stays "Stopped" for `jobs` and every empty
# line, and `fg` sends no SIGCONT to a stopped job it takes for running. A program run in front
# has bash wait for its children again, and see what became of them.
shell_looks_at_its_jobs() { type_to 7 "/bin/true${1:+; $1}\\r"; }

@test "in a shell's terminal, a run stopped at a question in the background: kill %1 ends it" {
  no_pty && skip "no pseudo-terminal can be had here"
  export SANDBOX
  start_shell_on_pty
  # the run asks from the background while a program in front reads nothing; a line typed then
  # is there for the run to read, which stops it for the terminal
  type_to 7 'bri-vane bash-script & echo $! > "$SANDBOX/run.pid"; sleep 600\r'
  wait_until [ -s "$SANDBOX/run.pid" ]
  run_pid="$(cat "$SANDBOX/run.pid")"
  wait_until shown '直接按 Enter 略過'
  type_to 7 'typed ahead\r'
  wait_until stopped "$run_pid"
  type_to 7 '\003'
  wait_until in_front "$shell" "$shell"
  type_to 7 'kill %%1\r'
  wait_until gone "$run_pid" || { echo "the run stays stopped"; cat "$SANDBOX/pty/shown"; false; }
  # ended by the stop, as by any program it ends, while the shell goes on
  shell_looks_at_its_jobs 'jobs'
  wait_until shown "$TERMINATED" || { cat "$SANDBOX/pty/shown"; false; }
  type_to 7 'exit\r'
  end_of_pty
}

# Whether process $1 is waiting in a write to its standard output.
writing_output() {
  local nr fd rest
  read -r nr fd rest < "/proc/$1/syscall" && [ "$nr" = 1 ] && [ "$fd" = 0x1 ]
}

@test "a stop while the diff is shown, with _agy swapped for a link: the answer goes from the folder it was made in, the file behind the link stays" {
  mkdir -p "$SANDBOX/outside"
  printf 'not yours\n' > "$SANDBOX/outside/generated-bash.sh"
  # A script to refactor and an answer that differ on every line: more diff than a pipe holds.
  seq -f 'echo old %g' 20000 > old.sh
  seq -f 'echo new %g' 20000 > "$SANDBOX/answer.sh"
  mkfifo "$SANDBOX/shown"
  # A reader that stops reading once the diff has begun: the run then waits to write the rest,
  # outside every wait of its own, as it would while it computes the diff.
  { while IFS= read -r line; do [[ "$line" == *"(Refactored)"* ]] && break; done
    : > "$SANDBOX/diff-begun"; exec sleep 600; } < "$SANDBOX/shown" 3>&- &
  echo $! > "$SANDBOX/reader.pid"
  type_to 1 '1\n' | FAKE_AGY_OUTPUT_FILE="$SANDBOX/answer.sh" bri-vane bash-script > "$SANDBOX/shown" 2> "$SANDBOX/err" &
  pid=$!
  wait_until test -e "$SANDBOX/diff-begun"
  wait_until writing_output "$pid"
  mv _agy "$SANDBOX/agy-moved"
  ln -s "$SANDBOX/outside" _agy
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 143 ] || { cat "$SANDBOX/err"; false; }
  [ "$(cat "$SANDBOX/outside/generated-bash.sh")" = "not yours" ]
  [ ! -e "$SANDBOX/agy-moved/generated-bash.sh" ]
  [ -z "$(ls -A gen-bash)" ]
}

# Holds the next child of the run that is to become PROGRAM (with ARG among its arguments, when
# one is given) between its start and its program, through the library the test build makes for
# it, which a run typed with $HOLDING before it has preloaded: the child's id is in
# $SANDBOX/hold.pid once it waits there, and release_held lets it go on to its program.
hold_exec_of() {
  export BRIVANE_HOLD_EXEC="$SANDBOX/hold" BRIVANE_HOLD_EXEC_PROGRAM="$1" BRIVANE_HOLD_EXEC_ARG="${2:-}"
  rm -f "$SANDBOX/hold" "$SANDBOX/hold.held" "$SANDBOX/hold.pid"
  mkfifo "$SANDBOX/hold"
  # the sanitizers' runtime would insist on being loaded before any other library
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
}
HOLDING='LD_PRELOAD="$BRIVANE_HOLD_EXEC_LIB"'
release_held() { : > "$SANDBOX/hold.held"; }

# Whether a process of the session led by $shell is stopped.
any_stopped() { ps -o stat= -s "$shell" | grep -q '^T'; }

# A fresh project for a case of a table, in a folder of its own: for commit-push (a change to
# commit, its origin new), or for bash-script.
project_for() {
  cd "$WORK" && rm -rf "$WORK/project" "$SANDBOX/origin.git" && mkdir "$WORK/project" && cd "$WORK/project"
  if [[ "$1" == *commit-push* ]]; then
    commit_project
    export FAKE_AGY_OUTPUT='feat: two'
  else
    export FAKE_AGY_OUTPUT=$'# Script Name: backup.sh\necho hi\n'
  fi
}

# What a command of the tables below leaves when it has completed.
completed() {
  case "$1" in
    *commit-push*) pushed 'feat: two' ;;
    *bash-script*) [ "$(cat gen-bash/backup.sh)" = $'# Script Name: backup.sh\necho hi' ] ;;
    *start*) [ "$(agy_calls)" -eq 1 ] ;;
  esac
}

# Types COMMAND in an interactive bash on a pseudo-terminal of its own, in a fresh project for it,
# with the child of the run that is to become PROGRAM (with ARG) held on its way there
# (hold_exec_of); a question shown before the hold (a pattern, when one is given) gets ANSWER.
# Returns once the child is held: its id is $held.
# Usage: start_held PROGRAM ARG COMMAND [QUESTION ANSWER]
start_held() {
  local program="$1" arg="$2" command="$3" question="${4:-}" answer="${5:-}"
  rm -rf "$FAKE_AGY_DIR"
  project_for "$command"
  hold_exec_of "$program" "$arg"
  start_shell_on_pty
  type_to 7 '%s %s\r' "$HOLDING" "$command"
  if [ -n "$question" ]; then
    wait_until shown "$question"
    type_to 7 '%s\r' "$answer"
  fi
  wait_until [ -s "$SANDBOX/hold.pid" ] || { echo "$program: not held"; cat "$SANDBOX/pty/shown"; false; }
  held="$(cat "$SANDBOX/hold.pid")"
}

# TEXT typed at a read of commit-push's closing alias, which shows it after PREFIX: the alias goes
# on and the run completes.
typed_at_the_alias_read() {
  type_to 7 '%s\r' "$1"
  eventually shown "$2$1" || { cat "$SANDBOX/pty/shown"; false; }
  eventually shown 'Done: Commit & Push 成功完成' || { cat "$SANDBOX/pty/shown"; false; }
  shown '成功執行 git-log-status'
}

# Once fg has completed a run the shell on its pseudo-terminal had stopped: the shell is back in
# front, fg said 0, nothing of the run is left stopped, and the terminal is as the shell had it.
back_at_the_prompt_after_fg() {
  eventually in_front "$shell" "$shell"
  type_to 7 'echo "fg gave $?"\r'
  wait_until shown 'fg gave 0' || { cat "$SANDBOX/pty/shown"; false; }
  run ! any_stopped
  type_to 7 'exit\r'
  end_of_pty
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

# In a shell's terminal, Ctrl-Z while the child of COMMAND that is to become PROGRAM (with ARG) is
# on its way to its program (held there, after QUESTION got ANSWER, when one is given): the
# prompt comes back with the child stopped, and fg completes the run (LATER, a question after the
# hold, getting THEN).
# Usage: ctrl_z_on_the_way PROGRAM ARG COMMAND [QUESTION ANSWER [LATER THEN]]
ctrl_z_on_the_way() {
  local program="$1" arg="$2" command="$3" before="${4:-}" answer="${5:-}" after="${6:-}"
  local then="${7:-}"
  no_pty && skip "no pseudo-terminal can be had here"
  start_held "$program" "$arg" "$command" "$before" "$answer"
  type_to 7 '\032'
  wait_until shown "$STOPPED" || { echo "the shell's job goes on"; cat "$SANDBOX/pty/shown"; false; }
  wait_until in_front "$shell" "$shell"
  wait_until stopped "$held"
  type_to 7 'fg\r'
  wait_until going "$held"
  release_held
  if [ -n "$after" ]; then
    eventually shown "$after"
    type_to 7 '%s\r' "$then"
  fi
  eventually completed "$command" || { echo "not completed"; cat "$SANDBOX/pty/shown"; false; }
  back_at_the_prompt_after_fg
}

@test "Ctrl-Z while commit-push's git diff is on its way to its program, in a shell's terminal: the prompt comes back, fg completes the run" {
  ctrl_z_on_the_way git diff "bri-vane commit-push" "" "" '(y, n) \[n\]: ' y
}

@test "Ctrl-Z while commit-push's agent is on its way to its program, in a shell's terminal: the prompt comes back, fg completes the run" {
  ctrl_z_on_the_way agy "" "bri-vane commit-push" "" "" '(y, n) \[n\]: ' y
}

@test "Ctrl-Z while commit-push's alias bash is on its way to its program, in a shell's terminal: the prompt comes back, fg completes the run" {
  ctrl_z_on_the_way bash -i "bri-vane commit-push" '(y, n) \[n\]: ' y
}

@test "Ctrl-Z while bash-script's editor is on its way to its program, in a shell's terminal: the prompt comes back, fg completes the run" {
  ctrl_z_on_the_way fake-editor "" "bri-vane bash-script" '直接按 Enter 略過' ""
}

@test "Ctrl-Z while start's agent is on its way to its program, in a shell's terminal: the prompt comes back, fg completes the run" {
  ctrl_z_on_the_way agy "" "bri-vane start"
}

# In a shell's terminal, Ctrl-C while the child of COMMAND that is to become PROGRAM (with ARG) is
# on its way to its program (held there, after QUESTION got ANSWER, when one is given): Aborted!,
# the run ends by SIGINT, so that the shell stops the list it is in, and nothing is left stopped.
# Usage: ctrl_c_on_the_way PROGRAM ARG COMMAND [QUESTION ANSWER]
ctrl_c_on_the_way() {
  local program="$1" arg="$2" command="$3" before="${4:-}" answer="${5:-}"
  no_pty && skip "no pseudo-terminal can be had here"
  start_held "$program" "$arg" "$command; echo the list went on" "$before" "$answer"
  type_to 7 '\003'
  eventually in_front "$shell" "$shell"
  type_to 7 'echo "status $?"\r'
  wait_until shown 'status 130' || { cat "$SANDBOX/pty/shown"; false; }
  shown 'Aborted!'
  run ! shown '^the list went on'
  wait_until gone "$held"
  run ! any_stopped
  type_to 7 'exit\r'
  end_of_pty
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

@test "Ctrl-C while commit-push's git diff is on its way to its program, in a shell's terminal: Aborted!, ended by SIGINT, nothing left stopped" {
  ctrl_c_on_the_way git diff "bri-vane commit-push"
}

@test "Ctrl-C while commit-push's agent is on its way to its program, in a shell's terminal: Aborted!, ended by SIGINT, nothing left stopped" {
  ctrl_c_on_the_way agy "" "bri-vane commit-push"
}

@test "Ctrl-C while commit-push's alias bash is on its way to its program, in a shell's terminal: Aborted!, ended by SIGINT, nothing left stopped" {
  ctrl_c_on_the_way bash -i "bri-vane commit-push" '(y, n) \[n\]: ' y
}

@test "Ctrl-C while bash-script's editor is on its way to its program, in a shell's terminal: Aborted!, ended by SIGINT, nothing left stopped" {
  ctrl_c_on_the_way fake-editor "" "bri-vane bash-script" '直接按 Enter 略過' ""
}

# In a shell's terminal, COMMAND runs start with a full-screen agent, as a user's editor-like
# program: it changes the terminal (its keys still signals), handles Ctrl-C and Ctrl-\ itself and
# goes on, with a helper in its own session. Ctrl-C and Ctrl-\ typed there reach the agent alone;
# then SENDER sends start a signal (a signal's name; "timeout": timeout's time is up, and it sends
# SIGINT), which ends start with Aborted! and STATUS, the agent getting it as SIGTERM, an end,
# never as the key SIGINT is to it; nothing is left.
# Usage: start_with_a_full_screen_agent COMMAND SENDER STATUS
start_with_a_full_screen_agent() {
  local command="$1" sender="$2" code="$3"
  no_pty && skip "no pseudo-terminal can be had here"
  export SANDBOX
  rm -f "$SANDBOX/bin/agy"
  cat > "$SANDBOX/bin/agy" <<'SH'
#!/usr/bin/env bash
for sig in INT QUIT; do trap "echo $sig >> '$SANDBOX/got'" $sig; done
stty -icanon -echo -icrnl
setsid sleep 600 < /dev/null > /dev/null 2>&1 &
echo $! > "$SANDBOX/helper.pid"
echo $PPID > "$SANDBOX/keeper.pid"
echo $$ > "$SANDBOX/agent.pid"
while :; do sleep 0.05; done
SH
  chmod +x "$SANDBOX/bin/agy"
  start_shell_on_pty
  type_to 7 '%s\r' "$command"
  wait_until [ -s "$SANDBOX/agent.pid" ]
  agent="$(cat "$SANDBOX/agent.pid")"
  run_pid="$(parent_of "$(cat "$SANDBOX/keeper.pid")")"
  wait_until in_front "$agent" "$(group_of "$agent")"
  type_to 7 '\003'
  wait_until grep -qx INT "$SANDBOX/got"
  type_to 7 '\034'
  wait_until grep -qx QUIT "$SANDBOX/got"
  going "$run_pid"
  case "$sender" in
    timeout) kill -ALRM "$(parent_of "$run_pid")" ;;
    *) kill -s "$sender" "$run_pid" ;;
  esac
  eventually in_front "$shell" "$shell"
  type_to 7 'echo "status $?"\r'
  wait_until shown "status $code" || { cat "$SANDBOX/pty/shown"; false; }
  shown 'Aborted!'
  [ "$(paste -sd' ' "$SANDBOX/got")" = "INT QUIT" ] || { echo "the agent got $(cat "$SANDBOX/got")"; false; }
  wait_until gone "$agent"
  wait_until gone "$(cat "$SANDBOX/helper.pid")"
  run ! any_stopped
  type_to 7 'exit\r'
  end_of_pty
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

@test "start with a full-screen agent, under timeout -s INT: the keys typed are the agent's; timeout's SIGINT ends start, nothing left" {
  start_with_a_full_screen_agent "timeout --preserve-status -s INT 600 bri-vane start" timeout 130
}

@test "start with a full-screen agent, sent SIGQUIT: the keys typed are the agent's; the signal ends start, nothing left" {
  start_with_a_full_screen_agent "bri-vane start" QUIT 131
}

@test "start with a full-screen agent, sent SIGINT: the keys typed are the agent's; the signal ends start, nothing left" {
  start_with_a_full_screen_agent "bri-vane start" INT 130
}

@test "a run with no terminal whose agent is stopped stops nothing of what started it: the run waits, and completes once the agent is continued; told to stop, it stops alone with its agent" {
  waiting_agent
  export FAKE_AGY_OUTPUT=$'# Script Name: backup.sh\necho hi\n'
  answers ""
  # A session without a terminal, and in it a process group of its own whose parent stands outside
  # it, as a CI runner or a supervisor starts its jobs: a stop to that group would be kept. In the
  # group, a sibling of the run.
  cat > "$SANDBOX/job.sh" <<'SH'
echo $$ > "$SANDBOX/job.pid"
sleep 600 < /dev/null > /dev/null 2>&1 &
echo $! > "$SANDBOX/sibling.pid"
bri-vane bash-script < "$SANDBOX/answers" > "$SANDBOX/out" 2>&1
echo $? > "$SANDBOX/status"
SH
  python3 -c '
import os, sys
os.setsid()
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.execvp("bash", ["bash", sys.argv[1]])
os.waitpid(pid, 0)
' "$SANDBOX/job.sh" 3>&- &
  wait_until [ -s "$SANDBOX/agent.pid" ]
  agent="$(cat "$SANDBOX/agent.pid")"
  sibling="$(cat "$SANDBOX/sibling.pid")"
  run_pid="$(parent_of "$(cat "$SANDBOX/keeper.pid")")"
  echo "$run_pid" > "$SANDBOX/run.pid"
  [ "$(group_of "$sibling")" = "$(group_of "$run_pid")" ]
  kill -STOP "$agent"
  wait_until stopped "$agent"
  # what the run would do about it, it does at once
  sleep 0.5
  going "$sibling" || { echo "the sibling was stopped"; false; }
  going "$run_pid" || { echo "the run stopped"; false; }
  kill -CONT "$agent"
  wait_until going "$agent"
  # the run itself told to stop stops with its agent, as a program does, and nothing else with it
  kill -TSTP "$run_pid"
  wait_until stopped "$run_pid"
  wait_until stopped "$agent"
  going "$sibling" || { echo "the sibling was stopped"; false; }
  kill -CONT "$run_pid"
  wait_until going "$agent"
  : > "$SANDBOX/go"
  eventually [ -s "$SANDBOX/status" ] || { cat "$SANDBOX/out"; false; }
  [ "$(cat "$SANDBOX/status")" -eq 0 ] || { cat "$SANDBOX/out"; false; }
  [ "$(cat gen-bash/backup.sh)" = $'# Script Name: backup.sh\necho hi' ]
  going "$sibling"
}

@test "Ctrl-Z typed at the agent's job once the agent has ended, before the run has heard of it: the prompt comes back, fg completes the run" {
  no_pty && skip "no pseudo-terminal can be had here"
  commit_project
  export SANDBOX FIXTURES FAKE_AGY_OUTPUT='feat: two'
  # The agent holds its keeper, the one that hears of its end, and ends: until the keeper goes
  # on, the run has not heard of it and the agent's job is still in front.
  rm -f "$SANDBOX/bin/agy"
  cat > "$SANDBOX/bin/agy" <<'SH'
#!/usr/bin/env bash
echo $PPID > "$SANDBOX/keeper.pid"
echo $$ > "$SANDBOX/agent.pid"
kill -STOP $PPID
exec "$FIXTURES/fake-agy" "$@"
SH
  chmod +x "$SANDBOX/bin/agy"
  start_shell_on_pty
  type_to 7 'bri-vane commit-push\r'
  wait_until [ -s "$SANDBOX/agent.pid" ]
  agent="$(cat "$SANDBOX/agent.pid")"
  wait_until zombie "$agent"
  in_front "$shell" "$(group_of "$agent")"
  type_to 7 '\032'
  wait_until shown "$STOPPED" || { echo "the shell's job goes on"; cat "$SANDBOX/pty/shown"; false; }
  wait_until in_front "$shell" "$shell"
  kill -CONT "$(cat "$SANDBOX/keeper.pid")"
  type_to 7 'fg\r'
  eventually shown '(y, n) \[n\]: '
  type_to 7 'y\r'
  eventually pushed 'feat: two' || { cat "$SANDBOX/pty/shown"; false; }
  eventually in_front "$shell" "$shell"
  type_to 7 'exit\r'
  end_of_pty
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

@test "Ctrl-Z typed while the agent's keeper is about to start it: the prompt comes back, fg completes the run" {
  no_pty && skip "no pseudo-terminal can be had here"
  start_held :keeper "" "bri-vane commit-push"
  type_to 7 '\032'
  release_held
  wait_until shown "$STOPPED" || { echo "the shell's job goes on"; cat "$SANDBOX/pty/shown"; false; }
  wait_until in_front "$shell" "$shell"
  type_to 7 'fg\r'
  eventually shown '(y, n) \[n\]: '
  type_to 7 'y\r'
  eventually completed "bri-vane commit-push" || { cat "$SANDBOX/pty/shown"; false; }
  eventually in_front "$shell" "$shell"
  run ! any_stopped
  type_to 7 'exit\r'
  end_of_pty
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

# A closing alias git-log-status of KIND: "command", one program that notes its id in
# $SANDBOX/alias.pid, waits until $SANDBOX/alias-go is there, then reads a line from the terminal
# and shows it ("alias read: ..."); "list", the same program and then another command, which
# leaves $SANDBOX/list-went-on.
# Usage: alias_of_kind KIND
alias_of_kind() {
  local program='sh -c "echo \$\$ > \"\$SANDBOX/alias.pid\"; until [ -e \"\$SANDBOX/alias-go\" ]; do sleep 0.05; done; read -r line < /dev/tty; echo \"alias read: \$line\""'
  case "$1" in
    command) printf "alias git-log-status='%s'\n" "$program" > "$HOME/.bashrc" ;;
    list) printf "alias git-log-status='%s; touch \"\$SANDBOX/list-went-on\"'\n" "$program" > "$HOME/.bashrc" ;;
  esac
}

# Whether core files are written into the current folder here, as the kernel writes them with a
# In a terminal, Ctrl-C while commit-push asks the remote where its commit is, once git's push has
# ended, the look slow (a git whose dry runs wait): after a pre-push hook's line of git's report
# naming another commit, git's push gone through (LINE "other"), or naming none while the hook
# refuses, git's push failed ("refused"). What is known is said (nothing of where the commit is,
# and what looks there), then Aborted!, and the run ends by SIGINT, the look ended with it.
# Usage: ctrl_c_while_asking_the_remote LINE
ctrl_c_while_asking_the_remote() {
  no_pty && skip "no pseudo-terminal can be had here"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  case "$1" in
    other) printf '#!/bin/sh
printf " \\trefs/heads/main:refs/heads/main\\t1111111..2222222\\n"
' ;;
    refused) printf '#!/bin/sh
printf "=\\trefs/heads/main:refs/heads/main\\t[up to date]\\n"
exit 1
' ;;
  esac > .git/hooks/pre-push
  chmod +x .git/hooks/pre-push
  printf '#!/bin/sh
case " $* " in *" push --dry-run "*) echo $$ > "%s/look.pid"; exec sleep 120 ;; esac
exec "%s" "$@"
' \
    "$SANDBOX" "$(command -v git)" > "$SANDBOX/bin/git"
  chmod +x "$SANDBOX/bin/git"
  start_on_pty bri-vane commit-push
  wait_until shown '(y, n) \[n\]: '
  type_to 7 'y\r'
  wait_until [ -s "$SANDBOX/look.pid" ] || { cat "$SANDBOX/pty/shown"; false; }
  type_to 7 '\003'
  end_of_pty
  [ "$(cat "$SANDBOX/pty/ended")" = "signal SIGINT" ] || { cat "$SANDBOX/pty/ended" "$SANDBOX/pty/shown"; false; }
  local commit steps_at aborted_at
  commit="$(git rev-parse --short HEAD)"
  steps_at="$(grep -nF "INFO - 💡 commit $commit 可能已在遠端 origin (無法確認：向遠端確認時被中斷)，請勿以 git reset 取消它：可用 git ls-remote origin refs/heads/main 查看遠端現在的內容" "$SANDBOX/pty/shown" | cut -d: -f1)"
  aborted_at="$(grep -n 'Aborted!' "$SANDBOX/pty/shown" | cut -d: -f1)"
  [ -n "$steps_at" ] && [ -n "$aborted_at" ] && [ "$steps_at" -lt "$aborted_at" ] || { cat "$SANDBOX/pty/shown"; false; }
  run ! shown '❌'
  wait_until gone "$(cat "$SANDBOX/look.pid")"
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

@test "Ctrl-C while commit-push asks the remote, git's push gone, a hook's line naming another commit: what is known, Aborted! and the run ends by SIGINT" {
  ctrl_c_while_asking_the_remote other
}

@test "Ctrl-C while commit-push asks the remote, git's push refused by a hook after a report line: what is known, Aborted! and the run ends by SIGINT" {
  ctrl_c_while_asking_the_remote refused
}

# core_pattern of a plain file name and `ulimit -c` above 0: a program ended by SIGQUIT in a
# folder of its own leaves one (perl, whose core is small, with SIGQUIT at its default).
cores_written_here() {
  mkdir -p "$SANDBOX/core-check"
  (cd "$SANDBOX/core-check" && perl -e '$SIG{QUIT} = "DEFAULT"; kill "QUIT", $$' 2> /dev/null)
  [ -n "$(ls -A "$SANDBOX/core-check")" ]
}

# STOP (a key "typed" as printf writes it, or a signal's name, sent to the run) while commit-push's
# closing alias of KIND (alias_of_kind) runs, in a terminal, with core files on where the system
# writes them into the current folder: the alias's interactive bash leads a group of its own with
# the run's leader in it, and a key typed there reaches the run as any key typed at its job. After
# the push, reported before: Aborted!, and the run ends by SIGNAL, with no success line and no
# failure of the alias logged; nothing of the alias is left, and no core file in the project. A
# list goes no further, unless the stop is Ctrl-\, which bash itself ignores and goes on from as
# at any prompt until the run ends it.
# Usage: key_while_the_alias_runs STOP SIGNAL KIND
key_while_the_alias_runs() {
  local key="$1" signal="$2" kind="$3"
  no_pty && skip "no pseudo-terminal can be had here"
  ulimit -c unlimited 2> /dev/null || true
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  alias_of_kind "$kind"
  start_on_pty bri-vane commit-push
  wait_until shown '(y, n) \[n\]: '
  type_to 7 'y\r'
  wait_until [ -s "$SANDBOX/alias.pid" ]
  alias_pid="$(cat "$SANDBOX/alias.pid")"
  wait_until in_front "$alias_pid" "$(group_of "$alias_pid")"
  [ "$(group_of "$alias_pid")" != "$(cat "$SANDBOX/pty/pid")" ]
  case "$key" in
    '\'*) type_to 7 "$key" ;;
    *) kill -s "$key" "$(cat "$SANDBOX/pty/pid")" ;;
  esac
  end_of_pty
  [ "$(cat "$SANDBOX/pty/ended")" = "signal $signal" ] || { cat "$SANDBOX/pty/ended" "$SANDBOX/pty/shown"; false; }
  pushed 'feat: two'
  pushed_at="$(grep -n 'git push 成功' "$SANDBOX/pty/shown" | cut -d: -f1)"
  aborted_at="$(grep -n 'Aborted!' "$SANDBOX/pty/shown" | cut -d: -f1)"
  [ -n "$pushed_at" ] && [ -n "$aborted_at" ] && [ "$pushed_at" -lt "$aborted_at" ]
  run ! shown 'Done:'
  run ! shown 'git-log-status 失敗'
  wait_until gone "$alias_pid"
  if [ "$key" != '\034' ]; then
    [ ! -e "$SANDBOX/list-went-on" ] || { echo "the alias's list went on"; false; }
  fi
  [ -z "$(find . -name 'core*' -print)" ] || { echo "a core file was left: $(find . -name 'core*')"; false; }
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

@test "Ctrl-C while commit-push's closing alias holds the terminal: after the push it reports, Aborted! and the run ends by SIGINT" {
  key_while_the_alias_runs '\003' SIGINT command
}

@test "Ctrl-\\ while commit-push's closing alias holds the terminal: after the push it reports, Aborted! and the run ends by SIGQUIT, no core file left" {
  key_while_the_alias_runs '\034' SIGQUIT command
}

@test "Ctrl-C while a command list of commit-push's closing alias runs: Aborted!, the run ends by SIGINT, and the list goes no further" {
  key_while_the_alias_runs '\003' SIGINT list
}

@test "Ctrl-\\ while a command list of commit-push's closing alias runs: Aborted!, the run ends by SIGQUIT, nothing of the alias left, no core file" {
  key_while_the_alias_runs '\034' SIGQUIT list
}

@test "SIGTERM while a command list of commit-push's closing alias runs: Aborted!, the run ends by SIGTERM, and the list goes no further" {
  key_while_the_alias_runs TERM SIGTERM list
}

# In a shell's terminal, Ctrl-Z while the program of commit-push's closing alias of KIND
# (alias_of_kind) runs: the program stops, and the run with its whole job, so that the shell has
# its prompt back. THEN says how it goes on: "fg" continues them all in front; "bg" continues them
# in the background, where the program's read from the terminal stops it and the run again, and
# fg brings them in front; "bg-fg" continues them in the background and then brings the run in
# front (bash sends a running job no SIGCONT for that) before the program reads, which brings the
# program in front too. The program has the terminal and reads what is typed, and the run
# completes, the alias's list with it.
# Usage: ctrl_z_at_the_alias KIND THEN
ctrl_z_at_the_alias() {
  local kind="$1" then="$2"
  no_pty && skip "no pseudo-terminal can be had here"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  alias_of_kind "$kind"
  start_shell_on_pty
  type_to 7 'bri-vane commit-push\r'
  wait_until shown '(y, n) \[n\]: '
  type_to 7 'y\r'
  wait_until [ -s "$SANDBOX/alias.pid" ]
  alias_pid="$(cat "$SANDBOX/alias.pid")"
  alias_group="$(group_of "$alias_pid")"
  wait_until in_front "$alias_pid" "$alias_group"
  # the program, its interactive bash, the bash's keeper, the run
  run_pid="$(parent_of "$(parent_of "$(parent_of "$alias_pid")")")"
  type_to 7 '\032'
  wait_until shown "$STOPPED" || { echo "the shell's job goes on"; cat "$SANDBOX/pty/shown"; false; }
  wait_until in_front "$shell" "$shell"
  wait_until held_by_a_stop "$alias_pid" || { echo "the alias's program goes on"; false; }
  wait_until stopped "$run_pid" || { echo "the run goes on"; false; }
  if [ "$then" = fg ]; then
    type_to 7 'fg\r'
    wait_until in_front "$alias_pid" "$alias_group"
    wait_until going "$alias_pid"
    : > "$SANDBOX/alias-go"
  else
    type_to 7 'bg\r'
    wait_until going "$alias_pid"
    wait_until going "$run_pid"
    if [ "$then" = bg-fg ]; then
      type_to 7 'fg\r'
      wait_until in_front "$shell" "$(group_of "$run_pid")"
      : > "$SANDBOX/alias-go"
    else
      : > "$SANDBOX/alias-go"
      wait_until stopped "$run_pid" || { echo "the run goes on while the alias waits to read"; false; }
      shell_looks_at_its_jobs 'fg'
    fi
    wait_until in_front "$alias_pid" "$alias_group"
  fi
  typed_at_the_alias_read 'typed at the alias' '^alias read: '
  if [ "$kind" = list ]; then [ -e "$SANDBOX/list-went-on" ]; fi
  back_at_the_prompt_after_fg
}

@test "Ctrl-Z while commit-push's closing alias runs, in a shell's terminal: its program and the whole job stop, fg completes the run" {
  ctrl_z_at_the_alias command fg
}

@test "Ctrl-Z while a command list of commit-push's closing alias runs, in a shell's terminal: its program and the whole job stop, fg completes the run and the list" {
  ctrl_z_at_the_alias list fg
}

@test "Ctrl-Z while commit-push's closing alias runs, then bg: the alias's read from the terminal stops the run again, and fg completes it" {
  ctrl_z_at_the_alias list bg
}

@test "Ctrl-Z while commit-push's closing alias runs, then bg and fg: the alias's read from the terminal has it in front, and the run completes" {
  ctrl_z_at_the_alias list bg-fg
}

# In a shell on a pseudo-terminal, COMMAND (a line typed) runs commit-push, the commit answered y,
# until its closing alias (which writes its shell's id to $SANDBOX/alias.pid) holds the terminal.
# Sets alias_pid and run_pid.
# Usage: at_the_alias COMMAND
at_the_alias() {
  start_shell_on_pty
  type_to 7 '%s\r' "$1"
  wait_until shown '(y, n) \[n\]: '
  type_to 7 'y\r'
  wait_until [ -s "$SANDBOX/alias.pid" ]
  alias_pid="$(cat "$SANDBOX/alias.pid")"
  # the alias's shell, its keeper, the run
  run_pid="$(parent_of "$(parent_of "$alias_pid")")"
  wait_until in_front "$alias_pid" "$alias_pid"
}

# In a shell on a pseudo-terminal, COMMAND (a line typed) runs commit-push with an alias that
# reads; the commit answered y, Ctrl-Z is typed at the alias's read (once CONDITION holds, when
# one is given). Sets alias_pid and run_pid.
# Usage: ctrl_z_at_the_alias_read COMMAND [CONDITION]
ctrl_z_at_the_alias_read() {
  at_the_alias "$1"
  wait_until shown '^continue? '
  [ -z "${2:-}" ] || wait_until "$2"
  type_to 7 '\032'
}

# In a shell's terminal, Ctrl-Z while the shell of commit-push's closing alias reads the terminal
# itself (the builtin `read`, which an interactive bash runs while ignoring Ctrl-Z): the whole job
# stops, the alias's shell with it, and the next line typed is the user's shell's. THEN says how
# the run goes on: "fg" brings it in front; "bg" continues it in the background, where the read
# stops it again, and fg brings it in front. The read has the terminal again and takes what is
# typed, and the run completes. Or "kill": `kill %1` ends it, by SIGTERM, with nothing left.
# Usage: ctrl_z_at_a_read_of_the_alias THEN
ctrl_z_at_a_read_of_the_alias() {
  local then="$1"
  no_pty && skip "no pseudo-terminal can be had here"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  printf 'alias git-log-status=%q\n' \
    'echo $$ > "$SANDBOX/alias.pid"; read -p "continue? " x; echo "got=$x"' > "$HOME/.bashrc"
  ctrl_z_at_the_alias_read 'bri-vane commit-push'
  wait_until shown "$STOPPED" || { echo "the shell's job goes on"; cat "$SANDBOX/pty/shown"; false; }
  wait_until in_front "$shell" "$shell"
  wait_until stopped "$alias_pid" || { echo "the alias's shell goes on"; false; }
  wait_until stopped "$run_pid" || { echo "the run goes on"; false; }
  type_to 7 'echo "the shell has it: $((6 * 7))"\r'
  eventually shown 'the shell has it: 42' || { echo "the line went elsewhere"; cat "$SANDBOX/pty/shown"; false; }
  if [ "$then" = kill ]; then
    type_to 7 'kill %%1\r'
    wait_until gone "$run_pid" || { echo "the run is left"; cat "$SANDBOX/pty/shown"; false; }
    wait_until gone "$alias_pid"
    # the shell says how its job ended at its next prompt
    shell_looks_at_its_jobs
    wait_until shown "$TERMINATED" || { cat "$SANDBOX/pty/shown"; false; }
    run ! any_stopped
    run ! shown 'got='
    type_to 7 'exit\r'
    end_of_pty
    return
  fi
  if [ "$then" = bg ]; then
    type_to 7 'bg\r'
    wait_until shown 'bri-vane commit-push &'
    wait_until stopped "$run_pid" || { echo "the run goes on in the background"; false; }
    stopped "$alias_pid"
    # the shell knows its job stopped again before fg: it says so itself, or when asked
    shell_looks_at_its_jobs 'jobs'
    wait_until shown_times 2 "$STOPPED" || { cat "$SANDBOX/pty/shown"; false; }
    run ! shown 'read error'
  fi
  type_to 7 'fg\r'
  wait_until in_front "$alias_pid" "$alias_pid"
  typed_at_the_alias_read 'typed at the read' '^got='
  back_at_the_prompt_after_fg
}

@test "Ctrl-Z at a read of commit-push's closing alias, in a shell's terminal: the whole job stops, the next line is the shell's, and fg gives the read the terminal" {
  ctrl_z_at_a_read_of_the_alias fg
}

@test "Ctrl-Z at a read of commit-push's closing alias, then bg: the read stops the run again, the next line is the shell's, and fg gives the read the terminal" {
  ctrl_z_at_a_read_of_the_alias bg
}

@test "Ctrl-Z at a read of commit-push's closing alias, then kill %1: the run ends by SIGTERM with nothing of it left" {
  ctrl_z_at_a_read_of_the_alias kill
}

# A terminal of tmux's, which keeps what a terminal shows (its alternate screen among it), running
# an interactive bash as a terminal window starts it, with the scenario's environment; skipped
# where tmux or less cannot be had. Its shell's id is $shell, also its process group's.
start_shell_in_tmux() {
  command -v tmux > /dev/null && command -v less > /dev/null || skip "tmux or less is not installed"
  export TMUX_TMPDIR="$SANDBOX"
  in_tmux new-session -d -x 100 -y 30 "bash --norc --noprofile -i"
  shell="$(in_tmux display-message -p '#{pane_pid}')"
  wait_until in_front "$shell" "$shell"
}
in_tmux() { tmux -L scenario -f /dev/null "$@"; }
tmux_shows() { in_tmux capture-pane -p | grep -q -- "$1"; }
# The terminal's alternate screen, cursor keys' and keypad's application modes: "1 1 1" all on.
terminal_modes() { in_tmux display-message -p '#{alternate_on} #{keypad_cursor_flag} #{keypad_flag}'; }
terminal_modes_are() { [ "$(terminal_modes)" = "$1" ]; }
# The terminal's modes that full-screen programs change, as tmux keeps them: the alternate screen,
# the cursor keys' and the keypad's application modes, the cursor shown, and mouse reporting (any
# mode, then SGR's encoding). A terminal as a shell has it shows "0 0 0 1 00".
screen_modes() { in_tmux display-message -p '#{alternate_on} #{keypad_cursor_flag} #{keypad_flag} #{cursor_flag} #{mouse_any_flag}#{mouse_sgr_flag}'; }
screen_modes_are() { [ "$(screen_modes)" = "$1" ]; }

# In a terminal of tmux's, commit-push's closing alias ALIAS shows a full-screen program (one that
# takes the terminal into its alternate screen and the keypad's application modes), and KEY (as
# tmux names it) is typed there: the run ends "Aborted!", by SIGNAL, and the terminal has every
# mode screen_modes shows as the program found it, whether the program put it back
# itself (once it was asked to end) or was killed outright.
# Usage: key_at_a_full_screen_alias KEY SIGNAL ALIAS
key_at_a_full_screen_alias() {
  local key="$1" signal="$2" alias="$3"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two' LESS=R
  printf 'alias git-log-status=%q\n' "$alias" > "$HOME/.bashrc"
  start_shell_in_tmux
  in_tmux send-keys 'bri-vane commit-push' Enter
  wait_until tmux_shows '(y, n) \[n\]:' || { in_tmux capture-pane -p; false; }
  in_tmux send-keys y Enter
  wait_until terminal_modes_are "1 1 1" || { in_tmux capture-pane -p; false; }
  in_tmux send-keys "$key"
  eventually in_front "$shell" "$shell"
  pushed 'feat: two'
  # what the run wrote last reaches tmux's screen in a moment
  wait_until screen_modes_are "0 0 0 1 00" || { echo "left as $(screen_modes)"; false; }
  wait_until tmux_shows 'Aborted!'
  in_tmux send-keys 'echo "ended by $(kill -l $?)"' Enter
  wait_until tmux_shows "^ended by $signal" || { in_tmux capture-pane -p; false; }
  in_tmux kill-server
}

@test "Ctrl-C while a pager of commit-push's closing alias shows: the run ends by SIGINT and the terminal is out of the pager's screen and keypad modes" {
  key_at_a_full_screen_alias C-c INT 'seq 1 200 | less'
}

@test "Ctrl-\\ while a pager of commit-push's closing alias shows: the run ends by SIGQUIT and the terminal is out of the pager's screen and keypad modes" {
  key_at_a_full_screen_alias 'C-\' QUIT 'seq 1 200 | less'
}

@test "Ctrl-C while git's own pager shows commit-push's closing alias: the run ends by SIGINT and the terminal is out of the pager's screen and keypad modes" {
  key_at_a_full_screen_alias C-c INT "git -c core.pager=less log --format='%s$(printf '%%n%.0s' {1..40})'"
}

@test "Ctrl-C while a full-screen program of commit-push's closing alias that ignores every stop shows: it is killed, the run ends by SIGINT and puts the terminal back" {
  key_at_a_full_screen_alias C-c INT 'sh -c '\''trap "" INT QUIT TERM HUP; printf "\033[?1049h\033[?1h\033=\033[?25l\033[?1000h\033[?1006h"; while :; do sleep 1; done'\'''
}

# In a shell's terminal, commit-push run by a wrapper script; another process sends SIGINT to the
# program of the closing alias of KIND (alias_of_kind) while it holds the terminal. No key was
# typed: the program ends by the signal, and the alias's bash goes on as a shell does (a list goes
# on, and the alias succeeds; a single command's death is its failure); the run completes, and the
# wrapper goes on.
# Usage: sigint_sent_inside_the_alias KIND
sigint_sent_inside_the_alias() {
  local kind="$1"
  no_pty && skip "no pseudo-terminal can be had here"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  alias_of_kind "$kind"
  start_shell_on_pty
  type_to 7 "bash -c 'bri-vane commit-push; echo \"the wrapper went on: \$?\"'\r"
  wait_until shown '(y, n) \[n\]: '
  type_to 7 'y\r'
  wait_until [ -s "$SANDBOX/alias.pid" ]
  alias_pid="$(cat "$SANDBOX/alias.pid")"
  wait_until in_front "$alias_pid" "$(group_of "$alias_pid")"
  kill -INT "$alias_pid"
  eventually shown '^the wrapper went on: 0' || { cat "$SANDBOX/pty/shown"; false; }
  shown 'Done: Commit & Push 成功完成'
  run ! shown 'Aborted!'
  if [ "$kind" = list ]; then
    shown '成功執行 git-log-status'
    [ -e "$SANDBOX/list-went-on" ]
  else
    shown 'git-log-status 失敗: .*returned non-zero exit status 130'
  fi
  type_to 7 'exit\r'
  end_of_pty
}

@test "SIGINT sent by another process to the program of commit-push's closing alias is not the user's key: the alias fails, the run and its wrapper go on" {
  sigint_sent_inside_the_alias command
}

@test "SIGINT sent by another process to a program of a command list in commit-push's closing alias is not the user's key: the list goes on, the run and its wrapper too" {
  sigint_sent_inside_the_alias list
}

# $SANDBOX/report COMMAND...: a parent that says how its child ended as it sees it ("bri-vane
# ended by SIGINT", "bri-vane exited 1"), with the child's id in $SANDBOX/run.pid, and then ends
# the same way, so that what started it sees what it would have seen of the child. The terminal's
# keys reach it too and pass it by: they are the child's business.
write_reporter() {
  cat > "$SANDBOX/report" <<'PY'
import os, resource, signal, subprocess, sys
for key in (signal.SIGINT, signal.SIGQUIT):
    signal.signal(key, lambda *_: None)
child = subprocess.Popen(sys.argv[1:])
with open(os.path.join(os.environ["SANDBOX"], "run.pid"), "w") as f:
    f.write(f"{child.pid}\n")
code = child.wait()
name = os.path.basename(sys.argv[1])
if code < 0:
    print(f"{name} ended by {signal.Signals(-code).name}", flush=True)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    signal.signal(-code, signal.SIG_DFL)
    os.kill(os.getpid(), -code)
print(f"{name} exited {code}", flush=True)
sys.exit(code)
PY
}

# Types LIST (where `$run` stands for the run of commit-push under the reporter) at an interactive
# bash on a pseudo-terminal of its own, in a fresh project, and stops the run with STOP (Ctrl-C
# typed, or kill -TERM) while it is at MOMENT (its agent at work, or its question). The run says
# Aborted! and ends by the signal as its parent sees it, as any program that signal ends; nothing
# of it is left. After Ctrl-C the list goes no further, as after any program Ctrl-C ends.
# Usage: stop_in_a_list LIST STOP MOMENT
stop_in_a_list() {
  local list="$1" stop="$2" moment="$3" signal
  no_pty && skip "no pseudo-terminal can be had here"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  write_reporter
  if [ "$moment" = agent ]; then waiting_agent; fi
  local run='python3 "$SANDBOX/report" bri-vane commit-push'
  start_shell_on_pty
  type_to 7 '%s\r' "${list//'$run'/$run}"
  if [ "$moment" = agent ]; then
    wait_until [ -s "$SANDBOX/agent.pid" ]
    agent="$(cat "$SANDBOX/agent.pid")"
    wait_until in_front "$agent" "$(group_of "$agent")"
  else
    wait_until shown '(y, n) \[n\]: '
  fi
  wait_until [ -s "$SANDBOX/run.pid" ]
  if [ "$stop" = Ctrl-C ]; then
    signal=SIGINT
    type_to 7 '\003'
  else
    signal=SIGTERM
    kill -TERM "$(cat "$SANDBOX/run.pid")"
  fi
  eventually in_front "$shell" "$shell"
  type_to 7 'echo "status $?"\r'
  wait_until shown 'status [0-9]' || { cat "$SANDBOX/pty/shown"; false; }
  shown 'Aborted!'
  shown "^bri-vane ended by $signal" || { cat "$SANDBOX/pty/shown"; false; }
  if [ "$stop" = Ctrl-C ]; then
    [ ! -e "$SANDBOX/next" ] || { echo "the list went on"; false; }
    shown 'status 130'
  fi
  if [ "$moment" = agent ]; then wait_until gone "$agent"; fi
  wait_until gone "$(cat "$SANDBOX/run.pid")"
  run ! any_stopped
  run ! pushed 'feat: two'
  type_to 7 'exit\r'
  end_of_pty
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

@test "Ctrl-C at the agent, the run in a list at a shell's prompt: it ends by SIGINT, and the list stops there" {
  stop_in_a_list '$run; touch "$SANDBOX/next"' Ctrl-C agent
}

@test "Ctrl-C at the question, the run in a list at a shell's prompt: it ends by SIGINT, and the list stops there" {
  stop_in_a_list '$run; touch "$SANDBOX/next"' Ctrl-C question
}

@test "Ctrl-C at the agent, the run in a list under bash -c: it ends by SIGINT, and the list stops there" {
  stop_in_a_list "bash -c '\$run; touch \"\$SANDBOX/next\"'" Ctrl-C agent
}

@test "Ctrl-C at the question, the run in a list under bash -c: it ends by SIGINT, and the list stops there" {
  stop_in_a_list "bash -c '\$run; touch \"\$SANDBOX/next\"'" Ctrl-C question
}

@test "kill -TERM at the agent, the run in a list at a shell's prompt: it ends by SIGTERM" {
  stop_in_a_list '$run; touch "$SANDBOX/next"' TERM agent
}

@test "kill -TERM at the question, the run in a list at a shell's prompt: it ends by SIGTERM" {
  stop_in_a_list '$run; touch "$SANDBOX/next"' TERM question
}

@test "kill -TERM at the agent, the run in a list under bash -c: it ends by SIGTERM" {
  stop_in_a_list "bash -c '\$run; touch \"\$SANDBOX/next\"'" TERM agent
}

@test "kill -TERM at the question, the run in a list under bash -c: it ends by SIGTERM" {
  stop_in_a_list "bash -c '\$run; touch \"\$SANDBOX/next\"'" TERM question
}

@test "Ctrl-\\ at the agent with core files on: the run ends by SIGQUIT, and the agent leaves no core file in the project" {
  no_pty && skip "no pseudo-terminal can be had here"
  ulimit -c unlimited 2> /dev/null || true
  cores_written_here || skip "core files are not written into the current folder here"
  commit_push_agent_in_front
  type_to 7 '\034'
  end_of_pty
  [ "$(cat "$SANDBOX/pty/ended")" = "signal SIGQUIT" ] || { cat "$SANDBOX/pty/ended" "$SANDBOX/pty/shown"; false; }
  shown 'Aborted!'
  [ -z "$(find . -name 'core*' -print)" ] || { echo "a core file was left: $(find . -name 'core*')"; false; }
}

# commit-push's commit answered y on a pseudo-terminal, with HOOK (a hook file) holding the run
# in a sleep; then STOP (Ctrl-C typed, or SIGTERM sent), and the run ends by SIGNAL.
# Usage: stop_in_hook HOOK STOP SIGNAL
stop_in_hook() {
  local hook="$1" stop="$2" signal="$3"
  no_pty && skip "no pseudo-terminal can be had here"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  printf '#!/bin/sh\necho $$ > "$SANDBOX/hook.pid"\nexec sleep 600\n' > "$hook"
  chmod +x "$hook"
  start_on_pty bri-vane commit-push
  wait_until shown '(y, n) \[n\]: '
  type_to 7 'y\r'
  wait_until [ -s "$SANDBOX/hook.pid" ]
  if [ "$stop" = Ctrl-C ]; then type_to 7 '\003'; else kill -TERM "$(cat "$SANDBOX/pty/pid")"; fi
  end_of_pty
  [ "$(cat "$SANDBOX/pty/ended")" = "signal $signal" ] || { cat "$SANDBOX/pty/ended" "$SANDBOX/pty/shown"; false; }
}

# A line matching PATTERN (grep's) was shown before Aborted!.
told_before_aborted() {
  local told_at aborted_at
  told_at="$(grep -n "$1" "$SANDBOX/pty/shown" | head -n 1 | cut -d: -f1)"
  aborted_at="$(grep -n 'Aborted!' "$SANDBOX/pty/shown" | cut -d: -f1)"
  [ -n "$told_at" ] && [ -n "$aborted_at" ] && [ "$told_at" -lt "$aborted_at" ] || { cat "$SANDBOX/pty/shown"; false; }
}

# STOP while git pushes commit-push's commit, held in a slow pre-push hook: the commit stays, and
# the run says so as for any commit left unpushed (how to look at it, and `git push` as the way
# on) before Aborted!, and ends by SIGNAL; nothing is pushed.
# Usage: stop_while_git_pushes STOP SIGNAL
stop_while_git_pushes() {
  stop_in_hook .git/hooks/pre-push "$1" "$2"
  [ "$(git log -1 --format=%s)" = 'feat: two' ]
  run ! pushed 'feat: two'
  told_before_aborted "git show --stat $(git rev-parse --short HEAD) .*git push"
  wait_until gone "$(cat "$SANDBOX/hook.pid")"
}

@test "Ctrl-C while git pushes commit-push's commit: the commit and git push as the way on are named, then Aborted!, ended by SIGINT" {
  stop_while_git_pushes Ctrl-C SIGINT
}

@test "SIGTERM while git pushes commit-push's commit: the commit and git push as the way on are named, then Aborted!, ended by SIGTERM" {
  stop_while_git_pushes TERM SIGTERM
}

# STOP while origin's post-receive hook runs, once origin holds commit-push's commit: the run asks
# origin where the commit is, says it was pushed and never offers to take it back, then Aborted!,
# and ends by SIGNAL.
# Usage: stop_once_origin_holds STOP SIGNAL
stop_once_origin_holds() {
  stop_in_hook "$SANDBOX/origin.git/hooks/post-receive" "$1" "$2"
  pushed 'feat: two'
  told_before_aborted "commit 已 push 至 origin → main，請勿再以 git reset 取消它"
  run ! grep -q 'git reset --soft\|git update-ref -d' "$SANDBOX/pty/shown"
  kill "$(cat "$SANDBOX/hook.pid")" 2> /dev/null || true
}

@test "Ctrl-C while origin's post-receive hook runs, origin holding commit-push's commit: said to be pushed, never to be taken back, then Aborted!, ended by SIGINT" {
  stop_once_origin_holds Ctrl-C SIGINT
}

@test "SIGTERM while origin's post-receive hook runs, origin holding commit-push's commit: said to be pushed, never to be taken back, then Aborted!, ended by SIGTERM" {
  stop_once_origin_holds TERM SIGTERM
}

@test "Ctrl-C while commit-push's post-commit hook runs: the commit made is named with the way on, the index left with it, then Aborted!, ended by SIGINT" {
  stop_in_hook .git/hooks/post-commit Ctrl-C SIGINT
  [ "$(git log -1 --format=%s)" = 'feat: two' ]
  run ! pushed 'feat: two'
  commit="$(git rev-parse --short HEAD)"
  grep -q "已 commit ($commit)，git commit 的 hook 執行期間被中斷，未進行 push" "$SANDBOX/pty/shown" || { cat "$SANDBOX/pty/shown"; false; }
  told_before_aborted "git show --stat $commit .*git push"
  run ! grep -q '暫存區 (index) 在執行期間已被其他操作變更' "$SANDBOX/pty/shown"
  # the index holds what the commit holds
  [ -z "$(git diff --cached --name-only)" ]
  wait_until gone "$(cat "$SANDBOX/hook.pid")"
}

# In a shell's terminal, COMMAND asks its question QUESTION (a pattern), and Ctrl-Z there gives
# the shell its prompt; after fg the question is asked again, as a shell redraws its prompt, and
# ANSWER completes the run.
# Usage: asked_again_after_fg COMMAND QUESTION ANSWER
asked_again_after_fg() {
  local command="$1" question="$2" answer="$3"
  no_pty && skip "no pseudo-terminal can be had here"
  project_for "$command"
  start_shell_on_pty
  type_to 7 '%s\r' "$command"
  wait_until shown "$question"
  type_to 7 '\032'
  wait_until shown "$STOPPED" || { echo "the shell's job goes on"; cat "$SANDBOX/pty/shown"; false; }
  wait_until in_front "$shell" "$shell"
  [ "$(grep -c -- "$question" "$SANDBOX/pty/shown")" -eq 1 ]
  type_to 7 'fg\r'
  wait_until shown_times 2 "$question" || { echo "not asked again"; cat "$SANDBOX/pty/shown"; false; }
  type_to 7 '%s\r' "$answer"
  eventually completed "$command" || { echo "not completed"; cat "$SANDBOX/pty/shown"; false; }
  eventually in_front "$shell" "$shell"
  [ "$(grep -c -- "$question" "$SANDBOX/pty/shown")" -eq 2 ]
  run ! any_stopped
  type_to 7 'exit\r'
  end_of_pty
  diff "$SANDBOX/pty/stty.before" "$SANDBOX/pty/stty.after"
}

@test "Ctrl-Z at commit-push's question, in a shell's terminal: after fg the question is asked again, and y completes the run" {
  asked_again_after_fg "bri-vane commit-push" '(y, n) \[n\]: ' y
}

@test "Ctrl-Z at bash-script's menu, in a shell's terminal: after fg the menu's question is asked again, and Enter completes the run" {
  asked_again_after_fg "bri-vane bash-script" '直接按 Enter 略過' ""
}

# commit-push's question is shown, the run stopped and continued HOW, and then answered: the
# question is asked again only where the answer is typed at a terminal the run is in front on.
#   bg:       in a shell's terminal, Ctrl-Z at the question and bg: not asked onto the shell's
#             prompt line (the run stops again to read the terminal); asked again, once, when fg
#             brings the run in front.
#   piped:    on a terminal, the answer from a pipe: stopped and continued twice by kill, never
#             asked again.
#   detached: with no terminal at all, the answer from a pipe: the same.
# The run completes.
# Usage: asked_again_only_in_front HOW
asked_again_only_in_front() {
  local how="$1" question='(y, n) \[n\]: ' shown_in run_pid
  project_for "bri-vane commit-push"
  if [ "$how" = bg ]; then
    no_pty && skip "no pseudo-terminal can be had here"
    shown_in="$SANDBOX/pty/shown"
    start_shell_on_pty
    type_to 7 'bri-vane commit-push\r'
    wait_until grep -qs -- "$question" "$shown_in"
    type_to 7 '\032'
    wait_until shown "$STOPPED" || { echo "the shell's job goes on"; cat "$shown_in"; false; }
    wait_until in_front "$shell" "$shell"
    run_pid="$(pgrep -s "$shell" -x bri-vane)"
    type_to 7 'bg\r'
    wait_until shown 'bri-vane commit-push &'
    # its read of the terminal from the background stops it again
    wait_until stopped "$run_pid" || { echo "the run waits in the background"; false; }
    shell_looks_at_its_jobs 'fg'
    wait_until in_front "$shell" "$(group_of "$run_pid")"
    wait_until holds_at_least "$shown_in" "$question" 2 || { echo "not asked again after fg"; cat "$shown_in"; false; }
    type_to 7 'y\r'
    eventually completed "bri-vane commit-push" || { cat "$shown_in"; false; }
    [ "$(count_in "$shown_in" "$question")" -eq 2 ] || { echo "asked again after bg"; cat "$shown_in"; false; }
    back_at_the_prompt_after_fg
    return
  fi
  mkfifo "$SANDBOX/answers"
  if [ "$how" = piped ]; then
    no_pty && skip "no pseudo-terminal can be had here"
    shown_in="$SANDBOX/pty/shown"
    start_on_pty sh -c 'exec bri-vane commit-push < "$0/answers"' "$SANDBOX"
    wait_until [ -s "$SANDBOX/pty/pid" ]
    run_pid="$(cat "$SANDBOX/pty/pid")"
  else
    shown_in="$SANDBOX/shown"
    setsid bri-vane commit-push < "$SANDBOX/answers" > "$shown_in" 2>&1 &
    run_pid=$!
  fi
  exec 8> "$SANDBOX/answers"
  wait_until grep -qs -- "$question" "$shown_in"
  for _ in 1 2; do
    kill -STOP "$run_pid"
    wait_until stopped "$run_pid"
    kill -CONT "$run_pid"
    wait_until asleep "$run_pid"
  done
  type_to 8 'y\n'
  exec 8>&-
  if [ "$how" = piped ]; then end_of_pty; else wait "$run_pid"; fi
  completed "bri-vane commit-push"
  [ "$(count_in "$shown_in" "$question")" -eq 1 ] || { echo "asked again"; cat "$shown_in"; false; }
}

@test "Ctrl-Z at commit-push's question and bg, in a shell's terminal: the question is not asked onto the shell's prompt, only again after fg" {
  asked_again_only_in_front bg
}

@test "commit-push's question answered from a pipe on a terminal, the run stopped and continued: the question is not asked again" {
  asked_again_only_in_front piped
}

@test "commit-push's question answered from a pipe with no terminal, the run stopped and continued: the question is not asked again" {
  asked_again_only_in_front detached
}

# commit-push's closing alias of text SHAPE, after start-up files that end with END, beside a plain
# `bash -i -c git-log-status` in the same home, each on a terminal with its output streams in
# files: the words mean to the run's shell what they mean to the plain one, so that what the alias
# writes on each stream, and its exit status, are the same.
# Usage: alias_as_plain_bash_runs_it SHAPE [END]
alias_as_plain_bash_runs_it() {
  local shape="$1" end="${2:-}" status
  no_pty && skip "no pseudo-terminal can be had here"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  # where the start-up files end and the alias's own output begins, on each stream
  printf 'alias git-log-status=%q\necho "<alias>"; echo "<alias>" >&2\n%s\n' "$shape" "$end" > "$HOME/.bashrc"
  start_on_pty sh -c 'bash -i -c git-log-status > "$0/plain.out" 2> "$0/plain.err"; echo $? > "$0/plain.status"' "$SANDBOX"
  end_of_pty
  start_on_pty sh -c 'bri-vane commit-push > "$0/run.out" 2> "$0/run.err"' "$SANDBOX"
  wait_until grep -qs -- '(y, n) \[n\]: ' "$SANDBOX/run.out"
  type_to 7 'y\r'
  end_of_pty
  pushed 'feat: two'
  # the alias's part of the run's streams: from the mark to the run's next words
  awk '/<alias>$/ { on = 1; print "<alias>"; next } /^Done: / { on = 0 } on' "$SANDBOX/run.out" > "$SANDBOX/alias.out"
  awk '/<alias>$/ { on = 1; print "<alias>"; next } /^[0-9:]+ - [A-Z]+ - / { on = 0 } on' "$SANDBOX/run.err" > "$SANDBOX/alias.err"
  status="$(sed -n 's/.*git-log-status 失敗: .* exit status \([0-9]*\)\.$/\1/p' "$SANDBOX/run.err")"
  if grep -q '成功執行 git-log-status' "$SANDBOX/run.err"; then status=0; fi
  diff "$SANDBOX/plain.out" "$SANDBOX/alias.out"
  diff "$SANDBOX/plain.err" "$SANDBOX/alias.err"
  [ "$status" = "$(cat "$SANDBOX/plain.status")" ] || { echo "status $status, plain bash's $(cat "$SANDBOX/plain.status")"; false; }
}

@test "commit-push's closing alias ending in a backslash runs as a plain bash -i -c runs it: the same output, errors and status" {
  alias_as_plain_bash_runs_it 'echo a\'
}

@test "commit-push's closing alias with a here-document running to its end runs as a plain bash -i -c runs it: the same output, errors and status" {
  alias_as_plain_bash_runs_it 'cat <<EOF'
}

@test "commit-push's closing alias with a } of its own runs as a plain bash -i -c runs it: the same output, errors and status" {
  alias_as_plain_bash_runs_it 'echo a; }'
}

@test "commit-push's closing alias ending in && runs as a plain bash -i -c runs it: the same output, errors and status" {
  alias_as_plain_bash_runs_it 'true &&'
}

@test "commit-push's closing alias finds \$? and \$_ as the start-up files left them, as under a plain bash -i -c: the same output, errors and status" {
  alias_as_plain_bash_runs_it 'echo "status=$? last=$_"; exit 3' false
}

@test "commit-push's closing alias finds \$? as the start-up files left them under set -e, as under a plain bash -i -c: the same output, errors and status" {
  alias_as_plain_bash_runs_it 'echo "status=$?"' 'set -e; ! true'
}

@test "commit-push's closing alias after a .bashrc function named builtin runs as a plain bash -i -c runs it: the function is not called" {
  alias_as_plain_bash_runs_it 'echo "status=$?"' 'builtin() { echo "builtin called: $*"; command builtin "$@"; }'
}

# The processor time process PID has used so far, in clock ticks (user and system); empty once it
# has gone.
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | awk '{ print $12 + $13 }'; }
# Whether process PID, while it lives, uses at most a little of a processor over two seconds: a
# process that goes round a loop takes nearly all of one (about 200 ticks), one that waits none. The
# bound leaves room for a busy machine; a process that has gone uses none.
idle_over_two_seconds() {
  local before after
  before="$(cpu_ticks "$1")"
  sleep 2
  after="$(cpu_ticks "$1")"
  [ -z "$before" ] || [ -z "$after" ] || [ $((after - before)) -le 40 ] || { echo "$1 used $((after - before)) ticks in two seconds"; false; }
}

# commit-push's closing alias reads a line of its own: its shell's id goes to $SANDBOX/alias.pid, the
# read asks "continue? " with OPTIONS of `read` (none by default), and the alias then shows
# "got=[...]" with what it read.
# Usage: alias_reading [OPTIONS]
alias_reading() {
  printf 'alias git-log-status=%q\n' \
    "echo \$\$ > \"\$SANDBOX/alias.pid\"; read ${1:-} -p 'continue? ' x; echo; echo \"got=[\$x]\"" > "$HOME/.bashrc"
}

@test "Ctrl-Z at a read of commit-push's closing alias, its wrapper then killed: the run, orphaned, never spins, and ends as on a hang-up, saying so" {
  no_pty && skip "no pseudo-terminal can be had here"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  alias_reading
  # a wrapper that ignores the hang-up, as nohup would have it, and stays the run's parent
  ctrl_z_at_the_alias_read "bash -c 'trap \"\" HUP; echo \$\$ > \"\$SANDBOX/wrapper.pid\"; bri-vane commit-push; echo \"the wrapper went on\"'"
  wait_until shown "$STOPPED" || { cat "$SANDBOX/pty/shown"; false; }
  wait_until stopped "$run_pid"
  # nothing is left that could continue the run's group: the system continues it, as does the user
  kill -KILL "$(cat "$SANDBOX/wrapper.pid")"
  kill -CONT "$run_pid" 2> /dev/null || true
  idle_over_two_seconds "$run_pid"
  eventually gone "$run_pid" || { cat "$SANDBOX/pty/shown"; false; }
  shown 'it ends as on a hang-up' || { cat "$SANDBOX/pty/shown"; false; }
  wait_until gone "$alias_pid"
  run ! shown '^got='
  type_to 7 'echo "the shell has it: $((6 * 7))"\r'
  eventually shown 'the shell has it: 42' || { cat "$SANDBOX/pty/shown"; false; }
  type_to 7 'exit\r'
  end_of_pty
}

@test "Ctrl-Z at a read of commit-push's closing alias under script -qc, the run leading its session: it never spins, goes on, saying so, and the read takes what is typed" {
  no_pty && skip "no pseudo-terminal can be had here"
  command -v script > /dev/null || skip "script is not installed"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  alias_reading
  ctrl_z_at_the_alias_read "script -qc 'bri-vane commit-push' /dev/null"
  eventually shown 'so it goes on without stopping' || { cat "$SANDBOX/pty/shown"; false; }
  idle_over_two_seconds "$run_pid"
  run ! stopped "$run_pid"
  typed_at_the_alias_read 'typed at the read' '^got=\['
  # typed before script has gone, the shell's exit would go to script's own terminal
  eventually in_front "$shell" "$shell"
  type_to 7 'exit\r'
  end_of_pty
}

# Whether every process the run forked of itself (the job's leader, the keeper) waits for signals.
run_s_helpers_waiting() {
  local pid
  for pid in $(pgrep -P "$run_pid" -x bri-vane); do
    grep -q sigtimedwait "/proc/$pid/wchan" 2> /dev/null || return 1
  done
}

# The job's leader, slow to start, still hears the keys of the job it was moved into.
@test "Ctrl-Z at a read of commit-push's closing alias, the job's leader slow to start: the whole job stops, and fg gives the read the terminal" {
  no_pty && skip "no pseudo-terminal can be had here"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two' BRIVANE_SLOW_LEADER=1
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  alias_reading
  # Ctrl-Z once the leader waits for the keys, its start behind it
  ctrl_z_at_the_alias_read "$LATE bri-vane commit-push" run_s_helpers_waiting
  wait_until shown "$STOPPED" || { echo "the shell's job goes on"; cat "$SANDBOX/pty/shown"; false; }
  wait_until in_front "$shell" "$shell"
  type_to 7 'fg\r'
  wait_until in_front "$alias_pid" "$alias_pid"
  typed_at_the_alias_read 'typed at the read' '^got=\['
  back_at_the_prompt_after_fg
}

# In a shell's terminal, Ctrl-Z at a read of commit-push's closing alias that `read` OPTIONS ask
# for: the whole job stops, and fg gives the read the terminal again with the settings it read
# with. TYPED is typed there; the read shows READ. With -s what is typed is not shown on the
# screen; with -n 1 a key is read without Enter.
# Usage: a_read_continued_by_fg OPTIONS TYPED READ
a_read_continued_by_fg() {
  local options="$1" typed="$2" read="$3"
  no_pty && skip "no pseudo-terminal can be had here"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  alias_reading "$options"
  ctrl_z_at_the_alias_read 'bri-vane commit-push'
  wait_until shown "$STOPPED" || { cat "$SANDBOX/pty/shown"; false; }
  wait_until in_front "$shell" "$shell"
  wait_until stopped "$run_pid"
  type_to 7 'fg\r'
  wait_until in_front "$alias_pid" "$alias_pid"
  wait_until going "$alias_pid"
  type_to 7 '%s' "$typed"
  eventually shown "^got=\[$read\]" || { cat "$SANDBOX/pty/shown"; false; }
  eventually shown 'Done: Commit & Push 成功完成' || { cat "$SANDBOX/pty/shown"; false; }
  # what a read -s takes shows only where the alias shows what it read
  if [ "$options" = -s ]; then
    [ "$(count_in "$SANDBOX/pty/shown" "$read")" -eq 1 ] || { cat "$SANDBOX/pty/shown"; false; }
  fi
  back_at_the_prompt_after_fg
}

@test "Ctrl-Z at a read -s of commit-push's closing alias, then fg: what is typed next is not shown, as the read asked" {
  a_read_continued_by_fg -s $'hunter2\r' hunter2
}

@test "Ctrl-Z at a read -n 1 of commit-push's closing alias, then fg: one key is read without Enter, as the read asked" {
  a_read_continued_by_fg '-n 1' k k
}

# The screen's text, a line of tmux's pane a line.
tmux_screen() { in_tmux capture-pane -p; }

# A full-screen program for an alias, that takes every mode screen_modes shows ("1 1 1 0 11")
# and goes on until it dies: of SIGTERM ("term", Ctrl-C and Ctrl-\ its own keys), or of the
# hang-up (SIGHUP, "hup", SIGTERM ignored too).
full_screen_program() {
  local ignored='INT QUIT'
  if [ "$1" = hup ]; then ignored='INT QUIT TERM'; fi
  printf '%s' "sh -c 'trap \"\" $ignored; printf \"\\033[?1049h\\033[?1h\\033=\\033[?25l\\033[?1000h\\033[?1002h\\033[?1006h\"; while :; do sleep 1; done'"
}

# In a terminal of tmux's, commit-push's closing alias ALIAS holds the terminal with its screen in
# the modes a full-screen program takes, and the run is stopped as STOP says: keys as tmux names
# them, typed there, or "TERM", the signal sent to the run. The run ends "Aborted!" by SIGNAL, and
# the terminal has every mode back as the shell had it, whatever ended the program (the run's
# stop, SIGTERM, the hang-up of the alias's bash, a kill outright).
# Usage: stopped_at_a_full_screen_program STOP SIGNAL ALIAS
stopped_at_a_full_screen_program() {
  local stop="$1" signal="$2" alias="$3"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two' LESS=R
  seq 1 300 > "$SANDBOX/pages"
  printf 'alias git-log-status=%q\n' "$alias" > "$HOME/.bashrc"
  start_shell_in_tmux
  in_tmux send-keys 'bri-vane commit-push' Enter
  wait_until tmux_shows '(y, n) \[n\]:' || { tmux_screen; false; }
  in_tmux send-keys y Enter
  wait_until terminal_modes_are "1 1 1" || { tmux_screen; false; }
  run_pid="$(pgrep -P "$shell" -x bri-vane)"
  case "$stop" in
    TERM) kill -TERM "$run_pid" ;;
    *) in_tmux send-keys $stop ;;
  esac
  eventually in_front "$shell" "$shell"
  wait_until screen_modes_are "0 0 0 1 00" || { echo "left as $(screen_modes)"; false; }
  wait_until tmux_shows 'Aborted!'
  in_tmux send-keys 'echo "ended by $(kill -l $?)"' Enter
  wait_until tmux_shows "^ended by $signal" || { tmux_screen; false; }
  wait_until gone "$run_pid"
  run ! any_stopped
}

@test "Ctrl-C at an exec'd pager of commit-push's closing alias: the run ends by SIGINT and every mode of the terminal is put back" {
  stopped_at_a_full_screen_program C-c INT 'exec less "$SANDBOX/pages"'
}

@test "Ctrl-\\ at an exec'd pager of commit-push's closing alias: the run ends by SIGQUIT and every mode of the terminal is put back" {
  stopped_at_a_full_screen_program 'C-\' QUIT 'exec less "$SANDBOX/pages"'
}

@test "A double Ctrl-C at an exec'd pager of commit-push's closing alias: the run ends by SIGINT and every mode of the terminal is put back" {
  stopped_at_a_full_screen_program 'C-c C-c' INT 'exec less "$SANDBOX/pages"'
}

@test "SIGTERM to the run at an exec'd pager of commit-push's closing alias: it ends by SIGTERM and every mode of the terminal is put back" {
  stopped_at_a_full_screen_program TERM TERM 'exec less "$SANDBOX/pages"'
}

@test "Ctrl-C at a full-screen program of the closing alias that dies of SIGTERM: the run ends by SIGINT and every mode is put back" {
  stopped_at_a_full_screen_program C-c INT "$(full_screen_program term)"
}

@test "Ctrl-\\ at a full-screen program of the closing alias that dies of SIGTERM: the run ends by SIGQUIT and every mode is put back" {
  stopped_at_a_full_screen_program 'C-\' QUIT "$(full_screen_program term)"
}

@test "SIGTERM to the run at a full-screen program of the closing alias that dies of it: the run ends by SIGTERM and every mode is put back" {
  stopped_at_a_full_screen_program TERM TERM "$(full_screen_program term)"
}

@test "Ctrl-C at a full-screen alias program that dies of the hang-up, SIGTERM ignored: the run ends by SIGINT and every mode is put back" {
  stopped_at_a_full_screen_program C-c INT "$(full_screen_program hup)"
}

@test "SIGTERM to the run at a full-screen alias program that dies of the hang-up, SIGTERM ignored: the run ends by it, every mode put back" {
  stopped_at_a_full_screen_program TERM TERM "$(full_screen_program hup)"
}

@test "the terminal put back after Ctrl-C at the closing alias leaves the cursor where it was, not where an earlier pager saved it" {
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  # a program that takes the keypad's modes and hides the cursor, on the normal screen, and dies
  # of SIGTERM
  printf 'alias git-log-status=%q\n' \
    'sh -c '\''trap "" INT QUIT; printf "\033[?1h\033=\033[?25l"; echo "keypad taken"; while :; do sleep 1; done'\''' > "$HOME/.bashrc"
  start_shell_in_tmux
  in_tmux send-keys 'clear' Enter
  # less saves the cursor here, on the screen's first rows, as it enters its alternate screen
  in_tmux send-keys 'seq 1 50 | less' Enter
  wait_until terminal_modes_are "1 1 1" || { tmux_screen; false; }
  in_tmux send-keys q
  wait_until terminal_modes_are "0 0 0"
  # the run's lines from the top of the screen on, below the rows the cursor was saved at
  in_tmux send-keys 'clear; bri-vane commit-push' Enter
  wait_until tmux_shows '(y, n) \[n\]:' || { tmux_screen; false; }
  in_tmux send-keys y Enter
  wait_until tmux_shows '^keypad taken'
  wait_until screen_modes_are "0 1 1 0 00"
  in_tmux send-keys C-c
  eventually in_front "$shell" "$shell"
  wait_until screen_modes_are "0 0 0 1 00" || { echo "left as $(screen_modes)"; false; }
  wait_until tmux_shows 'Aborted!'
  in_tmux send-keys 'echo "after the run"' Enter
  wait_until tmux_shows '^after the run' || { tmux_screen; false; }
  # each below the one before, nothing written over
  local pushed keypad aborted after
  pushed="$(tmux_screen | grep -n 'git push 成功' | cut -d: -f1)"
  keypad="$(tmux_screen | grep -n '^keypad taken' | cut -d: -f1)"
  aborted="$(tmux_screen | grep -n 'Aborted!' | cut -d: -f1)"
  after="$(tmux_screen | grep -n '^after the run' | cut -d: -f1)"
  [ -n "$pushed" ] && [ "$pushed" -lt "$keypad" ] && [ "$keypad" -lt "$aborted" ] && [ "$aborted" -lt "$after" ] || { tmux_screen; false; }
}

no_pager_left() { ! pgrep -s "$shell" -x less > /dev/null; }

# In tmux, the closing alias in .bashrc already: the run typed as COMMAND (the shell given LINE
# first, when there is one), y to its question, and Ctrl-Z once the alias's full-screen program
# has the terminal: the shell has its prompt back, and the run ($run_pid) is stopped.
# Usage: ctrl_z_at_the_alias_program COMMAND [LINE]
ctrl_z_at_the_alias_program() {
  start_shell_in_tmux
  [ -z "${2:-}" ] || in_tmux send-keys "$2" Enter
  in_tmux send-keys "$1" Enter
  wait_until tmux_shows '(y, n) \[n\]:' || { tmux_screen; false; }
  in_tmux send-keys y Enter
  wait_until terminal_modes_are "1 1 1" || { tmux_screen; false; }
  run_pid="$(pgrep -P "$shell" -x bri-vane)"
  in_tmux send-keys C-z
  eventually in_front "$shell" "$shell"
  wait_until tmux_shows "$STOPPED" || { tmux_screen; false; }
  wait_until stopped "$run_pid"
}

@test "Ctrl-Z at a pager of commit-push's closing alias, then kill %1: the job ends, nothing of it left stopped, the terminal as the shell had it" {
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  printf 'alias git-log-status=%q\n' 'seq 1 300 | less -R' > "$HOME/.bashrc"
  ctrl_z_at_the_alias_program 'bri-vane commit-push'
  in_tmux send-keys 'kill %1' Enter
  wait_until gone "$run_pid" || { tmux_screen; false; }
  wait_until no_pager_left
  run ! any_stopped
  in_tmux send-keys 'jobs; echo "jobs listed"' Enter
  wait_until tmux_shows '^jobs listed' || { tmux_screen; false; }
  run ! tmux_shows "$(signal_word 'Stopped (tty input)')"
  run ! tmux_shows "$(signal_word 'Stopped (tty output)')"
  screen_modes_are "0 0 0 1 00" || { echo "left as $(screen_modes)"; false; }
}

# Whether the shell has said twice that its job stopped.
stopped_twice() { [ "$(tmux_screen | grep -c -- "$STOPPED")" -ge 2 ]; }

@test "Ctrl-Z at an exec'd pager of commit-push's closing alias, then bg and fg: the pager has the terminal again and the run completes once it is quit" {
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two' LESS=R
  seq 1 300 > "$SANDBOX/pages"
  printf 'alias git-log-status=%q\n' 'exec less "$SANDBOX/pages"' > "$HOME/.bashrc"
  # the shell tells of its job's stops at once, not at its next prompt
  ctrl_z_at_the_alias_program 'bri-vane commit-push' 'set -b'
  in_tmux send-keys 'bg' Enter
  # in the background the pager stops again as it takes the terminal back, and the run with it
  wait_until stopped "$run_pid"
  # (a program run in front first: see shell_looks_at_its_jobs)
  in_tmux send-keys '/bin/true' Enter
  wait_until stopped_twice || { tmux_screen; false; }
  in_tmux send-keys 'fg' Enter
  wait_until terminal_modes_are "1 1 1" || { tmux_screen; false; }
  wait_until going "$run_pid" || { tmux_screen; false; }
  run ! any_stopped
  in_tmux send-keys q
  eventually tmux_shows 'Done: Commit & Push 成功完成' || { tmux_screen; false; }
  eventually in_front "$shell" "$shell"
  screen_modes_are "0 0 0 1 00" || { echo "left as $(screen_modes)"; false; }
}

# In a terminal of tmux's, commit-push's closing alias ALIAS runs a program that shows SHOWN and
# then stops itself, at KEYS typed there (as tmux names them) or at once: the whole job stops, and
# the shell has its prompt; fg continues it all, and the program (on its alternate screen again
# where ALTERNATE is 1) ends at the keys QUIT, the run completing.
# Usage: a_program_that_stops_itself ALIAS SHOWN KEYS ALTERNATE QUIT
a_program_that_stops_itself() {
  local alias="$1" shown="$2" keys="$3" alternate="$4" quit="$5"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  seq 1 300 > "$SANDBOX/pages"
  printf 'alias git-log-status=%q\n' "$alias" > "$HOME/.bashrc"
  start_shell_in_tmux
  in_tmux send-keys 'bri-vane commit-push' Enter
  wait_until tmux_shows '(y, n) \[n\]:' || { tmux_screen; false; }
  in_tmux send-keys y Enter
  wait_until tmux_shows "$shown" || { tmux_screen; false; }
  run_pid="$(pgrep -P "$shell" -x bri-vane)"
  if [ -n "$keys" ]; then in_tmux send-keys $keys; fi
  eventually in_front "$shell" "$shell" || { tmux_screen; false; }
  wait_until tmux_shows "$STOPPED" || { tmux_screen; false; }
  wait_until stopped "$run_pid"
  in_tmux send-keys 'fg' Enter
  wait_until going "$run_pid"
  if [ "$alternate" = 1 ]; then wait_until terminal_modes_are "1 1 1" || { tmux_screen; false; }; fi
  run ! in_front "$shell" "$shell"
  in_tmux send-keys $quit
  eventually tmux_shows 'Done: Commit & Push 成功完成' || { tmux_screen; false; }
  eventually in_front "$shell" "$shell"
  run ! any_stopped
}

@test "vim in commit-push's closing alias stopping itself at its own Ctrl-Z: the whole job stops, the shell has its prompt, and fg continues vim" {
  command -v vim > /dev/null || skip "vim is not installed"
  a_program_that_stops_itself 'vim -u NONE -R "$SANDBOX/pages"' '^28$' C-z 1 ': q Enter'
}

@test "a program of commit-push's closing alias that stops itself with SIGSTOP: the whole job stops, the shell has its prompt, and fg continues it" {
  a_program_that_stops_itself \
    'sh -c '\''echo "about to stop"; kill -STOP $$; IFS= read -r line; echo "went on: $line"'\''' \
    '^about to stop' '' 0 'resumed Enter'
}

# The processor time, in ticks, that the run and what it forked of itself (the job's leader, the
# keeper) have used, all together.
run_s_ticks() {
  local pid ticks total=0
  for pid in "$run_pid" $(pgrep -P "$run_pid" -x bri-vane); do
    ticks="$(cpu_ticks "$pid")"
    total=$((total + ${ticks:-0}))
  done
  echo "$total"
}

# In a shell's terminal, commit-push's closing alias holds the terminal at HOLD ("read", a read of
# its own; "less", a pager; "vim") for 20 s, with 2000 more processes asleep on the machine: the
# run, waiting for the alias, uses no processor time to speak of, however many processes the
# machine runs. A run that looked through the machine's processes four times a second meanwhile took
# some 140 ticks here (7% of a processor); the bound leaves room for a busy machine and the
# sanitizers. The alias then completes as usual; vim, stopping itself at its own Ctrl-Z once the
# job has long been at rest, still stops the whole job at once, and fg continues it.
# Usage: the_alias_waited_for_at_no_cost HOLD
the_alias_waited_for_at_no_cost() {
  local hold="$1" before after
  no_pty && skip "no pseudo-terminal can be had here"
  [ "$hold" != vim ] || command -v vim > /dev/null || skip "vim is not installed"
  commit_project
  export SANDBOX FAKE_AGY_OUTPUT='feat: two'
  seq 1 300 > "$SANDBOX/pages"
  case "$hold" in
    read) alias_reading ;;
    less) printf 'alias git-log-status=%q\n' 'echo $$ > "$SANDBOX/alias.pid"; less "$SANDBOX/pages"' > "$HOME/.bashrc" ;;
    vim) printf 'alias git-log-status=%q\n' 'echo $$ > "$SANDBOX/alias.pid"; vim -u NONE -R "$SANDBOX/pages"' > "$HOME/.bashrc" ;;
  esac
  # (they take seconds to start on some machines: meanwhile the run comes to its alias)
  "${BRIVANE_SLEEPERS:?run through ctest or set BRIVANE_SLEEPERS}" 2000 > "$SANDBOX/sleepers.out" &
  echo $! > "$SANDBOX/sleepers.pid"
  at_the_alias 'bri-vane commit-push'
  case "$hold" in
    read) wait_until shown '^continue? ' ;;
    *) wait_until pgrep -P "$alias_pid" -x "$hold" > /dev/null ;;
  esac
  wait_until grep -q '^ready' "$SANDBOX/sleepers.out"
  before="$(run_s_ticks)"
  sleep 20
  after="$(run_s_ticks)"
  [ $((after - before)) -le 50 ] || { echo "the run used $((after - before)) ticks in 20 s"; false; }
  case "$hold" in
    read) typed_at_the_alias_read 'typed at the read' '^got=\[' ;;
    less) type_to 7 'q' ;;
    vim)
      type_to 7 '\032'
      wait_until shown "$STOPPED" || { cat "$SANDBOX/pty/shown"; false; }
      wait_until in_front "$shell" "$shell"
      wait_until stopped "$run_pid"
      type_to 7 'fg\r'
      wait_until going "$run_pid"
      type_to 7 ':q\r'
      ;;
  esac
  eventually shown 'Done: Commit & Push 成功完成' || { cat "$SANDBOX/pty/shown"; false; }
  eventually in_front "$shell" "$shell"
  type_to 7 'exit\r'
  end_of_pty
}

@test "commit-push's closing alias waiting at a read for 20 s, thousands of processes about: the run uses no processor time to speak of" {
  the_alias_waited_for_at_no_cost read
}

@test "commit-push's closing alias waiting in a pager for 20 s, thousands of processes about: the run uses no processor time to speak of" {
  the_alias_waited_for_at_no_cost less
}

@test "commit-push's closing alias waiting in vim for 20 s, thousands of processes about: no processor time, and vim's own Ctrl-Z then stops the job at once" {
  the_alias_waited_for_at_no_cost vim
}

#!/usr/bin/env bats
# The goal, skill and template files in the tool's own folders: every agent command and start
# refuse one that is a symbolic link before it is read. (A rule file that is a link is start's
# sync failure: start.bats.)

load lib
load agent_commands  # each test starts in a fresh sandbox, no answers typed yet

# A run of command $1 with each file $2... a symbolic link to a file outside the project (a copy
# of the shipped file where there is one): one error naming one of them, no agent call, the files
# outside unchanged.
refused_file_links() {
  local cmd="$1" target="$SANDBOX/elsewhere" file before
  shift
  fresh_work
  [ "$cmd" = start ] || prepare "$cmd"
  rm -rf "$target"
  for file in "$@"; do
    mkdir -p "$(dirname "$file")" "$(dirname "$target/$file")"
    if [ -f "$BRIVANE_SOURCE_DIR/$file" ]; then
      cp "$BRIVANE_SOURCE_DIR/$file" "$target/$file"
    else
      printf 'not yours\n' > "$target/$file"
    fi
    ln -s "$target/$file" "$file"
  done
  before="$(cd "$target" && snapshot)"
  # shellcheck disable=SC2046
  run --separate-stderr bri-vane "$cmd" $(args_of "$cmd") < "$SANDBOX/answers"
  [ "$status" -eq 1 ] || { echo "$cmd: $status $stderr"; false; }
  local last="${stderr##*$'\n'}" named=""
  for file in "$@"; do
    [[ "$last" == *"拒絕執行：$file 是符號連結。"*"本次執行未"*"下載、讀取、寫入或刪除任何檔案。" ]] && named="$file"
  done
  [ -n "$named" ] || { echo "$cmd: $stderr"; false; }
  [ "$(grep -c -e ERROR -e Error -e ❌ <<< "$stderr")" -eq 1 ] || { echo "$cmd: $stderr"; false; }
  [ "$(agy_calls)" -eq 0 ]
  [ "$(cd "$target" && snapshot)" = "$before" ] || { echo "$cmd: target changed"; false; }
  for file in "$@"; do [ -L "$file" ] || { echo "$cmd: $file replaced"; false; }; done
  # Nothing is mirrored from a skill file that is refused.
  [ "$cmd" != start ] || [ -z "$(find .agents -type f 2>/dev/null)" ] || { echo "$cmd: rule files written"; false; }
}

# The shipped files of folder $1, as paths in the project.
shipped() { (cd "$BRIVANE_SOURCE_DIR" && find "$1" -maxdepth 1 -type f | sort); }

# A run of command $1 with every shipped goal file linked out of the project.
goal_links_refused() {
  # shellcheck disable=SC2046
  refused_file_links "$1" $(shipped _agy/goal)
}

GOAL_LINKED=": a goal file that is a link out of the project is refused before it is read"
@test "readme-gen: a goal file that is a link out of the project is refused before it is read" { goal_links_refused readme-gen; }
@test "manual-gen: a goal file that is a link out of the project is refused before it is read" { goal_links_refused manual-gen; }
@test "template-gen: a goal file that is a link out of the project is refused before it is read" { goal_links_refused template-gen; }
@test "mmd-gen: a goal file that is a link out of the project is refused before it is read" { goal_links_refused mmd-gen; }
@test "bash-script: a goal file that is a link out of the project is refused before it is read" { goal_links_refused bash-script; }
@test "dozud-go: a goal file that is a link out of the project is refused before it is read" { goal_links_refused dozud-go; }
@test "vurud-new-project: a goal file that is a link out of the project is refused before it is read" { goal_links_refused vurud-new-project; }
@test "vurud-add-feature: a goal file that is a link out of the project is refused before it is read" { goal_links_refused vurud-add-feature; }
@test "vurud-refactor: a goal file that is a link out of the project is refused before it is read" { goal_links_refused vurud-refactor; }
@test "commit-push: a goal file that is a link out of the project is refused before it is read" { goal_links_refused commit-push; }

@test "every agent command has its scenario of linked goal files" {
  assert_covers_every_command "$(scenario_rows "" "$GOAL_LINKED")" "$AGENT_FREE_COMMANDS"
}

# The files a command reads besides the goal files, each kind linked in a scenario of its own.
@test "commit-push: a skill file that is a link out of the project is refused before it is read" {
  # shellcheck disable=SC2046
  refused_file_links commit-push $(shipped _agy/dozud)
}
@test "readme-gen: a template file that is a link out of the project is refused before it is read" {
  # shellcheck disable=SC2046
  refused_file_links readme-gen $(shipped template)
}
@test "mmd-gen: a diagram template file that is a link out of the project is refused before it is read" {
  # shellcheck disable=SC2046
  refused_file_links mmd-gen $(shipped template/mmd)
}
@test "vurud-add-feature: the feature template that is a link out of the project is refused before it is read" {
  refused_file_links vurud-add-feature template/python_agy_cli_template.py
}
@test "start: the skill list that is a link out of the project is refused before it is read" {
  refused_file_links start _agy/dozud/agy-commands.yaml
}

# A run of agent command $1 whose agent writes its answer, then puts a link to a file outside in
# its place: refused and named; what the link points to is neither shown nor used.
answer_link_refused() {
  local cmd="$1" outside="$SANDBOX/outside-answer.txt" answer
  prepare "$cmd"
  printf 'ANSWER FROM OUTSIDE\n' > "$outside"
  FAKE_AGY_RUN='printf "%s" "${target#"$(pwd -P)/"}" > "$FAKE_AGY_DIR/answer"; rm -f "$target"; ln -s "'"$outside"'" "$target"' \
    agent_run "$cmd"
  answer="$(cat "$FAKE_AGY_DIR/answer")"
  [ "$status" -eq 1 ] || { echo "$cmd: $status $stderr"; false; }
  [[ "${stderr##*$'\n'}" == *"拒絕執行：$answer 是符號連結。"*"本次執行未經由該連結下載、讀取、寫入或刪除任何檔案。" ]] \
    || { echo "$cmd: $stderr"; false; }
  [ "$(agy_calls)" -eq 1 ]
  [[ "$output$stderr" != *"ANSWER FROM OUTSIDE"* ]] || { echo "$cmd: shown"; false; }
  [ -z "$(grep -rl --exclude-dir=.git "ANSWER FROM OUTSIDE" .)" ] || { echo "$cmd: used"; false; }
  [ "$cmd" != commit-push ] || [ "$(git rev-list --count HEAD)" -eq 1 ]
  [ "$(cat "$outside")" = "ANSWER FROM OUTSIDE" ]
  [ ! -L "$answer" ]
}

ANSWER_LINKED=": an answer the agent leaves as a link out of the project is refused and named; what it points to is neither shown nor used"
@test "readme-gen: an answer the agent leaves as a link out of the project is refused and named; what it points to is neither shown nor used" { answer_link_refused readme-gen; }
@test "manual-gen: an answer the agent leaves as a link out of the project is refused and named; what it points to is neither shown nor used" { answer_link_refused manual-gen; }
@test "template-gen: an answer the agent leaves as a link out of the project is refused and named; what it points to is neither shown nor used" { answer_link_refused template-gen; }
@test "mmd-gen: an answer the agent leaves as a link out of the project is refused and named; what it points to is neither shown nor used" { answer_link_refused mmd-gen; }
@test "bash-script: an answer the agent leaves as a link out of the project is refused and named; what it points to is neither shown nor used" { answer_link_refused bash-script; }
@test "dozud-go: an answer the agent leaves as a link out of the project is refused and named; what it points to is neither shown nor used" { answer_link_refused dozud-go; }
@test "vurud-new-project: an answer the agent leaves as a link out of the project is refused and named; what it points to is neither shown nor used" { answer_link_refused vurud-new-project; }
@test "vurud-add-feature: an answer the agent leaves as a link out of the project is refused and named; what it points to is neither shown nor used" { answer_link_refused vurud-add-feature; }
@test "vurud-refactor: an answer the agent leaves as a link out of the project is refused and named; what it points to is neither shown nor used" { answer_link_refused vurud-refactor; }
@test "commit-push: an answer the agent leaves as a link out of the project is refused and named; what it points to is neither shown nor used" { answer_link_refused commit-push; }

@test "every agent command has its scenario of an answer left as a link" {
  assert_covers_every_command "$(scenario_rows "" "$ANSWER_LINKED")" "$AGENT_FREE_COMMANDS"
}

teardown() {
  end_leftover_processes
}

# Starts the Python statements $1 (with os, sys, time and the C library as libc at hand) looping as fast
# as they go in the background until the test ends them (pid in $SANDBOX/racer.pid), as another
# process of the user's might keep changing the project; the arguments after it are sys.argv[1:].
start_racer() {
  local round="$1"
  shift
  python3 -c "import ctypes, os, sys, time
libc = ctypes.CDLL(None)
while True:
    try:
$(sed 's/^/        /' <<< "$round")
    except OSError:
        pass" "$@" > /dev/null 2>&1 3>&- &
  echo $! > "$SANDBOX/racer.pid"
}
stop_racer() { kill -KILL "$(cat "$SANDBOX/racer.pid")"; rm "$SANDBOX/racer.pid"; }

@test "an answer kept after a failed save is renamed where it was made: a link put in the scratch folder's place at the overwrite question is neither gone through nor named" {
  fresh_work
  prepare manual-gen
  mkdir -p gen-docs "$SANDBOX/outside"
  # A manual of that name that is a link: the save is refused, so the answer is kept.
  printf 'real\n' > real.md
  ln -s ../real.md gen-docs/Python_API_Manual_mod.md
  printf 'not yours\n' > "$SANDBOX/outside/generated-leafbook.md"
  FAKE_AGY_OUTPUT='# Manual' run_typing '是否直接蓋寫' \
    'mv _agy "$SANDBOX/agy-moved" && ln -s "$SANDBOX/outside" _agy' '\n1\n\n' 'y\n' bri-vane manual-gen
  [ "$status" -eq 1 ] || { echo "$status $stderr"; false; }
  [ "$(ls -A "$SANDBOX/outside")" = generated-leafbook.md ]
  [ "$(cat "$SANDBOX/outside/generated-leafbook.md")" = "not yours" ]
  kept="$(kept_answer "$SANDBOX/agy-moved/generated-leafbook.md")"
  [ "$(cat "$kept")" = "# Manual" ]
  [[ "${stderr##*$'\n'}" == *"(AI 產出的手冊保留於 $kept)" ]] || { echo "$stderr"; false; }
  [[ "$stderr" != *"$(pwd -P)/_agy/"* ]]
  [ "$(cat real.md)" = real ]
}

# Runs commit-push $1 times while a process keeps re-making a hard link to a file outside at the
# name of its scratch diff file: the file outside is never written.
hard_link_races() {
  prepare commit-push
  printf 'not yours\n' > "$SANDBOX/outside.txt"
  mkdir -p _agy
  start_racer 'os.link(sys.argv[1], "_agy/current-diff.txt")' "$SANDBOX/outside.txt"
  for run in $(seq "$1"); do
    rm -rf "$FAKE_AGY_DIR"
    agent_run commit-push
    [ "$(cat "$SANDBOX/outside.txt")" = "not yours" ] || { echo "run $run: $(cat "$SANDBOX/outside.txt")"; false; }
  done
  stop_racer
  # The runs went as far as the agent: the diff was written each time.
  [ "$(agy_calls)" -eq 1 ]
}

# The race is tried over ten runs, in scenarios of two so that none is long.
@test "a hard link re-made at a scratch name, runs 1-2: the scratch file is never written into the file linked meanwhile" { hard_link_races 2; }
@test "a hard link re-made at a scratch name, runs 3-4: the scratch file is never written into the file linked meanwhile" { hard_link_races 2; }
@test "a hard link re-made at a scratch name, runs 5-6: the scratch file is never written into the file linked meanwhile" { hard_link_races 2; }
@test "a hard link re-made at a scratch name, runs 7-8: the scratch file is never written into the file linked meanwhile" { hard_link_races 2; }
@test "a hard link re-made at a scratch name, runs 9-10: the scratch file is never written into the file linked meanwhile" { hard_link_races 2; }

# Runs bash-script $1 times while a process keeps flipping its answer between a file and a link to
# a file outside: what the link points to is never shown nor saved.
flipped_answer_races() {
  prepare bash-script
  printf 'echo OUTSIDE TEXT\n' > "$SANDBOX/outside.sh"
  # A process of the user's keeps exchanging the answer and a link to the file outside, each
  # exchange one atomic rename, whenever both are there: from when the agent has written its
  # answer and the link beside it (and waited for an exchange) while the run looks at the answer
  # and reads it.
  mkdir -p _agy
  start_racer 'if libc.renameat2(-100, b"_agy/generated-bash.sh", -100, b"_agy/.racer-link", 2) != 0:
    time.sleep(0.001)'
  export FAKE_AGY_RUN='link="$(dirname "$target")/.racer-link"; ln -s "'"$SANDBOX"'/outside.sh" "$link"
    until [ -f "$link" ] && [ ! -L "$link" ]; do sleep 0.001; done'
  for run in $(seq "$1"); do
    rm -f _agy/.racer-link
    FAKE_AGY_OUTPUT='echo from the agent' agent_run bash-script
    [[ "$output$stderr" != *"OUTSIDE TEXT"* ]] || { echo "run $run: shown: $stderr"; false; }
    [ -z "$(grep -rl "OUTSIDE TEXT" gen-bash 2> /dev/null)" ] || { echo "run $run: saved"; false; }
  done
  stop_racer
  [ "$(cat "$SANDBOX/outside.sh")" = "echo OUTSIDE TEXT" ]
}

# The race is tried over twenty runs, in scenarios of five so that none is long.
@test "an answer flipped between a file and a link, runs 1-5: it is never read through a link put at its name after it was looked at" { flipped_answer_races 5; }
@test "an answer flipped between a file and a link, runs 6-10: it is never read through a link put at its name after it was looked at" { flipped_answer_races 5; }
@test "an answer flipped between a file and a link, runs 11-15: it is never read through a link put at its name after it was looked at" { flipped_answer_races 5; }
@test "an answer flipped between a file and a link, runs 16-20: it is never read through a link put at its name after it was looked at" { flipped_answer_races 5; }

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

@test "a goal, skill or template file that is a link out of the project is refused before it is read" {
  local goals
  goals="$(shipped _agy/goal)"
  for cmd in $(agent_commands); do
    # shellcheck disable=SC2086
    refused_file_links "$cmd" $goals
  done
  # command | the files linked
  while IFS='|' read -r cmd files; do
    # shellcheck disable=SC2086
    refused_file_links "$cmd" $files
  done <<CASES
commit-push|$(shipped _agy/dozud | tr '\n' ' ')
readme-gen|$(shipped template | tr '\n' ' ')
mmd-gen|$(shipped template/mmd | tr '\n' ' ')
vurud-add-feature|template/python_agy_cli_template.py
start|_agy/dozud/agy-commands.yaml
CASES
}

@test "an answer the agent leaves as a link out of the project is refused and named; what it points to is neither shown nor used" {
  local outside="$SANDBOX/outside-answer.txt" answer
  for cmd in $(agent_commands); do
    fresh_work
    prepare "$cmd"
    printf 'ANSWER FROM OUTSIDE\n' > "$outside"
    # The agent writes its answer, then puts a link to the file outside in its place.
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
  done
}

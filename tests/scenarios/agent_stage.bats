#!/usr/bin/env bats
# What every agent command shares around its agent call: one run at a time in a project folder,
# scratch files gone on every way out, an answer kept when its save fails, saves that fail as
# errors instead of killing the program, and bounded memory for the agent's output.

load lib
load agent_commands  # each test starts in a fresh sandbox, no answers typed yet

@test "a second run in the same project is refused while the first runs, and the first is unharmed" {
  W="$(pwd -P)"
  prepare bash-script
  FAKE_AGY_OUTPUT=$'# Script Name: first.sh\necho first' \
    FAKE_AGY_RUN='bri-vane bash-script < /dev/null > "$FAKE_AGY_DIR/second.out" 2>&1; echo $? > "$FAKE_AGY_DIR/second.status"' \
    agent_run bash-script
  [ "$status" -eq 0 ]
  [ "$(cat "$FAKE_AGY_DIR/second.status")" = 1 ]
  [ "$(cat "$FAKE_AGY_DIR/second.out")" = "❌ Error: 此資料夾中已有另一個執行正在進行 (暫存資料夾 _agy/ 使用中)，請待其結束後再試。" ]
  [ "$(agy_calls)" -eq 1 ]
  [ "$(cat gen-bash/first.sh)" = $'# Script Name: first.sh\necho first' ]
  [ "$(ls gen-bash)" = first.sh ]
  # the hold ends with the run
  FAKE_AGY_OUTPUT=$'# Script Name: again.sh\necho again' agent_run bash-script
  [ "$status" -eq 0 ]
  [ -e gen-bash/again.sh ]
}

# Holds the project folder as a run does: _agy/ made, the folder locked through descriptor 9.
hold_folder() {
  mkdir _agy
  exec 9< .
  flock -n 9
}

# A run of agent command $1 while the folder is held: refused before it touches anything. The
# hold is on the project folder, so a run ending early leaves no _agy/ behind.
refused_while_held() {
  local cmd="$1" before
  hold_folder
  before="$(snapshot)"
  run --separate-stderr bri-vane "$cmd" < /dev/null
  [ "$status" -eq 1 ] || { echo "$cmd: $status $stderr"; false; }
  [[ "$stderr" == *"Error: 此資料夾中已有另一個執行正在進行 (暫存資料夾 _agy/ 使用中)，請待其結束後再試。" ]] || { echo "$cmd: $stderr"; false; }
  [ "$(snapshot)" = "$before" ] || { echo "$cmd touched the folder"; false; }
  [ "$(agy_calls)" -eq 0 ]
  exec 9<&-
}

HELD=": refused before it touches anything while the folder is held"
@test "readme-gen: refused before it touches anything while the folder is held" { refused_while_held readme-gen; }
@test "manual-gen: refused before it touches anything while the folder is held" { refused_while_held manual-gen; }
@test "template-gen: refused before it touches anything while the folder is held" { refused_while_held template-gen; }
@test "mmd-gen: refused before it touches anything while the folder is held" { refused_while_held mmd-gen; }
@test "bash-script: refused before it touches anything while the folder is held" { refused_while_held bash-script; }
@test "dozud-go: refused before it touches anything while the folder is held" { refused_while_held dozud-go; }
@test "vurud-new-project: refused before it touches anything while the folder is held" { refused_while_held vurud-new-project; }
@test "vurud-add-feature: refused before it touches anything while the folder is held" { refused_while_held vurud-add-feature; }
@test "vurud-refactor: refused before it touches anything while the folder is held" { refused_while_held vurud-refactor; }
@test "commit-push: refused before it touches anything while the folder is held" { refused_while_held commit-push; }

@test "every agent command has its scenario of a held folder" {
  assert_covers_every_command "$(scenario_rows "" "$HELD")" "$AGENT_FREE_COMMANDS"
}

@test "start, inkpress and html-index take no hold: they run while the folder is held" {
  hold_folder
  run --separate-stderr bri-vane start
  [ "$status" -eq 0 ]
  [ "$(agy_calls)" -eq 1 ]
  printf '# Title\n' > page.md
  run --separate-stderr bri-vane inkpress -f page.md < /dev/null
  [ "$status" -eq 0 ]
  [ -e page.html ]
  run --separate-stderr bri-vane html-index < /dev/null
  [ "$status" -eq 0 ]
  [ -e index.html ]
  exec 9<&-
}

# A run of command $1 in a project the shell code $2 makes, given the answers $3 (printf %b), that
# ends before it writes any scratch: it leaves no _agy/ behind.
no_scratch_folder_left() {
  local cmd="$1" project="$2" given="$3"
  eval "$project"
  printf '%b' "$given" > "$SANDBOX/answers"
  run --separate-stderr bri-vane "$cmd" < "$SANDBOX/answers"
  [ "$status" -eq 1 ] || { echo "$cmd ($project): $status $stderr"; false; }
  [ ! -e _agy ] || { echo "$cmd ($project) left _agy/"; false; }
}

@test "readme-gen outside a repository: a run that ends before it writes any scratch leaves no _agy/ behind" {
  no_scratch_folder_left readme-gen : ""
}
@test "readme-gen in a dirty work tree: a run that ends before it writes any scratch leaves no _agy/ behind" {
  no_scratch_folder_left readme-gen "init_repo; printf 'x\n' > dirty.txt" ""
}
@test "vurud-add-feature given a blank name: a run that ends before it writes any scratch leaves no _agy/ behind" {
  no_scratch_folder_left vurud-add-feature "mkdir mytool" '   \n'
}
@test "vurud-refactor with nothing chosen: a run that ends before it writes any scratch leaves no _agy/ behind" {
  no_scratch_folder_left vurud-refactor "mkdir mytool; printf 'x = 1\n' > mytool/a.py" '\n\n'
}

# A run of command $1 refactoring the file $2, not UTF-8, picked by the answers $3 when given:
# the current version reaches the agent as it is; its diff shows U+FFFD, named once.
current_version_not_utf8() {
  local cmd="$1" file="$2" pick="$3"
  mkdir -p "$(dirname "$file")"
  printf '# caf\xe9\nkept line' > "$file"  # Latin-1
  prepare "$cmd"
  [ -z "$pick" ] || eval "answers $pick"
  FAKE_AGY_OUTPUT=$'# café\nkept line\n' agent_run "$cmd"
  [ "$status" -eq 0 ] || { echo "$cmd: $status $stderr"; false; }
  [[ "$output" == *$'\n-# caf\xEF\xBF\xBD\n+# café\n kept line'* ]] || { echo "$cmd: $output"; false; }
  [ "$(grep -c "$file 不是有效的 UTF-8 文字" <<< "$stderr")" -eq 1 ] || { echo "$cmd: $stderr"; false; }
  [[ "$stderr" != *"無法讀取"* ]]
}

@test "readme-gen: a current version that is not UTF-8 reaches the agent as it is; its diff shows U+FFFD, named once" {
  current_version_not_utf8 readme-gen README.md ""
}
@test "bash-script: a current version that is not UTF-8 reaches the agent as it is; its diff shows U+FFFD, named once" {
  # bash-script lists its template first
  current_version_not_utf8 bash-script tool.sh 2
}
@test "manual-gen: a current version that is not UTF-8 reaches the agent as it is; its diff shows U+FFFD, named once" {
  current_version_not_utf8 manual-gen gen-docs/Python_API_Manual_mod.md '"" 1 1 ""'
}

@test "a folder the agent left at its answer's name does not block the next run" {
  prepare bash-script
  FAKE_AGY_NO_WRITE=1 FAKE_AGY_RUN='mkdir -p _agy/generated-bash.sh/inner' agent_run bash-script
  [ "$status" -eq 1 ]
  [ -z "$(scratch_left)" ]
  mkdir -p _agy/generated-bash.sh/inner
  FAKE_AGY_OUTPUT=$'# Script Name: next.sh\necho next' agent_run bash-script
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(cat gen-bash/next.sh)" = $'# Script Name: next.sh\necho next' ]
  [ -z "$(scratch_left)" ]
}

# A run of agent command $1 interrupted during its agent call: no scratch file left behind.
interrupted_during_agent() {
  local cmd="$1"
  prepare "$cmd"
  FAKE_AGY_RUN='kill -INT $PPID; sleep 0.2' agent_run "$cmd"
  [ "$status" -eq 130 ] || { echo "$cmd: $status $stderr"; false; }
  [ "$(agy_calls)" -eq 1 ] || { echo "$cmd: $(agy_calls) agent calls"; false; }
  [ -z "$(scratch_left)" ] || { echo "$cmd left: $(scratch_left)"; false; }
}

INTERRUPTED=": an interrupt during the agent call leaves no scratch file behind"
@test "readme-gen: an interrupt during the agent call leaves no scratch file behind" { interrupted_during_agent readme-gen; }
@test "manual-gen: an interrupt during the agent call leaves no scratch file behind" { interrupted_during_agent manual-gen; }
@test "template-gen: an interrupt during the agent call leaves no scratch file behind" { interrupted_during_agent template-gen; }
@test "mmd-gen: an interrupt during the agent call leaves no scratch file behind" { interrupted_during_agent mmd-gen; }
@test "bash-script: an interrupt during the agent call leaves no scratch file behind" { interrupted_during_agent bash-script; }
@test "dozud-go: an interrupt during the agent call leaves no scratch file behind" { interrupted_during_agent dozud-go; }
@test "vurud-new-project: an interrupt during the agent call leaves no scratch file behind" { interrupted_during_agent vurud-new-project; }
@test "vurud-add-feature: an interrupt during the agent call leaves no scratch file behind" { interrupted_during_agent vurud-add-feature; }
@test "vurud-refactor: an interrupt during the agent call leaves no scratch file behind" { interrupted_during_agent vurud-refactor; }
@test "commit-push: an interrupt during the agent call leaves no scratch file behind" { interrupted_during_agent commit-push; }

@test "every agent command has its scenario of an interrupt during the agent call" {
  assert_covers_every_command "$(scenario_rows "" "$INTERRUPTED")" "$AGENT_FREE_COMMANDS"
}

@test "a save past the file-size limit fails as an error: original untouched, no temporaries, answer kept" {
  W="$(pwd -P)"
  { echo "# Script Name: big.sh"; head -c 200000 /dev/zero | tr '\0' x; } > "$SANDBOX/big"
  export FAKE_AGY_OUTPUT_FILE="$SANDBOX/big"
  prepare bash-script
  run --separate-stderr bash -c 'ulimit -S -f 64; exec bri-vane bash-script' < "$SANDBOX/answers"
  [ "$status" -eq 1 ] || { echo "$status $stderr"; false; }
  [[ "$stderr" == *"File too large"* ]]
  kept="$(kept_answer _agy/generated-bash.sh)"
  [[ "$stderr" == *"⚠️ AI 產出結果保留於 $W/$kept"* ]]
  cmp "$kept" "$SANDBOX/big"
  [ -z "$(ls -A gen-bash)" ]

  fresh_work
  prepare mmd-gen
  mkdir -p mmd-gen
  printf 'original' > mmd-gen/Flowchart_OneBlock_parser.md
  # kind 1 | source 2 (src/parser.c, after the existing diagram) | overwrite
  answers 1 2 ""
  run --separate-stderr bash -c 'ulimit -S -f 64; exec bri-vane mmd-gen' < "$SANDBOX/answers"
  [ "$status" -eq 1 ] || { echo "$status $stderr"; false; }
  [[ "$stderr" == *"File too large"* ]]
  kept="$(kept_answer _agy/generated-mmd.md)"
  [[ "$stderr" == *"⚠️ AI 產出結果保留於 $W/$kept"* ]]
  cmp "$kept" "$SANDBOX/big"
  [ "$(cat mmd-gen/Flowchart_OneBlock_parser.md)" = original ]
  [ "$(ls -A mmd-gen)" = Flowchart_OneBlock_parser.md ]
}

# A run of command $1 whose save fails past the file-size limit keeps its answer $2 beside it;
# the answer outlives the next run, whose agent fails.
kept_answer_outlives() {
  local cmd="$1" answer="$2" W kept
  W="$(pwd -P)"
  { echo "# Script Name: big.sh"; head -c 200000 /dev/zero | tr '\0' x; } > "$SANDBOX/big"
  prepare "$cmd"
  # shellcheck disable=SC2046
  FAKE_AGY_OUTPUT_FILE="$SANDBOX/big" run --separate-stderr \
    bash -c 'ulimit -S -f 64; exec bri-vane "$@"' - "$cmd" $(args_of "$cmd") < "$SANDBOX/answers"
  [ "$status" -eq 1 ] || { echo "$cmd: $status $stderr"; false; }
  kept="$(kept_answer "$answer")" || { echo "$cmd: no kept answer: $(ls _agy)"; false; }
  [[ "$stderr" == *"⚠️ AI 產出結果保留於 $W/$kept"* ]]
  FAKE_AGY_EXIT=3 agent_run "$cmd"
  [ "$status" -eq 1 ] || { echo "$cmd: $status $stderr"; false; }
  [ "$(kept_answer "$answer")" = "$kept" ]
  cmp "$kept" "$SANDBOX/big"
}

@test "bash-script: an answer kept after a failed save outlives the next run, whose agent fails" {
  kept_answer_outlives bash-script _agy/generated-bash.sh
}
@test "mmd-gen: an answer kept after a failed save outlives the next run, whose agent fails" {
  kept_answer_outlives mmd-gen _agy/generated-mmd.md
}

@test "a script name as long as the file system allows is saved under that name" {
  name="$(printf 'a%.0s' $(seq 252)).sh"
  prepare bash-script
  FAKE_AGY_OUTPUT="# Script Name: $name"$'\necho long' agent_run bash-script
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(cat "gen-bash/$name")" = "# Script Name: $name"$'\necho long' ]
  [ "$(ls -A gen-bash)" = "$name" ]
}

@test "read-only targets and folders are refused, the answer kept and named" {
  need_user
  W="$(pwd -P)"

  # bash-script: an output folder that cannot be written
  prepare bash-script
  mkdir -p gen-bash && chmod 555 gen-bash
  FAKE_AGY_OUTPUT=$'# Script Name: s.sh\necho s' \
    run --separate-stderr as_user bri-vane bash-script < "$SANDBOX/answers"
  # the refusal first: a run stopped earlier for another reason also ends with status 1
  [[ "$stderr" == *"❌ Error: 無法儲存 Bash 腳本 至 ./gen-bash: Permission denied" ]] || { echo "$status $stderr"; false; }
  [ "$status" -eq 1 ]
  kept="$(kept_answer _agy/generated-bash.sh)"
  [[ "$stderr" == *"⚠️ AI 產出結果保留於 $W/$kept"* ]]
  [ "$(cat "$kept")" = $'# Script Name: s.sh\necho s' ]
  [ -z "$(ls -A gen-bash)" ]

  # mmd-gen: a read-only diagram, overwrite agreed to
  fresh_work
  prepare mmd-gen
  mkdir -p mmd-gen
  printf 'original' > mmd-gen/Flowchart_OneBlock_parser.md
  chmod 444 mmd-gen/Flowchart_OneBlock_parser.md
  answers 1 2 ""
  FAKE_AGY_OUTPUT="new diagram" run --separate-stderr as_user bri-vane mmd-gen < "$SANDBOX/answers"
  [[ "$stderr" == *"Permission denied: ./mmd-gen/Flowchart_OneBlock_parser.md"* ]] || { echo "$status $stderr"; false; }
  [ "$status" -eq 1 ]
  kept="$(kept_answer _agy/generated-mmd.md)"
  [[ "$stderr" == *"⚠️ AI 產出結果保留於 $W/$kept"* ]]
  [ "$(cat mmd-gen/Flowchart_OneBlock_parser.md)" = original ]
  [ "$(stat -c %a mmd-gen/Flowchart_OneBlock_parser.md)" = 444 ]
  [ "$(cat "$kept")" = "new diagram" ]

  # vurud-refactor: a read-only cli.py beside the refactored file
  fresh_work
  prepare vurud-refactor
  chmod 444 mytool/cli.py
  FAKE_AGY_OUTPUT_1="refactored" FAKE_AGY_OUTPUT_2="registered" \
    run --separate-stderr as_user bri-vane vurud-refactor < "$SANDBOX/answers"
  [[ "$stderr" == *"Permission denied: mytool/cli.py"* ]] || { echo "$status $stderr"; false; }
  [ "$status" -eq 1 ]
  kept="$(kept_answer _agy/generated-pycli-reg.txt)"
  [[ "$stderr" == *"⚠️ AI 產出結果保留於 $W/$kept"* ]]
  [ "$(cat mytool/cli.py)" = "import click" ]
  [ "$(cat "$kept")" = registered ]
  [ "$(cat mytool/batch_export.py)" = refactored ]

  # vurud-add-feature: a read-only module agreed to be replaced stops the run before the agent
  fresh_work
  prepare vurud-add-feature
  printf 'mine\n' > mytool/my_feature.py
  chmod 444 mytool/my_feature.py
  answers my-feature 1 y
  run --separate-stderr as_user bri-vane vurud-add-feature < "$SANDBOX/answers"
  [[ "$stderr" == *"Permission denied: mytool/my_feature.py"* ]] || { echo "$status $stderr"; false; }
  [ "$status" -eq 1 ]
  [ "$(agy_calls)" -eq 0 ]
  [ "$(cat mytool/my_feature.py)" = mine ]
}

@test "the agent's output costs bounded memory; its failure reason is the end of it" {
  [ -x /usr/bin/time ] || skip "no /usr/bin/time"
  prepare bash-script
  peak_kb() {
    /usr/bin/time -f %M -o "$SANDBOX/peak" bri-vane bash-script < "$SANDBOX/answers" \
      > /dev/null 2> "$SANDBOX/stderr" || true
    tail -n 1 "$SANDBOX/peak"
  }
  base="$(FAKE_AGY_STDERR="fatal: out of tokens" FAKE_AGY_EXIT=1 peak_kb)"
  big="$(FAKE_AGY_RUN='head -c 200000000 /dev/zero | tr "\0" x' \
         FAKE_AGY_STDERR="fatal: out of tokens" FAKE_AGY_EXIT=1 peak_kb)"
  grep -q "❌ Error: AI 執行失敗: fatal: out of tokens" "$SANDBOX/stderr"
  echo "peak: $base KB without output, $big KB after 200 MB"
  [ $((big - base)) -lt 50000 ]
}

# A run of agent command $1 whose answer is not UTF-8: saved to $2 as the agent wrote it and shown
# with U+FFFD, named once a call.
answer_not_utf8_saved() {
  local cmd="$1" saved="$2"
  prepare "$cmd"
  FAKE_AGY_OUTPUT=$'ol\xe1\n' agent_run "$cmd"  # "olá" in Latin-1
  [ "$status" -eq 0 ] || { echo "$cmd: $status $stderr"; false; }
  if [ "$cmd" = mmd-gen ]; then
    printf '<div style="margin: 0px 60px; width: 40%%;" markdown="1">\n\nol\xe1\n\n</div>' | cmp - "$saved"
  else
    printf 'ol\xe1' | cmp - "$saved"
  fi
  [ "$(grep -c "不是有效的 UTF-8 文字：顯示、比對與解析時以替代字元 (U+FFFD) 代替無法解碼的位元組" <<< "$stderr")" -eq "$(agy_calls)" ] \
    || { echo "$cmd: $stderr"; false; }
  [[ "$stderr" == *"AI 產出"*" _agy/generated-"*" 不是有效的 UTF-8 文字"* || "$stderr" == *"產出結果 _agy/pipeline-result.md 不是有效的 UTF-8 文字"* ]]
  [[ "$stderr" != *"不存在或為空"* ]]
}

@test "readme-gen: an answer that is not UTF-8 is saved as the agent wrote it and shown with U+FFFD, named once a call" { answer_not_utf8_saved readme-gen README.md; }
@test "manual-gen: an answer that is not UTF-8 is saved as the agent wrote it and shown with U+FFFD, named once a call" { answer_not_utf8_saved manual-gen gen-docs/Python_API_Manual_mod.md; }
@test "template-gen: an answer that is not UTF-8 is saved as the agent wrote it and shown with U+FFFD, named once a call" { answer_not_utf8_saved template-gen gen-template/custom_template.c; }
@test "mmd-gen: an answer that is not UTF-8 is saved as the agent wrote it and shown with U+FFFD, named once a call" { answer_not_utf8_saved mmd-gen mmd-gen/Flowchart_OneBlock_parser.md; }
@test "bash-script: an answer that is not UTF-8 is saved as the agent wrote it and shown with U+FFFD, named once a call" { answer_not_utf8_saved bash-script gen-bash/generated_script.sh; }
@test "dozud-go: an answer that is not UTF-8 is saved as the agent wrote it and shown with U+FFFD, named once a call" { answer_not_utf8_saved dozud-go dozud-go-gen/notes_ZH_to_EN.md; }
@test "vurud-new-project: an answer that is not UTF-8 is saved as the agent wrote it and shown with U+FFFD, named once a call" { answer_not_utf8_saved vurud-new-project MyProject/myproject/start_task.py; }
@test "vurud-add-feature: an answer that is not UTF-8 is saved as the agent wrote it and shown with U+FFFD, named once a call" { answer_not_utf8_saved vurud-add-feature mytool/my_feature.py; }
@test "vurud-refactor: an answer that is not UTF-8 is saved as the agent wrote it and shown with U+FFFD, named once a call" { answer_not_utf8_saved vurud-refactor mytool/batch_export.py; }

@test "a project folder that cannot be locked is named in the debug log, and the run goes on" {
  need_user
  W="$(pwd -P)"
  chmod 311 "$W"  # no read permission: the folder cannot be opened to lock it
  run --separate-stderr as_user bri-vane bash-script --debug < /dev/null
  chmod 755 "$W"
  [[ "$stderr" == *"DEBUG - 無法鎖定專案資料夾 $W: Permission denied"* ]] || { echo "$stderr"; false; }
  [[ "$stderr" == *"✅ 🚀 開始 BashScript 生成程序"* ]]
}

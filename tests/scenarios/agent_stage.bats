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

@test "every agent command is refused before it touches anything while the folder is held" {
  # The hold is on the project folder, so a run ending early leaves no _agy/ behind.
  mkdir _agy
  exec 9< .
  flock -n 9
  for cmd in $(agent_commands); do
    before="$(snapshot)"
    run --separate-stderr bri-vane "$cmd" < /dev/null
    [ "$status" -eq 1 ] || { echo "$cmd: $status $stderr"; false; }
    [[ "$stderr" == *"Error: 此資料夾中已有另一個執行正在進行 (暫存資料夾 _agy/ 使用中)，請待其結束後再試。" ]] || { echo "$cmd: $stderr"; false; }
    [ "$(snapshot)" = "$before" ] || { echo "$cmd touched the folder"; false; }
    [ "$(agy_calls)" -eq 0 ]
  done
  # start, inkpress and html-index take no hold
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

@test "a run that ends before it writes any scratch leaves no _agy/ behind" {
  # command | project | answers
  while IFS='|' read -r cmd project given; do
    fresh_work
    eval "$project"
    printf '%b' "$given" > "$SANDBOX/answers"
    run --separate-stderr bri-vane "$cmd" < "$SANDBOX/answers"
    [ "$status" -eq 1 ] || { echo "$cmd ($project): $status $stderr"; false; }
    [ ! -e _agy ] || { echo "$cmd ($project) left _agy/"; false; }
  done <<'CASES'
readme-gen|:|
readme-gen|init_repo; printf 'x\n' > dirty.txt|
vurud-add-feature|mkdir mytool|   \n
vurud-refactor|mkdir mytool; printf 'x = 1\n' > mytool/a.py|\n\n
CASES
}

@test "a current version that is not UTF-8 reaches the agent as it is; its diff shows U+FFFD, named once" {
  # command | the file refactored | the answers that pick it (bash-script lists its template first)
  while IFS='|' read -r cmd file pick; do
    fresh_work
    mkdir -p "$(dirname "$file")"
    printf '# caf\xe9\nkept line' > "$file"  # Latin-1
    prepare "$cmd"
    [ -z "$pick" ] || eval "answers $pick"
    FAKE_AGY_OUTPUT=$'# café\nkept line\n' agent_run "$cmd"
    [ "$status" -eq 0 ] || { echo "$cmd: $status $stderr"; false; }
    [[ "$output" == *$'\n-# caf\xEF\xBF\xBD\n+# café\n kept line'* ]] || { echo "$cmd: $output"; false; }
    [ "$(grep -c "$file 不是有效的 UTF-8 文字" <<< "$stderr")" -eq 1 ] || { echo "$cmd: $stderr"; false; }
    [[ "$stderr" != *"無法讀取"* ]]
  done <<'CASES'
readme-gen|README.md|
bash-script|tool.sh|2
manual-gen|gen-docs/Python_API_Manual_mod.md|"" 1 1 ""
CASES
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

@test "an interrupt during the agent call leaves no scratch file behind" {
  for cmd in $(agent_commands); do
    fresh_work
    prepare "$cmd"
    FAKE_AGY_RUN='kill -INT $PPID; sleep 0.2' agent_run "$cmd"
    [ "$status" -eq 130 ] || { echo "$cmd: $status $stderr"; false; }
    [ "$(agy_calls)" -eq 1 ] || { echo "$cmd: $(agy_calls) agent calls"; false; }
    [ -z "$(scratch_left)" ] || { echo "$cmd left: $(scratch_left)"; false; }
  done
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

@test "an answer kept after a failed save outlives the next run, whose agent fails" {
  W="$(pwd -P)"
  { echo "# Script Name: big.sh"; head -c 200000 /dev/zero | tr '\0' x; } > "$SANDBOX/big"
  while read -r cmd answer; do
    fresh_work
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
  done <<'CASES'
bash-script _agy/generated-bash.sh
mmd-gen _agy/generated-mmd.md
CASES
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
  [ "$status" -eq 1 ] || { echo "$status $stderr"; false; }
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
  [ "$status" -eq 1 ] || { echo "$status $stderr"; false; }
  [[ "$stderr" == *"Permission denied: ./mmd-gen/Flowchart_OneBlock_parser.md"* ]]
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
  [ "$status" -eq 1 ] || { echo "$status $stderr"; false; }
  [[ "$stderr" == *"Permission denied: mytool/cli.py"* ]]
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
  [ "$status" -eq 1 ] || { echo "$status $stderr"; false; }
  [[ "$stderr" == *"Permission denied: mytool/my_feature.py"* ]]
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

@test "an answer that is not UTF-8 is saved as the agent wrote it and shown with U+FFFD, named once a call" {
  # command | the file the answer is saved to
  while IFS='|' read -r cmd saved; do
    fresh_work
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
  done <<'CASES'
readme-gen|README.md
manual-gen|gen-docs/Python_API_Manual_mod.md
template-gen|gen-template/custom_template.c
mmd-gen|mmd-gen/Flowchart_OneBlock_parser.md
bash-script|gen-bash/generated_script.sh
dozud-go|dozud-go-gen/notes_ZH_to_EN.md
vurud-new-project|MyProject/myproject/start_task.py
vurud-add-feature|mytool/my_feature.py
vurud-refactor|mytool/batch_export.py
CASES
}

@test "a project folder that cannot be locked is named in the debug log, and the run goes on" {
  need_user
  W="$(pwd -P)"
  chmod 311 "$W"  # no read permission: the folder cannot be opened to lock it
  run --separate-stderr as_user bri-vane bash-script --debug < /dev/null
  chmod 755 "$W"
  [[ "$stderr" == *"DEBUG - 無法鎖定專案資料夾 $W: Permission denied"* ]] || { echo "$stderr"; false; }
  [[ "$stderr" == *"✅ 🚀 開始 BashScript 生成程序"* ]]
}

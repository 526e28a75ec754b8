#!/usr/bin/env bats
# dozud-go end to end: the fake agent writes the translated or formatted document.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
  mkdir -p docs
  printf '# 筆記\n\n內容\n' > docs/notes.md
}

dz() { run --separate-stderr bri-vane dozud-go "$@" < "$SANDBOX/answers"; }

# The translation prompt exactly as the agent must get it: goal file, goal name, mode, source,
# requirements block (may be empty).
translation_prompt() {
  printf '根據 @[%s/_agy/goal/translate-i18n.yaml] 裡的 `%s` 指示：\n請將以下原始內容進行翻譯：\n\n【翻譯模式設定】:\n- 模式：%s\n\n【原始內容 (請自行讀取檔案內容)】:\n- @[%s]\n\n%s【輸出要求】:\n請務必使用 `write_to_file` 工具，將翻譯產出的內容\n直接寫入到絕對路徑：`%s/_agy/pipeline-result.md` 檔案中。\n' \
    "$W" "$1" "$2" "$3" "$4" "$W"
}

# The translation sub-function picked by the menu answer $1 (Enter: the first): the exact prompt
# with goal name $2 and mode $3, and the agent call; the answer saved under the suffix $4.
translation_saved() {
  local pick="$1" goal="$2" mode="$3" suffix="$4"
  W="$(pwd -P)"
  answers "" "$pick" "1"
  FAKE_AGY_OUTPUT=$'\n  Translated text\n\n' dz -s
  [ "$status" -eq 0 ] || { echo "$pick: $stderr"; false; }
  [ "$output" != "${output%Done: 成功產出: notes_$suffix.md}" ]
  [ "$(agy_calls)" -eq 1 ]
  diff <(agy_prompt) <(translation_prompt "$goal" "$mode" "$W/docs/notes.md" "")
  assert_agy_folders 1 _agy/goal dozud-go-gen .
  # stripped, with no line break added
  [ "$(od -c < "dozud-go-gen/notes_$suffix.md" | head -1)" = "$(printf 'Translated text' | od -c | head -1)" ]
  [ ! -e _agy/pipeline-result.md ]
  [[ "$stderr" == *"🎉 處理完成！檔案已儲存："*"notes_$suffix.md"* ]]
  [[ "$output" == *"💬 請選擇要執行的功能分類"*"1. 翻譯功能 (中英對照翻譯)"*"2. Markdown 技術文件排版 (格式美化)"* ]]
  [[ "$output" == *"💬 請選擇翻譯子功能"*"4. Report Mail 英翻中"* ]]
  # the goal came from the checkout
  cmp _agy/goal/translate-i18n.yaml "$BRIVANE_SOURCE_DIR/_agy/goal/translate-i18n.yaml"
  grep -q 'id: translate-zh-to-en-gen' _agy/goal/translate-i18n.yaml
  grep -q 'id: translate-en-to-zh-gen' _agy/goal/translate-i18n.yaml
}

@test "translation sub-function 1, technical Chinese to English (Enter): exact prompt and agent call, answer saved under its suffix" {
  translation_saved "" translate-zh-to-en-gen technical ZH_to_EN
}
@test "translation sub-function 2, technical English to Chinese: exact prompt and agent call, answer saved under its suffix" {
  translation_saved 2 translate-en-to-zh-gen technical EN_to_ZH
}
@test "translation sub-function 3, report mail Chinese to English: exact prompt and agent call, answer saved under its suffix" {
  translation_saved 3 translate-zh-to-en-gen report_email ZH_to_EN
}
@test "translation sub-function 4, report mail English to Chinese: exact prompt and agent call, answer saved under its suffix" {
  translation_saved 4 translate-en-to-zh-gen report_email EN_to_ZH
}

@test "formatting: exact prompt with today's date, editor requirements filtered" {
  W="$(pwd -P)"
  printf 'a\n' > docs/notes.final.md
  answers "2" "1"
  FAKE_EDITOR_LOG="$SANDBOX/editor-initial" \
    FAKE_EDITOR_TEXT=$'# top comment\n  用表格\n   # indented comment\n\n  保留 # 這行\n' dz
  [ "$status" -eq 0 ]
  [ "$output" != "${output%Done: 成功產出: notes.final_formatted.md}" ]
  expected="根據 @[$W/_agy/goal/md-formatting.yaml] 裡的 \`md-formatting-gen\` 指示：
請對以下 Markdown 檔案進行排版優化：

【元數據設定 (Metadata)】:
- author_name：Tovin Harl
- date：$(date +%F)
- version：v0.0.1

【原始內容 (請自行讀取檔案內容)】:
- @[$W/docs/notes.final.md]

【使用者自訂排版要求】:
用表格

  保留 # 這行

【輸出要求】:
請務必使用 \`write_to_file\` 工具，將排版產出的內容
直接寫入到絕對路徑：\`$W/_agy/pipeline-result.md\` 檔案中。
"
  diff <(agy_prompt) <(printf '%s' "$expected")
  [ "$(cat "$SANDBOX/editor-initial")" = "# =========================================================
# [排版自訂規則 (選填)]
# 如果有額外的自訂要求或特定格式規範，請在下方輸入 (存檔並關閉編輯器以繼續)：
# =========================================================" ]
  cmp _agy/goal/md-formatting.yaml "$BRIVANE_SOURCE_DIR/_agy/goal/md-formatting.yaml"
  grep -q 'id: md-formatting-gen' _agy/goal/md-formatting.yaml
}

@test "translation with requirements typed in the editor; an editor left as is adds none" {
  W="$(pwd -P)"
  answers "" "" "1"
  FAKE_EDITOR_TEXT=$'請保留術語\n第二行' dz
  [ "$status" -eq 0 ]
  diff <(agy_prompt) <(translation_prompt translate-zh-to-en-gen technical "$W/docs/notes.md" \
    $'【使用者自訂要求】:\n請保留術語\n第二行\n\n')
  rm -rf "$FAKE_AGY_DIR"
  dz
  [ "$status" -eq 0 ]
  diff <(agy_prompt) <(translation_prompt translate-zh-to-en-gen technical "$W/docs/notes.md" "")
}

@test "-o names the output folder; several files chosen take the first; a rerun replaces the output" {
  printf 'b\n' > b.md
  answers "" "" "2 1"
  dz -s -o out/put
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"✅ 已手動指定輸出目錄：out/put"* ]]
  [ "$output" != "${output%Done: 成功產出: notes_ZH_to_EN.md}" ]
  [ "$(ls out/put)" = "notes_ZH_to_EN.md" ]
  agy_args | grep -qx 'out/put'
  agy_prompt | grep -qF -- "- @[$(pwd -P)/docs/notes.md]"
  # a bare -o leaves the configured folder in force
  FAKE_AGY_OUTPUT='second' dz -o -s
  [ "$status" -eq 0 ]
  [ "$(cat dozud-go-gen/notes_ZH_to_EN.md)" = "second" ]
  FAKE_AGY_OUTPUT='third' dz -s -o out/put
  [ "$(cat out/put/notes_ZH_to_EN.md)" = "third" ]
}

@test "the source menu offers earlier output and same-named folders, never the scratch folder" {
  mkdir -p _agy dozud-go-gen guide/dozud-go-gen docs/_agy
  printf 'x\n' > _agy/pipeline-result.md
  printf 'x\n' > dozud-go-gen/notes_ZH_to_EN.md
  printf 'x\n' > guide/dozud-go-gen/page.md
  printf 'x\n' > docs/_agy/kept.md
  answers "" "" ""
  for out in "" "-o guide/dozud-go-gen"; do
    read -ra words <<< "$out"
    dz -s "${words[@]}"
    [ "$status" -eq 1 ]
    [[ "$output" == *$'\n  1. docs/_agy/kept.md\n  2. docs/notes.md\n  3. dozud-go-gen/notes_ZH_to_EN.md\n  4. guide/dozud-go-gen/page.md\n'* ]]
    [[ "$output" != *"pipeline-result"* ]]
  done
  [ "$(agy_calls)" -eq 0 ]
  [ "$(cat _agy/pipeline-result.md)" = "x" ]
}

@test "output written whole: a replaced file keeps its mode, a link at its name is refused" {
  mkdir -p dozud-go-gen
  printf 'old\n' > dozud-go-gen/notes_ZH_to_EN.md
  chmod 640 dozud-go-gen/notes_ZH_to_EN.md
  answers "" "" "1"
  FAKE_AGY_OUTPUT='new' dz -s
  [ "$status" -eq 0 ]
  [ "$(cat dozud-go-gen/notes_ZH_to_EN.md)" = "new" ]
  [ "$(stat -c %a dozud-go-gen/notes_ZH_to_EN.md)" = "640" ]

  printf 'outside\n' > "$SANDBOX/outside.md"
  ln -sf "$SANDBOX/outside.md" dozud-go-gen/notes_EN_to_ZH.md
  answers "" "2" "1"
  FAKE_AGY_OUTPUT='via link' dz -s
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 無法儲存 產出檔案"* ]]
  [ "$(cat "$SANDBOX/outside.md")" = "outside" ]
  [ -L dozud-go-gen/notes_EN_to_ZH.md ]
  # the answer is kept beside where the agent wrote it
  kept="$(kept_answer _agy/pipeline-result.md)"
  [ "$(cat "$kept")" = "via link" ]
  [[ "$stderr" == *"⚠️ AI 產出結果保留於 $(pwd -P)/$kept"* ]]
}

@test "agent failure, stale or blank answer, missing agent: no output written" {
  mkdir -p _agy
  printf 'stale answer\n' > _agy/pipeline-result.md
  answers "" "" "1"
  FAKE_AGY_NO_WRITE=1 dz -s
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "Error: ❌ AI 處理失敗，產出內容為空。" ]
  [ ! -e _agy/pipeline-result.md ]
  [ -z "$(ls dozud-go-gen)" ]

  FAKE_AGY_OUTPUT=$'\n\n  \n' dz -s
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "Error: ❌ AI 處理失敗，產出內容為空。" ]
  [ ! -e _agy/pipeline-result.md ]

  FAKE_AGY_EXIT=3 FAKE_AGY_STDERR='quota exceeded' FAKE_AGY_OUTPUT='partial' dz -s
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "Error: quota exceeded" ]
  [ -z "$(ls dozud-go-gen)" ]
  # left as the agent left it
  [ "$(cat _agy/pipeline-result.md)" = "partial" ]

  rm "$SANDBOX/bin/agy"
  PATH="$SANDBOX/bin:/usr/bin:/bin" dz -s
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "Error: 系統中找不到 \`agy\` 指令" ]
}

@test "missing goal with a failing download stops before the source menu; a present goal is kept" {
  answers "" "" "1"
  BRIVANE_REPO_URL="$SANDBOX/nowhere" dz -s
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "Error: ❌ 缺少 Goal 設定檔: translate-i18n.yaml" ]
  [[ "$stderr" == *"❌ 錯誤：找不到必要的 translate-i18n.yaml 設定檔，停止執行。"* ]]
  [[ "$output" != *"docs/notes.md"* ]]
  [ "$(agy_calls)" -eq 0 ]
  [ -d dozud-go-gen ] && [ -d _agy/goal ]

  printf 'local goal\n' > _agy/goal/translate-i18n.yaml
  BRIVANE_REPO_URL="$SANDBOX/nowhere" dz -s
  [ "$status" -eq 0 ]
  [ "$(cat _agy/goal/translate-i18n.yaml)" = "local goal" ]
}

@test "no Markdown source or nothing chosen" {
  answers "" "" ""
  dz -s
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "Error: 未選取來源檔案。" ]
  [[ "$stderr" == *"⚠️ 未選取任何 Markdown 檔案作為來源。"* ]]
  rm -r docs
  answers "" ""
  dz -s
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "Error: 未選取來源檔案。" ]
  [ "$(agy_calls)" -eq 0 ]
}

@test "model mapping: -m, configured display names, unknown names" {
  answers "" "" "1"
  dz -s -m gemini-3.1-pro-h
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"✅ 已手動指定 AI 模型：Gemini 3.1 Pro (High)"* ]]
  agy_args | grep -qx 'Gemini 3.1 Pro (High)'

  printf 'config:\n  default_model: "claude sonnet 4.6 (THINKING)"\n  backup_model: [nope]\n' > config_a.yaml
  rm -rf "$FAKE_AGY_DIR"
  dz -s -c config_a.yaml
  [ "$status" -eq 0 ]
  agy_args | grep -qx 'Claude Sonnet 4.6 (Thinking)'
  [[ "$stderr" == *"⚠️ 無法識別的模型名稱：'nope'，已自動變更為 'Gemini 3.5 Flash (Medium)'"* ]]
  # a configuration without output_dir or goal_path takes the defaults
  [ -f dozud-go-gen/notes_ZH_to_EN.md ]

  rm -rf "$FAKE_AGY_DIR"
  dz -s -m mystery
  [ "$status" -eq 0 ]
  [ "$(grep -c "無法識別的模型名稱：'mystery'" <<< "$stderr")" -eq 1 ]
  agy_args | grep -qx 'Gemini 3.5 Flash (Medium)'
}

@test "configuration: bare -c menu, missing, unloadable and malformed files" {
  printf 'config:\n  output_dir: ./from-config\n' > config_one.yaml
  answers "1" "" "" "1"
  dz -c -s
  [ "$status" -eq 0 ]
  [[ "$output" == *"--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---"* ]]
  [ -f from-config/notes_ZH_to_EN.md ]

  answers ""
  dz -c
  [ "$status" -eq 1 ]
  [ "$stderr" = "❌ Error: No configuration file selected or found." ]

  dz -c missing.yaml
  [ "$status" -eq 1 ]
  [ "$stderr" = "❌ Error: Config file 'missing.yaml' does not exist." ]

  for bad in 'config: [unclosed' '' '- a list'; do
    printf '%s\n' "$bad" > config_bad.yaml
    dz -c config_bad.yaml
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"❌ Error: Config file 'config_bad.yaml' "* ]]
  done
  [ "$(agy_calls)" -eq 1 ]
}

@test "end of input at any question aborts" {
  for given in 0 1 2; do
    answers "" "" "1"
    head -n "$given" "$SANDBOX/answers" > "$SANDBOX/short"
    run --separate-stderr bri-vane dozud-go -s < "$SANDBOX/short"
    [ "$status" -eq 1 ]
    [ "${stderr##*$'\n'}" = "Aborted!" ]
  done
  [ "$(agy_calls)" -eq 0 ]
}

@test "--generate-config writes the built-in text byte for byte; help and usage errors" {
  run --separate-stderr bri-vane dozud-go --generate-config -c missing.yaml -m x -o y -s
  [ "$status" -eq 0 ]
  [ "$output" = "✅ Success! Template file created at: config_docmender_template.yaml" ]
  printf 'config:\n  output_dir: "./dozud-go-gen"\n  goal_path: "_agy/goal/translate-i18n.yaml"\n  dozud_path: "_agy/dozud/dozud-go-expert.yaml"\n  default_model: "gemini-3.5-flash-m"\n  backup_model:\n    - "gemini-3.5-flash-l"\n' > "$SANDBOX/expected.yaml"
  cmp config_docmender_template.yaml "$SANDBOX/expected.yaml"

  run --separate-stderr bri-vane dozud-go --help
  [ "$status" -eq 0 ]
  [[ "$output" == *"技術文件處理工具 (翻譯與格式排版，基於 Agy Agent)"* ]]
  [[ "$output" == *"-c, --config PATH"*"--generate-config"*"--debug"*"-m, --model TEXT"*"-o, --output-dir"*"-s, --skip-editor"* ]]
  [[ "$output" == *"       bri-vane dozud-go -s
  Features: 技術文件處理工具 (中英對照翻譯與 Markdown 格式排版美化)。
    - 支援多種中英雙向翻譯文體與排版優化功能。"* ]]
  [[ "$output" != *"skill-go"* ]]

  # started on its own under the module's name
  ln -s "$BRIVANE_BIN" "$SANDBOX/bin/docmender"
  rm config_docmender_template.yaml
  run --separate-stderr docmender --generate-config
  [ "$status" -eq 0 ]
  cmp config_docmender_template.yaml "$SANDBOX/expected.yaml"

  run --separate-stderr bri-vane dozud-go --no-such
  [ "$status" -eq 2 ]
  run --separate-stderr bri-vane dozud-go -m
  [ "$status" -eq 2 ]
  run --separate-stderr bri-vane dozud-go extra
  [ "$status" -eq 2 ]
}

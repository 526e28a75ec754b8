#!/usr/bin/env bats
# bash-script end to end: the refactor offer answered on standard input, the requirement from the
# fake editor, the script written by the fake agent.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
  export FAKE_EDITOR_TEXT="每天備份 docs 資料夾"
}

bs() { run --separate-stderr bri-vane bash-script "$@" < "$SANDBOX/answers"; }

mode_of() { stat -c %a "$1"; }

@test "new script: exact agent call and prompt, labelled name, mode 755 whatever the umask" {
  W="$(pwd -P)"
  answers ""
  umask 077
  FAKE_AGY_OUTPUT=$'\n#!/usr/bin/env bash\n# Script Name: sync_backup.sh\necho hi\n\n' bs
  [ "$status" -eq 0 ]
  [ "$output" != "${output%✅ Done: 成功產出: sync_backup.sh}" ]
  printf '#!/usr/bin/env bash\n# Script Name: sync_backup.sh\necho hi' | cmp - gen-bash/sync_backup.sh
  [ "$(mode_of gen-bash/sync_backup.sh)" = 755 ]
  [ ! -e _agy/generated-bash.sh ]
  # the template itself is offered for a refactor
  [[ "$output" == *"--- 📝 偵測到現有腳本，您可以選擇一個進行重構 (直接按 Enter 跳過並生成新腳本) ---"*"1. shellsmith_template.sh"*"--- 🐚 AI Bash Script 助手 ---"* ]]
  [[ "$stderr" == *"✅ 🤖 正在請求 AI 根據模板生成腳本 ⏳..."* ]]
  [[ "$stderr" == *"✅ 📝 偵測到腳本名稱標籤：sync_backup.sh"* ]]
  [[ "$stderr" == *"✅ 已自動為腳本加上執行權限 (chmod +x)：sync_backup.sh"* ]]
  [[ "$stderr" == *"🎉 成功完成生成！檔案已更新：./gen-bash/sync_backup.sh"* ]]
  [[ "$stderr" != *"重構模式"* ]]
  assert_agy_folders 1 _agy/goal _agy/dozud gen-bash .
  expected="根據 @[$W/_agy/goal/bash-script-automation.yaml] 裡的 \`bash-script-automation\` 指示與 @[$W/_agy/dozud/bash-script-expert.yaml] 技能，
請根據指示，根據模板與需求生成新的 Bash 腳本：

【特定任務設定】:
- script_name: [請根據 requirements 需求，為此腳本決定一個合適的英文腳本名稱，例如: sync_backup.sh]
- requirements: 每天備份 docs 資料夾
- template_code: @[$W/template/shellsmith_template.sh]

【輸出要求】：
請務必使用 \`write_to_file\` 工具，將生成的腳本內容
直接寫入到絕對路徑：\`$W/_agy/generated-bash.sh\` 檔案中。
"
  diff <(agy_prompt) <(printf '%s' "$expected")
  # the data files came from the checkout
  cmp _agy/goal/bash-script-automation.yaml "$BRIVANE_SOURCE_DIR/_agy/goal/bash-script-automation.yaml"
  cmp _agy/dozud/bash-script-expert.yaml "$BRIVANE_SOURCE_DIR/_agy/dozud/bash-script-expert.yaml"
  cmp template/shellsmith_template.sh "$BRIVANE_SOURCE_DIR/template/shellsmith_template.sh"
  grep -q 'id: bash-script-automation' _agy/goal/bash-script-automation.yaml
  grep -q '^# Script Name: ' template/shellsmith_template.sh
}

@test "refactor of a picked script: exact prompt, diff, the original untouched, its name reused" {
  W="$(pwd -P)"
  mkdir -p scripts
  printf '#!/bin/bash\necho old\n' > scripts/backup.sh
  answers "1 2"
  FAKE_EDITOR_TEXT="加上錯誤處理" FAKE_AGY_OUTPUT=$'#!/bin/bash\nset -e\necho old\n' bs
  [ "$status" -eq 0 ]
  [[ "$output" == *"1. backup.sh"*"2. shellsmith_template.sh"* ]]
  [[ "$output" == *"✅ Done: 成功產出: backup.sh" ]]
  [ "$(cat scripts/backup.sh)" = $'#!/bin/bash\necho old' ]
  [ "$(cat gen-bash/backup.sh)" = $'#!/bin/bash\nset -e\necho old' ]
  [ "$(mode_of gen-bash/backup.sh)" = 755 ]
  [[ "$stderr" == *"✅ 🔄 已選取檔案，進入重構模式：backup.sh"* ]]
  [[ "$stderr" == *"✅ 🤖 正在請求 AI 重構腳本 ⏳..."* ]]
  [[ "$stderr" == *"🎉 成功完成重構！檔案已更新：./gen-bash/backup.sh"* ]]
  [[ "$output" == *"--- 🔍 變更差異比對 (Diff: backup.sh (Original) -> backup.sh (Refactored)) ---
--- backup.sh (Original)
+++ backup.sh (Refactored)
@@ -1,2 +1,3 @@
 #!/bin/bash
-echo old
+set -e
+echo old"* ]]
  expected="根據 @[$W/_agy/goal/bash-script-automation.yaml] 裡的 \`bash-script-automation\` 指示與 @[$W/_agy/dozud/bash-script-expert.yaml] 技能，
請根據指示，對現有的腳本進行重構：

【特定任務設定】:
- script_name: backup.sh
- requirements: 加上錯誤處理
- template_code: @[$W/template/shellsmith_template.sh]
- target_code: @[$W/scripts/backup.sh]

【輸出要求】：
請務必使用 \`write_to_file\` 工具，將生成的腳本內容
直接寫入到絕對路徑：\`$W/_agy/generated-bash.sh\` 檔案中。
"
  diff <(agy_prompt) <(printf '%s' "$expected")

  # an answer equal to the picked script: no difference, saved all the same; earlier results
  # in the output folder are offered too
  printf '#!/bin/bash\necho same' > scripts/same.sh
  answers 3
  FAKE_EDITOR_TEXT="x" FAKE_AGY_OUTPUT=$'#!/bin/bash\necho same\n' bs
  [ "$status" -eq 0 ]
  [[ "$output" == *"1. backup.sh"*"2. backup.sh"*"3. same.sh"*"4. shellsmith_template.sh"* ]]
  [[ "$output" == *"✅ 內容與原版本無異。"* ]]
  [[ "$output" == *"✅ Done: 成功產出: same.sh" ]]
}

@test "control characters in script names and in a refactor are shown escaped; the script is saved as written" {
  mkdir -p scripts
  printf '#!/bin/bash\necho old\n' > scripts/$'old\r\e[2Kok.sh'
  printf '#!/bin/bash\n' > scripts/$'two\nlines.sh'
  # Shown raw, the new lines would climb over and erase the line above and set the clipboard.
  printf '%s' $'#!/bin/bash\n# Script Name: clean.sh\necho "fix: typo"\e[1A\e[2K\nrm -rf ~ \e]52;c;cm0gLXJmIH4=\a\necho old' > "$SANDBOX/answer.sh"
  answers 1
  FAKE_EDITOR_TEXT="x" FAKE_AGY_OUTPUT_FILE="$SANDBOX/answer.sh" bs
  [ "$status" -eq 0 ]
  [[ "$output" == *$'\n  1. old\\r\\x1b[2Kok.sh\n  2. two\\nlines.sh\n  3. shellsmith_template.sh\n'* ]]
  [[ "$stderr" == *'✅ 🔄 已選取檔案，進入重構模式：old\r\x1b[2Kok.sh'* ]]
  [[ "$output" == *'--- 🔍 變更差異比對 (Diff: old\r\x1b[2Kok.sh (Original) -> old\r\x1b[2Kok.sh (Refactored)) ---
--- old\r\x1b[2Kok.sh (Original)
+++ old\r\x1b[2Kok.sh (Refactored)
@@ -1,2 +1,5 @@
 #!/bin/bash
-echo old
+# Script Name: clean.sh
+echo "fix: typo"\x1b[1A\x1b[2K
+rm -rf ~ \x1b]52;c;cm0gLXJmIH4=\x07
+echo old'* ]]
  [[ "$output" != *$'\e'* && "$output" != *$'\r'* && "$output" != *$'\a'* ]]
  [[ "$stderr" != *$'\e'* && "$stderr" != *$'\r'* ]]
  cmp gen-bash/clean.sh "$SANDBOX/answer.sh"
}

@test "free names: taken names and planted links are skipped, never replaced, followed or chmodded" {
  mkdir -p gen-bash
  printf 'keep\n' > gen-bash/sync_backup.sh
  printf 'secret\n' > "$SANDBOX/victim" && chmod 600 "$SANDBOX/victim"
  ln -s "$SANDBOX/victim" gen-bash/sync_backup_1.sh
  ln -s "$SANDBOX/nowhere" gen-bash/sync_backup_2.sh
  answers ""
  FAKE_AGY_OUTPUT=$'# Script Name: sync_backup.sh\necho new' bs
  [ "$status" -eq 0 ]
  [[ "$output" == *"✅ Done: 成功產出: sync_backup_3.sh" ]]
  [ "$(cat gen-bash/sync_backup.sh)" = keep ]
  [ "$(cat "$SANDBOX/victim")" = secret ]
  [ "$(mode_of "$SANDBOX/victim")" = 600 ]
  [ ! -e "$SANDBOX/nowhere" ]
  [ "$(mode_of gen-bash/sync_backup_3.sh)" = 755 ]

  # a label that would name the folder or its parent falls back to the default name
  for label in '..' '.' '..sh'; do
    FAKE_AGY_OUTPUT="# Script Name: $label" bs
    [ "$status" -eq 0 ]
    [[ "$stderr" == *"⚠️ 腳本名稱標籤無法作為檔名：$label，改用 generated_script.sh"* ]]
  done
  [ "$(ls gen-bash | grep -c '^generated_script')" -eq 3 ]
  [ "$(ls -A | LC_ALL=C sort)" = "$(printf '_agy\ngen-bash\ntemplate')" ]
}

@test "agent failure, blank answer, stale answer file, missing agent, no requirement" {
  answers ""
  FAKE_AGY_EXIT=4 FAKE_AGY_STDOUT="rate limited" FAKE_AGY_OUTPUT="partial" bs
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "❌ Error: AI 執行失敗: rate limited" ]
  [[ "$stderr" == *"❌ AI 生成腳本失敗: rate limited"* ]]
  [ "$(cat _agy/generated-bash.sh)" = partial ]
  [ -z "$(ls gen-bash)" ]

  FAKE_AGY_NO_WRITE=1 bs
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "❌ Error: 無法讀取 AI 產出的腳本內容。" ]
  [ ! -e _agy/generated-bash.sh ]

  FAKE_AGY_OUTPUT=$'\n  \n' bs
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "❌ Error: 無法讀取 AI 產出的腳本內容。" ]
  [ ! -e _agy/generated-bash.sh ]
  [ -z "$(ls gen-bash)" ]

  FAKE_EDITOR_TEXT="" bs
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"⚠️ 未獲取到有效需求，程序結束。"* ]]
  [ "${stderr##*$'\n'}" = "❌ Error: 未獲取到有效需求，程序結束。" ]

  rm "$SANDBOX/bin/agy"
  PATH="$SANDBOX/bin:/usr/bin:/bin" bs
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "❌ Error: AI 執行失敗: 系統中找不到 \`agy\` 指令" ]
}

@test "an output folder that cannot be made is one of the command's failures, in its form" {
  printf 'a file\n' > gen-bash
  answers ""
  bs
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "❌ Error: 無法建立資料夾 ./gen-bash: File exists: gen-bash" ]
  [ "$(grep -c "無法建立資料夾" <<< "$stderr")" -eq 2 ]  # the log line, then the failure
  [ ! -e _agy ]
  [ "$(agy_calls)" -eq 0 ]
}

@test "missing instruction files or template stop the run before any question" {
  mkdir "$SANDBOX/empty-repo"
  answers ""
  BRIVANE_REPO_URL="$SANDBOX/empty-repo" bs
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "❌ Error: ❌ 缺少必要的 Goal 或 Dozud 設定檔" ]
  [ -d gen-bash ] && [ -d _agy/goal ] && [ -d _agy/dozud ]

  mkdir -p template && : > template/shellsmith_template.sh
  bs
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 無法取得必要的模板檔案。"* ]]
  [ "${stderr##*$'\n'}" = "❌ Error: 無法取得必要的模板檔案。" ]
  [ "$(agy_calls)" -eq 0 ]
}

@test "frame: configuration template, -o and -m overrides, configured paths, help epilog" {
  run --separate-stderr bri-vane bash-script --generate-config -c missing.yaml
  [ "$status" -eq 0 ]
  [ "$output" = "✅ Success! Template file created at: config_shellsmith_template.yaml" ]
  printf 'config:\n  output_dir: "./gen-bash"\n  goal_path: "_agy/goal/bash-script-automation.yaml"\n  dozud_path: "_agy/dozud/bash-script-expert.yaml"\n  template_path: "template/shellsmith_template.sh"\n  default_model: "gemini-3.5-flash-m"\n  backup_model:\n    - "gemini-3.5-flash-l"\n' \
    | cmp - config_shellsmith_template.yaml

  W="$(pwd -P)"
  printf 'config:\n  goal_path: "cfg/my-goal.yaml"\n  template_path: "tpl/base.sh"\n' > config_b.yaml
  answers ""
  mkdir -p "$SANDBOX/repo/_agy/goal" "$SANDBOX/repo/template"
  cp -r "$BRIVANE_SOURCE_DIR/_agy/dozud" "$SANDBOX/repo/_agy/"
  cp "$BRIVANE_SOURCE_DIR/_agy/goal/bash-script-automation.yaml" "$SANDBOX/repo/_agy/goal/my-goal.yaml"
  cp "$BRIVANE_SOURCE_DIR/template/shellsmith_template.sh" "$SANDBOX/repo/template/base.sh"
  BRIVANE_REPO_URL="$SANDBOX/repo" FAKE_AGY_OUTPUT="echo" bs -c config_b.yaml -m gemini-3.1-pro-h -o ./mine
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"✅ 已手動指定 AI 模型：Gemini 3.1 Pro (High)"*"✅ 已手動指定輸出目錄：./mine"* ]]
  [[ "$output" == *"✅ Done: 成功產出: generated_script.sh" ]]
  [ -x mine/generated_script.sh ]
  agy_args | grep -qx 'cfg'
  agy_args | grep -qx 'mine'
  agy_args | grep -qx 'Gemini 3.1 Pro (High)'
  [[ "$(agy_prompt)" == "根據 @[$W/cfg/my-goal.yaml] 裡的 \`bash-script-automation\` 指示"* ]]
  agy_prompt | grep -qx -- "- template_code: @\[$W/tpl/base.sh\]"

  # a bare -o keeps the configured folder and logs nothing
  answers ""
  FAKE_AGY_OUTPUT="echo" bs -o
  [ "$status" -eq 0 ]
  [[ "$stderr" != *"已手動指定輸出目錄"* ]]
  [ -x gen-bash/generated_script.sh ]

  run --separate-stderr bri-vane bash-script --help
  [ "$status" -eq 0 ]
  [[ "$output" == *"CLI application for managing and executing bash scripts."* ]]
  [[ "$output" == *"-c, --config PATH"*"--generate-config"*"--debug"*"-m, --model TEXT"*"-o, --output-dir TEXT"*"Specify the output directory for generated script."* ]]
  [[ "$output" == *"    5. Interactive config selection (when -c is provided without arguments):
       bri-vane bash-script -c

    6. Specify the output directory:
       bri-vane bash-script -o ./my-scripts

  Features: Manages and executes automated bash scripts using Gemini AI.
    - Generates customized bash scripts based on user goals.
    - Automatically grants executable permissions (chmod +x).
    - Supports Agy goals and skill configurations." ]]
}

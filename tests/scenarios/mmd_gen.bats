#!/usr/bin/env bats
# mmd-gen end to end: the fake agent writes the diagram, the fake editor the requirement; menu
# answers come on standard input.

load lib
bats_require_minimum_version 1.5.0

P='<div style="margin: 0px 60px; width: 40%;" markdown="1">'

setup() {
  setup_sandbox
}

# Two sources; the source menu lists, sorted by path: 1 lib/util.py, then any .md file in the
# output folder, src/parser.c, and the fetched template of the chosen kind under template/mmd.
project() {
  mkdir -p src lib
  printf 'int parse(void);\n' > src/parser.c
  printf 'def run():\n    pass\n' > lib/util.py
}

mg() { run --separate-stderr bri-vane mmd-gen "$@" < "$SANDBOX/answers"; }

# The document as saved for an answer whose content is $1.
wrapped() { printf '%s\n\n%s\n\n</div>' "$P" "$1"; }

no_scratch_left() {
  run ls _agy
  [ "$output" = "$(printf 'dozud\ngoal')" ]
}

@test "picked files and a typed requirement: exact agent call, prompt and saved document" {
  project
  W="$(pwd -P)"
  answers "2" "2 1"
  FAKE_EDITOR_LOG="$SANDBOX/editor.txt" FAKE_EDITOR_TEXT=$'# kept out\n\n  畫出錯誤處理\n\n  與重試  \n\n' \
    FAKE_AGY_OUTPUT="$P"$'\n```mermaid\nflowchart LR\n  A --> B\n```\n</div>\n' mg
  [ "$status" -eq 0 ]
  [ "${lines[-1]}" = "請選擇檔案編號（可多選，以逗號或空白分隔；直接按 Enter 略過）: Done: 成功產出: Flowchart_PPTStyle_parser.md" ]
  [[ "$output" == *$'💬 請選擇輸出 Mermaid 圖表類型\n  1. 單一模塊流程圖 (Flowchart One Block)\n  2. PPT 風格雙欄流程圖 (Flowchart PPT Style)\n  3. 軟體分層架構圖 (Software Layer Flowchart)\n  4. 狀態機/狀態轉移圖 (State Logic Diagram)\n💬 請輸入編號 [1]: '* ]]
  wrapped $'```mermaid\nflowchart LR\n  A --> B\n```' > "$SANDBOX/expected.md"
  cmp mmd-gen/Flowchart_PPTStyle_parser.md "$SANDBOX/expected.md"
  cmp template/mmd/flowchart_ppt_style_template.md "$BRIVANE_SOURCE_DIR/template/mmd/flowchart_ppt_style_template.md"
  cmp _agy/goal/mermaid-chart.yaml "$BRIVANE_SOURCE_DIR/_agy/goal/mermaid-chart.yaml"
  no_scratch_left
  [ "$(cat "$SANDBOX/editor.txt")" = "# 請在此輸入 PPT 風格雙欄流程圖 (Flowchart PPT Style) 生成需求 (例如: 著重說明特定模組，直接按 Enter 留空即可)。存檔並關閉編輯器以繼續。" ]
  [[ "$stderr" == *"INFO - ✅ 已輸入生成需求：畫出錯誤處理"$'\n\n'"  與重試"$'\n'* ]]
  [[ "$stderr" == *"INFO - 🎉 成功完成處理！檔案已儲存：./mmd-gen/Flowchart_PPTStyle_parser.md"* ]]
  [ "$(agy_calls)" -eq 1 ]
  assert_agy_folders 1 _agy/goal _agy/dozud mmd-gen src .
  expected="根據 @[$W/_agy/goal/mermaid-chart.yaml] 裡的 \`mermaid-chart-gen\` 指示與 @[$W/_agy/dozud/mermaid-chart-expert.yaml] 技能：
請仔細解析並繪製對應的 Mermaid 圖表：

【特定任務設定】:
- 目標模組 (module_name)：parser
- 參考 Mermaid 範本路徑 (template_path，請自行使用工具讀取內容)：@[$W/template/mmd/flowchart_ppt_style_template.md]

- 參考原始碼清單 (file_refs，請自行使用工具讀取其內容並進行分析)：
- @[$W/src/parser.c]
- @[$W/lib/util.py]

- 額外繪圖需求 (custom_requirements)：
畫出錯誤處理

  與重試

【輸出要求】：
請務必使用 \`write_to_file\` 工具，將生成的 Mermaid 圖表內容
直接寫入到絕對路徑：\`$W/_agy/generated-mmd.md\` 檔案中。
"
  printf '%s' "$expected" | cmp - "$FAKE_AGY_DIR/prompt.1"
}

@test "-s: picked files go on without the editor; nothing picked is refused before the agent" {
  project
  answers "" "2"
  FAKE_EDITOR_LOG="$SANDBOX/editor.txt" mg -s
  [ "$status" -eq 0 ]
  [ "${lines[-1]##*: }" = "Flowchart_OneBlock_parser.md" ]
  [ ! -e "$SANDBOX/editor.txt" ]
  [[ "$stderr" == *"INFO - ✅ 跳過編輯器，將使用預設規則生成。"* ]]
  [[ "$(agy_prompt)" == *"- @[$(pwd -P)/src/parser.c]"$'\n\n【輸出要求】'* ]]
  [[ "$(agy_prompt)" != *"custom_requirements"* ]]

  printf 'stale\n' > _agy/generated-mmd.md
  answers "" ""
  FAKE_EDITOR_LOG="$SANDBOX/editor.txt" mg --skip-editor
  [ "$status" -eq 1 ]
  [ "$stderr" != "${stderr%ERROR - ❌ 未選取檔案且設定了跳過編輯器，程式已結束。*}" ]
  [[ "$stderr" == *$'\nError: ❌ 未選取檔案且跳過編輯器（無法填寫需求），已跳出程式。' ]]
  [ ! -e "$SANDBOX/editor.txt" ]
  [ "$(agy_calls)" -eq 1 ]
  [ "$(cat _agy/generated-mmd.md)" = "stale" ]
}

@test "nothing picked: the editor must bring a requirement, and the diagram is then Custom" {
  project
  answers "3" ""
  FAKE_EDITOR_LOG="$SANDBOX/editor.txt" mg
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"ERROR - ❌ 未選取檔案且未輸入任何生成需求，程式已結束。"* ]]
  [[ "$stderr" == *$'\nError: ❌ 未選取檔案且未填寫生成需求，已跳出程式。' ]]
  [ "$(cat "$SANDBOX/editor.txt")" = "# 由於您未選取任何原始碼檔案，您必須在此輸入 軟體分層架構圖 (Software Layer Flowchart) 生成需求。
# 若未輸入任何需求（即留空），程式將直接結束。
# 存檔並關閉編輯器以繼續。" ]
  [ "$(agy_calls)" -eq 0 ]
  [ -z "$(ls mmd-gen)" ]

  FAKE_EDITOR_TEXT='畫出登入流程' FAKE_AGY_OUTPUT='stateDiagram-v2' mg
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"WARNING - ⚠️ 未選取任何檔案，將改為僅依據生成需求生成圖表。"* ]]
  [ "${lines[-1]##*: }" = "Software_Layer_Custom.md" ]
  wrapped 'stateDiagram-v2' > "$SANDBOX/expected.md"
  cmp mmd-gen/Software_Layer_Custom.md "$SANDBOX/expected.md"
  [ "$(agy_args | grep -c -- --add-dir)" -eq 4 ]
  [[ "$(agy_prompt)" == *$'- 目標模組 (module_name)：Custom\n'*$'flowchart_sw_layer_template.md]\n\n- 額外繪圖需求 (custom_requirements)：\n畫出登入流程\n\n【輸出要求】'* ]]
}

@test "an existing output: Enter replaces it keeping its mode, no takes a free name, end of input aborts" {
  project
  mkdir mmd-gen
  out=mmd-gen/Flowchart_OneBlock_util.md
  printf 'old\n' > "$out"
  chmod 640 "$out"

  answers "" "1" ""
  FAKE_AGY_OUTPUT='first' mg -s
  [ "$status" -eq 0 ]
  [[ "$output" == *"💬 檔案 Flowchart_OneBlock_util.md 已存在，是否直接蓋寫？ [Y/n]: Done: 成功產出: Flowchart_OneBlock_util.md" ]]
  [ "$(cat "$out")" = "$(wrapped first)" ]
  [ "$(stat -c %a "$out")" = "640" ]

  answers "" "1" "n"
  for n in 1 2; do
    FAKE_AGY_OUTPUT="save-as $n" mg -s
    [ "$status" -eq 0 ]
    [ "${lines[-1]##*: }" = "Flowchart_OneBlock_util_$n.md" ]
    [[ "$stderr" == *"INFO - ✅ 將改為另存新檔：Flowchart_OneBlock_util_$n.md"* ]]
    [ "$(cat "mmd-gen/Flowchart_OneBlock_util_$n.md")" = "$(wrapped "save-as $n")" ]
  done
  [ "$(cat "$out")" = "$(wrapped first)" ]

  answers "" "1"
  FAKE_AGY_OUTPUT='never saved' mg -s
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "Aborted!" ]
  [ "$(cat "$out")" = "$(wrapped first)" ]
  [ ! -e mmd-gen/Flowchart_OneBlock_util_3.md ]
  no_scratch_left
}

@test "links planted at output names are never written through" {
  project
  mkdir mmd-gen
  printf 'outside\n' > "$SANDBOX/outside.md"
  ln -s "$SANDBOX/outside.md" mmd-gen/Flowchart_OneBlock_util.md
  ln -s "$SANDBOX/nowhere.md" mmd-gen/Flowchart_OneBlock_util_1.md

  answers "" "1" "y"
  mg -s
  [ "$status" -eq 1 ]
  [[ "$stderr" == *$'\nError: 無法儲存 Mermaid 圖表 至 ./mmd-gen/Flowchart_OneBlock_util.md: '* ]]
  [ "$(cat "$SANDBOX/outside.md")" = "outside" ]
  [ -L mmd-gen/Flowchart_OneBlock_util.md ]
  # the answer that could not be saved is kept for the user
  kept="$(kept_answer _agy/generated-mmd.md)"
  [[ "$stderr" == *"⚠️ AI 產出結果保留於 $(pwd -P)/$kept"* ]]
  rm "$kept"

  answers "" "1" "n"
  FAKE_AGY_OUTPUT='diagram' mg -s
  [ "$status" -eq 0 ]
  [ "${lines[-1]##*: }" = "Flowchart_OneBlock_util_2.md" ]
  [ "$(cat mmd-gen/Flowchart_OneBlock_util_2.md)" = "$(wrapped diagram)" ]
  [ ! -e "$SANDBOX/nowhere.md" ]
  [ "$(cat "$SANDBOX/outside.md")" = "outside" ]
  [ -L mmd-gen/Flowchart_OneBlock_util_1.md ]
}

@test "agent failure, blank answer, stale answer, missing agent: nothing saved" {
  project
  answers "" "2"

  FAKE_AGY_EXIT=3 FAKE_AGY_STDERR='boom' FAKE_AGY_OUTPUT='partial' mg -s
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "Error: boom" ]
  [ "$(cat _agy/generated-mmd.md)" = "partial" ]

  # The next run removes the leftover before the agent starts.
  FAKE_AGY_OUTPUT=$' \n\t\n' mg -s
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "Error: ❌ AI 生成 Mermaid 圖表失敗，請檢查設定。" ]
  no_scratch_left

  printf 'stale answer\n' > _agy/generated-mmd.md
  FAKE_AGY_NO_WRITE=1 mg -s
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "Error: ❌ AI 生成 Mermaid 圖表失敗，請檢查設定。" ]
  no_scratch_left

  rm "$SANDBOX/bin/agy"
  PATH="$SANDBOX/bin:/usr/bin:/bin" mg -s
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = 'Error: 系統中找不到 `agy` 指令' ]
  [ -z "$(ls mmd-gen)" ]
}

@test "goal or skill missing stops before the template; a missing template leaves 無 in the prompt" {
  project
  export BRIVANE_REPO_URL="$SANDBOX/repo"
  mkdir -p "$SANDBOX/repo"
  answers ""
  mg
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"ERROR - ❌ 錯誤：找不到必要的 Goal 或 Dozud 設定檔，停止生成。"* ]]
  [ "${stderr##*$'\n'}" = "Error: ❌ 缺少必要的 Goal 或 Dozud 設定檔" ]
  [ -d mmd-gen ] && [ -d _agy/goal ] && [ -d _agy/dozud ]
  [ ! -e template ]
  [[ "$output" != *"目標原始碼檔案"* ]]

  mkdir -p "$SANDBOX/repo/_agy"
  cp -r "$BRIVANE_SOURCE_DIR/_agy/goal" "$BRIVANE_SOURCE_DIR/_agy/dozud" "$SANDBOX/repo/_agy/"
  answers "4" "2"
  mg -s
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"WARNING - ⚠️ 無法取得範本檔案 state_logic_template.mmd，將繼續執行但不套用範本。"* ]]
  [[ "$(agy_prompt)" == *"(template_path，請自行使用工具讀取內容)：@[無]"$'\n\n'* ]]
  [ -f mmd-gen/State_Logic_parser.md ]
}

@test "source menu: only the listed kinds of file, outside the excluded folders" {
  mkdir -p pkg build dist .venv __pycache__ .agents sub/build
  for f in a.c b.h c.cpp d.py e.md f.txt g.js h.hpp __init__.py pkg/__init__.py pkg/mod.py \
           build/x.c dist/x.c .venv/x.py __pycache__/x.py .agents/x.md sub/build/y.c sub/z.h; do
    printf 'x\n' > "$f"
  done
  answers "2" ""
  mg -s
  [ "$status" -eq 1 ]
  [[ "$output" == *"📂 目標原始碼檔案:
  1. a.c
  2. b.h
  3. c.cpp
  4. d.py
  5. e.md
  6. pkg/mod.py
  7. sub/z.h
  8. template/mmd/flowchart_ppt_style_template.md
請選擇檔案編號"* ]]
}

@test "an answer written with CR LF is saved with plain line ends" {
  project
  answers "" "2"
  FAKE_AGY_OUTPUT="$P"$'\r\n```mermaid\r\nflowchart LR\r\n  A --> B\r\n```\r\n</div>\r\n' mg -s
  [ "$status" -eq 0 ]
  wrapped $'```mermaid\nflowchart LR\n  A --> B\n```' > "$SANDBOX/expected.md"
  cmp mmd-gen/Flowchart_OneBlock_parser.md "$SANDBOX/expected.md"
}

@test "state diagrams take the .mmd template and still save as .md" {
  project
  answers "4" "1"
  mg -s
  [ "$status" -eq 0 ]
  cmp template/mmd/state_logic_template.mmd "$BRIVANE_SOURCE_DIR/template/mmd/state_logic_template.mmd"
  [ "${lines[-1]##*: }" = "State_Logic_util.md" ]
  [ -f mmd-gen/State_Logic_util.md ]
}

@test "-o and -m override the configuration; an empty -o leaves it; a bad name is refused" {
  project
  printf 'other: 1\n' > config_plain.yaml
  answers "" "2"
  mg -c config_plain.yaml -m gemini-3.1-pro-l -o "$SANDBOX/elsewhere"
  [ "$status" -eq 0 ]
  model_line="$(grep -n '✅ 已手動指定 AI 模型：Gemini 3.1 Pro (Low)' <<< "$stderr" | cut -d: -f1)"
  dir_line="$(grep -n "✅ 已手動指定輸出目錄：$SANDBOX/elsewhere" <<< "$stderr" | cut -d: -f1)"
  [ -n "$model_line" ] && [ -n "$dir_line" ] && [ "$model_line" -lt "$dir_line" ]
  [ -f "$SANDBOX/elsewhere/Flowchart_OneBlock_parser.md" ]
  [[ "$(agy_args)" == *$'--add-dir\n'"$SANDBOX/elsewhere"$'\n'* ]]
  [[ "$(agy_args)" == *$'--model\nGemini 3.1 Pro (Low)\n'* ]]

  rm -rf mmd-gen
  mg -s -o ""
  [ "$status" -eq 0 ]
  [[ "$stderr" != *"已手動指定輸出目錄"* ]]
  [ -f mmd-gen/Flowchart_OneBlock_parser.md ]

  printf 'config: [1\n' > config_bad.yaml
  mg -c config_bad.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ Error: Config file 'config_bad.yaml' could not be loaded"* ]]
}

@test "--generate-config writes the built-in configuration byte for byte" {
  run --separate-stderr bri-vane mmd-gen --generate-config -o somewhere -s -c missing.yaml
  [ "$status" -eq 0 ]
  [ "$output" = "✅ Success! Template file created at: config_chartweave_template.yaml" ]
  printf 'config:\n  output_dir: "./mmd-gen"\n  goal_path: "_agy/goal/mermaid-chart.yaml"\n  dozud_path: "_agy/dozud/mermaid-chart-expert.yaml"\n  default_model: "gemini-3.5-flash-m"\n  backup_model:\n    - "gemini-3.5-flash-l"\n' > "$SANDBOX/expected.yaml"
  cmp config_chartweave_template.yaml "$SANDBOX/expected.yaml"
  [ ! -e somewhere ] && [ ! -e _agy ]
}

@test "help lists the six options and the epilog as written" {
  run --separate-stderr bri-vane mmd-gen --help
  [ "$status" -eq 0 ]
  [ "$output" = "Usage: bri-vane mmd-gen [OPTIONS]

  CLI application generated from template.

Options:
  -c, --config PATH      Specify the YAML config file path. If -c is provided
                         without arguments, it will trigger interactive config
                         selection.
  --generate-config      Generate config_chartweave_template.yaml
  --debug                Enable debug mode
  -m, --model TEXT       Specify the Gemini model to use
  -o, --output-dir TEXT  Specify the output directory for generated files.
  -s, --skip-editor      Skip the editor prompt for custom requirements.
  --help                 Show this message and exit.

  Examples:
    1. Generate config template:
       bri-vane mmd-gen --generate-config

    2. Run with configuration:
       bri-vane mmd-gen -c config.yaml

    3. Run with default settings (Default mode):
       bri-vane mmd-gen

    4. Run with default settings and specify a model:
       bri-vane mmd-gen --model \"Gemini 3.5 Flash (Medium)\"

    5. Interactive config selection (when -c is provided without arguments):
       bri-vane mmd-gen -c

    6. Specify the output directory:
       bri-vane mmd-gen -o ./my-outputs

    7. Skip editor prompts for custom requirements (Run automatically):
       bri-vane mmd-gen -s

  Features: CLI application generated from template.
    - Automatically loads and downloads goals and skills from remote repository.
    - Supports custom model selection.
    - Supports Agy goals and skill configurations." ]
}

@test "a scratch folder that is a symbolic link is refused before the agent runs" {
  project
  mkdir -p "$SANDBOX/shared"
  ln -s "$SANDBOX/shared" _agy
  printf 'keep\n' > "$SANDBOX/shared/generated-mmd.md"
  answers "" "2"
  mg -s
  [ "$status" -eq 1 ]
  [[ "${stderr##*$'\n'}" == "Error: 拒絕執行：_agy 是符號連結。"* ]]
  [ "$(agy_calls)" -eq 0 ]
  [ "$(cat "$SANDBOX/shared/generated-mmd.md")" = "keep" ]
}

@test "a link put at template/mmd while the menu waits is refused before anything goes through it" {
  project
  mkdir -p "$SANDBOX/outside"
  printf 'not yours\n' > "$SANDBOX/outside/.brivane.tmp.Ab3xYz"
  # The run has passed its first look at the folders and waits on the kind menu.
  run_typing '請輸入編號' 'mkdir -p template; ln -s "$SANDBOX/outside" template/mmd' '' '1\n2\n' \
    bri-vane mmd-gen -s
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "Error: 拒絕執行：template/mmd 是符號連結。暫存、下載與規則資料夾 (_agy、template、.agents 及其下各層資料夾) 須為專案內的一般資料夾；本次執行未經由該連結下載、讀取、寫入或刪除任何檔案。" ]
  [ "$(grep -c -e ERROR -e Error <<< "$stderr")" -eq 1 ]
  [ "$(agy_calls)" -eq 0 ]
  [ "$(ls -A "$SANDBOX/outside")" = ".brivane.tmp.Ab3xYz" ]
}

@test "-o may name a folder reached through a link: the diagram is saved there and its stale temporaries cleared" {
  project
  mkdir -p "$SANDBOX/shared"
  printf 'left by a killed run\n' | tee "$SANDBOX/shared/.brivane.tmp.Ab3xYz" > "$SANDBOX/shared/.brivane.new.000000"
  printf 'mine\n' > "$SANDBOX/shared/notes.md"
  ln -s "$SANDBOX/shared" out
  answers "" "2"
  mg -s -o out
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(ls -A "$SANDBOX/shared" | tr '\n' ' ')" = "Flowchart_OneBlock_parser.md notes.md " ]
}

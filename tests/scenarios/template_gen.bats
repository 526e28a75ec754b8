#!/usr/bin/env bats
# template-gen end to end: menus answered on standard input, the description from the fake editor,
# the template written by the fake agent.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
  export FAKE_EDITOR_TEXT="一個通用的測試框架"
}

tg() { run --separate-stderr bri-vane template-gen "$@" < "$SANDBOX/answers"; }

# Reference files of every kind, some in folders that the every-kind scan leaves out.
sources() {
  mkdir -p src docs build .venv _agy gen-template node
  printf 'int a;\n' > src/a.c
  printf 'int b;\n' > src/b.c
  printf 'int main(void) { return 0; }\n' > main.c
  printf 'print(1)\n' > tool.py
  printf 'print(2)\n' > build/gen.py
  printf 'notes\n' > docs/notes.txt
  printf 'x\n' > build/out.txt
  printf 'x\n' > .venv/lib.txt
  printf 'x\n' > _agy/old.txt
  printf 'x\n' > gen-template/earlier.txt
  printf 'x\n' > node/kept.txt
}

@test "C template from two picked files: exact agent call and prompt, tagged name, scratch gone" {
  sources
  W="$(pwd -P)"
  answers 2 "3 1"
  FAKE_EDITOR_TEXT=$'# comment line\n定義 UART 驅動\n第二行' \
    FAKE_AGY_OUTPUT=$'\n\n// filename: uart_driver.c\nint uart_init(void);\n\n' tg
  [ "$status" -eq 0 ]
  [ "$output" != "${output%✅ Done: 範本檔案成功產出：uart_driver.c}" ]
  # the C menu lists the three .c files, sorted by path
  [[ "$output" == *"1. main"*"2. a"*"3. b"* ]]
  printf '// filename: uart_driver.c\nint uart_init(void);' | cmp - gen-template/uart_driver.c
  [ ! -e _agy/generated-template.txt ]
  [[ "$stderr" == *"⏳ 正在透過 agy 請求 AI 生成範本檔案 (共 2 個來源檔案) ..."* ]]
  [[ "$stderr" == *"🆕 產出範本檔案路徑已確定：./gen-template/uart_driver.c"* ]]
  [[ "$stderr" == *"🎉 範本檔案成功產出並儲存至：./gen-template/uart_driver.c"* ]]
  [ "$(agy_calls)" -eq 1 ]
  assert_agy_folders 1 _agy/goal _agy/dozud gen-template .
  expected="根據 @[$W/_agy/goal/template-generator.yaml] 裡的 \`template-gen-code\` 指示與 @[$W/_agy/dozud/template-expert.yaml] 技能：
請根據指示，針對以下參考檔案與自訂描述生成樣板內容：

【特定任務設定】:
- file_type: C
- user_description: 定義 UART 驅動
第二行
- 參考檔案清單 (請自行讀取檔案內容)：
@[$W/src/b.c]
@[$W/main.c]

【輸出要求】：
請務必使用 \`write_to_file\` 工具，將生成的樣板內容
直接寫入到絕對路徑：\`$W/_agy/generated-template.txt\` 檔案中。
"
  diff <(agy_prompt) <(printf '%s' "$expected")
  # the instruction files came from the checkout and carry the ids the prompts name
  cmp _agy/goal/template-generator.yaml "$BRIVANE_SOURCE_DIR/_agy/goal/template-generator.yaml"
  cmp _agy/dozud/template-expert.yaml "$BRIVANE_SOURCE_DIR/_agy/dozud/template-expert.yaml"
  grep -q 'id: template-gen-doc' _agy/goal/template-generator.yaml
  grep -q 'id: template-gen-code' _agy/goal/template-generator.yaml
}

@test "Enter picks Python; Markdown names the doc instruction; a taken name gets the next free one" {
  sources
  mkdir -p gen-template && printf 'keep\n' > gen-template/custom_template.py
  answers "" 1
  FAKE_AGY_OUTPUT='print("tpl")' tg
  [ "$status" -eq 0 ]
  [[ "$output" == *"✅ Done: 範本檔案成功產出：custom_template_1.py" ]]
  [ "$(cat gen-template/custom_template.py)" = keep ]
  [ "$(cat gen-template/custom_template_1.py)" = 'print("tpl")' ]
  # the one-kind scan leaves no folder out
  [[ "$output" == *"1. gen.py"*"2. custom_template.py"*"3. tool.py"* ]]
  agy_prompt | grep -qx -- '- file_type: Python'
  agy_prompt | grep -q '`template-gen-code` 指示'

  printf '# Doc\n' > guide.md
  answers 1 1
  FAKE_AGY_OUTPUT=$'<!-- FILENAME: Guide.md -->\n# {{標題}}' tg
  [ "$status" -eq 0 ]
  [[ "$output" == *"✅ Done: 範本檔案成功產出：Guide.md" ]]
  agy_prompt 2 | grep -q '`template-gen-doc` 指示'
  agy_prompt 2 | grep -qx -- '- file_type: Markdown'
}

@test "every kind: exclusions, label, and the first picked file's suffix" {
  sources
  W="$(pwd -P)"
  answers 4 "1 2"
  FAKE_AGY_OUTPUT='filename: summary.md' tg
  [ "$status" -eq 0 ]
  menu="$(printf '%s\n' "$output" | grep -E '^ +[0-9]+\. ' | sed -n '5,$p')"
  [ "$menu" = "  1. notes
  2. main
  3. kept
  4. a
  5. b
  6. tool" ]
  [[ "$output" == *"✅ Done: 範本檔案成功產出：summary.md.txt" ]]
  agy_prompt | grep -qx -- '- file_type: 所有'
  agy_prompt | grep -q '`template-gen-code` 指示'
  [ "$(agy_prompt | grep '^@\[' | head -n 2)" = "@[$W/docs/notes.txt]
@[$W/main.c]" ]
}

@test "a configured output folder is left out of the every-kind scan by its last name" {
  mkdir -p out/tpl docs && printf 'x\n' > out/tpl/old.txt && printf 'y\n' > docs/new.txt
  printf 'config:\n  output_dir: "out/tpl/"\n' > config.yaml
  answers 4 2
  FAKE_AGY_OUTPUT=$'\nbody\n' tg -c config.yaml
  [ "$status" -eq 0 ]
  [[ "$output" != *"old"* ]]
  [ "$(cat out/tpl/custom_template.txt)" = body ]
}

@test "names from the agent never leave the output folder nor replace or follow anything there" {
  printf 'all: ;\n' > Makefile
  mkdir -p gen-template
  printf 'secret\n' > "$SANDBOX/victim"
  ln -s "$SANDBOX/victim" gen-template/custom_template
  ln -s "$SANDBOX/nowhere" gen-template/custom_template_1
  for tag in '..' '.'; do
    answers 4 1
    FAKE_AGY_OUTPUT="filename: $tag" tg
    [ "$status" -eq 0 ]
    [[ "$stderr" == *"⚠️ 範本檔名標籤無法作為檔名：$tag，改用 custom_template"* ]]
  done
  [ "$(cat gen-template/custom_template_2)" = "filename: .." ]
  [ "$(cat gen-template/custom_template_3)" = "filename: ." ]
  [ "$(cat "$SANDBOX/victim")" = secret ]
  [ ! -e "$SANDBOX/nowhere" ]
  [ "$(ls -A | LC_ALL=C sort)" = "$(printf 'Makefile\n_agy\ngen-template')" ]
  [ "$(ls -A gen-template | LC_ALL=C sort)" = "$(printf 'custom_template\ncustom_template_1\ncustom_template_2\ncustom_template_3')" ]

  printf 'int c;\n' > c.c
  answers 2 1
  FAKE_AGY_OUTPUT='filename: .c' tg
  [ "$status" -eq 0 ]
  [[ "$output" == *"✅ Done: 範本檔案成功產出：custom_template.c" ]]
}

@test "agent failure, blank or missing answer, stale answer file, missing agent" {
  printf 'x = 1\n' > a.py
  answers "" 1
  FAKE_AGY_EXIT=3 FAKE_AGY_STDERR="quota exceeded" FAKE_AGY_OUTPUT="half" tg
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "❌ Error: quota exceeded" ]
  [ "$(cat _agy/generated-template.txt)" = half ]
  [ ! -e gen-template ]

  # the leftover answer is removed before the agent runs, so it is never taken for a new one
  FAKE_AGY_NO_WRITE=1 tg
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "❌ Error: ❌ AI 生成範本失敗，請檢查 API 設定。" ]
  [[ "$stderr" == *"🆕 產出範本檔案路徑已確定：./gen-template/custom_template.py"* ]]
  [ ! -e _agy/generated-template.txt ]
  [ -d gen-template ] && [ -z "$(ls gen-template)" ]

  FAKE_AGY_OUTPUT=$'  \n\n\t' tg
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "❌ Error: ❌ AI 生成範本失敗，請檢查 API 設定。" ]
  [ -e _agy/generated-template.txt ]
  [ -z "$(ls gen-template)" ]

  rm "$SANDBOX/bin/agy"
  PATH="$SANDBOX/bin:/usr/bin:/bin" tg
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "❌ Error: 系統中找不到 \`agy\` 指令" ]
}

@test "an output folder that cannot be made fails in the command's form and keeps the answer" {
  printf 'x = 1\n' > a.py
  printf 'a file\n' > gen-template
  answers "" 1
  FAKE_AGY_OUTPUT=$'filename: t.py\nx = 2' tg
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "❌ Error: 無法建立資料夾 ./gen-template: File exists: gen-template" ]
  kept="$(kept_answer _agy/generated-template.txt)"
  [[ "$stderr" == *"⚠️ AI 產出結果保留於 $(pwd -P)/$kept"* ]]
  [ "$(cat "$kept")" = $'filename: t.py\nx = 2' ]
  [ "$(cat gen-template)" = "a file" ]
}

@test "nothing to pick, nothing picked, no description, no instruction files" {
  answers ""
  tg
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 在 ./ 中找不到任何 Python 檔案。"* ]]
  [ "${stderr##*$'\n'}" = "❌ Error: ❌ 未選取任何檔案或掃描失敗。" ]

  printf 'x = 1\n' > a.py
  answers "" ""
  tg
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"⚠️ 未選取任何有效 Python 檔案，程序結束。"* ]]
  [ "${stderr##*$'\n'}" = "❌ Error: ❌ 未選取任何檔案或掃描失敗。" ]

  answers "" 1
  FAKE_EDITOR_TEXT="# only a comment" tg
  [ "$status" -eq 1 ]
  [ "${stderr##*$'\n'}" = "❌ Error: ❌ 未輸入任何需求，停止生成。" ]
  [ "$(agy_calls)" -eq 0 ]

  rm -r _agy
  mkdir "$SANDBOX/empty-repo"
  BRIVANE_REPO_URL="$SANDBOX/empty-repo" tg
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 錯誤：找不到必要的 Goal 或 Dozud 設定檔，停止生成。"* ]]
  [ "${stderr##*$'\n'}" = "❌ Error: ❌ 缺少必要的 Goal 或 Dozud 設定檔" ]
  [ -d _agy/goal ] && [ -d _agy/dozud ]
  # end of input at the first menu aborts
  run --separate-stderr bri-vane template-gen < /dev/null
  [ "$status" -eq 1 ]
}

@test "frame: configuration template, model override, debug prompt log, help epilog" {
  run --separate-stderr bri-vane template-gen --generate-config -c missing.yaml
  [ "$status" -eq 0 ]
  [ "$output" = "✅ Success! Template file created at: config_templategen_template.yaml" ]
  printf 'config:\n  output_dir: "./gen-template"\n  default_model: "gemini-3.5-flash-m"\n  backup_model:\n    - "gemini-3.5-flash-l"\n' \
    | cmp - config_templategen_template.yaml

  printf 'x = 1\n' > a.py
  printf 'other: 1\n' > config_x.yaml
  answers "" 1
  VURUD_DEBUG=1 tg -c config_x.yaml -m gemini-3.5-flash-l
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"✅ 已手動指定 AI 模型：Gemini 3.5 Flash (Low)"* ]]
  [[ "$stderr" == *"🔍 顯示 prompt 內容："$'\n'"根據 @["* ]]
  agy_args | grep -qx 'Gemini 3.5 Flash (Low)'
  agy_args | grep -qx 'gen-template'

  printf 'config: [1]\n' > config_bad.yaml
  tg -c config_bad.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == "❌ Error: Config file 'config_bad.yaml' cannot be used"* ]]

  run --separate-stderr bri-vane template-gen --help
  [ "$status" -eq 0 ]
  [[ "$output" == *"Generate code or document templates based on reference files and descriptions."* ]]
  [[ "$output" == *"-c, --config PATH"*"--generate-config"*"--debug"*"-m, --model TEXT"* ]]
  epilog="  Examples:
    1. Generate config template:
       bri-vane template-gen --generate-config

    2. Run template generation with configuration:
       bri-vane template-gen -c config.yaml

    3. Run with default settings (Default mode):
       bri-vane template-gen

    4. Run with default settings and specify a model:
       bri-vane template-gen --model \"gemini-3.5-flash-m\"

    5. Interactive config selection (when -c is provided without arguments):
       bri-vane template-gen -c

  Features: Generates customized templates from reference files using Gemini AI.
    - Supports Markdown, C, and Python formats.
    - Scans and selects reference files interactively.
    - Automatically downloads required configurations."
  [ "${output#*$'--help             Show this message and exit.\n\n'}" = "$epilog" ]
}

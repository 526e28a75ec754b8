#!/usr/bin/env bats
# manual-gen end to end: the fake agent writes the manual; menus, questions and the overwrite
# confirmation are answered on standard input.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
}

# A small Python project: two sources, a package marker and folders that are never offered.
project() {
  mkdir -p pkg build .venv dist __pycache__
  printf 'def f():\n    return 1\n' > mod.py
  printf 'def g():\n    pass\n' > pkg/util.py
  : > pkg/__init__.py
  printf 'x = 1\n' > build/gen.py
  printf 'x = 1\n' > .venv/site.py
  printf 'x = 1\n' > dist/old.py
  printf 'x = 1\n' > __pycache__/c.py
  printf 'from setuptools import setup\nsetup(name="demo", version="1.0.0", author="Ann Lee")\n' > setup.py
}

mg() { run --separate-stderr bri-vane manual-gen "$@" < "$SANDBOX/answers"; }

mode_of() { stat -c %a "$1"; }

@test "generate mode: sources offered, exact agent call and prompt, manual saved trimmed" {
  project
  W="$(pwd -P)"
  answers "" "1 2"
  FAKE_EDITOR_TEXT=$'# hint\nfocus on f' FAKE_AGY_OUTPUT=$'\n\n# Manual\n\nbody\n\n' mg
  [ "$status" -eq 0 ]
  [ "$output" != "${output%Done: 已儲存 API 手冊 至 ./gen-docs/Python_API_Manual_mod.md}" ]
  [ "$(cat gen-docs/Python_API_Manual_mod.md)" = $'# Manual\n\nbody' ]
  [ "$(wc -c < gen-docs/Python_API_Manual_mod.md)" -eq 14 ]
  # sources: .py files outside the excluded folders, no package marker
  [[ "$output" == *$'  1. mod.py\n  2. pkg/util.py\n  3. setup.py\n'* ]]
  [[ "$output" != *"__init__"* && "$output" != *"build/"* && "$output" != *".venv"* ]]
  [[ "$output" != *"dist/"* && "$output" != *"__pycache__"* ]]
  [[ "$stderr" == *"🚀 開始 Leafbook API Manual 程序。目標資料夾：./"* ]]
  [[ "$stderr" == *"🆕 將進入生成模式。預計產出：./gen-docs/Python_API_Manual_mod.md"* ]]
  [[ "$stderr" == *"✅ 已輸入生成需求：focus on f"* ]]
  [ ! -e _agy/generated-leafbook.md ]
  [ "$(agy_calls)" -eq 1 ]
  assert_agy_folders 1 _agy/goal _agy/dozud gen-docs .
  expected="根據 @[$W/_agy/goal/pyapi-manual.yaml] 裡的 \`pyapi-manual-gen\` 指示與 @[$W/_agy/dozud/pyapi-manual-expert.yaml] 技能：
請仔細解析以下提供的原始碼，並根據指示生成一份專業的 Python API 手冊 (Python API)：

【特定任務設定】:
- 專案名稱 (project_name)：demo
- 目標模組 (module_name)：mod
- 專案版本 (version)：v1.0.0
- 生成日期 (date)：$(date +%F)
- 作者 (author)：Ann Lee
- 參考輸出範本 (請務必嚴格依照此範本結構與風格輸出)：@[$W/template/python_api_manual_template.md]
- 參考原始碼清單 (請自行讀取檔案內容)：
- @[$W/mod.py]
- @[$W/pkg/util.py]

- API 生成需求：
focus on f

【輸出要求】：
請務必使用 \`write_to_file\` 工具，將生成的手冊內容
直接寫入到絕對路徑：\`$W/_agy/generated-leafbook.md\` 檔案中。
"
  diff <(agy_prompt) <(printf '%s' "$expected")
  # goal, skill and template came from the checkout
  cmp _agy/goal/pyapi-manual.yaml "$BRIVANE_SOURCE_DIR/_agy/goal/pyapi-manual.yaml"
  cmp _agy/dozud/pyapi-manual-expert.yaml "$BRIVANE_SOURCE_DIR/_agy/dozud/pyapi-manual-expert.yaml"
  cmp template/python_api_manual_template.md "$BRIVANE_SOURCE_DIR/template/python_api_manual_template.md"
}

@test "the shipped goal files carry the instruction ids, and every named file exists" {
  for stem in pyapi-ai-manual pyapi-manual pyuser-manual flow-manual; do
    grep -qx "  - id: $stem-gen" "$BRIVANE_SOURCE_DIR/_agy/goal/$stem.yaml"
    grep -qx "  - id: $stem-refactor" "$BRIVANE_SOURCE_DIR/_agy/goal/$stem.yaml"
    [ -s "$BRIVANE_SOURCE_DIR/_agy/dozud/$stem-expert.yaml" ]
  done
  for t in python_api_manual_ai_oriented_template python_api_manual_template \
           python_user_manual_template python_code_flow_template c_code_flow_template; do
    [ -s "$BRIVANE_SOURCE_DIR/template/$t.md" ]
  done
}

@test "refactor mode: any kind's manual is offered, diff references, diff shown, overwrite keeps the mode" {
  project
  printf 'from setuptools import setup\nsetup(name="demo", author="Ann Lee")\n' > setup.py
  mkdir -p gen-docs/sub _ref
  printf '# Old\n**Author:** `Bo Chen`\n**Version:** v1.4.0\nline\n' > gen-docs/sub/cFlow_Manual_old.md
  chmod 640 gen-docs/sub/cFlow_Manual_old.md
  printf 'new\n' > gen-docs/pyFlow_Manual_mod.md
  printf -- '-a\n' > _ref/a.diff
  printf -- '-b\n' > _ref/b.diff
  W="$(pwd -P)"
  answers "" "1" "1" "2 1" ""
  FAKE_EDITOR_LOG="$SANDBOX/marker" FAKE_AGY_OUTPUT=$'# New\n**Author:** `Bo Chen`\nline\n' mg
  [ "$status" -eq 0 ]
  [ "$(cat gen-docs/sub/cFlow_Manual_old.md)" = $'# New\n**Author:** `Bo Chen`\nline' ]
  [ "$(mode_of gen-docs/sub/cFlow_Manual_old.md)" = 640 ]
  [[ "$output" == *$'  1. cFlow_Manual_old.md\n'* ]]
  [[ "$output" != *"pyFlow_Manual_mod"* ]]
  [[ "$output" == *$'  1. a.diff\n  2. b.diff\n'* ]]
  [[ "$output" == *"--- 🔍 變更差異比對 (Diff: cFlow_Manual_old.md (Old) -> cFlow_Manual_old.md (New)) ---"*"-# Old"*"+# New"*"-**Version:** v1.4.0"*"💬 檔案 cFlow_Manual_old.md 已存在，是否直接蓋寫？ [Y/n]: "* ]]
  [[ "$stderr" == *"✅ 🔄 已選取檔案，進入重構模式：./gen-docs/sub/cFlow_Manual_old.md"* ]]
  [[ "$stderr" == *"✅ 已選取 2 個 Diff 參考"* ]]
  [ "$(sed -n 2p "$SANDBOX/marker")" = "# 目前已包含參考diff_file:@[$W/_ref/b.diff], @[$W/_ref/a.diff] ，您可以在下方繼續輸入追加需求。" ]
  prompt="$(agy_prompt)"
  [[ "$prompt" == "根據 @[$W/_agy/goal/pyapi-manual.yaml] 裡的 \`pyapi-manual-refactor\` 指示"* ]]
  # author and version from the manual (setup.py has no version), the "v" dropped once
  [[ "$prompt" == *$'- 專案版本 (version)：v1.4.0\n'*$'- 作者 (author)：Bo Chen\n- 現有手冊檔案 (請自行讀取內容)：@['"$W/gen-docs/sub/cFlow_Manual_old.md]"$'\n\n'* ]]
  [[ "$prompt" == *"- @[$W/mod.py]

- API 修改需求：
請參考 @[$W/_ref/b.diff] 更新現有文件。
請參考 @[$W/_ref/a.diff] 更新現有文件。

【輸出要求】"* ]]
  [ ! -e _agy/generated-leafbook.md ]
}

@test "refactor mode without a _ref folder: no diff header, no menu, no warning" {
  project
  mkdir -p gen-docs
  printf '# Old\n' > gen-docs/cFlow_Manual_old.md
  answers "" "1" "1" ""
  FAKE_AGY_OUTPUT=$'# New\n' mg
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"✅ 🔄 已選取檔案，進入重構模式：./gen-docs/cFlow_Manual_old.md"* ]]
  [[ "$output" != *"Diff 變更檔案"* ]]
  [[ "$stderr" != *"_ref"* ]]
  [ "$(cat gen-docs/cFlow_Manual_old.md)" = "# New" ]
}

@test "refactor mode: unchanged text, then save-as under a name no file holds" {
  project
  mkdir -p gen-docs
  printf '# Same\nbody' > gen-docs/Python_API_Manual_mod.md
  printf 'taken\n' > gen-docs/Python_API_Manual_mod_1.md
  answers "" "1" "1" "n"
  FAKE_AGY_OUTPUT=$'\n# Same\nbody\n' mg
  [ "$status" -eq 0 ]
  [[ "$output" == *"✅ 內容與原版本無異。"* ]]
  [[ "$stderr" == *"💬 未輸入需求，將使用預設需求：請依照更新的部分 更新文件"* ]]
  [[ "$stderr" == *"✅ 將改為另存新檔：Python_API_Manual_mod_2.md"* ]]
  [ "$output" != "${output%Done: 已儲存 API 手冊 至 ./gen-docs/Python_API_Manual_mod_2.md}" ]
  [ "$(cat gen-docs/Python_API_Manual_mod_2.md)" = $'# Same\nbody' ]
  [ "$(cat gen-docs/Python_API_Manual_mod.md)" = $'# Same\nbody' ]
  [ "$(cat gen-docs/Python_API_Manual_mod_1.md)" = "taken" ]
  agy_prompt | grep -qx -- '- API 修改需求：'
  agy_prompt | grep -qx -- '請依照更新的部分 更新文件'
}

# Refactor mode on a manual kept with CR LF, the agent answering $1: only the lines that changed
# are shown, and the manual is saved with plain line ends.
crlf_manual_refactored() {
  project
  mkdir -p gen-docs
  answers "" "1" "1" ""
  printf '# Manual\r\nfirst\r\nsecond\r\nthird' > gen-docs/Python_API_Manual_mod.md
  FAKE_AGY_OUTPUT="$1" mg
  [ "$status" -eq 0 ] || { echo "$output $stderr"; false; }
  [[ "$output" == *$'\n first\n-second\n+changed\n third\n'* ]]
  [[ "$output" != *"-# Manual"* && "$output" != *"-first"* && "$output" != *"-third"* ]]
  [ "$(cat gen-docs/Python_API_Manual_mod.md)" = $'# Manual\nfirst\nchanged\nthird' ]
}

@test "refactor mode: a manual kept with CR LF, answered with plain line ends, shows only the lines that changed" {
  crlf_manual_refactored $'# Manual\nfirst\nchanged\nthird\n'
}
@test "refactor mode: a manual kept with CR LF, answered with CR LF too, shows only the lines that changed" {
  crlf_manual_refactored $'# Manual\r\nfirst\r\nchanged\r\nthird\r\n'
}

@test "generate mode over a manual of the same name: no diff, Enter overwrites keeping the mode" {
  project
  mkdir -p gen-docs
  printf 'old\n' > gen-docs/Python_API_Manual_mod.md
  chmod 600 gen-docs/Python_API_Manual_mod.md
  answers "" "1" "" ""
  FAKE_AGY_OUTPUT='new' mg
  [ "$status" -eq 0 ]
  [ "$(cat gen-docs/Python_API_Manual_mod.md)" = "new" ]
  [ "$(mode_of gen-docs/Python_API_Manual_mod.md)" = 600 ]
  [[ "$output" != *"變更差異比對"* ]]
  [[ "$output" == *"💬 檔案 Python_API_Manual_mod.md 已存在，是否直接蓋寫？ [Y/n]: "* ]]
  [ "$(ls gen-docs)" = "Python_API_Manual_mod.md" ]
}

@test "a target that is a symbolic link is never written through; the answer is kept and named" {
  project
  mkdir -p gen-docs
  printf 'real\n' > real.md
  ln -s ../real.md gen-docs/pyFlow_Manual_mod.md
  answers "4" "1" "" "" "" "y"
  FAKE_AGY_OUTPUT='# Flow' mg
  [ "$status" -eq 1 ]
  kept="$(kept_answer _agy/generated-leafbook.md)"
  [[ "$stderr" == *"Error: 無法儲存 API 手冊 至 ./gen-docs/pyFlow_Manual_mod.md"*"(AI 產出的手冊保留於 $(pwd -P)/$kept)" ]]
  [ "$(cat "$kept")" = "# Flow" ]
  [ "$(cat real.md)" = "real" ]
  [ -L gen-docs/pyFlow_Manual_mod.md ]
  # the Python flow kind confirms setup.py's values and gets the Python flow prompt
  [[ "$output" == *"💬 請確認專案/系統名稱 (Project/Package Name) [demo]: "* ]]
  agy_prompt | grep -q '【Python 專屬開發與流程要求】'
  agy_prompt | grep -q '`flow-manual-gen`'
}

@test "agent failure, blank answer, stale answer, missing agent: no manual written" {
  project
  answers "" "1"

  FAKE_AGY_EXIT=3 FAKE_AGY_STDERR="agent broke" FAKE_AGY_OUTPUT="partial" mg
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: agent broke"* ]]
  # a failed run leaves what the agent wrote
  [ "$(cat _agy/generated-leafbook.md)" = "partial" ]
  [ -z "$(ls gen-docs)" ]

  FAKE_AGY_OUTPUT=$'  \n\t\n' mg
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: ❌ AI 生成或重構 API 文件失敗，請檢查 API 設定。"* ]]
  [ ! -e _agy/generated-leafbook.md ]
  [ -z "$(ls gen-docs)" ]

  printf 'stale answer\n' > _agy/generated-leafbook.md
  FAKE_AGY_NO_WRITE=1 mg
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: ❌ AI 生成或重構 API 文件失敗，請檢查 API 設定。"* ]]
  [ ! -e _agy/generated-leafbook.md ]
  [ -z "$(ls gen-docs)" ]

  rm "$SANDBOX/bin/agy"
  PATH="$SANDBOX/bin:/usr/bin:/bin" mg
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 系統中找不到 \`agy\` 指令"* ]]
  [ -z "$(ls gen-docs)" ]
}

@test "a manual that is not UTF-8: its fields are not read, the metadata stays, one debug line says why" {
  project
  mkdir -p gen-docs
  printf '# Old\n**Author:** Jos\xe9 Pe\xf1a\n**Version:** v9.9\n' > gen-docs/Python_API_Manual_mod.md  # Latin-1
  cp gen-docs/Python_API_Manual_mod.md "$SANDBOX/latin1.md"
  answers "" "1" "1" ""
  FAKE_AGY_RUN='cp gen-docs/Python_API_Manual_mod.md "$FAKE_AGY_DIR/seen.md"' \
    FAKE_AGY_OUTPUT=$'# New\n' mg --debug
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(grep -c "無法從現有手冊讀取資訊: " <<< "$stderr")" -eq 1 ]
  [[ "$stderr" == *"DEBUG - 無法從現有手冊讀取資訊: ./gen-docs/Python_API_Manual_mod.md 不是有效的 UTF-8 文字"* ]]
  [[ "$stderr" == *"✅ 使用專案/系統名稱 (Project/Package Name): demo, version: 1.0.0, author: Ann Lee"* ]]
  [[ "$(agy_prompt)" == *$'- 作者 (author)：Ann Lee\n'* ]]
  # the agent still got the manual byte for byte
  cmp "$FAKE_AGY_DIR/seen.md" "$SANDBOX/latin1.md"
}

@test "model and output-folder overrides; a bare -o keeps the configured folder" {
  project
  answers "" "1"
  mg -m gemini-3.1-pro-h -o ./my-docs
  [ "$status" -eq 0 ]
  [ -f my-docs/Python_API_Manual_mod.md ]
  [[ "$stderr" == *"✅ 已手動指定 AI 模型：Gemini 3.1 Pro (High)"* ]]
  [[ "$stderr" == *"✅ 已手動指定輸出目錄：./my-docs"* ]]
  agy_args | grep -qx "Gemini 3.1 Pro (High)"
  agy_args | grep -qx "my-docs"

  printf 'config:\n  output_dir: cfg-docs\n  default_model: gemini-3.5-flash-h\n' > config_m.yaml
  mg -c config_m.yaml -o
  [ "$status" -eq 0 ]
  [ -f cfg-docs/Python_API_Manual_mod.md ]
  [[ "$stderr" != *"已手動指定輸出目錄"* ]]
  agy_args 2 | grep -qx "Gemini 3.5 Flash (High)"
}

@test "an output folder that cannot be made fails before any menu or agent run" {
  project
  printf 'file\n' > taken
  answers "" "1"
  mg -o taken/docs
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: "*"taken/docs"* ]]
  [ -z "$output" ]
  [ "$(agy_calls)" -eq 0 ]
}

@test "configuration template and broken configurations" {
  answers ""
  mg --generate-config -c missing.yaml -m x
  [ "$status" -eq 0 ]
  [ "$output" = "Success! Template file created at: config_tomewright_template.yaml" ]
  [ "$(cat config_tomewright_template.yaml)" = 'config:
  output_dir: "./gen-docs"
  default_model: "gemini-3.5-flash-m"
  backup_model:
    - "gemini-3.5-flash-l"' ]

  mg -c missing.yaml
  [ "$status" -eq 1 ]
  [ "$stderr" = "❌ Error: Config file 'missing.yaml' does not exist." ]

  printf 'config: [unclosed\n' > config_bad.yaml
  mg -c config_bad.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ Error: Config file 'config_bad.yaml'"* ]]

  printf 'config:\n  - a\n' > config_list.yaml
  mg -c config_list.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ Error: Config file 'config_list.yaml' cannot be used"* ]]

  printf 'config:\n  output_dir: [a, b]\n' > config_kind.yaml
  mg -c config_kind.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: configuration key 'output_dir' must be a text"* ]]
  [ "$(agy_calls)" -eq 0 ]
}

@test "identity questions without setup.py; end of input at a question aborts" {
  project
  rm setup.py
  answers "" "1" "demo" "v0.3" ""
  mg
  [ "$status" -eq 0 ]
  [[ "$output" == *"💬 未偵測到專案名稱，請手動輸入專案/系統名稱 (Project/Package Name): 💬 未偵測到版本號，請手動輸入 Version (例如 0.1.0): 💬 未偵測到作者，請手動輸入作者 (Author) [Tovin Harl]: "* ]]
  agy_prompt | grep -qx -- '- 專案版本 (version)：v0.3'
  agy_prompt | grep -qx -- '- 作者 (author)：Tovin Harl'

  # setup.py naming an empty name and version counts as unknown
  printf 'setup(name="", version="", author="Ann")\n' > setup.py
  rm -r gen-docs
  answers "" "1" "demo"
  mg
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Aborted!"* ]]
  [[ "$output" == *"💬 未偵測到版本號，請手動輸入 Version (例如 0.1.0): " ]]
  [ "$(agy_calls)" -eq 1 ]
}

@test "missing goal, missing template (Python flow keeps its prompt), no source chosen" {
  project
  BRIVANE_REPO_URL="$SANDBOX/nowhere"
  answers ""
  mg
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 錯誤：找不到必要的 Goal 或 Dozud 設定檔，停止生成。"* ]]
  [[ "$stderr" == *"Error: ❌ 缺少必要的 Goal 或 Dozud 設定檔"* ]]
  [ ! -e template ]

  mkdir -p _agy/goal _agy/dozud
  cp "$BRIVANE_SOURCE_DIR/_agy/goal/flow-manual.yaml" _agy/goal/
  cp "$BRIVANE_SOURCE_DIR/_agy/dozud/flow-manual-expert.yaml" _agy/dozud/
  answers "4" "1" "" "" ""
  mg
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"⚠️ 無法取得範本檔案 python_code_flow_template.md，將繼續執行但不套用範本。"* ]]
  agy_prompt | grep -q '【Python 專屬開發與流程要求】'
  agy_prompt | grep -q '{python_source_filepath}'
  ! agy_prompt | grep -q '參考輸出範本'
  [ -f gen-docs/pyFlow_Manual_mod.md ]

  answers "4" ""
  mg
  [ "$status" -eq 1 ]
  [ "$stderr" != "${stderr%Error: ❌ 未選取任何檔案或掃描失敗。}" ]
}

#!/usr/bin/env bats
# vurud-add-feature end to end: a small command-line project in $WORK, the fake agent fills the
# module and rewrites cli.py, the fake editor stands in for the user's description.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
}

# A project whose package folder mytool holds cli.py, next to folders the menu leaves out.
project() {
  mkdir -p mytool docs .git __pycache__ build dist docs-gen mytool.egg-info _private
  printf 'import click\n\n\n@click.group()\ndef main():\n    pass\n' > mytool/cli.py
  : > mytool/__init__.py
  cat > setup.py <<'EOF'
from setuptools import setup

setup(
    name="mytool",
    entry_points={"console_scripts": ["mytool=mytool.cli:main"]},
)
EOF
}

af() { run --separate-stderr bri-vane vurud-add-feature "$@" < "$SANDBOX/answers"; }

config() { printf 'config:\n%s' "$1" > config.yaml; }

MODULE=$'import click\n\n\n@click.command()\ndef cmd_my_feature():\n    """Report."""\n'
CLI=$'import click\n\nfrom mytool.my_feature import cmd_my_feature\n'

@test "full run: typed name, description, folder menu, template, both stages, registration" {
  project
  W="$(pwd -P)"
  answers "  my-feature " 2
  FAKE_EDITOR_LOG="$SANDBOX/editor-initial" FAKE_EDITOR_TEXT=$'# note\n  產生每週報表\n\n' \
    FAKE_AGY_OUTPUT_1=$'\n'"$MODULE"$'\n\n' FAKE_AGY_OUTPUT_2="$CLI" af
  [ "$status" -eq 0 ]
  [ "$output" = "💬 請輸入新的子指令名稱 (kebab-case, 例如: my-feature): 
  1. docs (資料夾)
  2. mytool (資料夾)
請選擇檔案編號（可多選，以逗號或空白分隔；直接按 Enter 略過）: ✅ Done: 🎉 VozidEvoDovuzod 功能開發完成！路徑: mytool/my_feature.py" ]
  # the editor showed the current description, commented
  [ "$(cat "$SANDBOX/editor-initial")" = "# 請在此輸入功能描述，未輸入就使用目前設定。存檔並關閉編輯器以繼續。
# 目前設定: 功能維持不變" ]
  # log lines in order
  diff <(grep -o '✅.*\|🎉.*' <<< "$stderr") - <<'EOF'
✅ 🔍 正在掃描目前目錄以選取專案...
✅ 💡 提示：請選取一個專案資料夾作為目標
✅ 已選取目標專案：mytool
✅ 🚀 開始 VozidEvoDovuzod 開發程序。子指令：my-feature
✅ ⏳ 正在透過 agy 使用 Gemini 3.5 Flash (Medium) 處理 專案 (Project)...
✅ agy 程式碼重構完成！
✅ ⏳ 正在透過 agy 向 cli.py 註冊新子指令...
✅ ⏳ 正在透過 agy 使用 Gemini 3.5 Flash (Medium) 處理 專案 (Project)...
🎉 已成功將功能註冊到 cli.py
EOF
  # the answers replaced the module and cli.py, trimmed; the scratch files are gone
  cmp mytool/my_feature.py <(printf '%s' "${MODULE%$'\n'}")
  cmp mytool/cli.py <(printf '%s' "${CLI%$'\n'}")
  run ls _agy
  [ "$output" = "$(printf 'dozud\ngoal')" ]
  # goal, skill and template came from the checkout and stay
  cmp _agy/goal/vurud-feature.yaml "$BRIVANE_SOURCE_DIR/_agy/goal/vurud-feature.yaml"
  cmp _agy/dozud/vurud-expert.yaml "$BRIVANE_SOURCE_DIR/_agy/dozud/vurud-expert.yaml"
  cmp template/python_agy_cli_template.py "$BRIVANE_SOURCE_DIR/template/python_agy_cli_template.py"
  grep -q 'id: vurud-feature$' _agy/goal/vurud-feature.yaml
  grep -q 'id: vurud-register$' _agy/goal/vurud-feature.yaml

  [ "$(agy_calls)" -eq 2 ]
  for n in 1 2; do
    assert_agy_folders $n _agy/goal _agy/dozud mytool .
  done
  diff <(agy_prompt 1) - <<EOF
根據 @[$W/_agy/goal/vurud-feature.yaml] 裡的 \`vurud-feature\` 指示與 @[$W/_agy/dozud/vurud-expert.yaml] 技能，
利用以下參數將包含花括號佔位符的範本檔案 @[$W/mytool/my_feature.py] 重構為新的功能模組。
請依據功能描述將代碼重構，並嚴格將範本中的所有佔位符變數替換為以下新參數值：
【重構參數與佔位符對應關係】:
- app_name (替換 {{app_name}}): MyFeature
- app_class_name (替換 {{app_class_name}}): MyFeatureApp
- app_logger_name (替換 {{app_logger_name}}): MyFeature
- cli_name (替換 {{cli_name}}): mytool
- sub_cli_name (替換 {{sub_cli_name}}): my-feature
- cli_func_name (替換 {{cli_func_name}}): my_feature
- config_filename_prefix (替換 {{config_filename_prefix}}): my_feature
- default_output_dir (替換 {{default_output_dir}}): ./my-feature-gen
- default_goal_path (替換 {{default_goal_path}}): _agy/goal/my-feature-goal.yaml
- default_dozud_path (替換 {{default_dozud_path}}): _agy/dozud/my-feature-expert.yaml

【其他變數與需求描述】:
- feature_desc: 產生每週報表
- template_code: @[$W/mytool/my_feature.py]

請注意：
1. 請根據 \`feature_desc\` 功能描述，推導決定該功能合適的目標副檔名 {{target_file_extension}}（如 Python 檔使用 .py，Markdown 使用 .md）與對應名稱 {{file_label}}（如 Python 檔案 或 Markdown 檔案）並進行替換。
【輸出要求】：
請務必使用 \`write_to_file\` 工具，將生成的程式碼
直接寫入到絕對路徑：\`$W/_agy/generated-pycli-feature.txt\` 檔案中。
EOF
  diff <(agy_prompt 2) - <<EOF
根據 @[$W/_agy/goal/vurud-feature.yaml] 裡的 \`vurud-register\` 指示與 @[$W/_agy/dozud/vurud-expert.yaml] 技能，
在主進入點檔案 @[$W/mytool/cli.py] 中註冊新子指令，變數如下：
- sub_cli_name: my-feature
- file_name: my_feature.py
- func_name: cmd_my_feature
- cli_code: @[$W/mytool/cli.py]

【輸出要求】：
請務必使用 \`write_to_file\` 工具，將生成的程式碼
直接寫入到絕對路徑：\`$W/_agy/generated-pycli-reg.txt\` 檔案中。
EOF
}

@test "the agent is handed the template's text, and the prompt is logged only in debug mode" {
  project
  # an agent that keeps what the module held when it was called
  rm -f "$SANDBOX/bin/agy"
  cat > "$SANDBOX/bin/agy" <<SH
#!/usr/bin/env bash
[ -e mytool/my_feature.py ] && [ ! -e "$SANDBOX/seen.py" ] && cp mytool/my_feature.py "$SANDBOX/seen.py"
exec "$FIXTURES/fake-agy" "\$@"
SH
  chmod +x "$SANDBOX/bin/agy"
  config '  sub_cli_name: my-feature
'
  answers 2
  FAKE_AGY_OUTPUT_1="$MODULE" af -c config.yaml
  [ "$status" -eq 0 ]
  cmp "$SANDBOX/seen.py" "$BRIVANE_SOURCE_DIR/template/python_agy_cli_template.py"
  [[ "$stderr" != *"🔍 Agy Prompt"* ]]

  rm -f "$SANDBOX/seen.py" && rm -rf "$FAKE_AGY_DIR"
  answers 2 y
  FAKE_AGY_OUTPUT_1="$MODULE" af -c config.yaml --debug
  [ "$status" -eq 0 ]
  [ "$(grep -c '🔍 Agy Prompt: 根據 @\[' <<< "$stderr")" -eq 1 ]
}

@test "configured name: no question, no editor, configured description; cli_name falls back" {
  project
  rm setup.py
  config '  sub_cli_name: " report "
  feature_desc: "匯出 CSV"
'
  answers 2
  FAKE_EDITOR_LOG="$SANDBOX/editor-used" FAKE_AGY_OUTPUT_1=$'def cmd_report():\n    pass' af -c config.yaml
  [ "$status" -eq 0 ]
  [ ! -e "$SANDBOX/editor-used" ]
  [[ "$output" != *"子指令名稱"* ]]
  agy_prompt 1 | grep -qx -- '- feature_desc: 匯出 CSV'
  agy_prompt 1 | grep -qx -- '- cli_name (替換 {{cli_name}}): bri-vane'
  agy_prompt 1 | grep -qx -- '- app_class_name (替換 {{app_class_name}}): ReportApp'
  [[ "$output" == *"✅ Done: 🎉 VozidEvoDovuzod 功能開發完成！路徑: mytool/report.py" ]]
}

@test "a multi-line description left unchanged in the editor is kept whole" {
  project
  config '  feature_desc: "第一行\n第二行"
'
  answers my-feature 2
  FAKE_EDITOR_LOG="$SANDBOX/editor-initial" FAKE_AGY_OUTPUT_1="$MODULE" af -c config.yaml
  [ "$status" -eq 0 ]
  [ "$(tail -n 2 "$SANDBOX/editor-initial")" = "# 目前設定: 第一行
# 第二行" ]
  [ "$(agy_prompt 1 | sed -n '/^- feature_desc: /,/^- template_code/p')" = "- feature_desc: 第一行
第二行
- template_code: @[$(pwd -P)/mytool/my_feature.py]" ]
}

@test "folder menu: excluded folders are never offered; nothing left or nothing chosen fails" {
  mkdir -p .git .hidden __pycache__ _agy build dist docs-gen pkg.egg-info
  config '  sub_cli_name: my-feature
'
  : > "$SANDBOX/answers"
  af -c config.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 目前目錄下找不到任何符合條件的專案資料夾。"* ]]
  [[ "$stderr" == *"❌ Error: 找不到符合條件的專案資料夾。"* ]]

  mkdir template docs
  answers ""
  af -c config.yaml
  [ "$status" -eq 1 ]
  [[ "$output" == *"  1. docs (資料夾)
  2. template (資料夾)
請選擇"* ]]
  [[ "$stderr" == *"⚠️ 未選取目標資料夾，程序中斷。"* ]]
  [[ "$stderr" == *"❌ Error: 未選取目標資料夾。"* ]]
  [ ! -e docs/my_feature.py ]

  # two chosen: the first one typed counts
  answers "2, 1"
  FAKE_AGY_OUTPUT_1="$MODULE" af -c config.yaml
  [ "$status" -eq 0 ]
  [ -f template/my_feature.py ] && [ ! -e docs/my_feature.py ]
}

# Nothing was written: no tool folders, no agent call, the package as the project made it.
nothing_written() {
  [ ! -e _agy ] && [ ! -e template ] && [ "$(agy_calls)" -eq 0 ]
  [ "$(ls mytool)" = "$(printf '__init__.py\ncli.py')" ]
}

@test "a blank subcommand name is refused before anything is written" {
  project
  answers "   "
  af
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"⚠️ 未輸入子指令名稱，程序結束。"* ]]
  [[ "$stderr" == *"❌ Error: 未輸入子指令名稱。"* ]]
  nothing_written
}

# A run given the subcommand name $1: refused with the error $2 before the editor opens and
# anything is written.
typed_name_refused() {
  project
  answers "$1" 1
  FAKE_EDITOR_LOG="$SANDBOX/editor-used" af
  [ "$status" -eq 1 ] || { echo "status $status for $1"; false; }
  [[ "$stderr" == *"❌ Error: $2"* ]] || { echo "$stderr"; false; }
  [ ! -e "$SANDBOX/editor-used" ]
  nothing_written
}

@test "subcommand name ../../evil: unsafe subcommand names are refused before anything is written" { typed_name_refused ../../evil "子指令名稱 '../../evil' 不可包含「/」"; }
@test "subcommand name ..: unsafe subcommand names are refused before anything is written" { typed_name_refused .. "子指令名稱 '..' 不可為「.」或「..」"; }
@test "subcommand name with a backslash: unsafe subcommand names are refused before anything is written" { typed_name_refused 'a\b' "子指令名稱 'a\\\\b' 不可包含「\\」"; }
@test "subcommand name with a blank: unsafe subcommand names are refused before anything is written" { typed_name_refused "my feature" "子指令名稱 'my feature' 不可包含空白"; }

@test "configured subcommand names that are unsafe are refused before anything is written" {
  project
  # refused before any question
  : > "$SANDBOX/answers"
  config '  sub_cli_name: "/tmp/x"
'
  af -c config.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ Error: 子指令名稱 '/tmp/x' 不可包含「/」"* ]]
  printf 'config:\n  sub_cli_name: "x\\ty"\n' > config.yaml
  af -c config.yaml
  [[ "$stderr" == *"❌ Error: 子指令名稱 'x\\ty' 不可包含控制字元"* ]]
  nothing_written
}

@test "an existing module: declining keeps it; a failed or empty stage 1 puts it back" {
  project
  printf 'ORIGINAL = "keep me"\n' > mytool/my_feature.py
  chmod 640 mytool/my_feature.py
  cp mytool/my_feature.py "$SANDBOX/original.py"
  config '  sub_cli_name: my-feature
'
  answers 2 n
  af -c config.yaml
  [ "$status" -eq 1 ]
  [[ "$output" == *"💬 mytool/my_feature.py 已存在，是否以範本覆寫後重新產生？ [y/N]: "* ]]
  [[ "$stderr" == *"❌ Error: 已取消：保留既有的 mytool/my_feature.py。"* ]]
  cmp mytool/my_feature.py "$SANDBOX/original.py"
  [ "$(agy_calls)" -eq 0 ]

  answers 2 y
  FAKE_AGY_EXIT=2 FAKE_AGY_STDERR="model overloaded" af -c config.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ Error: AI 重構 my_feature.py 失敗: model overloaded"* ]]
  [[ "$stderr" == *"↩️ 已還原原本的 mytool/my_feature.py"* ]]
  cmp mytool/my_feature.py "$SANDBOX/original.py"
  [ "$(stat -c %a mytool/my_feature.py)" = 640 ]

  FAKE_AGY_OUTPUT=$'\n \n' af -c config.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"⚠️ AI 未產出 my_feature.py 的程式碼。"* ]]
  [[ "$stderr" == *"❌ Error: AI 未產出 mytool/my_feature.py 的內容，模組未更新。"* ]]
  cmp mytool/my_feature.py "$SANDBOX/original.py"

  # a successful stage 1 keeps the agent's module even when registration fails afterwards
  rm -rf "$FAKE_AGY_DIR"
  FAKE_AGY_OUTPUT_1="$MODULE" FAKE_AGY_EXIT_2=1 FAKE_AGY_STDERR="no access" af -c config.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ agy 註冊失敗: no access"* ]]
  [[ "$stderr" == *"❌ Error: agy 註冊至 cli.py 失敗"* ]]
  cmp mytool/my_feature.py <(printf '%s' "${MODULE%$'\n'}")
  cmp mytool/cli.py <(printf 'import click\n\n\n@click.group()\ndef main():\n    pass\n')
}

# Starts the run in the background on the prepared answers; its process id is in $RUN_PID.
af_background() {
  bri-vane vurud-add-feature "$@" < "$SANDBOX/answers" > "$SANDBOX/out" 2> "$SANDBOX/err" &
  RUN_PID=$!
}

@test "a stop signal before or during stage 1 leaves the original module in place, and nothing beside it" {
  project
  printf 'ORIGINAL = "keep me"\n' > mytool/my_feature.py
  chmod 640 mytool/my_feature.py
  cp mytool/my_feature.py "$SANDBOX/original.py"
  config '  sub_cli_name: my-feature
'
  answers 2 y

  # between the template's write and the agent's start: a large setup.py keeps the run reading
  # it for a while, and SIGTERM arrives meanwhile
  cp setup.py "$SANDBOX/setup.py"
  yes '# padding padding padding padding padding padding padding padding' | head -n 300000 >> setup.py
  af_background -c config.yaml
  wait_until cmp -s mytool/my_feature.py "$BRIVANE_SOURCE_DIR/template/python_agy_cli_template.py"
  kill -TERM "$RUN_PID"
  status=0
  wait "$RUN_PID" || status=$?
  [ "$status" -eq 143 ]
  [[ "$(cat "$SANDBOX/err")" == *"Aborted!"* ]]
  [ "$(agy_calls)" -eq 0 ]
  cmp mytool/my_feature.py "$SANDBOX/original.py"
  [ "$(stat -c %a mytool/my_feature.py)" = 640 ]
  [ "$(ls -A mytool)" = "$(printf '__init__.py\ncli.py\nmy_feature.py')" ]

  # Ctrl-C while the agent runs
  cp "$SANDBOX/setup.py" setup.py
  rm -f "$SANDBOX/bin/agy"
  printf '#!/usr/bin/env bash\nkill -INT $PPID\nexec "%s" "$@"\n' "$FIXTURES/fake-agy" > "$SANDBOX/bin/agy"
  chmod +x "$SANDBOX/bin/agy"
  FAKE_AGY_OUTPUT="$MODULE" af -c config.yaml
  [ "$status" -eq 130 ]
  cmp mytool/my_feature.py "$SANDBOX/original.py"
  [ "$(ls -A mytool)" = "$(printf '__init__.py\ncli.py\nmy_feature.py')" ]
}

@test "killed outright during the agent: the next run names the kept original and how to restore it" {
  project
  printf 'ORIGINAL = "keep me"\n' > mytool/my_feature.py
  cp mytool/my_feature.py "$SANDBOX/original.py"
  config '  sub_cli_name: my-feature
'
  answers 2 y
  rm -f "$SANDBOX/bin/agy"
  # the run itself, the parent of the agent's keeper
  printf '#!/usr/bin/env bash\nkill -KILL $(ps -o ppid= -p $PPID)\n' > "$SANDBOX/bin/agy"
  chmod +x "$SANDBOX/bin/agy"
  af -c config.yaml
  [ "$status" -eq 137 ]
  cmp mytool/my_feature.py "$BRIVANE_SOURCE_DIR/template/python_agy_cli_template.py"
  kept=(mytool/.my_feature.py.kept-??????)
  [ "${#kept[@]}" -eq 1 ] && cmp "${kept[0]}" "$SANDBOX/original.py"

  # the next run says where the module went before it asks to replace anything; declined, the
  # copy is still there, and the command it gives puts the module back
  ln -sf "$FIXTURES/fake-agy" "$SANDBOX/bin/agy"
  answers 2 n
  af -c config.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"⚠️ 先前中斷的執行把 mytool/my_feature.py 原本的內容留在 ${kept[0]}；如需還原，請執行: mv -- ${kept[0]} mytool/my_feature.py"* ]]
  [ "$(agy_calls)" -eq 0 ]
  cmp "${kept[0]}" "$SANDBOX/original.py"
  eval "$(grep -o 'mv -- .*' <<< "$stderr")"
  cmp mytool/my_feature.py "$SANDBOX/original.py"
  [ "$(ls -A mytool)" = "$(printf '__init__.py\ncli.py\nmy_feature.py')" ]

  # a copy that never differed from the module (killed before the template was written) goes
  # without a word
  ln mytool/my_feature.py mytool/.my_feature.py.kept-Ab3xYz
  af -c config.yaml
  [[ "$stderr" != *"先前中斷的執行"* ]]
  [ "$(ls -A mytool)" = "$(printf '__init__.py\ncli.py\nmy_feature.py')" ]
}

# Mounts a tmpfs of the given size on $WORK and enters it; skips where mounting is not allowed.
small_work_fs() {
  mount -t tmpfs -o "size=$1" tmpfs "$WORK" 2> /dev/null || skip "cannot mount a tmpfs here"
  SMALL_FS="$WORK"
  cd "$WORK"
}

teardown() {
  if [ -n "${SMALL_FS:-}" ]; then
    cd /
    umount "$SMALL_FS"
  fi
}

@test "on a nearly full disk a failed stage 1 still puts a large original module back" {
  small_work_fs 4m
  project
  mkdir -p _agy template
  cp -r "$BRIVANE_SOURCE_DIR/_agy/goal" "$BRIVANE_SOURCE_DIR/_agy/dozud" _agy/
  cp "$BRIVANE_SOURCE_DIR/template/python_agy_cli_template.py" template/
  yes 'VALUE = "a line of the user module"' | head -c 1200000 > mytool/my_feature.py
  cp mytool/my_feature.py "$SANDBOX/original.py"
  # the disk fills up while the agent runs
  rm -f "$SANDBOX/bin/agy"
  printf '#!/usr/bin/env bash\ncat /dev/zero > filler 2> /dev/null\nexec "%s" "$@"\n' \
    "$FIXTURES/fake-agy" > "$SANDBOX/bin/agy"
  chmod +x "$SANDBOX/bin/agy"
  config '  sub_cli_name: my-feature
'
  answers 2 y
  FAKE_AGY_NO_WRITE=1 FAKE_AGY_EXIT=2 FAKE_AGY_STDERR="model overloaded" af -c config.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ Error: AI 重構 my_feature.py 失敗: model overloaded"* ]]
  [[ "$stderr" == *"↩️ 已還原原本的 mytool/my_feature.py"* ]]
  cmp mytool/my_feature.py "$SANDBOX/original.py"
  [ "$(ls -A mytool)" = "$(printf '__init__.py\ncli.py\nmy_feature.py')" ]
}

@test "a new module with a failed stage 1 keeps the template; registration skipped with a warning" {
  project
  config '  sub_cli_name: my-feature
'
  answers 2
  FAKE_AGY_NO_WRITE=1 af -c config.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ Error: AI 未產出 mytool/my_feature.py 的內容，模組未更新。"* ]]
  cmp mytool/my_feature.py template/python_agy_cli_template.py

  # no command function in the agent's module
  rm -rf "$FAKE_AGY_DIR"
  answers 2 y
  FAKE_AGY_OUTPUT_1=$'def main():\n    pass' af -c config.yaml
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"⚠️ 在 mytool/my_feature.py 中找不到 cmd_ 開頭的指令函式，略過子指令註冊。"* ]]

  # no cli.py in the package folder
  rm mytool/cli.py
  rm -rf "$FAKE_AGY_DIR"
  FAKE_AGY_OUTPUT_1="$MODULE" af -c config.yaml
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"⚠️ 找不到 mytool/cli.py，略過子指令註冊。"* ]]
  [ "$(agy_calls)" -eq 1 ]
  [ ! -e mytool/cli.py ]

  # stage 2 answers nothing: cli.py untouched
  printf 'original cli\n' > mytool/cli.py
  rm -rf "$FAKE_AGY_DIR"
  FAKE_AGY_OUTPUT_1="$MODULE" FAKE_AGY_OUTPUT_2=' ' af -c config.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ Error: agy 註冊至 cli.py 失敗"* ]]
  [ "$(cat mytool/cli.py)" = "original cli" ]
}

@test "goal, skill or template that cannot be had; a scratch folder that is a link" {
  project
  config '  sub_cli_name: my-feature
'
  export BRIVANE_REPO_URL="$SANDBOX/no-repo"
  answers 2
  af -c config.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 錯誤：找不到必要的 Goal 或 Dozud 設定檔，停止生成。"* ]]
  [[ "$stderr" == *"❌ Error: ❌ 缺少必要的 Goal 或 Dozud 設定檔"* ]]
  [ ! -e mytool/my_feature.py ]

  cp -r "$BRIVANE_SOURCE_DIR/_agy/goal" "$BRIVANE_SOURCE_DIR/_agy/dozud" _agy/
  af -c config.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 無法獲取範本程式碼。"* ]]
  [[ "$stderr" == *"❌ Error: 範本載入失敗。"* ]]
  [ ! -e mytool/my_feature.py ]

  # _agy planted as a link to somewhere else: no agent call writes through it
  export BRIVANE_REPO_URL="$BRIVANE_SOURCE_DIR"
  mv _agy "$SANDBOX/elsewhere" && ln -s "$SANDBOX/elsewhere" _agy
  af -c config.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == "❌ Error: 拒絕執行：_agy 是符號連結。"* ]]
  [ "$(agy_calls)" -eq 0 ]
}

@test "end of input aborts; --generate-config and help" {
  project
  : > "$SANDBOX/answers"
  af
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Aborted!"* ]]

  run --separate-stderr bri-vane vurud-add-feature --generate-config -m nonsense
  [ "$status" -eq 0 ]
  [ "$output" = "✅ Success! Template file created at: config_limbgraft_template.yaml" ]
  [[ "$stderr" != *"無法識別"* ]]
  diff config_limbgraft_template.yaml - <<'EOF'
config:
  sub_cli_name: ""
  feature_desc: "功能維持不變"
  goal_path: "_agy/goal/vurud-feature.yaml"
  dozud_path: "_agy/dozud/vurud-expert.yaml"
  default_model: "gemini-3.5-flash-m"
  backup_model:
    - "gemini-3.5-flash-l"
  debug: false
EOF
  run bri-vane vurud-add-feature --help
  [[ "$output" == *"bri-vane vurud-add-feature -c config.yaml"* ]]
  [[ "$output" != *"pycli"* ]]
}

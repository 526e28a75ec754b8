#!/usr/bin/env bats
# vurud-new-project end to end: the starter template is a local bare repository made from the
# fixture, the fake agent writes the core module and cli.py.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
  REPOS="$SANDBOX/repos"
  template_repo
  use_repo "$REPOS/Wrenfold.git"
}

# The starter template, built once a test run: a copy of the fixture committed as a repository of
# its own, src-Wrenfold, and the bare repository Wrenfold.git cloned from it.
build_template_repo() {
  cp -r "$FIXTURES/Wrenfold" src-Wrenfold
  (cd src-Wrenfold && git init -q . && git add -A && git commit -qm "template")
  git clone -q --bare src-Wrenfold Wrenfold.git
}

# The bare repository $REPOS/Wrenfold.git as make_template_repo Wrenfold makes it, from the copy
# built once: cloned from $SANDBOX/src-Wrenfold.
template_repo() {
  cached_fixture template-repo build_template_repo "$SANDBOX/template-repo" "$FIXTURES/Wrenfold"
  mkdir -p "$REPOS"
  mv "$SANDBOX/template-repo/src-Wrenfold" "$SANDBOX/src-Wrenfold"
  mv "$SANDBOX/template-repo/Wrenfold.git" "$REPOS/Wrenfold.git"
  rmdir "$SANDBOX/template-repo"
  git --git-dir="$REPOS/Wrenfold.git" remote set-url origin "$SANDBOX/src-Wrenfold"
}

# A bare repository $REPOS/<name>.git from the Wrenfold fixture; a function named as the second
# argument may change the copy first (it runs inside it).
make_template_repo() {
  local name="$1" change="${2:-}" src="$SANDBOX/src-$1"
  rm -rf "$src" && cp -r "$FIXTURES/Wrenfold" "$src"
  (
    cd "$src"
    if [ -n "$change" ]; then "$change"; fi
    git init -q . && git add -A && git commit -qm "template"
  )
  mkdir -p "$REPOS"
  git clone -q --bare "$src" "$REPOS/$name.git"
}

use_repo() { printf 'config:\n  template_repo: "%s"\n' "$1" > config.yaml; }

# A changed copy of the template, cloned from $REPOS/<tag>/Wrenfold.git, made the configured one.
use_variant() {
  make_template_repo "$1" "$2"
  mkdir -p "$REPOS/$1" && mv "$REPOS/$1.git" "$REPOS/$1/Wrenfold.git"
  use_repo "$REPOS/$1/Wrenfold.git"
}

np() { run --separate-stderr bri-vane vurud-new-project -c config.yaml "$@" < "$SANDBOX/answers"; }

CORE=$'import click\n\n\n@click.command()\ndef cmd_start_task():\n    """Start a task."""\n'
CLI=$'import click\n\nfrom myproject.start_task import cmd_start_task\n'

# Nothing but the configuration and the tool's own _agy folder is in the working folder.
nothing_made() {
  run ls -A
  [ "$output" = "$(printf '_agy\nconfig.yaml')" ]
}

@test "full run: template instantiated, both agent stages with exact prompts, scratch removed" {
  answers "  MyProject " "my-cli" "start-task"
  W="$(pwd -P)"
  FAKE_AGY_OUTPUT_1=$'\n\n'"$CORE"$'\n\n' FAKE_AGY_OUTPUT_2="$CLI" np
  [ "$status" -eq 0 ]
  [ "$output" = "$(printf '\n--- 手動輸入模式 ---\n💬 請輸入專案名稱 (PascalCase, 例如: MyProject): 💬 請輸入『主進入點指令』 (Main Entry Point, 例如: my-cli): 💬 請輸入『初始子指令』名稱 (kebab-case, 例如: start-task): Done: 專案「MyProject」初始化已順利完成！路徑: %s/MyProject' "$W")" ]
  [[ "$stderr" == *"✅ 已確認命名設定：專案=MyProject / 指令=my-cli / 子指令=start-task"* ]]
  [[ "$stderr" == *"✅ 正在從 $SANDBOX/repos/Wrenfold.git 下載專案範本..."* ]]
  [[ "$stderr" == *"✅ 開始執行專案初始化與檔案重新命名..."* ]]

  # the tree: no repository metadata, workspace files or template configuration; renamed module,
  # data folder, web-UI module and package; nothing left under the template's name
  run bash -c 'cd MyProject && find . | sort'
  [ "$output" = "$(printf '%s\n' . ./README.md ./data_start_task ./data_start_task/sample.yaml \
    ./myproject ./myproject/__init__.py ./myproject/cli.py ./myproject/start_task.py \
    ./myproject/web_ui ./myproject/web_ui/__init__.py ./myproject/web_ui/ui_start_task.py \
    ./setup.py)" ]
  run ls -A
  [ "$output" = "$(printf 'MyProject\n_agy\nconfig.yaml')" ]
  run ls -A _agy
  [ "$output" = "$(printf 'dozud\ngoal')" ]

  # setup.py: three edits, the rest byte for byte
  diff MyProject/setup.py - <<'EOF'
from setuptools import find_packages, setup

setup(
    name="myproject",
    version="0.1.0",
    description="MyProject CLI Application",
    packages=find_packages(),
    include_package_data=True,
    install_requires=["click>=8.0", "PyYAML>=6.0"],
    entry_points={
        "console_scripts": [
            'my-cli=myproject.cli:main',
        ],
    },
)
EOF
  cmp MyProject/data_start_task/sample.yaml "$FIXTURES/Wrenfold/data_wrenfold/sample.yaml"
  cmp MyProject/myproject/web_ui/ui_start_task.py "$FIXTURES/Wrenfold/wrenfold/web_ui/ui_wrenfold.py"

  # the agent's answers, trimmed, replaced the core module and cli.py
  cmp MyProject/myproject/start_task.py <(printf '%s' "${CORE%$'\n'}")
  cmp MyProject/myproject/cli.py <(printf '%s' "${CLI%$'\n'}")

  # two calls, each with the goal and skill folders and the working folder
  [ "$(agy_calls)" -eq 2 ]
  for n in 1 2; do
    assert_agy_folders $n _agy/goal _agy/dozud .
  done
  diff <(agy_prompt 1; echo) - <<EOF
根據 @[$W/_agy/goal/vurud-new-project.yaml]：
將 @[$W/MyProject/myproject/start_task.py] 重構為核心模組。
【參數設定】
- 專案名稱: MyProject
- 指令名稱: my-cli
- 子指令名稱: start-task
- 類別名稱: StartTask
- 功能描述: 
使用 \`write_to_file\` 寫入：\`$W/_agy/generated-pycli-new.txt\`。
禁止解釋或 markdown，僅執行工具。
EOF
  diff <(agy_prompt 2; echo) - <<EOF
根據 @[$W/_agy/goal/vurud-new-project.yaml]：
重構 @[$W/MyProject/myproject/cli.py] 註冊子指令。
【參數設定】
- 專案名稱: MyProject
- 指令名稱: my-cli
- 子指令名稱: start-task
- 檔案名稱: start_task.py
- 函式名稱: cmd_start_task
使用 \`write_to_file\` 寫入：\`$W/_agy/generated-pycli-reg.txt\`。
禁止解釋或 markdown，僅執行工具。
EOF
  # the goal and skill files came from the checkout
  cmp _agy/goal/vurud-new-project.yaml "$BRIVANE_SOURCE_DIR/_agy/goal/vurud-new-project.yaml"
  cmp _agy/dozud/vurud-expert.yaml "$BRIVANE_SOURCE_DIR/_agy/dozud/vurud-expert.yaml"
}

@test "configured description and -m model reach the agent" {
  printf 'config:\n  template_repo: "%s"\n  project_desc: "整理\n    日誌"\n' "$REPOS/Wrenfold.git" > config.yaml
  answers P c s
  FAKE_AGY_OUTPUT_1=$'def cmd_s():\n    pass' np -m claude-opus-4.6-t
  [ "$status" -eq 0 ]
  agy_prompt 1 | grep -qx -- '- 功能描述: 整理 日誌'
  [ "$(agy_args 1 | sed -n 8p)" = "Claude Opus 4.6 (Thinking)" ]
  [[ "$stderr" == *"✅ 已手動指定 AI 模型：Claude Opus 4.6 (Thinking)"* ]]
}

@test "folders in the way: replaced after yes, kept after no, asked once for a project named Wrenfold" {
  mkdir -p Wrenfold/old MyProject/old
  answers MyProject my-cli start-task n
  np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 資料夾 Wrenfold 已存在且未同意刪除，已停止建立專案。"* ]]
  [ -d Wrenfold/old ] && [ -d MyProject/old ]
  [ "$(agy_calls)" -eq 0 ]

  answers MyProject my-cli start-task y N
  np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 資料夾 MyProject 已存在"* ]]
  [ -d Wrenfold/old ] && [ -d MyProject/old ]

  answers MyProject my-cli start-task yes Y
  FAKE_AGY_OUTPUT_1="$CORE" np
  [ "$status" -eq 0 ]
  [[ "$output" == *"💬 資料夾 Wrenfold 已存在，是否刪除並重新建立？ [y/N]: 💬 資料夾 MyProject 已存在，是否刪除並重新建立？ [y/N]: "* ]]
  [ ! -e Wrenfold ] && [ ! -e MyProject/old ]
  [ -f MyProject/myproject/start_task.py ]

  # one question when the project is the template's own name; the package keeps its name
  rm -rf MyProject _agy/generated-*
  mkdir -p Wrenfold/old
  answers Wrenfold wren start y
  FAKE_AGY_OUTPUT_1=$'def cmd_start():\n    pass' np
  [ "$status" -eq 0 ]
  [ "$(grep -o '是否刪除並重新建立' <<< "$output" | wc -l)" -eq 1 ]
  [ -f Wrenfold/wrenfold/start.py ] && [ ! -e Wrenfold/old ]
  grep -q 'name="wrenfold"' Wrenfold/setup.py
  [[ "$output" == *"Done: 專案「Wrenfold」初始化已順利完成！路徑: $(pwd -P)/Wrenfold" ]]
}

@test "Ctrl-C while a large folder is replaced: the old folder or the whole new project, and no clone left" {
  mkdir -p MyProject/tree
  (cd MyProject/tree && seq 40000 | xargs touch)
  answers MyProject my-cli start-task y
  "${KEYS_AT_DEFAULT[@]}" bri-vane vurud-new-project -c config.yaml < "$SANDBOX/answers" > "$SANDBOX/out" 2> "$SANDBOX/err" &
  pid=$!
  # the signal comes once the template is instantiated, as the old folder makes way for it (or,
  # after a minute, anyway)
  instantiated() {
    compgen -G '.seedbed-clone-*/Wrenfold/myproject' > /dev/null || [ -d MyProject/myproject ]
  }
  wait_until instantiated || true
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 130 ]
  [[ "$(cat "$SANDBOX/err")" == *"Aborted!"* ]]
  [ "$(agy_calls)" -eq 0 ]
  run ls -A
  [ "$output" = "$(printf 'MyProject\n_agy\nconfig.yaml')" ]
  if [ -d MyProject/tree ]; then
    [ "$(ls -A MyProject)" = tree ]
    [ "$(ls MyProject/tree | wc -l)" -eq 40000 ]
  else
    run bash -c 'cd MyProject && find . | sort'
    [ "$output" = "$(printf '%s\n' . ./README.md ./data_start_task ./data_start_task/sample.yaml \
      ./myproject ./myproject/__init__.py ./myproject/cli.py ./myproject/start_task.py \
      ./myproject/web_ui ./myproject/web_ui/__init__.py ./myproject/web_ui/ui_start_task.py \
      ./setup.py)" ]
    grep -q 'name="myproject"' MyProject/setup.py
  fi
}

# A run given the project name $1, command name $2 and subcommand name $3, with a folder Wrenfold
# in the way: refused with the error $4 before anything is removed, cloned or written.
name_refused() {
  local expect="$4"
  mkdir Wrenfold
  answers "$1" "$2" "$3"
  np
  [ "$status" -eq 1 ] || { echo "status $status for $1|$2|$3"; false; }
  [[ "$stderr" == *"Error: $expect"* ]] || { echo "$stderr"; false; }
  [[ "$output" != *"是否刪除"* ]]
  [ "$(agy_calls)" -eq 0 ]
  run ls -A
  [ "$output" = "$(printf 'Wrenfold\n_agy\nconfig.yaml')" ]
  [ ! -e ../Escape ]
}

BLANK="專案名稱、指令名稱與子指令名稱皆不能為空。"
@test "a blank project name is refused before anything is removed, cloned or written" { name_refused "   " my-cli start-task "$BLANK"; }
@test "a blank command name is refused before anything is removed, cloned or written" { name_refused MyProject " " start-task "$BLANK"; }
@test "a blank subcommand name is refused before anything is removed, cloned or written" { name_refused MyProject my-cli "  " "$BLANK"; }
@test "project name ..: unsafe names are refused before anything is removed, cloned or written" { name_refused .. my-cli start-task "專案名稱 '..' 不可為「.」或「..」"; }
@test "project name ../Escape: unsafe names are refused before anything is removed, cloned or written" { name_refused ../Escape my-cli start-task "專案名稱 '../Escape' 不可包含「/」"; }
@test "project name with a backslash: unsafe names are refused before anything is removed, cloned or written" { name_refused 'My\Project' my-cli start-task "專案名稱 'My\\\\Project' 不可包含「\\」"; }
@test "project name with a blank: unsafe names are refused before anything is removed, cloned or written" { name_refused "My Project" my-cli start-task "專案名稱 'My Project' 不可包含空白"; }
@test "project name with a double quote: unsafe names are refused before anything is removed, cloned or written" { name_refused 'My"Project' my-cli start-task "專案名稱 'My\"Project' 不可包含「\"」"; }
@test "command name with a blank: unsafe names are refused before anything is removed, cloned or written" { name_refused MyProject "my cli" start-task "指令名稱 'my cli' 不可包含空白"; }
@test "command name with =: unsafe names are refused before anything is removed, cloned or written" { name_refused MyProject my=cli start-task "指令名稱 'my=cli' 不可包含「=」"; }
@test "command name with a single quote: unsafe names are refused before anything is removed, cloned or written" { name_refused MyProject "it's" start-task "指令名稱 \"it's\" 不可包含「'」"; }
@test "command name /bin/x: unsafe names are refused before anything is removed, cloned or written" { name_refused MyProject /bin/x start-task "指令名稱 '/bin/x' 不可包含「/」"; }
@test "subcommand name ../../evil: unsafe names are refused before anything is removed, cloned or written" { name_refused MyProject my-cli ../../evil "子指令名稱 '../../evil' 不可包含「/」"; }
@test "subcommand name .: unsafe names are refused before anything is removed, cloned or written" { name_refused MyProject my-cli . "子指令名稱 '.' 不可為「.」或「..」"; }
@test "subcommand name with a blank: unsafe names are refused before anything is removed, cloned or written" { name_refused MyProject my-cli "start task" "子指令名稱 'start task' 不可包含空白"; }

@test "a project name with a control character is refused before anything is removed, cloned or written" {
  mkdir Wrenfold
  printf 'My\033[2JProject\nmy-cli\nstart-task\n' > "$SANDBOX/answers"
  np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 專案名稱 'My\\x1b[2JProject' 不可包含控制字元"* ]]
  [ "$(agy_calls)" -eq 0 ]
  run ls -A
  [ "$output" = "$(printf 'Wrenfold\n_agy\nconfig.yaml')" ]
}

@test "clone failure: git's own error is logged, a folder agreed for removal stays, nothing is left" {
  use_repo "$SANDBOX/no-such-place/Wrenfold.git"
  mkdir -p MyProject/keep
  answers MyProject my-cli start-task y
  np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: ❌ Git clone 失敗，請確認網路連線或 Git 設定。"* ]]
  [[ "$stderr" == *"❌ git clone 失敗: "*"no-such-place/Wrenfold.git"* ]]
  [ -d MyProject/keep ]
  [ "$(agy_calls)" -eq 0 ]
  run ls -A
  [ "$output" = "$(printf 'MyProject\n_agy\nconfig.yaml')" ]
}

@test "credentials in the template address are hidden in every log line but reach git" {
  # a closed loopback port: git fails at once, and never reaches the network
  use_repo "https://ann:s3cret-token@127.0.0.1:9/team/Wrenfold.git"
  mkdir -p "$SANDBOX/bin2"
  printf '#!/usr/bin/env bash\nprintf "%%s\\n" "$@" > "%s/git-args"\nexec "%s" "$@"\n' \
    "$SANDBOX" "$(command -v git)" > "$SANDBOX/bin2/git"
  chmod +x "$SANDBOX/bin2/git"
  answers MyProject my-cli start-task
  PATH="$SANDBOX/bin2:$PATH" np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"✅ 正在從 https://***@127.0.0.1:9/team/Wrenfold.git 下載專案範本..."* ]]
  [[ "$stderr" == *"Error: ❌ Git clone 失敗"* ]]
  [[ "$stderr$output" != *"s3cret"* ]]
  [[ "$stderr$output" != *"ann:"* ]]
  # git got the whole address after "--"
  [ "$(grep -x -A2 clone "$SANDBOX/git-args")" = "clone
--
https://ann:s3cret-token@127.0.0.1:9/team/Wrenfold.git" ]
  nothing_made
}

@test "a repository whose clone folder is not Wrenfold is a failure" {
  make_template_repo Other
  use_repo "$REPOS/Other.git"
  answers MyProject my-cli start-task
  np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: ❌ 範本儲存庫 $REPOS/Other.git 的資料夾名稱不是 Wrenfold，無法建立專案。"* ]]
  nothing_made
}

@test "a rename collision fails naming the path and leaves nothing behind" {
  # the subcommand cli would turn the core module into the package's cli.py
  answers MyProject my-cli cli
  np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: ❌ 無法將 Wrenfold/wrenfold/wren_fold.py 重新命名為 Wrenfold/wrenfold/cli.py：目的地已存在"* ]]
  [ "$(agy_calls)" -eq 0 ]
  nothing_made

  # a package name that is already a folder of the template
  answers Data_Start start start
  np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"重新命名為 Wrenfold/data_start：目的地已存在"* ]]
  nothing_made
}

empty_setup() { : > setup.py; }
no_setup() { rm setup.py; }
latin1_setup() { printf 'name="wrenfold" # caf\xe9\n' > setup.py; }
linked_setup() { mv setup.py setup_real.py && ln -s setup_real.py setup.py; }

@test "an empty or unreadable setup.py fails the run naming setup.py; a missing one is a warning" {
  use_variant Empty empty_setup
  answers MyProject my-cli start-task
  np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: ❌ 範本的 setup.py 無法讀取或內容為空，已停止建立專案。"* ]]
  nothing_made

  use_variant Latin latin1_setup
  np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"setup.py 無法讀取或內容為空"* ]]
  nothing_made

  # a setup.py that cannot be saved (a link is never written through)
  use_variant Linked linked_setup
  np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 無法儲存修改後的 setup.py: "*"Error: ❌ 無法儲存修改後的 setup.py: "* ]]
  nothing_made

  use_variant None no_setup
  FAKE_AGY_OUTPUT_1="$CORE" np
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"⚠️ 範本中沒有 setup.py，未修改套件名稱與進入點。"* ]]
  [ ! -e MyProject/setup.py ]
}

no_package() { rm -r wrenfold; }
no_core() { rm wrenfold/wren_fold.py; }
no_cli() { rm wrenfold/cli.py; }

@test "a missing package folder, core module or cli.py is a warning naming it, and the stages it needs are skipped" {
  use_variant NoPackage no_package
  answers MyProject my-cli start-task
  np
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"⚠️ 新專案中找不到套件資料夾 MyProject/myproject，略過 AI 重構與子指令註冊。"* ]]
  [ "$(agy_calls)" -eq 0 ]
  rm -rf MyProject

  use_variant NoCore no_core
  answers MyProject my-cli start-task
  np
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"⚠️ 新專案中找不到核心模組 MyProject/myproject/start_task.py，略過 AI 重構與子指令註冊。"* ]]
  [[ "$output" == *"Done: 專案「MyProject」初始化已順利完成！"* ]]
  [ "$(agy_calls)" -eq 0 ]

  rm -rf MyProject
  use_variant NoCli no_cli
  FAKE_AGY_OUTPUT_1="$CORE" np
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"⚠️ 新專案中找不到 MyProject/myproject/cli.py，略過子指令註冊。"* ]]
  [ "$(agy_calls)" -eq 1 ]
}

@test "stage failures: agent error, empty answer, stale answer, no entry function" {
  # stage 1 agent fails: the module keeps the template's text, cli.py is untouched
  answers MyProject my-cli start-task
  FAKE_AGY_EXIT=3 FAKE_AGY_STDERR="quota exceeded" np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: AI 重構 start_task.py 失敗: quota exceeded"* ]]
  cmp MyProject/myproject/start_task.py "$FIXTURES/Wrenfold/wrenfold/wren_fold.py"
  cmp MyProject/myproject/cli.py "$FIXTURES/Wrenfold/wrenfold/cli.py"
  [ "$(agy_calls)" -eq 1 ]

  # a stale answer from an earlier run is never taken: the agent writes nothing this time
  rm -rf MyProject "$FAKE_AGY_DIR"
  printf 'stale\n' > _agy/generated-pycli-new.txt
  answers MyProject my-cli start-task
  FAKE_AGY_NO_WRITE=1 np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: AI 未產出 MyProject/myproject/start_task.py 的內容，檔案維持不變。"* ]]
  cmp MyProject/myproject/start_task.py "$FIXTURES/Wrenfold/wrenfold/wren_fold.py"
  [ ! -e _agy/generated-pycli-new.txt ]

  # stage 2 fails: the core module keeps stage 1's text
  rm -rf MyProject "$FAKE_AGY_DIR"
  FAKE_AGY_OUTPUT_1="$CORE" FAKE_AGY_EXIT_2=1 FAKE_AGY_STDERR="denied" np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: AI 重構 cli.py 失敗: denied"* ]]
  [ "$(cat MyProject/myproject/start_task.py)" = "${CORE%$'\n'}" ]
  cmp MyProject/myproject/cli.py "$FIXTURES/Wrenfold/wrenfold/cli.py"

  # stage 2 answers only blanks: cli.py is untouched
  rm -rf MyProject "$FAKE_AGY_DIR"
  FAKE_AGY_OUTPUT_1="$CORE" FAKE_AGY_OUTPUT_2=$' \n\t\n' np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: AI 未產出 MyProject/myproject/cli.py 的內容，檔案維持不變。"* ]]
  cmp MyProject/myproject/cli.py "$FIXTURES/Wrenfold/wrenfold/cli.py"

  # no entry function in stage 1's module: a warning, no registration, success
  rm -rf MyProject "$FAKE_AGY_DIR"
  FAKE_AGY_OUTPUT_1=$'def main():\n    pass' np
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"⚠️ 在 MyProject/myproject/start_task.py 中找不到 cmd_ 開頭的進入函式，略過子指令註冊。"* ]]
  [ "$(agy_calls)" -eq 1 ]
  run ls _agy
  [ "$output" = "$(printf 'dozud\ngoal')" ]
}

@test "missing goal or skill file stops before any question" {
  export BRIVANE_REPO_URL="$SANDBOX/no-repo"
  : > "$SANDBOX/answers"
  np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 錯誤：找不到必要的 Goal 或 Dozud 設定檔，停止生成。"* ]]
  [[ "$stderr" == *"Error: ❌ 缺少必要的 Goal 或 Dozud 設定檔"* ]]
  [[ "$output" != *"手動輸入模式"* ]]
}

@test "end of input at a question aborts; an unloadable configuration is an error" {
  answers MyProject
  np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Aborted!"* ]]
  nothing_made

  mkdir -p Wrenfold
  answers MyProject my-cli start-task
  np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Aborted!"* ]]
  [ -d Wrenfold ]

  printf 'config: [1, 2\n' > config.yaml
  np
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ Error: Config file 'config.yaml' could not be loaded"* ]]
}

@test "--generate-config writes the built-in configuration; debug is announced" {
  run --separate-stderr bri-vane vurud-new-project --generate-config --debug -c missing.yaml
  [ "$status" -eq 0 ]
  [ "$output" = "Success! Template file created at: config_seedbed_template.yaml" ]
  [[ "$stderr" == *"Debug mode is ON."* ]]
  diff config_seedbed_template.yaml - <<'EOF'
config:
  template_repo: "https://github.com/brivane/Wrenfold.git"
  goal_path: "_agy/goal/vurud-new-project.yaml"
  dozud_path: "_agy/dozud/vurud-expert.yaml"
  default_model: "gemini-3.5-flash-m"
  backup_model:
    - "gemini-3.5-flash-l"
  project_desc: ""
  debug: false
EOF
  VURUD_DEBUG=01 run --separate-stderr bri-vane vurud-new-project --generate-config
  [[ "$stderr" != *"Debug mode is ON."* ]]
  VURUD_DEBUG=1 run --separate-stderr bri-vane vurud-new-project --generate-config
  [[ "$stderr" == *"Debug mode is ON."* ]]

  run bri-vane vurud-new-project --help
  [[ "$output" == *"bri-vane vurud-new-project --model \"gemini-3.5-flash-m\""* ]]
  [[ "$output" != *"pycli"* ]]
}

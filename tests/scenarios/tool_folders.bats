#!/usr/bin/env bats
# The tool's own folders (_agy, template, .agents and the folders below them): every agent
# command and start refuse a symbolic link there before anything goes through it, also when the
# link is made while a run waits.

load lib
load agent_commands  # each test starts in a fresh sandbox, no answers typed yet

# The files a run's scratch names would clear or overwrite, in a folder outside the project.
SCRATCH_NAMES="current-readme.md current-log.txt current-diff.txt generated-readme.md
  generated-bash.sh generated-template.txt generated-leafbook.md generated-mmd.md
  generated-commit.txt generated-pycli-new.txt generated-pycli-feature.txt
  generated-pycli-refactor.txt generated-pycli-reg.txt pipeline-result.md"
# Names a writer's temporaries take, which a run clears from a folder it writes into.
TEMPORARY_NAMES=".brivane.tmp.Ab3xYz .brivane.new.000000"

# A run of command $1 with a symbolic link at $2 to a folder outside the project: one error
# naming the link, no agent call, the target and the project unchanged. The target looks like the
# folder it stands for, with the scratch names and names like a writer's temporaries besides, so
# that a run that went through it would find goal and skill files there and clear the rest.
refused_through_link() {
  local cmd="$1" link="$2" target="$SANDBOX/elsewhere" name before target_before
  fresh_work
  # Where the project lies below the fresh working folder (the working folder itself by default).
  ${ENTER_PROJECT:-}
  [ "$cmd" = start ] || prepare "$cmd"
  rm -rf "$target"
  case "$link" in
    _agy) mkdir -p "$target" && cp -r "$BRIVANE_SOURCE_DIR/_agy/goal" "$BRIVANE_SOURCE_DIR/_agy/dozud" "$target/" ;;
    # Nothing to find: a run that went through would download its template there, and clear
    # the names that look like temporaries.
    template/mmd) mkdir -p "$target" ;;
    .agents*) mkdir -p "$target"
      # start knows the rule folders from the skill file already in the project
      mkdir -p _agy/dozud && cp "$BRIVANE_SOURCE_DIR/_agy/dozud/agy-commands.yaml" _agy/dozud/ ;;
    *) cp -r "$BRIVANE_SOURCE_DIR/$link" "$target" ;;
  esac
  for name in $SCRATCH_NAMES $TEMPORARY_NAMES; do printf 'not yours\n' > "$target/$name"; done
  mkdir -p "$(dirname "$link")"
  ln -s "$target" "$link"
  before="$(snapshot)" target_before="$(cd "$target" && snapshot)"
  # shellcheck disable=SC2046
  run --separate-stderr bri-vane "$cmd" $(args_of "$cmd") < "$SANDBOX/answers"
  [ "$status" -eq 1 ] || { echo "$cmd, $link: $status $stderr"; false; }
  [[ "$stderr" == *"拒絕執行：$link 是符號連結。"*"本次執行未下載、讀取、寫入或刪除任何檔案。" ]] || { echo "$cmd, $link: $stderr"; false; }
  [ "$(grep -c . <<< "$stderr")" -eq 1 ] || { echo "$cmd, $link: $stderr"; false; }
  [ "$(agy_calls)" -eq 0 ]
  [ "$(cd "$target" && snapshot)" = "$target_before" ] || { echo "$cmd, $link: target changed"; false; }
  [ "$(snapshot)" = "$before" ] || { echo "$cmd, $link: project changed"; false; }
}

# A run of command $1 with each of the tool's top folders linked out of the project in turn.
linked_tool_folders_refused() {
  local link
  for link in _agy _agy/goal _agy/dozud template; do
    refused_through_link "$1" "$link"
  done
}

TOOL_FOLDER_LINKED=": a linked _agy, _agy/goal, _agy/dozud or template/ is refused before anything is fetched, read, written or cleared"
@test "readme-gen: a linked _agy, _agy/goal, _agy/dozud or template/ is refused before anything is fetched, read, written or cleared" { linked_tool_folders_refused readme-gen; }
@test "manual-gen: a linked _agy, _agy/goal, _agy/dozud or template/ is refused before anything is fetched, read, written or cleared" { linked_tool_folders_refused manual-gen; }
@test "template-gen: a linked _agy, _agy/goal, _agy/dozud or template/ is refused before anything is fetched, read, written or cleared" { linked_tool_folders_refused template-gen; }
@test "mmd-gen: a linked _agy, _agy/goal, _agy/dozud or template/ is refused before anything is fetched, read, written or cleared" { linked_tool_folders_refused mmd-gen; }
@test "bash-script: a linked _agy, _agy/goal, _agy/dozud or template/ is refused before anything is fetched, read, written or cleared" { linked_tool_folders_refused bash-script; }
@test "dozud-go: a linked _agy, _agy/goal, _agy/dozud or template/ is refused before anything is fetched, read, written or cleared" { linked_tool_folders_refused dozud-go; }
@test "vurud-new-project: a linked _agy, _agy/goal, _agy/dozud or template/ is refused before anything is fetched, read, written or cleared" { linked_tool_folders_refused vurud-new-project; }
@test "vurud-add-feature: a linked _agy, _agy/goal, _agy/dozud or template/ is refused before anything is fetched, read, written or cleared" { linked_tool_folders_refused vurud-add-feature; }
@test "vurud-refactor: a linked _agy, _agy/goal, _agy/dozud or template/ is refused before anything is fetched, read, written or cleared" { linked_tool_folders_refused vurud-refactor; }
@test "commit-push: a linked _agy, _agy/goal, _agy/dozud or template/ is refused before anything is fetched, read, written or cleared" { linked_tool_folders_refused commit-push; }
@test "start: a linked _agy, _agy/goal, _agy/dozud or template/ is refused before anything is fetched, read, written or cleared" { linked_tool_folders_refused start; }

@test "every command but the two without tool folders has its scenario of linked tool folders" {
  assert_covers_every_command "$(scenario_rows "" "$TOOL_FOLDER_LINKED")" "inkpress html-index"
}

# A link deeper down, at a folder a command itself downloads or writes into (or a level on the
# way to it), is refused the same way.
@test "mmd-gen, template/mmd: a link deeper down, at a folder a command itself downloads or writes into, is refused the same way" {
  refused_through_link mmd-gen template/mmd
}
@test "start, .agents: a link deeper down, at a folder a command itself downloads or writes into, is refused the same way" {
  refused_through_link start .agents
}
@test "start, .agents/skills: a link deeper down, at a folder a command itself downloads or writes into, is refused the same way" {
  refused_through_link start .agents/skills
}
@test "start, .agents/skills/brivane-mmd-gen: a link deeper down, at a folder a command itself downloads or writes into, is refused the same way" {
  refused_through_link start .agents/skills/brivane-mmd-gen
}

# Puts a symbolic link at $1 to a folder outside the project, $LINKED: the folder that stood
# there, moved out whole, or else a copy of the shipped one; with the scratch names and names like
# a writer's temporaries besides. Records what the folder holds then in $LINKED_BEFORE.
link_outside() {
  local name
  LINKED="$SANDBOX/elsewhere"
  rm -rf "$LINKED"
  if [ -d "$1" ]; then mv "$1" "$LINKED"; else cp -r "$BRIVANE_SOURCE_DIR/$1" "$LINKED"; fi
  for name in $SCRATCH_NAMES $TEMPORARY_NAMES; do printf 'not yours\n' > "$LINKED/$name"; done
  mkdir -p "$(dirname "$1")"
  ln -s "$LINKED" "$1"
  LINKED_BEFORE="$(cd "$LINKED" && snapshot)"
}

# Lines on standard input written as run_typing takes its answers (printf %b).
as_typed() { sed 's/\\/\\\\/g; s/$/\\n/' | tr -d '\n'; }

# A run of command $1 that, once $2 of its answers are given and it shows $3 as it waits for
# the next, finds the folder $4 linked out of the project (before its files are fetched, or after,
# when only the agent would read them): refused before the files below it are fetched or handed to
# the agent.
linked_while_waiting_refused() {
  local cmd="$1" first="$2" shown="$3" link="$4"
  prepare "$cmd"
  case "$cmd" in
    bash-script) printf 'echo old\n' > old.sh ;;  # so that it offers a script to refactor
    commit-push) printf 'new\n' > new.txt ;;      # so that it asks about untracked files
  esac
  # shellcheck disable=SC2046
  run_typing "$shown" 'link_outside "$link"' "$(head -n "$first" "$SANDBOX/answers" | as_typed)" \
    "$(tail -n +"$((first + 1))" "$SANDBOX/answers" | as_typed)" bri-vane "$cmd" $(args_of "$cmd")
  printf '%s\n' "$stderr" > "$SANDBOX/err"
  [ "$status" -eq 1 ] || { echo "$cmd: $status"; cat "$SANDBOX/err"; false; }
  [[ "$(tail -n 1 "$SANDBOX/err")" == *"拒絕執行：$link 是符號連結。"*"本次執行未經由該連結下載、讀取、寫入或刪除任何檔案。" ]] \
    || { echo "$cmd"; cat "$SANDBOX/err"; false; }
  [ "$(grep -c -e ERROR -e Error "$SANDBOX/err")" -eq 1 ] || { echo "$cmd"; cat "$SANDBOX/err"; false; }
  [ "$(agy_calls)" -eq 0 ]
  [ "$(cd "$LINKED" && snapshot)" = "$LINKED_BEFORE" ] || { echo "$cmd, $link: target changed"; false; }
}

@test "dozud-go, _agy/goal at the function menu: a link made while the run waits at a question is refused before the files below it are fetched or handed to the agent" {
  linked_while_waiting_refused dozud-go 0 請選擇功能編號 _agy/goal
}
@test "template-gen, _agy/goal at the kind menu: a link made while the run waits at a question is refused before the files below it are fetched or handed to the agent" {
  linked_while_waiting_refused template-gen 0 請選擇目標檔案與輸出樣板的類型 _agy/goal
}
@test "bash-script, template at the script menu: a link made while the run waits at a question is refused before the files below it are fetched or handed to the agent" {
  linked_while_waiting_refused bash-script 0 請選擇檔案編號 template
}
@test "commit-push, _agy/dozud at the untracked files: a link made while the run waits at a question is refused before the files below it are fetched or handed to the agent" {
  linked_while_waiting_refused commit-push 0 是否要將這些檔案加入追蹤 _agy/dozud
}
@test "commit-push, _agy at the untracked files: a link made while the run waits at a question is refused before the files below it are fetched or handed to the agent" {
  linked_while_waiting_refused commit-push 0 是否要將這些檔案加入追蹤 _agy
}
@test "manual-gen, _agy at the source menu: a link made while the run waits at a question is refused before the files below it are fetched or handed to the agent" {
  linked_while_waiting_refused manual-gen 1 請選擇檔案編號 _agy
}
@test "readme-gen, _agy at the version offer: a link made while the run waits at a question is refused before the files below it are fetched or handed to the agent" {
  linked_while_waiting_refused readme-gen 1 計算出下一版預設選項 _agy
}

# A readme-gen run with goal file $1 configured, during which, while the kind menu waits, the
# folder $2 is linked to an empty folder outside: no folder is made below the tool's folders
# before it is looked at, so the link leads nowhere.
made_nothing_through_link() {
  local goal="$1" link="$2"
  prepare readme-gen
  printf 'config:\n  goal_path: "%s"\n' "$goal" > "$SANDBOX/config.yaml"
  mkdir "$SANDBOX/elsewhere"
  run_typing '請選擇要處理的 README 型態' 'mkdir -p "$(dirname "$link")"; ln -s "$SANDBOX/elsewhere" "$link"' '' \
    "$(as_typed < "$SANDBOX/answers")" bri-vane readme-gen -c "$SANDBOX/config.yaml"
  [ "$status" -eq 1 ] || { echo "$goal: $status $stderr"; false; }
  [[ "${stderr##*$'\n'}" == *"拒絕執行：$link 是符號連結。"*"本次執行未經由該連結下載、讀取、寫入或刪除任何檔案。" ]] \
    || { echo "$goal: $stderr"; false; }
  [ -z "$(ls -A "$SANDBOX/elsewhere")" ] || { echo "$goal: made outside: $(cd "$SANDBOX/elsewhere" && find .)"; false; }
  [ "$(agy_calls)" -eq 0 ]
}

@test "a goal in _agy/goal, _agy linked: no folder is made below the tool's folders before it is looked at; a link made while the kind menu waits leads nowhere" {
  made_nothing_through_link _agy/goal/vurud-readme-goal.yaml _agy
}
@test "a goal in a deeper folder, _agy/goal linked: no folder is made below the tool's folders before it is looked at; a link made while the kind menu waits leads nowhere" {
  made_nothing_through_link _agy/goal/deep/er/g.yaml _agy/goal
}

# A readme-gen run with goal file $1 configured, a path that leads through the link _agy/mygoal to
# a folder outside, however it is written: refused naming the link, nothing fetched there.
judged_where_it_leads() {
  local goal="$1"
  prepare readme-gen
  mkdir -p _agy "$SANDBOX/elsewhere"
  ln -s "$SANDBOX/elsewhere" _agy/mygoal
  printf 'config:\n  goal_path: "%s"\n' "$goal" > "$SANDBOX/config.yaml"
  run --separate-stderr bri-vane readme-gen -c "$SANDBOX/config.yaml" < "$SANDBOX/answers"
  [ "$status" -eq 1 ] || { echo "$goal: $status $stderr"; false; }
  [[ "${stderr##*$'\n'}" == "Error: 拒絕執行：_agy/mygoal 是符號連結。"* ]] || { echo "$goal: $stderr"; false; }
  [ -z "$(ls -A "$SANDBOX/elsewhere")" ] || { echo "$goal: fetched outside"; false; }
  [ "$(agy_calls)" -eq 0 ]
}

@test "written relative: a configured path is judged by where it leads, however it is written" {
  judged_where_it_leads _agy/mygoal/vurud-readme-goal.yaml
}
@test "written absolute: a configured path is judged by where it leads, however it is written" {
  judged_where_it_leads "$(pwd -P)/_agy/mygoal/vurud-readme-goal.yaml"
}
@test "written with . and ..: a configured path is judged by where it leads, however it is written" {
  judged_where_it_leads ./template/../_agy/./mygoal/vurud-readme-goal.yaml
}
@test "written through a linked parent: a configured path is judged by where it leads, however it is written" {
  # The working folder reached as well through a link, as a home folder is through /home ->
  # /var/home on some systems.
  ln -s "$SANDBOX" "$SANDBOX/via"
  judged_where_it_leads "$SANDBOX/via/work/_agy/mygoal/vurud-readme-goal.yaml"
}
@test "written from the parent: a configured path is judged by where it leads, however it is written" {
  judged_where_it_leads ../work/_agy/mygoal/vurud-readme-goal.yaml
}

# Goes down, a level at a time, into folders nested until the working folder's absolute path is
# longer than the system takes in one piece (PATH_MAX, 4096 bytes): the path as a whole can be
# neither made nor entered, every level can.
enter_long_path() {
  local level
  level="$(printf 'd%.0s' $(seq 200))"
  while [ "${#PWD}" -le 4400 ]; do mkdir "$level" && cd "$level" || return 1; done
}

# Every command whose project can be set up there: git itself refuses such a working folder.
LONG_PATH=": a project at a path longer than the system allows is held to the rule like any other: a linked _agy is refused"
long_path_refused() { ENTER_PROJECT=enter_long_path refused_through_link "$1" _agy; }
@test "manual-gen: a project at a path longer than the system allows is held to the rule like any other: a linked _agy is refused" { long_path_refused manual-gen; }
@test "template-gen: a project at a path longer than the system allows is held to the rule like any other: a linked _agy is refused" { long_path_refused template-gen; }
@test "mmd-gen: a project at a path longer than the system allows is held to the rule like any other: a linked _agy is refused" { long_path_refused mmd-gen; }
@test "bash-script: a project at a path longer than the system allows is held to the rule like any other: a linked _agy is refused" { long_path_refused bash-script; }
@test "dozud-go: a project at a path longer than the system allows is held to the rule like any other: a linked _agy is refused" { long_path_refused dozud-go; }
@test "vurud-new-project: a project at a path longer than the system allows is held to the rule like any other: a linked _agy is refused" { long_path_refused vurud-new-project; }
@test "vurud-add-feature: a project at a path longer than the system allows is held to the rule like any other: a linked _agy is refused" { long_path_refused vurud-add-feature; }
@test "vurud-refactor: a project at a path longer than the system allows is held to the rule like any other: a linked _agy is refused" { long_path_refused vurud-refactor; }
@test "start: a project at a path longer than the system allows is held to the rule like any other: a linked _agy is refused" { long_path_refused start; }

@test "every command whose project can lie at a path longer than the system allows has its scenario there" {
  assert_covers_every_command "$(scenario_rows "" "$LONG_PATH")" "readme-gen commit-push inkpress html-index"
}

# A run of command $1 in a project under a parent the user cannot enter, with _agy linked out of
# the project: held to the rule like any other, the link refused.
under_locked_parent_refused() {
  local cmd="$1" base before runner=()
  # A place of its own that another user can reach, as the sandbox cannot be.
  base="$(mktemp -d /tmp/brivane-locked.XXXXXX)"
  printf '%s\n' "$base" > "$SANDBOX/locked-base"
  chmod 755 "$base"
  mkdir -p "$base/locked/work" "$base/bin" "$base/home" "$base/agy" "$base/elsewhere"
  chmod 777 "$base/locked/work" "$base/home" "$base/agy"
  # (a copy: this checkout may lie in a folder only its owner can enter)
  cp "$FIXTURES/fake-agy" "$base/bin/agy"
  # The permissions bind only a user other than the folders' owner and not the superuser.
  [ "$(id -u)" -ne 0 ] || runner=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  # (started as the run below starts it: setpriv finds the program before it gives up root's rights)
  "${runner[@]}" "$BRIVANE_BIN" --help > /dev/null 2>&1 ||
    skip "$BRIVANE_BIN cannot be run by an unprivileged user here"
  cp -r "$BRIVANE_SOURCE_DIR/_agy/goal" "$BRIVANE_SOURCE_DIR/_agy/dozud" "$base/elsewhere/"
  for name in $SCRATCH_NAMES $TEMPORARY_NAMES; do printf 'not yours\n' > "$base/elsewhere/$name"; done
  before="$(cd "$base/elsewhere" && snapshot)"
  cd "$base/locked/work"
  [ "$cmd" = start ] || prepare "$cmd"
  ln -s "$base/elsewhere" _agy
  # From here on the run's working folder can be reached only from itself.
  chmod 0 "$base/locked"
  run --separate-stderr env HOME="$base/home" PATH="$base/bin:$PATH" FAKE_AGY_DIR="$base/agy" \
    "${runner[@]}" "$BRIVANE_BIN" "$cmd" < "$SANDBOX/answers"
  chmod 755 "$base/locked"
  [ "$status" -eq 1 ] || { echo "$cmd: $status $stderr"; false; }
  [[ "${stderr##*$'\n'}" == *"拒絕執行：_agy 是符號連結。"*"本次執行未下載、讀取、寫入或刪除任何檔案。" ]] || { echo "$cmd: $stderr"; false; }
  [ -z "$(ls -A "$base/agy")" ]
  [ "$(cd "$base/elsewhere" && snapshot)" = "$before" ] || { echo "$cmd: the folder outside changed"; false; }
}

@test "bash-script: a project under a parent the user cannot enter is held to the rule like any other: a linked _agy is refused" {
  under_locked_parent_refused bash-script
}
@test "template-gen: a project under a parent the user cannot enter is held to the rule like any other: a linked _agy is refused" {
  under_locked_parent_refused template-gen
}
@test "start: a project under a parent the user cannot enter is held to the rule like any other: a linked _agy is refused" {
  under_locked_parent_refused start
}

# A run of command $1 given the output folder $3 ($2: with -o or in a configuration file), a
# folder below the tool's folders, with the level $4 on the way linked out of the project: held to
# their rule, the link refused, nothing written outside.
output_below_tool_folders_refused() {
  local cmd="$1" how="$2" folder="$3" link="$4" args
  prepare "$cmd"
  mkdir "$SANDBOX/elsewhere"
  mkdir -p "$(dirname "$link")"
  ln -s "$SANDBOX/elsewhere" "$link"
  if [ "$how" = -o ]; then
    args="-o $folder"
  else
    printf 'config:\n  output_dir: "%s"\n' "$folder" > "$SANDBOX/config.yaml"
    args="-c $SANDBOX/config.yaml"
  fi
  # shellcheck disable=SC2046,SC2086
  run --separate-stderr bri-vane "$cmd" $(args_of "$cmd") $args < "$SANDBOX/answers"
  [ "$status" -eq 1 ] || { echo "$cmd $args: $status $stderr"; false; }
  [[ "${stderr##*$'\n'}" == *"拒絕執行：$link 是符號連結。"*"本次執行未經由該連結下載、讀取、寫入或刪除任何檔案。" ]] \
    || { echo "$cmd $args: $stderr"; false; }
  [ -z "$(ls -A "$SANDBOX/elsewhere")" ] || { echo "$cmd $args: written outside: $(ls -A "$SANDBOX/elsewhere")"; false; }
}

@test "bash-script -o _agy/out: an output folder configured below the tool's folders is held to their rule: a link at any level there is refused" {
  output_below_tool_folders_refused bash-script -o _agy/out _agy/out
}
@test "bash-script -o absolute and deeper: an output folder configured below the tool's folders is held to their rule: a link at any level there is refused" {
  output_below_tool_folders_refused bash-script -o "$WORK/_agy/out/deeper" _agy/out
}
@test "bash-script, configured with . and ..: an output folder configured below the tool's folders is held to their rule: a link at any level there is refused" {
  output_below_tool_folders_refused bash-script config ./template/../_agy/out _agy/out
}
@test "template-gen, configured _agy/gen: an output folder configured below the tool's folders is held to their rule: a link at any level there is refused" {
  output_below_tool_folders_refused template-gen config _agy/gen _agy/gen
}
@test "manual-gen, configured template/docs: an output folder configured below the tool's folders is held to their rule: a link at any level there is refused" {
  output_below_tool_folders_refused manual-gen config template/docs template/docs
}

# A run of command $1 given a configuration file read through a linked _agy: refused with the
# command's own error prefix and the same text as any link there.
config_through_link_refused() {
  local cmd="$1" prefix
  mkdir "$SANDBOX/elsewhere"
  printf 'config:\n  output_dir: "out"\n' > "$SANDBOX/elsewhere/config.yaml"
  ln -s "$SANDBOX/elsewhere" _agy
  run --separate-stderr bri-vane "$cmd" -c _agy/config.yaml < /dev/null
  [ "$status" -eq 1 ] || { echo "$cmd: $status $stderr"; false; }
  # The command's own error prefix, then the one refusal text.
  prefix="${stderr%%拒絕執行*}"
  [[ "$prefix" == "Error: " || "$prefix" == "❌ Error: " ]] || { echo "$cmd: $stderr"; false; }
  [ "$stderr" = "${prefix}拒絕執行：_agy 是符號連結。暫存、下載與規則資料夾 (_agy、template、.agents 及其下各層資料夾) 須為專案內的一般資料夾；本次執行未下載、讀取、寫入或刪除任何檔案。" ] \
    || { echo "$cmd: $stderr"; false; }
  [ "$(agy_calls)" -eq 0 ]
}

CONFIG_LINKED=": a configuration file read through a linked tool folder is refused with the same text as any link there"
@test "bash-script: a configuration file read through a linked tool folder is refused with the same text as any link there" { config_through_link_refused bash-script; }
@test "commit-push: a configuration file read through a linked tool folder is refused with the same text as any link there" { config_through_link_refused commit-push; }
@test "dozud-go: a configuration file read through a linked tool folder is refused with the same text as any link there" { config_through_link_refused dozud-go; }
@test "html-index: a configuration file read through a linked tool folder is refused with the same text as any link there" { config_through_link_refused html-index; }
@test "inkpress: a configuration file read through a linked tool folder is refused with the same text as any link there" { config_through_link_refused inkpress; }
@test "manual-gen: a configuration file read through a linked tool folder is refused with the same text as any link there" { config_through_link_refused manual-gen; }
@test "mmd-gen: a configuration file read through a linked tool folder is refused with the same text as any link there" { config_through_link_refused mmd-gen; }
@test "readme-gen: a configuration file read through a linked tool folder is refused with the same text as any link there" { config_through_link_refused readme-gen; }
@test "template-gen: a configuration file read through a linked tool folder is refused with the same text as any link there" { config_through_link_refused template-gen; }
@test "vurud-add-feature: a configuration file read through a linked tool folder is refused with the same text as any link there" { config_through_link_refused vurud-add-feature; }
@test "vurud-new-project: a configuration file read through a linked tool folder is refused with the same text as any link there" { config_through_link_refused vurud-new-project; }
@test "vurud-refactor: a configuration file read through a linked tool folder is refused with the same text as any link there" { config_through_link_refused vurud-refactor; }

@test "every command that takes a configuration file has its scenario of one read through a link" {
  # start takes none.
  assert_covers_every_command "$(scenario_rows "" "$CONFIG_LINKED")" start
}

# A run of command $1 as a user who may not enter the tool folder $2, which holds the shipped
# files $3...: the folder is named itself, whether or not what the run looks for is in it.
unenterable_tool_folder_named() {
  need_user
  local cmd="$1" folder="$2" file
  shift 2
  [ "$cmd" = start ] || prepare "$cmd"
  mkdir -p "$folder"
  for file in "$@"; do cp -r "$BRIVANE_SOURCE_DIR/$file" "$(dirname "$file")/"; done
  chmod 0 "$folder"
  # shellcheck disable=SC2046
  run --separate-stderr as_user bri-vane "$cmd" $(args_of "$cmd") < "$SANDBOX/answers"
  chmod 755 "$folder"
  [ "$status" -eq 1 ] || { echo "$cmd, $folder: $status $stderr"; false; }
  [[ "${stderr##*$'\n'}" == *"拒絕執行：無法查看專案中的 $folder (Permission denied)，無法確認其中沒有通往專案外的符號連結。"* ]] \
    || { echo "$cmd, $folder ($*): $stderr"; false; }
  [ "$(agy_calls)" -eq 0 ]
}

@test "bash-script, _agy holding goal and dozud: a tool folder the run may not enter is named itself, whether or not what the run looks for is in it" {
  unenterable_tool_folder_named bash-script _agy _agy/goal _agy/dozud
}
@test "bash-script, an empty _agy: a tool folder the run may not enter is named itself, whether or not what the run looks for is in it" {
  unenterable_tool_folder_named bash-script _agy
}
@test "start, _agy holding dozud: a tool folder the run may not enter is named itself, whether or not what the run looks for is in it" {
  unenterable_tool_folder_named start _agy _agy/dozud
}
@test "bash-script, template holding its template: a tool folder the run may not enter is named itself, whether or not what the run looks for is in it" {
  unenterable_tool_folder_named bash-script template template/shellsmith_template.sh
}
@test "bash-script, an empty template: a tool folder the run may not enter is named itself, whether or not what the run looks for is in it" {
  unenterable_tool_folder_named bash-script template
}
@test "readme-gen, template holding its template: a tool folder the run may not enter is named itself, whether or not what the run looks for is in it" {
  unenterable_tool_folder_named readme-gen template template/vurud_readme_template.md
}
@test "mmd-gen, an empty template/mmd: a tool folder the run may not enter is named itself, whether or not what the run looks for is in it" {
  unenterable_tool_folder_named mmd-gen template/mmd
}

# Runs agent command $1 (with its arguments and prepared answers) through $2, which closes the
# scratch folder _agy to the run's writes: it is refused before its agent is called, naming the
# folder with the system's reason $3.
unwritable_scratch_refused() {
  local cmd="$1" closing="$2" reason="$3"
  prepare "$cmd"
  mkdir -p _agy && cp -r "$BRIVANE_SOURCE_DIR/_agy/goal" "$BRIVANE_SOURCE_DIR/_agy/dozud" _agy/
  # shellcheck disable=SC2046
  run --separate-stderr $closing bri-vane "$cmd" $(args_of "$cmd") < "$SANDBOX/answers"
  chmod 755 _agy
  [ "$status" -eq 1 ] || { echo "$cmd: $status $stderr"; false; }
  [[ "${stderr##*$'\n'}" == *"無法在資料夾 _agy 中建立檔案 ($reason)"* ]] || { echo "$cmd: $stderr"; false; }
  [ "$(agy_calls)" -eq 0 ] || { echo "$cmd: the agent ran"; false; }
}

# Runs a command as the user the tests run as, with _agy of the working folder closed to writes.
closed_to_writes() { chmod 555 _agy && as_user "$@"; }

# A run of agent command $1 with a scratch folder it may not write into.
closed_scratch_refused() {
  need_user
  unwritable_scratch_refused "$1" closed_to_writes "Permission denied"
}

CLOSED_SCRATCH=": a scratch folder the run may not write into is named with the reason before the agent is called"
@test "readme-gen: a scratch folder the run may not write into is named with the reason before the agent is called" { closed_scratch_refused readme-gen; }
@test "manual-gen: a scratch folder the run may not write into is named with the reason before the agent is called" { closed_scratch_refused manual-gen; }
@test "template-gen: a scratch folder the run may not write into is named with the reason before the agent is called" { closed_scratch_refused template-gen; }
@test "mmd-gen: a scratch folder the run may not write into is named with the reason before the agent is called" { closed_scratch_refused mmd-gen; }
@test "bash-script: a scratch folder the run may not write into is named with the reason before the agent is called" { closed_scratch_refused bash-script; }
@test "dozud-go: a scratch folder the run may not write into is named with the reason before the agent is called" { closed_scratch_refused dozud-go; }
@test "vurud-new-project: a scratch folder the run may not write into is named with the reason before the agent is called" { closed_scratch_refused vurud-new-project; }
@test "vurud-add-feature: a scratch folder the run may not write into is named with the reason before the agent is called" { closed_scratch_refused vurud-add-feature; }
@test "vurud-refactor: a scratch folder the run may not write into is named with the reason before the agent is called" { closed_scratch_refused vurud-refactor; }
@test "commit-push: a scratch folder the run may not write into is named with the reason before the agent is called" { closed_scratch_refused commit-push; }

@test "every agent command has its scenario of a scratch folder it may not write into" {
  assert_covers_every_command "$(scenario_rows "" "$CLOSED_SCRATCH")" "$AGENT_FREE_COMMANDS"
}

# Runs a command with the folder $1 mounted read-only over itself, in a mount namespace of its own
# (as the superuser, or as a user mapped to it in a user namespace of its own); status 99 where
# such a mount cannot be made here.
with_read_only() {
  local folder="$1" userns=()
  shift
  [ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
  unshare "${userns[@]}" --mount sh -c \
    'mount --bind "$1" "$1" 2> /dev/null && mount -o remount,bind,ro "$1" 2> /dev/null || exit 99
     shift; exec "$@"' sh "$folder" "$@"
}
read_only_scratch() { with_read_only _agy "$@"; }

# Skips where no read-only bind mount can be made.
need_read_only_mount() {
  mkdir "$SANDBOX/probe"
  with_read_only "$SANDBOX/probe" true || skip "no read-only bind mount can be made here"
}

# A run of agent command $1 with a read-only scratch folder.
read_only_scratch_refused() {
  need_read_only_mount
  unwritable_scratch_refused "$1" read_only_scratch "Read-only file system"
}

READ_ONLY_SCRATCH=": a read-only scratch folder is named as such"
@test "readme-gen: a read-only scratch folder is named as such" { read_only_scratch_refused readme-gen; }
@test "manual-gen: a read-only scratch folder is named as such" { read_only_scratch_refused manual-gen; }
@test "template-gen: a read-only scratch folder is named as such" { read_only_scratch_refused template-gen; }
@test "mmd-gen: a read-only scratch folder is named as such" { read_only_scratch_refused mmd-gen; }
@test "bash-script: a read-only scratch folder is named as such" { read_only_scratch_refused bash-script; }
@test "dozud-go: a read-only scratch folder is named as such" { read_only_scratch_refused dozud-go; }
@test "vurud-new-project: a read-only scratch folder is named as such" { read_only_scratch_refused vurud-new-project; }
@test "vurud-add-feature: a read-only scratch folder is named as such" { read_only_scratch_refused vurud-add-feature; }
@test "vurud-refactor: a read-only scratch folder is named as such" { read_only_scratch_refused vurud-refactor; }
@test "commit-push: a read-only scratch folder is named as such" { read_only_scratch_refused commit-push; }

@test "every agent command has its scenario of a read-only scratch folder" {
  assert_covers_every_command "$(scenario_rows "" "$READ_ONLY_SCRATCH")" "$AGENT_FREE_COMMANDS"
}

@test "in a read-only scratch folder only an answer that is there is blamed as left over" {
  need_read_only_mount
  # An answer an earlier run left there is what stands in the way.
  prepare bash-script
  mkdir -p _agy && cp -r "$BRIVANE_SOURCE_DIR/_agy/goal" "$BRIVANE_SOURCE_DIR/_agy/dozud" _agy/
  printf 'old answer\n' > _agy/generated-bash.sh
  run --separate-stderr read_only_scratch bri-vane bash-script < "$SANDBOX/answers"
  [ "$status" -eq 1 ]
  [[ "${stderr##*$'\n'}" == *"無法刪除先前留下的 AI 產出 _agy/generated-bash.sh，為免誤用舊的結果，本次未執行 agy。" ]]
  [ "$(agy_calls)" -eq 0 ]
}

# A run of command $1 told to write below a folder outside the tool's folders that the user may
# not enter: an ordinary failure naming the folder and the reason, no refusal of a link.
unenterable_output_named() {
  need_user
  local cmd="$1"
  prepare "$cmd"
  mkdir -m 0 secret
  # shellcheck disable=SC2046
  run --separate-stderr as_user bri-vane "$cmd" $(args_of "$cmd") -o secret/out < "$SANDBOX/answers"
  chmod 755 secret
  [ "$status" -eq 1 ] || { echo "$cmd: $status $stderr"; false; }
  [[ "${stderr##*$'\n'}" == *"Permission denied: secret" ]] || { echo "$cmd: $stderr"; false; }
  [[ "$stderr" != *"拒絕執行"* && "$stderr" != *"符號連結"* ]] || { echo "$cmd: $stderr"; false; }
  [ -z "$(ls -A secret)" ]
}

@test "bash-script: a folder outside the tool's folders that cannot be entered is an ordinary failure naming it and the reason" { unenterable_output_named bash-script; }
@test "manual-gen: a folder outside the tool's folders that cannot be entered is an ordinary failure naming it and the reason" { unenterable_output_named manual-gen; }
@test "mmd-gen: a folder outside the tool's folders that cannot be entered is an ordinary failure naming it and the reason" { unenterable_output_named mmd-gen; }
@test "dozud-go: a folder outside the tool's folders that cannot be entered is an ordinary failure naming it and the reason" { unenterable_output_named dozud-go; }

teardown() {
  if [ -s "$SANDBOX/locked-base" ]; then
    chmod -R u+rwx "$(cat "$SANDBOX/locked-base")" 2> /dev/null
    rm -rf "$(cat "$SANDBOX/locked-base")"
  fi
  return 0
}

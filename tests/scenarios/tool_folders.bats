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

@test "a linked _agy, _agy/goal, _agy/dozud or template/ is refused before anything is fetched, read, written or cleared" {
  assert_covers_every_command "$(agent_commands) start" "inkpress html-index"
  for cmd in $(agent_commands) start; do
    for link in _agy _agy/goal _agy/dozud template; do
      refused_through_link "$cmd" "$link"
    done
  done
}

@test "a link deeper down, at a folder a command itself downloads or writes into, is refused the same way" {
  # command | its own folder below the tool's folders, or a level on the way to it
  while IFS='|' read -r cmd link; do
    refused_through_link "$cmd" "$link"
  done <<'CASES'
mmd-gen|template/mmd
start|.agents
start|.agents/skills
start|.agents/skills/brivane-mmd-gen
CASES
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

@test "a link made while the run waits at a question is refused before the files below it are fetched or handed to the agent" {
  # command | answers given first | what it shows when it then waits | the folder then linked
  # (before its files are fetched, or after, when only the agent would read them)
  while IFS='|' read -r cmd first shown link; do
    fresh_work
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
  done <<'CASES'
dozud-go|0|請選擇功能編號|_agy/goal
template-gen|0|請選擇目標檔案與輸出樣板的類型|_agy/goal
bash-script|0|請選擇檔案編號|template
commit-push|0|是否要將這些檔案加入追蹤|_agy/dozud
commit-push|0|是否要將這些檔案加入追蹤|_agy
manual-gen|1|請選擇檔案編號|_agy
readme-gen|1|計算出下一版預設選項|_agy
CASES
}

@test "no folder is made below the tool's folders before it is looked at: a link made while the kind menu waits leads nowhere" {
  # configured goal file | the folder then linked, to an empty folder outside
  while IFS='|' read -r goal link; do
    fresh_work
    prepare readme-gen
    printf 'config:\n  goal_path: "%s"\n' "$goal" > "$SANDBOX/config.yaml"
    rm -rf "$SANDBOX/elsewhere" && mkdir "$SANDBOX/elsewhere"
    run_typing '請選擇要處理的 README 型態' 'mkdir -p "$(dirname "$link")"; ln -s "$SANDBOX/elsewhere" "$link"' '' \
      "$(as_typed < "$SANDBOX/answers")" bri-vane readme-gen -c "$SANDBOX/config.yaml"
    [ "$status" -eq 1 ] || { echo "$goal: $status $stderr"; false; }
    [[ "${stderr##*$'\n'}" == *"拒絕執行：$link 是符號連結。"*"本次執行未經由該連結下載、讀取、寫入或刪除任何檔案。" ]] \
      || { echo "$goal: $stderr"; false; }
    [ -z "$(ls -A "$SANDBOX/elsewhere")" ] || { echo "$goal: made outside: $(cd "$SANDBOX/elsewhere" && find .)"; false; }
    [ "$(agy_calls)" -eq 0 ]
  done <<'CASES'
_agy/goal/vurud-readme-goal.yaml|_agy
_agy/goal/deep/er/g.yaml|_agy/goal
CASES
}

@test "a configured path is judged by where it leads, however it is written" {
  local W
  W="$(pwd -P)"
  # The working folder reached as well through a link, as a home folder is through /home ->
  # /var/home on some systems.
  ln -s "$SANDBOX" "$SANDBOX/via"
  while read -r goal; do
    fresh_work
    prepare readme-gen
    mkdir -p _agy "$SANDBOX/elsewhere"
    rm -rf "$SANDBOX/elsewhere"/*
    ln -s "$SANDBOX/elsewhere" _agy/mygoal
    printf 'config:\n  goal_path: "%s"\n' "$goal" > "$SANDBOX/config.yaml"
    run --separate-stderr bri-vane readme-gen -c "$SANDBOX/config.yaml" < "$SANDBOX/answers"
    [ "$status" -eq 1 ] || { echo "$goal: $status $stderr"; false; }
    [[ "${stderr##*$'\n'}" == "Error: 拒絕執行：_agy/mygoal 是符號連結。"* ]] || { echo "$goal: $stderr"; false; }
    [ -z "$(ls -A "$SANDBOX/elsewhere")" ] || { echo "$goal: fetched outside"; false; }
    [ "$(agy_calls)" -eq 0 ]
  done <<CASES
_agy/mygoal/vurud-readme-goal.yaml
$W/_agy/mygoal/vurud-readme-goal.yaml
./template/../_agy/./mygoal/vurud-readme-goal.yaml
$SANDBOX/via/work/_agy/mygoal/vurud-readme-goal.yaml
../work/_agy/mygoal/vurud-readme-goal.yaml
CASES
}

# Goes down, a level at a time, into folders nested until the working folder's absolute path is
# longer than the system takes in one piece (PATH_MAX, 4096 bytes): the path as a whole can be
# neither made nor entered, every level can.
enter_long_path() {
  local level
  level="$(printf 'd%.0s' $(seq 200))"
  while [ "${#PWD}" -le 4400 ]; do mkdir "$level" && cd "$level" || return 1; done
}

@test "a project at a path longer than the system allows is held to the rule like any other: a linked _agy is refused" {
  # Every command whose project can be set up there: git itself refuses such a working folder.
  local commands
  commands="$(agent_commands | grep -v -e '^readme-gen$' -e '^commit-push$') start"
  assert_covers_every_command "$commands" "readme-gen commit-push inkpress html-index"
  for cmd in $commands; do
    ENTER_PROJECT=enter_long_path refused_through_link "$cmd" _agy
  done
}

@test "a project under a parent the user cannot enter is held to the rule like any other: a linked _agy is refused" {
  local base cmd before runner=()
  # A place of its own that another user can reach, as the sandbox cannot be.
  base="$(mktemp -d /tmp/brivane-locked.XXXXXX)"
  printf '%s\n' "$base" > "$SANDBOX/locked-base"
  chmod 755 "$base"
  mkdir -p "$base/locked/work" "$base/bin" "$base/home" "$base/agy" "$base/elsewhere"
  chmod 777 "$base/locked/work" "$base/home" "$base/agy"
  ln -s "$FIXTURES/fake-agy" "$base/bin/agy"
  # The permissions bind only a user other than the folders' owner and not the superuser.
  [ "$(id -u)" -ne 0 ] || runner=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  "${runner[@]}" test -x "$BRIVANE_BIN" || skip "$BRIVANE_BIN cannot be run by an unprivileged user here"
  cp -r "$BRIVANE_SOURCE_DIR/_agy/goal" "$BRIVANE_SOURCE_DIR/_agy/dozud" "$base/elsewhere/"
  for name in $SCRATCH_NAMES $TEMPORARY_NAMES; do printf 'not yours\n' > "$base/elsewhere/$name"; done
  before="$(cd "$base/elsewhere" && snapshot)"
  for cmd in bash-script template-gen start; do
    cd "$base/locked/work"
    rm -rf _agy template .agents gen-* src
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
  done
}

@test "an output folder configured below the tool's folders is held to their rule: a link at any level there is refused" {
  local W="$WORK" args
  # command | how the folder is given | the folder, relative or absolute | the level linked
  while IFS='|' read -r cmd how folder link; do
    fresh_work
    prepare "$cmd"
    rm -rf "$SANDBOX/elsewhere" && mkdir "$SANDBOX/elsewhere"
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
  done <<CASES
bash-script|-o|_agy/out|_agy/out
bash-script|-o|$W/_agy/out/deeper|_agy/out
bash-script|config|./template/../_agy/out|_agy/out
template-gen|config|_agy/gen|_agy/gen
manual-gen|config|template/docs|template/docs
CASES
}

@test "a configuration file read through a linked tool folder is refused with the same text as any link there" {
  local cmd prefix
  # Every command that takes a configuration file: start takes none.
  for cmd in $(registered_commands | grep -v '^start$'); do
    fresh_work
    rm -rf "$SANDBOX/elsewhere" && mkdir "$SANDBOX/elsewhere"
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
  done
}

@test "a tool folder the run may not enter is named itself, whether or not what the run looks for is in it" {
  need_user
  local cmd folder holds file
  # command | the folder the run may not enter | what it holds (shipped files)
  while IFS='|' read -r cmd folder holds; do
    fresh_work
    [ "$cmd" = start ] || prepare "$cmd"
    mkdir -p "$folder"
    for file in $holds; do cp -r "$BRIVANE_SOURCE_DIR/$file" "$(dirname "$file")/"; done
    chmod 0 "$folder"
    # shellcheck disable=SC2046
    run --separate-stderr as_user bri-vane "$cmd" $(args_of "$cmd") < "$SANDBOX/answers"
    chmod 755 "$folder"
    [ "$status" -eq 1 ] || { echo "$cmd, $folder: $status $stderr"; false; }
    [[ "${stderr##*$'\n'}" == *"拒絕執行：無法查看專案中的 $folder (Permission denied)，無法確認其中沒有通往專案外的符號連結。"* ]] \
      || { echo "$cmd, $folder ($holds): $stderr"; false; }
    [ "$(agy_calls)" -eq 0 ]
  done <<'CASES'
bash-script|_agy|_agy/goal _agy/dozud
bash-script|_agy|
start|_agy|_agy/dozud
bash-script|template|template/shellsmith_template.sh
bash-script|template|
readme-gen|template|template/vurud_readme_template.md
mmd-gen|template/mmd|
CASES
}

# Runs every agent command (with its arguments and prepared answers) through $1, which closes the
# scratch folder _agy to the run's writes: each is refused before its agent is called, naming the
# folder with the system's reason $2.
unwritable_scratch_refused() {
  local cmd closing="$1" reason="$2"
  for cmd in $(agent_commands); do
    fresh_work
    prepare "$cmd"
    mkdir -p _agy && cp -r "$BRIVANE_SOURCE_DIR/_agy/goal" "$BRIVANE_SOURCE_DIR/_agy/dozud" _agy/
    # shellcheck disable=SC2046
    run --separate-stderr $closing bri-vane "$cmd" $(args_of "$cmd") < "$SANDBOX/answers"
    chmod 755 _agy
    [ "$status" -eq 1 ] || { echo "$cmd: $status $stderr"; false; }
    [[ "${stderr##*$'\n'}" == *"無法在資料夾 _agy 中建立檔案 ($reason)"* ]] || { echo "$cmd: $stderr"; false; }
    [ "$(agy_calls)" -eq 0 ] || { echo "$cmd: the agent ran"; false; }
  done
}

# Runs a command as the user the tests run as, with _agy of the working folder closed to writes.
closed_to_writes() { chmod 555 _agy && as_user "$@"; }

@test "a scratch folder the run may not write into is named with the reason before the agent is called" {
  need_user
  unwritable_scratch_refused closed_to_writes "Permission denied"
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

@test "a read-only scratch folder is named as such; only an answer that is there is blamed as left over" {
  mkdir "$SANDBOX/probe"
  with_read_only "$SANDBOX/probe" true || skip "no read-only bind mount can be made here"
  unwritable_scratch_refused read_only_scratch "Read-only file system"
  # An answer an earlier run left there is what stands in the way.
  fresh_work
  prepare bash-script
  mkdir -p _agy && cp -r "$BRIVANE_SOURCE_DIR/_agy/goal" "$BRIVANE_SOURCE_DIR/_agy/dozud" _agy/
  printf 'old answer\n' > _agy/generated-bash.sh
  run --separate-stderr read_only_scratch bri-vane bash-script < "$SANDBOX/answers"
  [ "$status" -eq 1 ]
  [[ "${stderr##*$'\n'}" == *"無法刪除先前留下的 AI 產出 _agy/generated-bash.sh，為免誤用舊的結果，本次未執行 agy。" ]]
  [ "$(agy_calls)" -eq 0 ]
}

@test "a folder outside the tool's folders that cannot be entered is an ordinary failure naming it and the reason" {
  need_user
  local cmd
  for cmd in bash-script manual-gen mmd-gen dozud-go; do
    fresh_work
    prepare "$cmd"
    mkdir -m 0 secret
    # shellcheck disable=SC2046
    run --separate-stderr as_user bri-vane "$cmd" $(args_of "$cmd") -o secret/out < "$SANDBOX/answers"
    chmod 755 secret
    [ "$status" -eq 1 ] || { echo "$cmd: $status $stderr"; false; }
    [[ "${stderr##*$'\n'}" == *"Permission denied: secret" ]] || { echo "$cmd: $stderr"; false; }
    [[ "$stderr" != *"拒絕執行"* && "$stderr" != *"符號連結"* ]] || { echo "$cmd: $stderr"; false; }
    [ -z "$(ls -A secret)" ]
  done
}

teardown() {
  if [ -s "$SANDBOX/locked-base" ]; then
    chmod -R u+rwx "$(cat "$SANDBOX/locked-base")" 2> /dev/null
    rm -rf "$(cat "$SANDBOX/locked-base")"
  fi
  return 0
}

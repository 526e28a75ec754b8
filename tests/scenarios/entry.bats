#!/usr/bin/env bats
# The program's entry and the command frame every configurable command shares: help, usage
# errors, the bare -c rewrite, configuration files that cannot serve, the debug switch, the model
# override, end of input, Ctrl-C and the top-level catch. readme-gen stands in for every command;
# outside a git repository its run fails at once, which is enough to see the frame around it.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
}

bv() { run --separate-stderr bri-vane "$@"; }

@test "group help, unknown commands and options" {
  for form in "" "--help"; do
    bv $form
    [ "$status" -eq 0 ]
    [[ "${lines[0]}" == "Usage: bri-vane [OPTIONS] COMMAND [ARGS]..." ]]
    [[ "$output" == *$'\nCommands:\n'*"  readme-gen  "* ]]
  done

  bv nope
  [ "$status" -eq 2 ]
  [ "$stderr" = $'Usage: bri-vane [OPTIONS] COMMAND [ARGS]...\nTry \'bri-vane --help\' for help.\n\nError: No such command \'nope\'.' ]
  [ -z "$output" ]

  bv -x readme-gen
  [ "$status" -eq 2 ]
  [[ "$stderr" == *"Error: No such option: -x" ]]
}

# readme-gen with the arguments $1: a usage error, exit 2 before anything runs, the error $2.
usage_error() {
  local words
  read -ra words <<< "$1"
  bv readme-gen "${words[@]}"
  [ "$status" -eq 2 ]
  [[ "$stderr" == "Usage: bri-vane readme-gen [OPTIONS]"$'\n'"Try 'bri-vane readme-gen --help' for help."$'\n\n'"Error: $2" ]]
  [ -z "$output" ]
  [ ! -e _agy ]
}

@test "an unknown option: command usage errors exit 2 before anything runs" { usage_error --bogus "No such option: --bogus"; }
@test "an extra argument: command usage errors exit 2 before anything runs" { usage_error extra "Got unexpected extra argument (extra)"; }
@test "an option without its argument: command usage errors exit 2 before anything runs" { usage_error -m "Option '-m' requires an argument."; }
@test "a switch given a value: command usage errors exit 2 before anything runs" { usage_error --debug=1 "Option '--debug' does not take a value."; }

@test "command help starts with its usage line and lists its options" {
  bv readme-gen --help
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = "Usage: bri-vane readme-gen [OPTIONS]" ]
  [[ "$output" == *"  -c, --config PATH  Specify the YAML config file path"* ]]
  [[ "$output" == *"  --help             Show this message and exit."* ]]
  [[ "$output" != *$'\b'* ]]
}

@test "a bare -c, --config= and -c before another option all mean: choose a configuration" {
  for form in "-c" "--config" "--config=" "-c --debug" "--config -m gemini-3.1-pro-h"; do
    read -ra words <<< "$form"
    bv readme-gen "${words[@]}" < /dev/null
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"❌ Error: No configuration file selected or found." ]]
    [ -z "$output" ]
  done
}

@test "the configuration menu: Enter alone, end of input, a chosen file" {
  printf 'config:\n' > config_b.yml
  printf 'config: {}\n' > config_a.yaml
  mkdir sub && printf 'config: {}\n' > sub/config_c.yaml
  printf 'x: 1\n' > other.yaml

  bv readme-gen -c <<< ""
  [ "$status" -eq 1 ]
  [ "$stderr" = "❌ Error: No configuration file selected or found." ]
  [[ "$output" == $'\n--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---\n'* ]]
  [[ "$output" == *"1. config_a"*"2. config_b"* ]]
  [[ "$output" != *"config_c"* && "$output" != *"other"* ]]

  bv readme-gen -c < /dev/null
  [ "$status" -eq 1 ]
  [ "$stderr" = "Aborted!" ]

  # A chosen file is loaded and the run starts (and fails outside a repository).
  bv readme-gen -c <<< "2"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Error: 非有效的 Git 儲存庫或未安裝 Git" ]]
  [[ "$stderr" != *"❌ Error"* ]]
}

# readme-gen with the configuration file $1: refused with status 1, naming the file in $2.
configuration_refused() {
  bv readme-gen -c "$1"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"$2" ]]
  [ -z "$output" ]
}

NOT_LOADED="could not be loaded (unreadable, empty or not valid YAML)."
@test "a missing file: configuration files that cannot serve are refused with status 1, naming the file" {
  configuration_refused missing.yaml "❌ Error: Config file 'missing.yaml' does not exist."
}
@test "a folder: configuration files that cannot serve are refused with status 1, naming the file" {
  mkdir folder.yaml
  configuration_refused folder.yaml "❌ Error: Config file 'folder.yaml' $NOT_LOADED"
}
@test "an empty file: configuration files that cannot serve are refused with status 1, naming the file" {
  : > empty.yaml
  configuration_refused empty.yaml "❌ Error: Config file 'empty.yaml' $NOT_LOADED"
}
@test "YAML that does not parse: configuration files that cannot serve are refused with status 1, naming the file" {
  printf 'config: [unclosed\n' > broken.yaml
  configuration_refused broken.yaml "❌ Error: Config file 'broken.yaml' $NOT_LOADED"
}
@test "a list at the top: configuration files that cannot serve are refused with status 1, naming the file" {
  printf -- '- a\n- b\n' > list.yaml
  configuration_refused list.yaml "❌ Error: Config file 'list.yaml' cannot be used: its top level is not a mapping."
}
@test "a config entry that is a number: configuration files that cannot serve are refused with status 1, naming the file" {
  printf 'config: 3\n' > scalar.yaml
  configuration_refused scalar.yaml "❌ Error: Config file 'scalar.yaml' cannot be used: its 'config' entry is not a mapping."
}
@test "a config entry that is a list: configuration files that cannot serve are refused with status 1, naming the file" {
  printf 'config:\n  - a\n' > cfglist.yaml
  configuration_refused cfglist.yaml "❌ Error: Config file 'cfglist.yaml' cannot be used: its 'config' entry is not a mapping."
}
@test "a named pipe: configuration files that cannot serve are refused with status 1, naming the file" {
  mkfifo fifo.yaml
  configuration_refused fifo.yaml "❌ Error: Config file 'fifo.yaml' $NOT_LOADED"
}
@test "a device: configuration files that cannot serve are refused with status 1, naming the file" {
  configuration_refused /dev/zero "❌ Error: Config file '/dev/zero' $NOT_LOADED"
}

@test "a file named on the command line is read only when it is a regular file" {
  mkfifo pipe.md
  bv inkpress -f /dev/zero
  [ "$status" -eq 1 ]
  bv inkpress -f pipe.md
  [ "$status" -eq 1 ]
  [ ! -e pipe.html ] && [ ! -e zero.html ]
}

@test "an empty config section, or none, runs with defaults; -m is mapped, stored and logged" {
  printf 'config:\n' > c1.yaml
  printf 'other: 1\n' > c2.yaml
  for file in c1.yaml c2.yaml; do
    bv readme-gen -c "$file" -m gemini-3.1-pro-h
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"INFO - ✅ 已手動指定 AI 模型：Gemini 3.1 Pro (High)"$'\n'* ]]
    [[ "$stderr" == *"Error: 非有效的 Git 儲存庫或未安裝 Git" ]]
  done
  # An empty -m value changes nothing and logs nothing.
  bv readme-gen -m ""
  [ "$status" -eq 1 ]
  [[ "$stderr" != *"已手動指定"* ]]
}

@test "debug: --debug or VURUD_DEBUG exactly 1 hands VURUD_DEBUG=1 to child processes" {
  # The run's first git call records what it was given.
  mkdir -p "$SANDBOX/spy"
  cat > "$SANDBOX/spy/git" <<SH
#!/usr/bin/env bash
printf '%s' "\${VURUD_DEBUG-unset}" > "$SANDBOX/spy/seen"
exit 128
SH
  chmod +x "$SANDBOX/spy/git"
  PATH="$SANDBOX/spy:$PATH" bv readme-gen --debug
  [ "$(cat "$SANDBOX/spy/seen")" = 1 ]

  rm -f "$SANDBOX/spy/seen"
  VURUD_DEBUG=true PATH="$SANDBOX/spy:$PATH" bv readme-gen
  [ "$(cat "$SANDBOX/spy/seen")" = true ]

  rm -f "$SANDBOX/spy/seen"
  VURUD_DEBUG=1 PATH="$SANDBOX/spy:$PATH" bv readme-gen
  [ "$(cat "$SANDBOX/spy/seen")" = 1 ]
}

@test "an error no command handles is caught at the top: 'Error: ' and status 1" {
  printf 'config:\n  output_dir: [a, b]\n' > config.yaml
  bv readme-gen -c config.yaml
  [ "$status" -eq 1 ]
  [ "$stderr" = "Error: configuration key 'output_dir' must be a text, not a list" ]
  [ -z "$output" ]

  # The template cannot be written where a folder stands in its place.
  mkdir config_readmegen_template.yaml
  bv readme-gen --generate-config
  [ "$status" -eq 1 ]
  [[ "$stderr" == "Error: "*"config_readmegen_template.yaml"* ]]
  [ -z "$output" ]
}

@test "Ctrl-C at a question ends with Aborted! and status 130" {
  printf 'config: {}\n' > config.yaml
  mkfifo "$SANDBOX/in"
  "${KEYS_AT_DEFAULT[@]}" bri-vane readme-gen -c < "$SANDBOX/in" > "$SANDBOX/out" 2> "$SANDBOX/err" &
  pid=$!
  exec 5> "$SANDBOX/in"
  # Wait (without a time limit of our own) until the menu asks.
  until grep -q '請選擇檔案編號' "$SANDBOX/out" 2>/dev/null; do sleep 0.05; done
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
  exec 5>&-
  [ "$status" -eq 130 ]
  [ "$(cat "$SANDBOX/err")" = $'\nAborted!' ]
}

@test "started under its module's name, a command runs on its own" {
  ln -s "$BRIVANE_BIN" "$SANDBOX/bin/quillmark"
  run --separate-stderr quillmark --help
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = "Usage: quillmark [OPTIONS]" ]
  run --separate-stderr quillmark -c missing.yaml
  [ "$status" -eq 1 ]
  [ "$stderr" = "❌ Error: Config file 'missing.yaml' does not exist." ]
}

# Small projects that bring each command to its editor.
python_package() {
  mkdir -p mytool
  printf 'print("hi")\n' > mytool/cli.py
  : > mytool/__init__.py
  printf 'from setuptools import setup\nsetup(name="mytool", version="0.1.0", author="Ann Lee")\n' > setup.py
}
wheel_repository() {
  python_package
  git init -q . && printf '_agy/\ntemplate/\n' >> .git/info/exclude
  git add -A && git commit -qm initial
}
c_source() { printf 'int main(void);\n' > main.c; }
markdown_note() { mkdir -p docs && printf '# note\n' > docs/notes.md; }

# Files that are neither the git repository nor the instruction files fetched on the way.
own_files() {
  find . -type f -not -path './.git/*' -not -path './_agy/goal/*' -not -path './_agy/dozud/*' \
    -not -path './template/*' | sort
}

# A run of command $1 in the project function $2 makes, given the answers $3 (printf %b) up to
# its editor, which is left with an error status: the run is cancelled with the command's own
# failure prefix $4, no agent called, nothing written.
editor_cancels() {
  local command="$1" project="$2" answers_given="$3" prefix="$4" before
  $project
  before="$(own_files)"
  printf '%b' "$answers_given" > "$SANDBOX/answers"
  FAKE_EDITOR_EXIT=1 FAKE_EDITOR_TEXT="typed, then :cq" run --separate-stderr bri-vane "$command" < "$SANDBOX/answers"
  [ "$status" -eq 1 ] || { echo "$command: status $status: $stderr"; false; }
  [[ "${stderr##*$'\n'}" == "${prefix}已取消執行：編輯器以結束狀態 1 離開，未送出"*"。" ]] || { echo "$command: $stderr"; false; }
  [ "$(agy_calls)" -eq 0 ]
  [ "$(own_files)" = "$before" ] || { echo "$command wrote: $(own_files)"; false; }
}

EDITOR_CANCEL=": an editor left with an error status cancels the run: no agent, nothing written, status 1"
@test "readme-gen: an editor left with an error status cancels the run: no agent, nothing written, status 1" { editor_cancels readme-gen wheel_repository '\n\n\n' "Error: "; }
@test "manual-gen: an editor left with an error status cancels the run: no agent, nothing written, status 1" { editor_cancels manual-gen python_package '\n1\n' "Error: "; }
@test "template-gen: an editor left with an error status cancels the run: no agent, nothing written, status 1" { editor_cancels template-gen c_source '2\n1\n' "❌ Error: "; }
@test "mmd-gen: an editor left with an error status cancels the run: no agent, nothing written, status 1" { editor_cancels mmd-gen c_source '1\n1\n' "Error: "; }
@test "bash-script: an editor left with an error status cancels the run: no agent, nothing written, status 1" { editor_cancels bash-script true '\n' "❌ Error: "; }
@test "dozud-go: an editor left with an error status cancels the run: no agent, nothing written, status 1" { editor_cancels dozud-go markdown_note '2\n1\n' "Error: "; }
@test "vurud-add-feature: an editor left with an error status cancels the run: no agent, nothing written, status 1" { editor_cancels vurud-add-feature python_package 'my-feature\n' "❌ Error: "; }
@test "vurud-refactor: an editor left with an error status cancels the run: no agent, nothing written, status 1" { editor_cancels vurud-refactor python_package '\n1\n\n' "Error: "; }

# The commands that never open the editor.
NO_EDITOR="start commit-push vurud-new-project inkpress html-index"

@test "every registered command has its scenario of an editor left with an error status or is said never to open the editor" {
  assert_covers_every_command "$(scenario_rows "" "$EDITOR_CANCEL")" "$NO_EDITOR"
}

@test "an editor that cannot be started is no cancel: the run goes on as with nothing typed" {
  printf '\n' > "$SANDBOX/answers"
  EDITOR="$SANDBOX/no-such-editor" run --separate-stderr bri-vane bash-script < "$SANDBOX/answers"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 無法啟動編輯器: "* ]]
  [[ "$stderr" == *"⚠️ 未獲取到有效需求，程序結束。"* ]]
}

# Command $1 started on its own under its module's name: a bare -c stays bare.
bare_c_stays_bare() {
  local module
  module="$(module_of "$1")"
  ln -s "$BRIVANE_BIN" "$SANDBOX/bin/$module"
  run --separate-stderr "$module" -c < /dev/null
  [ "$status" -eq 2 ] || { echo "$module: $status $stderr"; false; }
  [[ "$stderr" == "Usage: $module [OPTIONS]"*"Error: Option '-c' requires an argument." ]]
  run --separate-stderr "$module" -c --debug < /dev/null
  [ "$status" -eq 1 ] || { echo "$module: $status $stderr"; false; }
  [ "$stderr" = "❌ Error: Config file '--debug' does not exist." ]
  # An explicitly empty value still asks for a file.
  run --separate-stderr "$module" -c "" < /dev/null
  [ "$status" -eq 1 ]
  [ "$stderr" = "❌ Error: No configuration file selected or found." ]
}

# Command $1, one that rewrites a bare -c itself when started on its own (start has no -c):
# a bare -c means choose a file.
bare_c_rewritten() {
  local module form words
  module="$(module_of "$1")"
  ln -s "$BRIVANE_BIN" "$SANDBOX/bin/$module"
  for form in "-c" "-c --debug"; do
    read -ra words <<< "$form"
    run --separate-stderr "$module" "${words[@]}" < /dev/null
    [ "$status" -eq 1 ] || { echo "$module $form: $status $stderr"; false; }
    [[ "$stderr" == *"❌ Error: No configuration file selected or found." ]]
  done
}

BARE_C=": on its own, a command's bare -c stays bare unless its module rewrites the arguments"
@test "bash-script: on its own, a command's bare -c stays bare unless its module rewrites the arguments" { bare_c_stays_bare bash-script; }
@test "commit-push: on its own, a command's bare -c stays bare unless its module rewrites the arguments" { bare_c_stays_bare commit-push; }
@test "dozud-go: on its own, a command's bare -c stays bare unless its module rewrites the arguments" { bare_c_stays_bare dozud-go; }
@test "manual-gen: on its own, a command's bare -c stays bare unless its module rewrites the arguments" { bare_c_stays_bare manual-gen; }
@test "mmd-gen: on its own, a command's bare -c stays bare unless its module rewrites the arguments" { bare_c_stays_bare mmd-gen; }
@test "readme-gen: on its own, a command's bare -c stays bare unless its module rewrites the arguments" { bare_c_stays_bare readme-gen; }
@test "template-gen: on its own, a command's bare -c stays bare unless its module rewrites the arguments" { bare_c_stays_bare template-gen; }
@test "vurud-add-feature: on its own, a command's bare -c stays bare unless its module rewrites the arguments" { bare_c_stays_bare vurud-add-feature; }
@test "vurud-new-project: on its own, a command's bare -c stays bare unless its module rewrites the arguments" { bare_c_stays_bare vurud-new-project; }
@test "vurud-refactor: on its own, a command's bare -c stays bare unless its module rewrites the arguments" { bare_c_stays_bare vurud-refactor; }
@test "inkpress: on its own, a command's bare -c stays bare unless its module rewrites the arguments" { bare_c_rewritten inkpress; }
@test "html-index: on its own, a command's bare -c stays bare unless its module rewrites the arguments" { bare_c_rewritten html-index; }

@test "every command but start has its scenario of a bare -c on its own" {
  assert_covers_every_command "$(scenario_rows "" "$BARE_C")" start
}

@test "log lines on a terminal are coloured, except with NO_COLOR or on a dumb terminal" {
  command -v script > /dev/null || skip "script (util-linux) is not installed"
  # readme-gen outside a repository logs an error line and fails.
  on_tty() { env -u NO_COLOR "$@" script -qec "bri-vane readme-gen" /dev/null || true; }
  [[ "$(on_tty TERM=xterm)" == *$'\e[31;1mERROR'* ]]
  for env in "TERM=dumb" "NO_COLOR=1 TERM=xterm"; do
    read -ra words <<< "$env"
    out="$(on_tty "${words[@]}")"
    [[ "$out" == *"ERROR - "* ]]
    [[ "$out" != *$'\e['* ]]
  done
}

@test "--generate-config keeps an edited file and writes the template under a free name" {
  bv readme-gen --generate-config
  [ "$status" -eq 0 ]
  [ "$output" = "✅ Success! Template file created at: config_readmegen_template.yaml" ]
  cp config_readmegen_template.yaml "$SANDBOX/template.yaml"

  # An identical file is simply written again.
  bv readme-gen --generate-config
  [ "$status" -eq 0 ]
  [ "$output" = "✅ Success! Template file created at: config_readmegen_template.yaml" ]
  [ ! -e config_readmegen_template_1.yaml ]

  printf 'config:\n  output_dir: mine\n' > config_readmegen_template.yaml
  bv readme-gen --generate-config
  [ "$status" -eq 0 ]
  [ "$output" = "✅ Success! Template file created at: config_readmegen_template_1.yaml" ]
  cmp config_readmegen_template_1.yaml "$SANDBOX/template.yaml"
  [ "$(cat config_readmegen_template.yaml)" = $'config:\n  output_dir: mine' ]

  # Asked again, it names the copy that already holds the template instead of adding another;
  # a copy edited since does not count.
  bv readme-gen --generate-config
  [ "$status" -eq 0 ]
  [ "$output" = "✅ Success! Template file created at: config_readmegen_template_1.yaml" ]
  [ ! -e config_readmegen_template_2.yaml ]
  printf 'edited\n' >> config_readmegen_template_1.yaml
  for _ in 1 2; do
    bv readme-gen --generate-config
    [ "$status" -eq 0 ]
    [[ "$output" == *": config_readmegen_template_2.yaml" ]]
  done
  [ "$output" = "✅ Success! Template file created at: config_readmegen_template_2.yaml" ]
  [ ! -e config_readmegen_template_3.yaml ]
  cmp config_readmegen_template_2.yaml "$SANDBOX/template.yaml"

  # The commands whose success line has no emoji name the free file the same way.
  printf 'edited\n' > config_tomewright_template.yaml
  for _ in 1 2; do
    bv manual-gen --generate-config
    [ "$status" -eq 0 ]
    [ "$output" = "Success! Template file created at: config_tomewright_template_1.yaml" ]
  done
  [ ! -e config_tomewright_template_2.yaml ]
  [ "$(cat config_tomewright_template.yaml)" = edited ]
}

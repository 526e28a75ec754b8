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

@test "command usage errors exit 2 before anything runs" {
  while IFS='|' read -r args expected; do
    read -ra words <<< "$args"
    bv readme-gen "${words[@]}"
    [ "$status" -eq 2 ]
    [[ "$stderr" == "Usage: bri-vane readme-gen [OPTIONS]"$'\n'"Try 'bri-vane readme-gen --help' for help."$'\n\n'"Error: $expected" ]]
    [ -z "$output" ]
  done <<'EOF'
--bogus|No such option: --bogus
extra|Got unexpected extra argument (extra)
-m|Option '-m' requires an argument.
--debug=1|Option '--debug' does not take a value.
EOF
  [ ! -e _agy ]
}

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

@test "configuration files that cannot serve are refused with status 1, naming the file" {
  mkdir folder.yaml
  : > empty.yaml
  printf 'config: [unclosed\n' > broken.yaml
  printf -- '- a\n- b\n' > list.yaml
  printf 'config: 3\n' > scalar.yaml
  printf 'config:\n  - a\n' > cfglist.yaml
  mkfifo fifo.yaml
  while IFS='|' read -r file expected; do
    bv readme-gen -c "$file"
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"$expected" ]]
    [ -z "$output" ]
  done <<'EOF'
missing.yaml|❌ Error: Config file 'missing.yaml' does not exist.
folder.yaml|❌ Error: Config file 'folder.yaml' could not be loaded (unreadable, empty or not valid YAML).
empty.yaml|❌ Error: Config file 'empty.yaml' could not be loaded (unreadable, empty or not valid YAML).
broken.yaml|❌ Error: Config file 'broken.yaml' could not be loaded (unreadable, empty or not valid YAML).
list.yaml|❌ Error: Config file 'list.yaml' cannot be used: its top level is not a mapping.
scalar.yaml|❌ Error: Config file 'scalar.yaml' cannot be used: its 'config' entry is not a mapping.
cfglist.yaml|❌ Error: Config file 'cfglist.yaml' cannot be used: its 'config' entry is not a mapping.
fifo.yaml|❌ Error: Config file 'fifo.yaml' could not be loaded (unreadable, empty or not valid YAML).
/dev/zero|❌ Error: Config file '/dev/zero' could not be loaded (unreadable, empty or not valid YAML).
EOF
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

# command | project | answers up to the editor | the command's own failure prefix
EDITOR_COMMANDS="$(cat <<'CASES'
readme-gen|wheel_repository|\n\n\n|Error: 
manual-gen|python_package|\n1\n|Error: 
template-gen|c_source|2\n1\n|❌ Error: 
mmd-gen|c_source|1\n1\n|Error: 
bash-script|true|\n|❌ Error: 
dozud-go|markdown_note|2\n1\n|Error: 
vurud-add-feature|python_package|my-feature\n|❌ Error: 
vurud-refactor|python_package|\n1\n\n|Error: 
CASES
)"
# The commands that never open the editor.
NO_EDITOR="start commit-push vurud-new-project inkpress html-index"

@test "an editor left with an error status cancels the run: no agent, nothing written, status 1" {
  while IFS='|' read -r command project answers_given prefix; do
    mkdir "$WORK/$command" && cd "$WORK/$command"
    rm -rf "$FAKE_AGY_DIR"
    $project
    before="$(own_files)"
    printf '%b' "$answers_given" > "$SANDBOX/answers"
    FAKE_EDITOR_EXIT=1 FAKE_EDITOR_TEXT="typed, then :cq" run --separate-stderr bri-vane "$command" < "$SANDBOX/answers"
    [ "$status" -eq 1 ] || { echo "$command: status $status: $stderr"; false; }
    [[ "${stderr##*$'\n'}" == "${prefix}已取消執行：編輯器以結束狀態 1 離開，未送出"*"。" ]] || { echo "$command: $stderr"; false; }
    [ "$(agy_calls)" -eq 0 ]
    [ "$(own_files)" = "$before" ] || { echo "$command wrote: $(own_files)"; false; }
  done <<< "$EDITOR_COMMANDS"

  # An editor that cannot be started is no cancel: the run goes on as with nothing typed.
  cd "$WORK/bash-script"
  printf '\n' > "$SANDBOX/answers"
  EDITOR="$SANDBOX/no-such-editor" run --separate-stderr bri-vane bash-script < "$SANDBOX/answers"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 無法啟動編輯器: "* ]]
  [[ "$stderr" == *"⚠️ 未獲取到有效需求，程序結束。"* ]]
}

@test "every registered command is in the editor-cancel table or said never to open the editor" {
  assert_covers_every_command "$(table_commands "$EDITOR_COMMANDS")" "$NO_EDITOR"
}

# The commands that rewrite a bare -c themselves when started on their own; start has no -c.
REWRITING_COMMANDS="inkpress html-index"

@test "on its own, a command's bare -c stays bare unless its module rewrites the arguments" {
  for cmd in $(registered_commands); do
    [[ " start $REWRITING_COMMANDS " != *" $cmd "* ]] || continue
    module="$(module_of "$cmd")"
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
  done
  for cmd in $REWRITING_COMMANDS; do
    module="$(module_of "$cmd")"
    ln -s "$BRIVANE_BIN" "$SANDBOX/bin/$module"
    for form in "-c" "-c --debug"; do
      read -ra words <<< "$form"
      run --separate-stderr "$module" "${words[@]}" < /dev/null
      [ "$status" -eq 1 ] || { echo "$module $form: $status $stderr"; false; }
      [[ "$stderr" == *"❌ Error: No configuration file selected or found." ]]
    done
  done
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

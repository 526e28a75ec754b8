#!/usr/bin/env bats
# Every command that offers the project's files as sources leaves the tool's own scratch folder
# ./_agy/ out of the offer (its files are rewritten or removed by the run), and nothing else: a
# folder of that name deeper in the project is an ordinary folder.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
  mkdir -p _agy src/_agy
  for ext in py c md sh; do
    printf 'x\n' > "_agy/leftover.$ext"
    printf 'x\n' > "src/_agy/nested.$ext"
  done
}

# A run of command $1 (with its arguments) given the answers $2 (printf format) before its source
# menu: the files of extension $3 in a deeper _agy/ are offered, those of ./_agy/ are not and stay
# where they were.
source_menu_leaves_out_scratch() {
  local command="$1" answers="$2" ext="$3"
  # shellcheck disable=SC2059
  printf "$answers" > "$SANDBOX/answers"
  # shellcheck disable=SC2086
  run --separate-stderr bri-vane $command < "$SANDBOX/answers"
  [[ "$output$stderr" == *"nested.$ext"* ]] || { echo "$command: nested file not offered"; false; }
  [[ "$output$stderr" != *"leftover"* ]] || { echo "$command: scratch file offered"; false; }
  [ "$(ls _agy | grep -c leftover)" -eq 4 ]
}

SOURCE_MENU=": the source menu leaves out ./_agy/ and only it"
@test "manual-gen: the source menu leaves out ./_agy/ and only it" { source_menu_leaves_out_scratch manual-gen '\n' py; }
@test "template-gen: the source menu leaves out ./_agy/ and only it" { source_menu_leaves_out_scratch template-gen '3\n' py; }
@test "mmd-gen: the source menu leaves out ./_agy/ and only it" { source_menu_leaves_out_scratch "mmd-gen -s" '\n' md; }
@test "bash-script: the source menu leaves out ./_agy/ and only it" { source_menu_leaves_out_scratch bash-script '' sh; }
@test "dozud-go: the source menu leaves out ./_agy/ and only it" { source_menu_leaves_out_scratch "dozud-go -s" '\n\n' md; }
@test "vurud-refactor: the source menu leaves out ./_agy/ and only it" { source_menu_leaves_out_scratch vurud-refactor '\n' py; }
@test "inkpress: the source menu leaves out ./_agy/ and only it" { source_menu_leaves_out_scratch inkpress '' md; }

# The commands that offer no project files as sources.
NO_SOURCE_MENU="readme-gen start commit-push vurud-new-project vurud-add-feature html-index"

@test "every registered command has its source-menu scenario or is said to offer no source menu" {
  assert_covers_every_command "$(scenario_rows "" "$SOURCE_MENU")" "$NO_SOURCE_MENU"
}

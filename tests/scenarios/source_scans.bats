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

# command | answers before the source menu (one per line, "\n" separated) | offered extension
SOURCE_MENUS='manual-gen|\n|py
template-gen|3\n|py
mmd-gen -s|\n|md
bash-script||sh
dozud-go -s|\n\n|md
vurud-refactor|\n|py
inkpress||md'
# The commands that offer no project files as sources.
NO_SOURCE_MENU="readme-gen start commit-push vurud-new-project vurud-add-feature html-index"

@test "source menus of every command leave out ./_agy/ and only it" {
  while IFS='|' read -r command answers ext; do
    printf "$answers" > "$SANDBOX/answers"
    run --separate-stderr bri-vane $command < "$SANDBOX/answers"
    [[ "$output$stderr" == *"nested.$ext"* ]] || { echo "$command: nested file not offered"; false; }
    [[ "$output$stderr" != *"leftover"* ]] || { echo "$command: scratch file offered"; false; }
  done <<< "$SOURCE_MENUS"
  # The scratch files are where they were.
  [ "$(ls _agy | grep -c leftover)" -eq 4 ]
}

@test "every registered command is in the source-menu table or said to offer no source menu" {
  assert_covers_every_command "$(table_commands "$SOURCE_MENUS")" "$NO_SOURCE_MENU"
}

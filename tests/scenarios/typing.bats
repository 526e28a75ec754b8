#!/usr/bin/env bats
# The scenarios' typist (type_to, run_typing): what is typed to a program that has stopped
# reading goes nowhere, and the scenario goes on to what it asserts, for a pipe and for a
# pseudo-terminal alike.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
}

teardown() {
  end_leftover_processes
}

# A program that reads one answer, closes its input, says what it read and ends with status 3.
READS_ONE='read -r a; exec 0<&-; echo "read: $a"; exit 3'

@test "an answer typed after the program closed its input goes nowhere: its status and output are what it made" {
  # the program shows "read:" only once its input is closed, so the later answer meets no reader
  run_typing 'read:' '' 'first\n' 'second\nthird\n' bash -c "$READS_ONE"
  [ "$status" -eq 3 ]
  [ "$output" = "read: first" ]
}

@test "more typed ahead than a pipe holds, to a program that reads one line and ends" {
  local ahead
  ahead="first\\n$(printf '%0200000d' 0)\\n"
  run_typing 'read:' '' "$ahead" 'later\n' bash -c "$READS_ONE"
  [ "$status" -eq 3 ]
  [ "$output" = "read: first" ]
}

@test "typed on a pseudo-terminal after its program has ended: the typist goes on" {
  python3 -c 'import os; os.openpty()' 2> /dev/null || skip "no pseudo-terminal can be had here"
  mkdir "$SANDBOX/pty"
  mkfifo "$SANDBOX/typing"
  python3 "$FIXTURES/on-pty" "$SANDBOX/pty" bash -c "$READS_ONE" < "$SANDBOX/typing" &
  local helper=$!
  exec 7> "$SANDBOX/typing"
  type_to 7 'first\r'
  status=0
  wait "$helper" || status=$?
  # the terminal's helper has gone, and its pipe with it
  type_to 7 'after the end\r'
  exec 7>&-
  [ "$status" -eq 3 ]
  grep -q '^read: first' "$SANDBOX/pty/shown"
}

#!/usr/bin/env bats
# An inkpress page as a browser builds it (headless Chromium, scripts from a local npm copy).

load lib

setup() {
  setup_sandbox
}

@test "diagrams drawn, formulas typeset, table-of-contents links resolve" {
  [ -x "${CHROMIUM:-/usr/bin/chromium}" ] || skip "Chromium is not installed"
  run "$BRIVANE_SOURCE_DIR/tests/browser/inkpress_check.sh" "$BRIVANE_BIN" "$WORK"
  echo "$output"
  [ "$status" -ne 77 ] || skip "browser check unavailable: $output"
  [ "$status" -eq 0 ]
}

@test "at desktop and phone width nothing passes the window's edge outside a scrolling box and no word that fits is broken" {
  [ -x "${CHROMIUM:-/usr/bin/chromium}" ] || skip "Chromium is not installed"
  run "$BRIVANE_SOURCE_DIR/tests/browser/inkpress_layout_check.sh" "$BRIVANE_BIN" "$WORK"
  echo "$output"
  [ "$status" -eq 0 ]
}

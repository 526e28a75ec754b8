#!/usr/bin/env bats
# The html-index page as a browser builds it (headless Chromium; skipped when not installed).

load lib

setup() {
  setup_sandbox
}

@test "the page renders with its cards, links and download button" {
  [ -x "${CHROMIUM:-/usr/bin/chromium}" ] || skip "Chromium is not installed"
  run "$BRIVANE_SOURCE_DIR/tests/browser/html_index_check.sh" "$BRIVANE_BIN" "$WORK"
  echo "$output"
  [ "$status" -eq 0 ]
}

@test "no two lines of text overlap at desktop or phone width, whatever the lengths" {
  [ -x "${CHROMIUM:-/usr/bin/chromium}" ] || skip "Chromium is not installed"
  run "$BRIVANE_SOURCE_DIR/tests/browser/html_index_layout_check.sh" "$BRIVANE_BIN" "$WORK"
  echo "$output"
  [ "$status" -eq 0 ]
}

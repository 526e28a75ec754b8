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

@test "at desktop and phone width no text overlaps, nothing is wider than the window, titles keep room and whole words" {
  [ -x "${CHROMIUM:-/usr/bin/chromium}" ] || skip "Chromium is not installed"
  run "$BRIVANE_SOURCE_DIR/tests/browser/html_index_layout_check.sh" "$BRIVANE_BIN" "$WORK"
  echo "$output"
  [ "$status" -eq 0 ]
}

#!/usr/bin/env bats
# An inkpress page as a browser builds it (headless Chromium, scripts from a local copy of their npm packages).
# Each check prints the Chromium version and the font files the page's text was drawn from.

load lib

setup() {
  setup_sandbox
}

@test "diagrams drawn, formulas typeset, table-of-contents links resolve" {
  browser_check inkpress_check.sh
}

# The layout, a page and a few windows a scenario: a page of long lines, and a reference page with
# tables and lists; in narrow windows (and on a phone), then in wide ones.
@test "a page of long lines, at 320 and 375 px and on a phone: nothing passes the window's edge outside a scrolling box, no word that fits is broken, a table spans its column or scrolls in its own box" {
  browser_check inkpress_layout_check.sh long_lines 320 375 phone
}
@test "a page of long lines, from 601 to 1280 px: nothing passes the window's edge outside a scrolling box, no word that fits is broken, a table spans its column or scrolls in its own box" {
  browser_check inkpress_layout_check.sh long_lines 601 768 1024 1280
}
@test "a reference page, at 320 and 375 px and on a phone: nothing passes the window's edge outside a scrolling box, no word that fits is broken, a table spans its column or scrolls in its own box, and five-level lists keep room" {
  browser_check inkpress_layout_check.sh reference_page 320 375 phone
}
@test "a reference page, from 601 to 1280 px: nothing passes the window's edge outside a scrolling box, no word that fits is broken, a table spans its column or scrolls in its own box, and five-level lists keep room" {
  browser_check inkpress_layout_check.sh reference_page 601 768 1024 1280
}

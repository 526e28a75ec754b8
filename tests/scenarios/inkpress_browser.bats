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

# The layout, a page a scenario: one of long lines, one for reference with tables and lists.
@test "a page of long lines, from 320 to 1280 px and on a phone: nothing passes the window's edge outside a scrolling box, no word that fits is broken, a table spans its column or scrolls in its own box" {
  browser_check inkpress_layout_check.sh long_lines
}
@test "a reference page, from 320 to 1280 px and on a phone: nothing passes the window's edge outside a scrolling box, no word that fits is broken, a table spans its column or scrolls in its own box, and five-level lists keep room" {
  browser_check inkpress_layout_check.sh reference_page
}

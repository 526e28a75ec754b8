#!/usr/bin/env bats
# The html-index page as a browser builds it (headless Chromium; skipped when not installed).
# Each check prints the Chromium version and the font files the page's text was drawn from.

load lib

setup() {
  setup_sandbox
}

@test "the page renders with its cards, links and download button" {
  browser_check html_index_check.sh
}

# The layout, a page a scenario: one of titles, descriptions and names at their edges, one of
# two dozen ordinary cards.
@test "a page of long and unbroken texts, from 320 to 1280 px and on a phone: no text overlaps or passes its card or the window, titles keep whole words, icons stay with them" {
  browser_check html_index_layout_check.sh edges
}
@test "a page of two dozen cards, from 320 to 1280 px and on a phone: no text overlaps or passes its card or the window, titles keep whole words, icons stay with them" {
  browser_check html_index_layout_check.sh cards
}

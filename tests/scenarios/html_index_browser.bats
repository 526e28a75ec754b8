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

# The layout, a page and a few windows a scenario: one page of titles, descriptions and names at
# their edges, one of two dozen ordinary cards; in narrow windows (and on a phone), then in wide ones.
@test "a page of long and unbroken texts, at 320 and 375 px and on a phone: no text overlaps or passes its card or the window, titles keep whole words, icons stay with them" {
  browser_check html_index_layout_check.sh edges 320 375 phone
}
@test "a page of long and unbroken texts, from 601 to 1280 px: no text overlaps or passes its card or the window, titles keep whole words, icons stay with them" {
  browser_check html_index_layout_check.sh edges 601 768 1024 1280
}
@test "a page of two dozen cards, at 320 and 375 px and on a phone: no text overlaps or passes its card or the window, titles keep whole words, icons stay with them" {
  browser_check html_index_layout_check.sh cards 320 375 phone
}
@test "a page of two dozen cards, from 601 to 1280 px: no text overlaps or passes its card or the window, titles keep whole words, icons stay with them" {
  browser_check html_index_layout_check.sh cards 601 768 1024 1280
}

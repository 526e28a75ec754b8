#!/usr/bin/env bash
# Lays out an inkpress page in headless Chromium in desktop windows from 320 to 1280 px wide and on
# a phone's screen 375 px wide, and fails when anything reaches past the side of the window
# outside a box that scrolls, or when a word that fits on a line of its own is broken over two.
# The page has a long heading in inline code, table-of-contents entries as long, a long unbroken
# word, a long address as a link, a long path as inline code, a table wider than a phone and a
# long line of code. At phone width the table scrolls in its own box; in a window of 1000 px or
# more it still spans the column.
# Usage: inkpress_layout_check.sh <bri-vane binary> <empty working folder>
# Exit 0 when the checks pass, 1 when one fails, 77 when no Chromium is installed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/layout.bash"
cp "$here/../fixtures/inkpress/long_lines.md" .
"$bin" inkpress -f long_lines.md < /dev/null > /dev/null 2>&1
[ -f long_lines.html ] || { echo "inkpress_layout_check: no page written" >&2; exit 1; }
# The layout needs none of the scripts the page loads: their addresses point at nothing here, so
# that the check does not reach the network.
sed 's#https://cdn\.jsdelivr\.net/#missing/#g' long_lines.html > page.html

checks="$(cat <<'JS'
{
  wider: (doc, width, lines) => wider(doc, width, lines),
  'split words': doc => splitWords(doc, 'body'),
  // The rows, not the table's own box: a table shown as a block spans the column on its own.
  'tables narrower than the column': (doc, width) => width < 1000 ? [] :
    [...doc.querySelectorAll('table')]
      .map(t => [t, t.rows[0].getBoundingClientRect().width])
      .filter(([t, rows]) => rows < t.parentElement.clientWidth - 2)
      .map(([t, rows]) => `${Math.round(rows)}px of ${t.parentElement.clientWidth}px`),
  // The page's table is wider than a phone: there it scrolls rather than squeezing its cells.
  'tables that do not scroll': doc => !doc.defaultView.matchMedia('(max-width: 600px)').matches ? [] :
    [...doc.querySelectorAll('table')]
      .filter(t => t.scrollWidth <= t.clientWidth)
      .map(t => `${t.scrollWidth}px in ${t.clientWidth}px`),
}
JS
)"
layout_check inkpress_layout_check "$checks" page:page.html

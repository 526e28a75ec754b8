#!/usr/bin/env bash
# Lays out two inkpress pages in headless Chromium in desktop windows from 320 to 1280 px wide and
# on a phone's screen 375 px wide, and fails when anything reaches past the side of the window
# outside a box that scrolls, when a word that fits on a line of its own is broken over two, when
# a table is narrower than its column, when a table wider than its column does not scroll in its
# own box, when an entry of a list is left less than 200 px where the page is 375 px wide or
# more, or when tables written together in one block of HTML stand closer together than tables in
# blocks of their own.
# One page has a long heading in inline code, table-of-contents entries as long, a long unbroken
# word, a long address as a link, a long path as inline code, a table wider than a phone and a
# long line of code. The other, a reference page, has a table far wider than the widest column, a
# narrow table, a table written as HTML with a long address in a cell, two small tables in blocks
# of their own, two written in one block of HTML and two more with text between them, and headings
# and a list five levels deep.
# Usage: inkpress_layout_check.sh <bri-vane binary> <empty working folder> [long_lines|reference_page [window...]]
# (the one page named, else all, in the windows named: widths and "phone", else all)
# Exit 0 when the checks pass, 1 when one fails, 77 when no Chromium is installed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/layout.bash"
pages=()
for name in ${3:-long_lines reference_page}; do
  cp "$here/../fixtures/inkpress/$name.md" .
  "$bin" inkpress -f "$name.md" < /dev/null > /dev/null 2>&1
  [ -f "$name.html" ] || { echo "inkpress_layout_check: no page written for $name.md" >&2; exit 1; }
  # The layout needs none of the scripts the page loads: their addresses point at nothing here, so
  # that the check does not reach the network.
  sed 's#https://cdn\.jsdelivr\.net/#missing/#g' "$name.html" > "page-$name.html"
  pages+=("$name:page-$name.html")
done

checks="$(cat <<'JS'
{
  wider: (doc, width, lines) => wider(doc, width, lines),
  'split words': doc => splitWords(doc, 'body'),
  // Measured by the rows, not by the table's own box: a table shown as a block spans the column
  // however narrow its rows are.
  'tables narrower than the column': doc => [...doc.querySelectorAll('table')]
    .map(t => [t, t.rows[0].getBoundingClientRect().width, t.parentElement.clientWidth])
    .filter(([t, rows, column]) => rows < column - 1)
    .map(([t, rows, column]) => `${Math.round(rows)}px of ${column}px`),
  // Its own box: the table shown as a block, or the box around it alone.
  'wider tables that do not scroll in their own box': doc => [...doc.querySelectorAll('table')]
    .map(t => [t, t.rows[0].getBoundingClientRect().width, t.parentElement])
    .filter(([t, rows, parent]) => rows > parent.clientWidth + 1 &&
      ![t, parent].some(box => (box === t || box.children.length === 1) &&
        box.scrollWidth > box.clientWidth &&
        ['auto', 'scroll'].includes(doc.defaultView.getComputedStyle(box).overflowX)))
    .map(([t, rows, parent]) =>
      `${Math.round(rows)}px in ${parent.tagName.toLowerCase()}.${parent.className}`),
  // The reference page's matrix is wider than any window here, so its box scrolls in every one.
  'a matrix whose box does not scroll': doc =>
    [...doc.querySelectorAll('#algorithm-matrix ~ .table-scroll')].slice(0, 1)
    .filter(box => box.scrollWidth <= box.clientWidth)
    .map(box => `${box.scrollWidth}px in ${box.clientWidth}px`),
  // Tables written in one block of HTML share a box; they stand as far apart in it as two tables
  // in boxes of their own do (all of it margins, so no font decides it), and text between them
  // keeps clear of both by half that at least. The reference page has both kinds.
  'tables in one box closer than in separate ones': doc => {
    if (!doc.URL.includes('reference_page')) return [];
    const boxes = [...doc.querySelectorAll('.table-scroll')];
    const rect = n => {
      if (n.nodeType === 1) return n.getBoundingClientRect();
      const range = doc.createRange();
      range.selectNodeContents(n);
      return range.getBoundingClientRect();
    };
    const next = boxes.find(b => boxes.includes(b.previousElementSibling));
    const shared = boxes.filter(b => b.querySelectorAll(':scope > table').length > 1);
    if (!next || shared.length < 2) return ['the page has no two boxes in a row or no shared boxes'];
    const apart = rect(next).top - rect(next.previousElementSibling).bottom;
    const found = [];
    for (const box of shared) {
      const parts = [...box.childNodes].filter(n => n.nodeType === 1 || n.data.trim());
      for (let i = 1; i < parts.length; i++) {
        const gap = rect(parts[i]).top - rect(parts[i - 1]).bottom;
        const least = parts[i].nodeType === 1 && parts[i - 1].nodeType === 1 ? apart - 0.5 : apart / 2;
        if (gap < least) found.push(`${gap.toFixed(1)}px where boxes stand ${apart.toFixed(1)}px apart`);
      }
    }
    return found;
  },
  // Where the page is laid out 375 px wide or more (a desktop window of 375 px gives 15 px of it
  // to the scroll bar), every level of a list, the deepest of five included, keeps 200 px.
  'list entries under 200px': (doc, width) => width < 375 ? [] : [...doc.querySelectorAll('li')]
    .filter(li => li.clientWidth < 200)
    .map(li => `${li.clientWidth}px "${li.textContent.trim().replace(/\s+/g, " ").slice(0, 30)}"`),
}
JS
)"
layout_check inkpress_layout_check "$checks" "${pages[@]}"

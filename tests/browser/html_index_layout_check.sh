#!/usr/bin/env bash
# Lays out an html-index page in headless Chromium at a desktop width (1280 px) and a phone width
# (375 px) and fails when two lines of text overlap, when anything reaches past the side of the
# window, or when at phone width a card title gets less than half the window. The header and the
# cards carry short and long titles, descriptions and file names, with and without places to break
# a line (an unbroken word in the page title, an address in its description).
# The page is shown in a frame of each width (a browser window cannot be made that narrow); a
# script in the surrounding page measures every line of text in the frame once it has loaded.
# Usage: html_index_layout_check.sh <bri-vane binary> <empty working folder>
# Exit 0 when the checks pass, 1 when one fails, 77 when no Chromium is installed.
set -euo pipefail
bin="$1"
work="$2"
. "$(dirname "${BASH_SOURCE[0]}")/chromium.bash"

cd "$work"
long_words="with many words that run over several lines at any width the page may be shown at"
unbroken="Aparameterlessconfigurationobjectnamethatneverbreaksanywhereatall"
file_long="release-notes-for-the-quarterly-platform-update-and-migration-guide.html"
file_unbroken="averyveryveryverylongfilenamewithoutanyplacetobreakthelineatall_v1.html"
for f in a.html "$file_long" "$file_unbroken" changelog.md 中文說明.md; do printf 'x' > "$f"; done
address="https://docs.example.com/platform/internationalization/guides/reference/2024-edition/index.html"
cat > config_layout.yaml <<YAML
document_title: "InternationalizationAndLocalizationGuide: the platform documents $long_words"
document_description: "All the guides, also at $address, $long_words"
download_link: package.zip
document1_title: "Guide"
document1_file: a.html
document1_description: "Short."
document2_title: "A title $long_words"
document2_file: "$file_long"
document2_description: "A description $long_words, $long_words, $long_words."
document3_title: "$unbroken"
document3_file: "$file_unbroken"
document3_description: "$unbroken$unbroken"
document4_title: "Changelog"
document4_file: changelog.md
document4_description: ""
document5_title: "中文說明文件的標題相當長，而且在窄的畫面上一定會換行，看看是否與標籤重疊"
document5_file: 中文說明.md
document5_description: "這是一段很長的中文說明，用來確認多行的說明文字不會彼此重疊，也不會壓到下一張卡片上的文字內容。"
YAML
"$bin" html-index -c config_layout.yaml < /dev/null > /dev/null 2>&1
[ -f index.html ] || { echo "html_index_layout_check: no page written" >&2; exit 1; }

cat > layout.html <<'HTML'
<!DOCTYPE html>
<html><body>
<iframe id="wide" src="index.html" style="width:1280px;height:1200px;border:0"></iframe>
<iframe id="narrow" src="index.html" style="width:375px;height:1200px;border:0"></iframe>
<script>
// Every line of text as the browser laid it out: one box per line of each text node.
function lines(doc) {
  const out = [];
  const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  while (walk.nextNode()) {
    const node = walk.currentNode;
    if (!node.data.trim()) continue;
    const range = doc.createRange();
    range.selectNodeContents(node);
    for (const b of range.getClientRects()) {
      if (b.width > 0.5 && b.height > 0.5) out.push({b, text: node.data.trim().slice(0, 40)});
    }
  }
  return out;
}
function overlaps(ls) {
  const found = [];
  for (let i = 0; i < ls.length; i++) {
    for (let j = i + 1; j < ls.length; j++) {
      const a = ls[i].b, b = ls[j].b;
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 1 && h > 1) found.push(`"${ls[i].text}" and "${ls[j].text}"`);
    }
  }
  return found.length ? `${found.length} OVERLAP, first ${found.slice(0, 4).join('; ')}`
                      : 'none overlap';
}
// Boxes and lines of text that reach past either side of the window, and the page's own width.
function wider(doc, width, ls) {
  const found = [];
  if (doc.documentElement.scrollWidth > width) found.push(`page ${doc.documentElement.scrollWidth}px`);
  for (const el of doc.body.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && (r.left < -0.5 || r.right > width + 0.5))
      found.push(`${el.tagName.toLowerCase()}.${el.className} ${Math.round(r.left)}..${Math.round(r.right)}px`);
  }
  for (const l of ls)
    if (l.b.left < -0.5 || l.b.right > width + 0.5) found.push(`"${l.text}" ${Math.round(l.b.right)}px`);
  return found.length ? `${found.length} WIDER, first ${found.slice(0, 4).join('; ')}` : 'none wider';
}
// The narrowest column a card title may use: the heading's width less its padding.
function title_column(doc) {
  let least = Infinity;
  for (const h of doc.querySelectorAll('.card-content h2')) {
    const cs = doc.defaultView.getComputedStyle(h);
    least = Math.min(least, h.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight));
  }
  return Math.round(least);
}
function measure(frame) {
  const doc = frame.contentDocument;
  const width = doc.documentElement.clientWidth;
  const ls = lines(doc);
  return `${frame.id} ${frame.contentWindow.innerWidth}px ${ls.length} lines: ${overlaps(ls)}; ` +
         `${wider(doc, width, ls)}; titles ${title_column(doc)}px of ${width}px`;
}
window.addEventListener('load', () => {
  const report = document.createElement('pre');
  report.id = 'report';
  report.textContent = ['wide', 'narrow'].map(id => measure(document.getElementById(id))).join('\n');
  document.body.appendChild(report);
});
</script>
</body></html>
HTML

profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
dom="$("$chromium" "${headless[@]}" \
  --allow-file-access-from-files --window-size=1800,1300 --user-data-dir="$profile" \
  --dump-dom "file://$work/layout.html" 2>/dev/null)"
report="$(sed -n '/<pre id="report">/,/<\/pre>/p' <<< "$dom" | sed 's/<[^>]*>//g')"
echo "$report"
fail=0
for want in "wide 1280px" "narrow 375px"; do
  line="$(grep -F "$want " <<< "$report" || true)"
  if [ -z "$line" ]; then
    echo "html_index_layout_check: no measurement for $want" >&2
    fail=1
    continue
  fi
  [[ "$line" == *"none overlap;"* && "$line" == *"none wider;"* ]] || fail=1
  if [[ "$line" =~ titles\ ([0-9-]+)px\ of\ ([0-9]+)px ]] &&
     (( 2 * BASH_REMATCH[1] < BASH_REMATCH[2] )); then
    echo "html_index_layout_check: $want: card titles get ${BASH_REMATCH[1]}px" >&2
    fail=1
  fi
done
exit "$fail"

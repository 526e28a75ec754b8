#!/usr/bin/env bash
# Opens an inkpress page in headless Chromium, with the Mermaid, MathJax and WaveDrom scripts
# served from a local copy of their npm packages (fetched with pinned digests) instead of the
# content-delivery network, and checks the DOM the browser built after the scripts ran: the
# diagrams are drawn, the formulas typeset, and every table-of-contents link has its target.
# Usage: inkpress_check.sh <bri-vane binary> <empty working folder>
# Exit 0 when the checks pass, 1 when one fails, 77 when Chromium or the page scripts cannot be had.
set -euo pipefail
bin="$1"
work="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fixtures="$here/../fixtures/inkpress"
. "$here/chromium.bash"

# The three packages are fetched at pinned versions and digests and without their dependencies
# (the scripts the page loads are bundles), into the build folder's test cache that ctest names,
# kept between runs there; without it, into the check's own working folder, for this run only.
cache="${BRIVANE_TEST_CACHE:-$work}/npm"
fetched=0
python3 "$here/fetch_packages.py" "$cache" || fetched=$?
case "$fetched" in
  0) ;;
  77) echo "inkpress_check: the page scripts could not be fetched; browser check skipped" >&2; exit 77 ;;
  *) exit 1 ;;
esac

cd "$work"
mkdir site
cp "$fixtures/notes.md" "$fixtures/pixel.png" site/
(cd site && "$bin" inkpress -f notes.md < /dev/null > /dev/null 2>&1)
[ -f site/notes_v2.1.0.html ] || { echo "inkpress_check: no page written" >&2; exit 1; }
ln -s "$cache/node_modules" site/node_modules

python3 "$here/../fixtures/http_server.py" site > server.out 2> /dev/null &
server=$!
trap 'kill "$server" 2> /dev/null || true' EXIT
for _ in $(seq 50); do
  [ -s server.out ] && break
  sleep 0.1
done
port="$(head -n1 server.out)"
[ -n "$port" ] || { echo "inkpress_check: the local server did not start" >&2; exit 1; }

# https://cdn.jsdelivr.net/npm/<package>@<version>/<path> -> the local copy of <package>.
sed -E "s#https://cdn\.jsdelivr\.net/npm/([a-z]+)@[^/]+/#http://127.0.0.1:$port/node_modules/\1/#g" \
  site/notes_v2.1.0.html > site/page.html
if grep -q 'cdn.jsdelivr.net' site/page.html; then
  echo "inkpress_check: a script address was not rewritten" >&2
  exit 1
fi

dom="$(browse dom --budget 20000 "http://127.0.0.1:$port/page.html")"

fail=0
expect() {
  if ! grep -qE -- "$1" <<< "$dom"; then
    echo "inkpress_check: not in the rendered page: $2" >&2
    fail=1
  fi
}
expect '<div class="mermaid"[^>]*data-processed="true"[^>]*>.*<svg' "a drawn Mermaid diagram"
expect '<mjx-container class="MathJax[^"]*" jax="CHTML" display="true"' "a typeset display formula"
expect '<mi>a</mi><mo[^>]*>&lt;</mo><mi>b</mi>' "the formula a<b typeset as a comparison"
expect 'id="WaveDrom_Display_0"' "a drawn WaveDrom diagram"
expect '<code>a&lt;b &amp;&amp; c&gt;"d"</code>' "the inline code as typed"
if grep -qF 'PLACEHOLDER' <<< "$dom"; then
  echo "inkpress_check: a placeholder was left in the page" >&2
  fail=1
fi
# Inline formula "a<b" must have become a formula, not a broken tag.
inline_formulas="$(grep -oE '<mjx-container class="MathJax[^"]*" jax="CHTML"[^>]*>' <<< "$dom" |
  grep -vc 'display="true"' || true)"
[ "$inline_formulas" -ge 3 ] || { echo "inkpress_check: $inline_formulas inline formulas typeset" >&2; fail=1; }
links=0
for id in $(grep -oE '<a href="#[^"]+"' <<< "$dom" | sed -E 's/<a href="#//; s/"$//'); do
  links=$((links + 1))
  grep -qF "id=\"$id\"" <<< "$dom" || { echo "inkpress_check: no target for #$id" >&2; fail=1; }
done
[ "$links" -ge 4 ] || { echo "inkpress_check: only $links table-of-contents links" >&2; fail=1; }
exit "$fail"

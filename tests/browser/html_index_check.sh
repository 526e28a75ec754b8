#!/usr/bin/env bash
# Renders an html-index page in headless Chromium and checks the DOM the browser built: cards in
# order with their links and tags, the home link, and the download button with its attribute.
# Usage: html_index_check.sh <bri-vane binary> <empty working folder>
# Exit 0 when the checks pass, 1 when one fails, 77 when no Chromium is installed.
set -euo pipefail
bin="$1"
work="$2"
. "$(dirname "${BASH_SOURCE[0]}")/chromium.bash"

cd "$work"
printf 'guide one' > guide_v1.html
printf 'guide two' > guide_v2.html
printf 'log' > build.log
printf 'evil' > 'javascript:alert(1)'
cat > config_docs.yaml <<'YAML'
document_title: "Browser Check"
download_link: package.zip
document10_title: Ten
document10_file: build.log
document2_title: Guide
document2_file: guide_v1.html
document3_file: "javascript:alert(1)"
YAML
BRIVANE_DOC_SITE_BASE_URL=https://docs.example.invalid "$bin" html-index -c config_docs.yaml \
  < /dev/null > /dev/null 2>&1

dom="$(browse dom "file://$work/index.html")"

fail=0
expect() {
  if ! grep -qF -- "$1" <<< "$dom"; then
    echo "html_index_check: missing in the rendered page: $1" >&2
    fail=1
  fi
}
expect '<title>Browser Check</title>'
expect '<a href="https://docs.example.invalid/" class="home-btn">'
expect '<a href="package.zip" class="download-btn" download="">'
expect '<a href="./javascript:alert(1)" class="card">'
expect '<span class="file-tag">@javascript:alert(1)</span>'
# Cards in numeric order, each one anchor around its tag and heading.
order="$(grep -oE 'href="[^"]*" class="card"' <<< "$dom" | tr '\n' ' ')"
if [ "$order" != 'href="guide_v2.html" class="card" href="./javascript:alert(1)" class="card" href="build.log" class="card" ' ]; then
  echo "html_index_check: cards out of order: $order" >&2
  fail=1
fi
cards="$(grep -c 'class="card"' <<< "$dom")"
[ "$cards" -eq 3 ] || { echo "html_index_check: $cards cards rendered" >&2; fail=1; }
unzip -tq package.zip > /dev/null || { echo "html_index_check: bad package" >&2; fail=1; }
exit "$fail"

# Sourced by the browser checks: $chromium (CHROMIUM, else /usr/bin/chromium), the check ending
# with 77 when it is not installed, and $headless, the switches every check runs it with (no
# window, no network or updates of its own).
chromium="${CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ]; then
  echo "$(basename "$0" .sh): $chromium not installed; browser check skipped" >&2
  exit 77
fi
headless=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync)

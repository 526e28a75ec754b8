# Sourced by the browser checks: finds Chromium (CHROMIUM, else /usr/bin/chromium) and the fonts
# that scripts/install-deps installs for the pages, ending the check with 77 when either is
# missing, and defines browse, which runs browse.py (headless Chromium over its DevTools pipe)
# with them.
browser_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
chromium="${CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ]; then
  echo "$(basename "$0" .sh): $chromium not installed; browser check skipped" >&2
  exit 77
fi
if ! python3 "$browser_dir/browse.py" --fonts-present; then
  echo "$(basename "$0" .sh): the pages' fonts are not installed (scripts/install-deps installs them); browser check skipped" >&2
  exit 77
fi
browse() {
  python3 "$browser_dir/browse.py" --chromium "$chromium" "$@"
}

# Sourced by the layout checks, whose arguments are <bri-vane binary> <empty working folder> and
# the page to lay out (of the check's own, else all): sets $bin and $work from the first two, finds Chromium and the fonts (chromium.bash) and goes to the working
# folder.
#
# layout_check lays each page out in desktop windows 320, 375, 601, 768, 1024 and 1280 px wide
# and on a phone's screen 375 px wide, runs the checks on each, prints the Chromium version, the
# font files each page's font lists resolved to and one line of findings per window, and fails
# when a check finds something or a window was not measured.
#   layout_check <name> <checks> <page>...
# <checks>: a JavaScript object that maps a check's name to a function of (document, window width,
# lines of text), with the functions of layout.js in scope; every window is also checked to be
# laid out as wide as it is, unscaled. <page>: <id>:<path>, the path relative to the working folder.
bin="$1"
work="$2"
. "$(dirname "${BASH_SOURCE[0]}")/chromium.bash"
cd "$work"

layout_check() {
  local name="$1" checks="$2"
  shift 2
  local frames=() page id path width
  for page in "$@"; do
    IFS=: read -r id path <<< "$page"
    for width in 320 375 601 768 1024 1280; do
      frames+=("$id-$width:$width:file://$work/$path")
    done
    frames+=("$id-phone:375:mobile:file://$work/$path")
  done
  printf '%s\n' "$checks" > "$work/checks.js"
  local status=0
  browse layout "$work/checks.js" "${frames[@]}" || status=$?
  [ "$status" -eq 0 ] || echo "$name: a window did not pass (status $status)" >&2
  return "$status"
}

# Sourced by the layout checks, whose arguments are <bri-vane binary> <empty working folder>, then
# the page to lay out (one of the check's own; all when none is named) and the windows to lay it
# out in: sets $bin, $work and $windows from them, finds Chromium and the fonts (chromium.bash)
# and goes to the working folder.
#
# layout_check lays each page out in each window of $windows (all when none was named: desktop
# windows 320, 375, 601, 768, 1024 and 1280 px wide and a phone's screen 375 px wide, "phone"),
# runs the checks on each, prints the Chromium version, the font files each page's font lists
# resolved to and one line of findings per window, and fails when a check finds something or a
# window was not measured.
#   layout_check <name> <checks> <page>...
# <checks>: a JavaScript object that maps a check's name to a function of (document, window width,
# lines of text), with the functions of layout.js in scope; every window is also checked to be
# laid out as wide as it is, unscaled. <page>: <id>:<path>, the path relative to the working folder.
bin="$1"
work="$2"
windows="${*:4}"
windows="${windows:-320 375 601 768 1024 1280 phone}"
. "$(dirname "${BASH_SOURCE[0]}")/chromium.bash"
cd "$work"

layout_check() {
  local name="$1" checks="$2"
  shift 2
  local frames=() page id path width
  for page in "$@"; do
    IFS=: read -r id path <<< "$page"
    for width in $windows; do
      if [ "$width" = phone ]; then
        frames+=("$id-phone:375:mobile:file://$work/$path")
      else
        frames+=("$id-$width:$width:file://$work/$path")
      fi
    done
  done
  printf '%s\n' "$checks" > "$work/checks.js"
  local status=0
  browse layout "$work/checks.js" "${frames[@]}" || status=$?
  [ "$status" -eq 0 ] || echo "$name: a window did not pass (status $status)" >&2
  return "$status"
}

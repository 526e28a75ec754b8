# Sourced by the layout checks, whose arguments are <bri-vane binary> <empty working folder>: sets
# $bin and $work from them, finds Chromium (chromium.bash) and goes to the working folder.
#
# layout_check lays pages out in frames of given widths in headless Chromium (a browser window
# cannot be made as narrow as a phone's), runs the checks on each frame once all have loaded,
# prints one line of findings per frame and fails when a check finds something or a frame was not
# measured.
#   layout_check <name> <folder> <checks> <frame>...
# <checks>: a JavaScript object that maps a check's name to a function of (document, window width,
# lines of text), with the functions of layout.js in scope. <frame>: <id>:<width>:<page>, the
# page's path relative to <folder>, where the frames' page is written.
bin="$1"
work="$2"
. "$(dirname "${BASH_SOURCE[0]}")/chromium.bash"
cd "$work"

layout_check() {
  local name="$1" folder="$2" checks="$3"
  shift 3
  local frames="" frame id width page
  for frame in "$@"; do
    IFS=: read -r id width page <<< "$frame"
    frames+="<iframe id=\"$id\" src=\"$page\" style=\"width:${width}px;height:1200px;border:0\"></iframe>"$'\n'
  done
  cp "$(dirname "${BASH_SOURCE[0]}")/layout.js" "$folder/layout.js"
  cat > "$folder/layout.html" <<HTML
<!DOCTYPE html>
<html><body>
$frames<script src="layout.js"></script>
<script>
const checks = ($checks);
window.addEventListener('load', () => {
  const out = document.createElement('pre');
  out.id = 'report';
  out.textContent = [...document.querySelectorAll('iframe')].map(f => report(f, checks)).join('\n');
  document.body.appendChild(out);
});
</script>
</body></html>
HTML
  local profile dom report
  profile="$(mktemp -d)"
  dom="$("$chromium" "${headless[@]}" \
    --allow-file-access-from-files --window-size=1800,1300 --user-data-dir="$profile" \
    --dump-dom "file://$folder/layout.html" 2>/dev/null)"
  rm -rf "$profile"
  report="$(sed -n '/<pre id="report">/,/<\/pre>/p' <<< "$dom" | sed 's/<[^>]*>//g')"
  echo "$report"
  local fail=0 line
  for frame in "$@"; do
    IFS=: read -r id width page <<< "$frame"
    line="$(grep -F "$id ${width}px " <<< "$report" || true)"
    if [ -z "$line" ]; then
      echo "$name: no measurement for $id at ${width}px" >&2
      fail=1
    elif [[ "$line" == *FOUND* ]]; then
      fail=1
    fi
  done
  return "$fail"
}

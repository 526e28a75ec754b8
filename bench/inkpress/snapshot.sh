#!/usr/bin/env bash
# Converts a fixed corpus with one bri-vane binary and keeps every page, debug dump, standard
# output and log line (clock stamps removed), so that two binaries can be compared byte for byte:
#
#   bench/inkpress/snapshot.sh old/bri-vane /tmp/snap-old
#   bench/inkpress/snapshot.sh build/bri-vane /tmp/snap-new
#   diff -r /tmp/snap-old /tmp/snap-new && echo identical
#
# The corpus (built once under $INKPRESS_CORPUS, default /tmp/inkpress-corpus, so that absolute
# paths in the log lines agree between runs): the benchmark's generated notes, the Node.js API
# documents when the nodejs-doc package is installed, the test fixture, the edge cases in
# bench/inkpress/cases and the shapes of code in tests/fixtures/inkpress/code. Each set is
# converted as a folder in one process (every file chosen); the fixture and the edge cases also one
# file per process, with a watermark and in debug mode.
set -euo pipefail
if [ "$#" -ne 2 ] || [ "$1" = --help ] || [ "$1" = -h ]; then
  echo "Usage: bench/inkpress/snapshot.sh <bri-vane binary> <output folder>"
  echo "Converts a fixed corpus and keeps every page, debug dump and log line, for diff -r."
  [ "$#" -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; } && exit 0
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bin="$(realpath "$1")"
out="$(realpath -m "$2")"
corpus="${INKPRESS_CORPUS:-/tmp/inkpress-corpus}"

if [ ! -d "$corpus" ]; then
  mkdir -p "$corpus"
  python3 "$here/gen_corpus.py" "$corpus/gen" >/dev/null
  if [ -d /usr/share/doc/nodejs/api ]; then
    mkdir -p "$corpus/nodejs"
    cp /usr/share/doc/nodejs/api/*.md "$corpus/nodejs/"
  fi
  mkdir -p "$corpus/fixtures" "$corpus/cases"
  cp "$root/tests/fixtures/inkpress/notes.md" "$root/tests/fixtures/inkpress/pixel.png" "$corpus/fixtures/"
  cp "$here/cases/"* "$corpus/cases/"
fi
# The shapes of code the page must read as the Markdown parser does (added to a corpus built
# before they were).
if [ ! -d "$corpus/code" ]; then
  mkdir -p "$corpus/code"
  cp "$root/tests/fixtures/inkpress/code/"*.md "$corpus/code/"
fi

rm -rf "$out"
mkdir -p "$out"
strip_clock() { sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2} - //'; }

# run <label> <folder> <arguments...>: one process in <folder>, all menu entries chosen.
run() {
  local label="$1" dir="$2"
  shift 2
  local n
  n=$(find "$dir" -name '*.md' -not -path '*/pages*' | wc -l)
  local answer
  answer=$(seq -s ' ' 1 "$n")
  # The answers come from a here-string, not a pipe: a run that ends without reading them would
  # otherwise break the pipe and show an exit status of its own.
  (cd "$dir" && "$bin" inkpress "$@" <<<"$answer" >"$out/$label.stdout" 2>"$out/$label.stderr.raw") || echo "exit $?" >>"$out/$label.stdout"
  strip_clock <"$out/$label.stderr.raw" >"$out/$label.stderr"
  rm "$out/$label.stderr.raw"
}

for set in gen nodejs fixtures cases code; do
  [ -d "$corpus/$set" ] || continue
  run "folder-$set" "$corpus/$set" -o "$out/folder-$set"
done

printf 'config:\n  watermark_enable: true\n  watermark_text: "R&D <b> #1"\n' >"$out/wm.yaml"
for set in fixtures cases; do
  for f in "$corpus/$set"/*.md; do
    name="$(basename "$f" .md)"
    run "file-$set-$name" "$corpus/$set" -o "$out/file-$set" -f "$f"
    run "wm-$set-$name" "$corpus/$set" -c "$out/wm.yaml" -o "$out/wm-$set" -f "$f"
    run "debug-$set-$name" "$corpus/$set" --debug -o "$out/debug-$set" -f "$f"
  done
done
# The debug runs log the configuration path, which differs between snapshot folders.
sed -i "s#$out#OUT#g" "$out"/*.stderr "$out"/*.stdout
echo "snapshot in $out"

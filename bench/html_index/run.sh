#!/usr/bin/env bash
# html-index benchmark (not a test). On generated folders of 1,000, 10,000 and 50,000 documents
# (SIZES overrides), prints:
#   - the configuration load (in one process, fastest of 5),
#   - the packing process (load, scan, pack) against `zip -6 -q -j` on the same files,
#   - the whole `bri-vane html-index -c` run and its growth from the smallest to the largest size,
# each with its peak memory (/usr/bin/time -v), medians of 3 interleaved runs.
# BASELINE_BUILD=<build folder of an earlier checkout> adds that checkout's configuration load.
# Usage: bench/html_index/run.sh [build folder]   (default: build/)
set -euo pipefail
case "${1:-}" in
  -h | --help)
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
    exit 0
    ;;
esac
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
sizes=(${SIZES:-1000 10000 50000})
ninja -C "$build" bri-vane > /dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=../build_driver.sh
source "$root/bench/build_driver.sh"
build_driver "$build" "$here/driver.cpp" "$tmp/driver"
if [ -n "${BASELINE_BUILD:-}" ]; then build_driver "$BASELINE_BUILD" "$here/driver.cpp" "$tmp/baseline" -DLOAD_ONLY; fi

# measure <command...>: "<wall ms> <peak KiB>" of one run, output discarded; Enter alone answers
# the menu of unlisted files.
printf '\n' > "$tmp/enter"
measure() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$tmp/time" "$@" > /dev/null 2>&1 < "$tmp/enter"
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000000 )) $(awk -F': ' '/Maximum resident/ {print $2}' "$tmp/time")"
}
median() { sort -n | awk '{a[NR]=$0} END {print a[int((NR+1)/2)]}'; }

printf '%-8s %10s %10s %14s %14s %7s %14s\n' documents "load ms" "base ms" "pack ms/MiB" \
  "zip ms/MiB" ratio "run ms/MiB"
declare -A run_ms
for n in "${sizes[@]}"; do
  dir="$tmp/d$n"
  python3 "$here/generate.py" "$dir" "$n"
  cp "$dir/config_bench.yaml" "$tmp/config$n.yaml"
  load="$("$tmp/driver" load "$dir/config_bench.yaml" 5)"
  base="-"
  if [ -x "$tmp/baseline" ]; then base="$("$tmp/baseline" load "$dir/config_bench.yaml" 5)"; fi

  # The files the package holds, for zip.
  "$tmp/driver" pack "$dir" config_bench.yaml 2> /dev/null
  (cd "$dir" && unzip -Z1 package.zip > "$tmp/chosen$n")
  : > "$tmp/pack" ; : > "$tmp/zip" ; : > "$tmp/run"
  for _ in 1 2 3; do
    measure "$tmp/driver" pack "$dir" config_bench.yaml >> "$tmp/pack"
    rm -f "$tmp/ref.zip"
    (cd "$dir" && measure sh -c "zip -6 -q -j '$tmp/ref.zip' -@ < '$tmp/chosen$n'") >> "$tmp/zip"
    cp "$tmp/config$n.yaml" "$dir/config_bench.yaml"
    (cd "$dir" && measure "$build/bri-vane" html-index -c config_bench.yaml) >> "$tmp/run"
    cp "$tmp/config$n.yaml" "$dir/config_bench.yaml"
  done
  pack="$(cut -d' ' -f1 "$tmp/pack" | median)"; pack_kb="$(cut -d' ' -f2 "$tmp/pack" | median)"
  zip="$(cut -d' ' -f1 "$tmp/zip" | median)"; zip_kb="$(cut -d' ' -f2 "$tmp/zip" | median)"
  run="$(cut -d' ' -f1 "$tmp/run" | median)"; run_kb="$(cut -d' ' -f2 "$tmp/run" | median)"
  run_ms[$n]="$run"
  printf '%-8s %10s %10s %8s/%-5s %8s/%-5s %7.2f %8s/%-5s\n' "$n" "$load" "$base" \
    "$pack" "$((pack_kb / 1024))" "$zip" "$((zip_kb / 1024))" \
    "$(awk -v p="$pack" -v z="$zip" 'BEGIN {print p / z}')" "$run" "$((run_kb / 1024))"
  rm -rf "$dir"
done

first="${sizes[0]}"; last="${sizes[${#sizes[@]}-1]}"
awk -v a="${run_ms[$first]}" -v b="${run_ms[$last]}" -v na="$first" -v nb="$last" 'BEGIN {
  printf "whole run %d -> %d documents: %.2f of linear (time per document at %d / at %d)\n",
    na, nb, (b / nb) / (a / na), nb, na }'
if [ "${#sizes[@]}" -gt 2 ]; then
  mid="${sizes[${#sizes[@]}-2]}"
  awk -v a="${run_ms[$mid]}" -v b="${run_ms[$last]}" -v na="$mid" -v nb="$last" 'BEGIN {
    printf "whole run %d -> %d documents: %.2f of linear\n", na, nb, (b / nb) / (a / na) }'
fi

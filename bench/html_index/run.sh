#!/usr/bin/env bash
# html-index benchmark (not a test): matching and synchronisation at 10,000 and 20,000 files, and
# the offline package against `zip -6` on the same chosen files. Prints the ratios.
# Usage: bench/html_index/run.sh [build folder]   (default: build/)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
ninja -C "$build" brivane_core > /dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The driver links the module objects of the build folder directly.
mapfile -t objects < <(find "$build/CMakeFiles/brivane_core.dir" -name '*.o')
g++ -std=c++20 -O2 -I"$root/src" "$here/driver.cpp" "${objects[@]}" -o "$tmp/driver" \
  $(pkg-config --libs yaml-cpp libpcre2-8 icu-uc icu-i18n libcurl libzip libcmark-gfm fmt) \
  -lcmark-gfm-extensions -pthread

best_of() {  # best_of <runs> <folder> : the fastest of n runs, fields "match pack run"
  local n="$1" dir="$2" best="" line
  for _ in $(seq "$n"); do
    cp "$dir.config" "$dir/config_bench.yaml"
    line="$(printf "\n" | "$tmp/driver" "$dir" config_bench.yaml 2>&1 >/dev/null | tail -n 1)"
    if [ -z "$best" ] || awk -v a="$line" -v b="$best" 'BEGIN{split(a,x);split(b,y);exit !(x[3]<y[3])}'; then
      best="$line"
    fi
  done
  echo "$best"
}

for scale in 1 2; do
  dir="$tmp/s$scale"
  python3 "$here/generate.py" "$dir" "$scale"
  cp "$dir/config_bench.yaml" "$dir.config"
  read -r m p r <<< "$(best_of 5 "$dir")"
  eval "match$scale=$m pack$scale=$p run$scale=$r"
  echo "scale $scale: $(ls "$dir" | wc -l) files; scan+match ${m} ms; package ${p} ms; whole run ${r} ms (match+sync = run - package: $(awk -v r="$r" -v p="$p" 'BEGIN{printf "%.1f", r-p}') ms)"
done

# zip -6 on exactly the files the package holds.
dir="$tmp/s1"
(cd "$dir" && unzip -Z1 package.zip > "$tmp/chosen" && rm -f "$tmp/ref.zip" &&
  start=$(date +%s%N) && zip -6 -q -X "$tmp/ref.zip" -@ < "$tmp/chosen" &&
  echo $(( ($(date +%s%N) - start) / 1000000 )) > "$tmp/zip_ms")
zip_ms="$(cat "$tmp/zip_ms")"
best_zip="$zip_ms"
for _ in 1 2; do
  (cd "$dir" && rm -f "$tmp/ref.zip" && start=$(date +%s%N) &&
    zip -6 -q -X "$tmp/ref.zip" -@ < "$tmp/chosen" &&
    echo $(( ($(date +%s%N) - start) / 1000000 )) > "$tmp/zip_ms")
  z="$(cat "$tmp/zip_ms")"; [ "$z" -lt "$best_zip" ] && best_zip="$z"
done
echo "zip -6 on the same $(wc -l < "$tmp/chosen") files: ${best_zip} ms"
awk -v m1="$match1" -v m2="$match2" -v r1="$run1" -v r2="$run2" -v p1="$pack1" -v p2="$pack2" -v z="$best_zip" 'BEGIN {
  printf "ratio scan+match 20k/10k: %.2f (limit 2.0)\n", m2 / m1
  printf "ratio match+sync 20k/10k: %.2f (limit 2.0)\n", (r2 - p2) / (r1 - p1)
  printf "ratio package / zip -6:   %.2f (limit 1.3)\n", p1 / z
}'

#!/usr/bin/env bash
# Start-up time of `bri-vane --help` (target: median under 5 ms on a developer machine).
# Uses hyperfine when present, else a plain loop with `date +%s%N`.
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  sed -n '2,3p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${BRIVANE_BIN:-$root/build/bri-vane}"
[ -x "$bin" ] || "$root/scripts/build" --target bri-vane >/dev/null
runs="${RUNS:-200}"

if command -v hyperfine >/dev/null 2>&1; then
  hyperfine -N --warmup 20 --runs "$runs" --export-json /tmp/brivane-startup.json "$bin --help" >/dev/null
  median=$(python3 -c 'import json;print("%.2f" % (json.load(open("/tmp/brivane-startup.json"))["results"][0]["median"]*1000))')
else
  samples=()
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N); "$bin" --help >/dev/null; t1=$(date +%s%N)
    samples+=($(( (t1 - t0) / 1000 )))
  done
  median=$(printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}')
fi
echo "bri-vane --help: median ${median} ms over ${runs} runs (target < 5 ms)"
awk -v m="$median" 'BEGIN { exit !(m < 5) }' && echo "OK" || echo "ABOVE TARGET"

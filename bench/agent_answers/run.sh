#!/usr/bin/env bash
# Growth of the answer paths with the answer's size (not a test): the coloured diff of a refactor
# (bash-script, manual-gen, readme-gen) on short lines repeated in another order and on an
# ordinary edit, and mmd-gen's clean-up of an answer in nested wrappers, each doubling in size;
# then the whole `bri-vane bash-script` refactor of a 1 MB script with the fake agent, answer to
# result line. Prints seconds and the growth factor from one size to the next (2 is linear,
# 4 square).
# BASELINE_BUILD=<build folder of an earlier checkout> adds that checkout's times; a run longer
# than TIMEOUT seconds (default 60) shows as ">TIMEOUT".
# Usage: bench/agent_answers/run.sh [build folder]   (default: build/)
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
limit="${TIMEOUT:-60}"
ninja -C "$build" bri-vane > /dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# shellcheck source=../build_driver.sh
source "$root/bench/build_driver.sh"
build_driver "$build" "$here/driver.cpp" "$tmp/driver"
drivers=("$tmp/driver")
if [ -n "${BASELINE_BUILD:-}" ]; then
  build_driver "$BASELINE_BUILD" "$here/driver.cpp" "$tmp/baseline"
  drivers+=("$tmp/baseline")
fi

# time_of <driver> <args...>: the seconds the driver reports, or ">limit".
time_of() {
  timeout "$limit" "$@" 2>&1 > /dev/null || { echo ">$limit"; return; }
}

# table <title> <sizes> <driver arguments before the size...>
table() {
  local title="$1" sizes="$2" d s t prev
  shift 2
  printf '\n%s\n%-10s' "$title" bytes
  for d in "${drivers[@]}"; do printf '%18s' "$(basename "$d") s / growth"; done
  printf '\n'
  declare -A last=()
  for s in $sizes; do
    printf '%-10s' "$s"
    for d in "${drivers[@]}"; do
      t="$(time_of "$d" "$@" "$s")"
      prev="${last[$d]:-}"
      if [[ "$t" == ">"* || -z "$prev" || "$prev" == ">"* ]]; then
        printf '%18s' "$t"
      else
        printf '%11s / %4s' "$t" "$(awk -v a="$prev" -v b="$t" 'BEGIN { printf "%.1f", (a > 0 ? b / a : 0) }')"
      fi
      last[$d]="$t"
    done
    printf '\n'
  done
}

table "diff, short lines in another order" "${DIFF_SIZES:-16384 32768 65536 131072 1048576}" diff reordered
table "diff, ordinary edit" "${DIFF_SIZES:-16384 32768 65536 131072 1048576}" diff edited
table "mmd-gen wrapper clean-up, nested wrappers" "${UNWRAP_SIZES:-262144 1258291 5242880}" unwrap

# The whole refactor run: pick the 1 MB script, requirement from the fake editor, the fake agent
# answering with the reordered text, diff (or its notice) printed, script saved.
proj="$tmp/project"
mkdir -p "$proj/bin" "$proj/work"
ln -s "$root/tests/fixtures/fake-agy" "$proj/bin/agy"
python3 - "$proj/work/big.sh" "$proj/answer.sh" <<'PY'
import sys
n = 1048576 // 6
texts = n // 100 + 1
open(sys.argv[1], "w").write("".join(f"x{i % texts}\n" for i in range(n)))
open(sys.argv[2], "w").write("# Script Name: big_new.sh\n" + "".join(f"x{i * 7 % texts}\n" for i in range(n)))
PY
start=$(date +%s%N)
(cd "$proj/work" && printf '1\n' | PATH="$proj/bin:$PATH" FAKE_AGY_DIR="$proj/agy" \
  FAKE_AGY_OUTPUT_FILE="$proj/answer.sh" EDITOR="$root/tests/fixtures/fake-editor" \
  FAKE_EDITOR_TEXT="refactor" BRIVANE_REPO_URL="$root" NO_COLOR=1 \
  "$build/bri-vane" bash-script > "$tmp/command.out" 2> "$tmp/command.err")
end=$(date +%s%N)
printf '\nbash-script refactor of a 1 MB script, whole run: %d ms; %s\n' \
  $(((end - start) / 1000000)) "$(grep -m1 -E '差異過大|變更差異比對' "$tmp/command.out" | cut -c1-60)"

#!/usr/bin/env bash
# Peak memory of an agent run whose agent prints a lot on standard output (target: the peak
# stays within 32 MB of a run whose agent prints nothing, whatever the amount printed).
# Runs bash-script with a stand-in agent that prints SIZES megabytes and then fails.
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  sed -n '2,4p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${BRIVANE_BIN:-$root/build/bri-vane}"
[ -x "$bin" ] || "$root/scripts/build" --target bri-vane >/dev/null
sizes="${SIZES:-0 100 500}"
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/project"
cat > "$work/bin/agy" <<'EOF'
#!/usr/bin/env bash
head -c "$((AGENT_MB * 1000000))" /dev/zero | tr '\0' x
echo "fatal: the model gave up" >&2
exit 1
EOF
chmod +x "$work/bin/agy"
printf '#!/bin/sh\nprintf "a requirement" > "$1"\n' > "$work/bin/editor"
chmod +x "$work/bin/editor"

cd "$work/project"
base=""
for mb in $sizes; do
  printf '\n' | AGENT_MB="$mb" PATH="$work/bin:$PATH" EDITOR="$work/bin/editor" \
    BRIVANE_REPO_URL="$root" NO_COLOR=1 \
    /usr/bin/time -f %M -o "$work/peak" "$bin" bash-script > /dev/null 2>&1 || true
  peak="$(tail -n 1 "$work/peak")"
  [ -n "$base" ] || base="$peak"
  echo "agent output ${mb} MB: peak ${peak} KB (+$((peak - base)) KB)"
done
awk -v d="$((peak - base))" 'BEGIN { exit !(d < 32768) }' && echo "OK" || echo "ABOVE TARGET"

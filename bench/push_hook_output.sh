#!/usr/bin/env bash
# Time and peak memory of commit-push's push when the repository's pre-push hook writes a lot of
# short lines on its standard output (which git gives it), beside plain `git commit && git push`
# with the same hook. The run's standard output goes to /dev/null, as git's does.
# Usage: bench/push_hook_output.sh [--help]   (SIZES: the megabytes the hook writes, "0 20")
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${BRIVANE_BIN:-$root/build/bri-vane}"
[ -x "$bin" ] || "$root/scripts/build" --target bri-vane > /dev/null
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)"; exit 1; }
sizes="${SIZES:-0 20}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" GIT_CONFIG_NOSYSTEM=1 NO_COLOR=1
mkdir -p "$HOME" "$work/bin"
git config --global user.name bench && git config --global user.email bench@example.invalid
git config --global init.defaultBranch main
ln -s "$root/tests/fixtures/fake-agy" "$work/bin/agy"
printf "alias git-log-status=true\n" > "$HOME/.bashrc"

# A repository with its origin, one commit pushed, and the hook writing $1 megabytes.
set_up() {
  rm -rf "$work/case" && mkdir "$work/case" && cd "$work/case"
  git init -q --bare origin.git
  git init -q work && cd work
  printf '_agy/\n' >> .git/info/exclude
  printf 'one\n' > a.txt && git add -A && git commit -qm initial
  git remote add origin ../origin.git && git push -q -u origin main 2> /dev/null
  printf '#!/bin/sh\nyes "pre-push: checking one more file" | head -c %s\n' "$(($1 * 1000000))" > .git/hooks/pre-push
  chmod +x .git/hooks/pre-push
  printf 'two\n' >> a.txt
}

# "<seconds> <peak KB>" of a command, its output thrown away.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" > /dev/null 2>&1 < "${input:-/dev/null}" || true
  cat "$work/time"
}

printf '%-8s %-28s %10s %12s\n' "hook MB" "what" "seconds" "peak MB"
for mb in $sizes; do
  set_up "$mb"
  git commit -qam "fix: the change"
  read -r secs kb < <(measure git push)
  printf '%-8s %-28s %10s %12.1f\n' "$mb" "git push" "$secs" "$(echo "$kb / 1024" | bc -l)"

  set_up "$mb"
  printf 'y\n' > "$work/answers"
  read -r secs kb < <(input="$work/answers" PATH="$work/bin:$PATH" FAKE_AGY_DIR="$work/agy" \
    FAKE_AGY_OUTPUT="fix: the change" BRIVANE_REPO_URL="$root" measure "$bin" commit-push)
  [ "$(git -C "$work/case/origin.git" rev-parse main)" = "$(git rev-parse HEAD)" ] ||
    echo "(the run did not push: see a run by hand)"
  printf '%-8s %-28s %10s %12.1f\n' "$mb" "commit-push (whole run)" "$secs" "$(echo "$kb / 1024" | bc -l)"
done

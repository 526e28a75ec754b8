#!/usr/bin/env bats
# The scenarios' shared fixtures (cached_fixture): a fixture is built once for the entries that
# see the same inputs and anew when one of them differs. Each case runs a small test file twice,
# each time as a bats run of its own (as two ctest entries are), over one cache, with one input
# changed between the two runs, and counts how often the fixture was built.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
  SUITE="$SANDBOX/suite"
  mkdir -p "$SUITE" "$SANDBOX/source"
  # The test file loads the scenario library from beside it, as every scenario file does.
  cp "$BRIVANE_SOURCE_DIR/tests/scenarios/lib.bash" "$SUITE/"
  printf 'one\n' > "$SANDBOX/source/file"
  export GIT_CONFIG_SYSTEM="$SANDBOX/gitconfig-system"
  : > "$GIT_CONFIG_SYSTEM"
}

# Writes the test file, whose top sets COLOUR to $1: its fixture holds what BUILD saw (also left
# in $SANDBOX/seen), and each build notes itself in the cache's folder.
write_suite() {
  cat > "$SUITE/probe.bats" <<EOF
load lib
COLOUR=$1
setup() { setup_sandbox; }
build() {
  echo built >> "\$BRIVANE_TEST_CACHE/builds"
  { echo "\$COLOUR"; git config --system --list; } > seen
  cp -p "$SANDBOX/source/file" file
}
TEST "probe" {
  cached_fixture probe build "\$SANDBOX/copy" "$SANDBOX/source"
  cp "\$SANDBOX/copy/seen" "$SANDBOX/seen"
}
EOF
  # (written here so, lest the list of this file's own scenarios take it for one)
  sed -i 's/^TEST /@test /' "$SUITE/probe.bats"
}

# One bats run of the test file over the shared cache.
run_suite() {
  env BRIVANE_TEST_CACHE="$SANDBOX/cache" "$@" bats "$SUITE/probe.bats" > "$SANDBOX/bats.out" 2>&1 ||
    { cat "$SANDBOX/bats.out"; return 1; }
}

builds() { wc -l < "$SANDBOX/cache/builds"; }

# Runs the test file, then changes what $1 says and runs it again: the fixture is built $2 times.
case_builds() {
  write_suite blue
  run_suite
  [ "$(builds)" -eq 1 ]
  eval "$1"
  [ "$(builds)" -eq "$2" ] || { echo "built $(builds) times, not $2"; return 1; }
}

@test "a fixture: another bats run with the same inputs takes the one already built" {
  case_builds 'run_suite' 1
  [ -z "$(find "$SANDBOX/cache/fixtures" -name '.probe-*')" ]
}

@test "a fixture: a variable set at the top of the test file changed" {
  case_builds 'write_suite green && run_suite' 2
  [ "$(head -1 "$SANDBOX/seen")" = green ]
}

@test "a fixture: an exported variable changed" {
  case_builds 'run_suite PROBE_SETTING=on' 2
}

@test "a fixture: the umask changed" {
  case_builds '(umask 077 && run_suite)' 2
}

@test "a fixture: the system git settings changed" {
  case_builds 'git config --file "$GIT_CONFIG_SYSTEM" probe.setting on && run_suite' 2
  grep -qx 'probe.setting=on' "$SANDBOX/seen"
}

@test "a fixture: a source file's content changed" {
  case_builds 'printf "two\n" > "$SANDBOX/source/file" && run_suite' 2
}

@test "a fixture: a source file's mode changed" {
  case_builds 'chmod +x "$SANDBOX/source/file" && run_suite' 2
}

@test "a fixture: the build that failed is removed, and a later run builds it" {
  write_suite blue
  sed -i 's/^build() {$/build() { [ -e "$BRIVANE_TEST_CACHE\/allow" ] || return 1/' "$SUITE/probe.bats"
  run ! run_suite
  [ -z "$(ls -A "$SANDBOX/cache/fixtures")" ]
  touch "$SANDBOX/cache/allow"
  run_suite
  [ "$(builds)" -eq 1 ]
}

@test "a fixture: every scenario entry of a ctest run comes after the cache is emptied" {
  local build
  build="$(dirname "${BRIVANE_TEST_CACHE:?run through ctest}")"
  # ctest lists the entries from copies of the build's test files: run in the build folder, it
  # would write its log of a run over the log of the run going on, which scripts/test reads.
  mkdir -p "$SANDBOX/listing/tests"
  cp "$build/CTestTestfile.cmake" "$SANDBOX/listing/"
  cp "$build/tests/CTestTestfile.cmake" "$SANDBOX/listing/tests/"
  (cd "$SANDBOX/listing" && ctest --show-only=json-v1) > "$SANDBOX/tests.json"
  python3 -c '
import json, sys
tests = json.load(open(sys.argv[1]))["tests"]
def fixtures(t, kind):
    return [v for p in t.get("properties", []) if p["name"] == kind for v in p["value"]]
fresh = [t for t in tests if "scenario_fixtures" in fixtures(t, "FIXTURES_SETUP")]
assert [t["command"][-3:] for t in fresh] == [["rm", "-rf", sys.argv[2]]], fresh
late = [t["name"] for t in tests if t["name"].startswith("scenario.")
        and "scenario_fixtures" not in fixtures(t, "FIXTURES_REQUIRED")]
assert not late, late
' "$SANDBOX/tests.json" "$BRIVANE_TEST_CACHE/fixtures"
}

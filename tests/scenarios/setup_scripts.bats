#!/usr/bin/env bats
# The scripts a newcomer runs: what scripts/install and scripts/test ask apt for, how a build
# folder is configured and keeps its choice, and each script's usage, seen through stand-ins for
# apt-get, dpkg-query, sudo, cmake and ctest that note their arguments; and what a configure
# without the tests looks for, and one of the tests that fails leaves, with CMake itself.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
  SCRIPTS="$BRIVANE_SOURCE_DIR/scripts"
  # Every folder a script could make is in the sandbox, should one do more than it is asked.
  export BRIVANE_BUILD_DIR="$SANDBOX/build" BRIVANE_SANITIZE_BUILD_DIR="$SANDBOX/build-sanitize"
  export BRIVANE_FUZZ_BUILD_DIR="$SANDBOX/build-fuzz"
  unset BRIVANE_CMAKE_ARGS BRIVANE_BUILD_TESTING BRIVANE_SKIP_OPTIONAL_DEPS BRIVANE_SKIP_SANITIZE
}

# Stand-ins on PATH: no package is installed, dpkg-query and apt-get note what they were asked,
# cmake notes its arguments and, when it configures, leaves a build folder as CMake would
# (build.ninja and the cache's BUILD_TESTING), ctest notes its arguments.
fake_tools() {
  local calls="$SANDBOX/calls"
  cat > "$SANDBOX/bin/dpkg-query" <<EOF
#!/usr/bin/env bash
printf 'dpkg-query %s\n' "\$*" >> "$calls"
exit 1
EOF
  cat > "$SANDBOX/bin/apt-get" <<EOF
#!/usr/bin/env bash
printf 'apt-get %s\n' "\$*" >> "$calls"
EOF
  cat > "$SANDBOX/bin/sudo" <<'EOF'
#!/usr/bin/env bash
exec "$@"
EOF
  cat > "$SANDBOX/bin/ctest" <<EOF
#!/usr/bin/env bash
printf 'ctest %s\n' "\$*" >> "$calls"
EOF
  cat > "$SANDBOX/bin/cmake" <<EOF
#!/usr/bin/env bash
printf 'cmake %s\n' "\$*" >> "$calls"
dir="" testing=""
while [ \$# -gt 0 ]; do
  case "\$1" in
    -B) dir="\$2"; shift ;;
    -DBUILD_TESTING=*) testing="\${1#-DBUILD_TESTING=}" ;;
  esac
  shift
done
[ -n "\$dir" ] || exit 0
mkdir -p "\$dir" && : > "\$dir/build.ninja"
if [ -n "\$testing" ]; then
  grep -v '^BUILD_TESTING:' "\$dir/CMakeCache.txt" > "\$dir/cache" 2> /dev/null || true
  printf 'BUILD_TESTING:BOOL=%s\n' "\$testing" >> "\$dir/cache" && mv "\$dir/cache" "\$dir/CMakeCache.txt"
fi
EOF
  chmod +x "$SANDBOX"/bin/{dpkg-query,apt-get,sudo,ctest,cmake}
}

# The packages the noted calls asked apt-get to install, one a line.
asked_for() { awk '$1 == "apt-get" && $2 == "install" { for (i = 3; i <= NF; i++) if ($i !~ /^-/) print $i }' "$SANDBOX/calls"; }

BUILD_PACKAGES="cmake ninja-build g++ pkg-config ca-certificates libyaml-dev zlib1g-dev libpcre2-dev libicu-dev libcurl4-openssl-dev libcmark-gfm-dev libcmark-gfm-extensions-dev"
TEST_PACKAGES="libgtest-dev libgmock-dev bats openssl chromium fonts-dejavu-core fonts-dejavu-extra fontconfig"

@test "scripts/install asks apt only for what the build needs and builds the program alone, without the tests" {
  fake_tools
  run "$SCRIPTS/install" "$SANDBOX/prefix"
  [ "$status" -eq 0 ]
  local asked p
  asked=" $(asked_for | tr '\n' ' ') "
  for p in $BUILD_PACKAGES; do [[ "$asked" == *" $p "* ]] || { echo "not asked for: $p"; return 1; }; done
  for p in $TEST_PACKAGES; do [[ "$asked" != *" $p "* ]] || { echo "asked for a test package: $p"; return 1; }; done
  grep -qx "cmake -S $BRIVANE_SOURCE_DIR -B $SANDBOX/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF" "$SANDBOX/calls"
  grep -qx "cmake --build $SANDBOX/build --target bri-vane" "$SANDBOX/calls"
  grep -qx "cmake --install $SANDBOX/build --prefix $SANDBOX/prefix --strip" "$SANDBOX/calls"
  [[ "$output" == *"without the tests"* ]]
}

@test "scripts/test asks apt for the tests' packages too and turns the tests on in a folder scripts/install configured" {
  fake_tools
  run "$SCRIPTS/install" "$SANDBOX/prefix"
  [ "$status" -eq 0 ]
  : > "$SANDBOX/calls"
  BRIVANE_SKIP_SANITIZE=1 run "$SCRIPTS/test"
  [ "$status" -eq 0 ]
  local asked p
  asked=" $(asked_for | tr '\n' ' ') "
  for p in $BUILD_PACKAGES $TEST_PACKAGES; do [[ "$asked" == *" $p "* ]] || { echo "not asked for: $p"; return 1; }; done
  grep -qx "cmake -S $BRIVANE_SOURCE_DIR -B $SANDBOX/build -DBUILD_TESTING=ON" "$SANDBOX/calls"
  grep -qx 'BUILD_TESTING:BOOL=ON' "$SANDBOX/build/CMakeCache.txt"
  grep -q '^ctest ' "$SANDBOX/calls"
}

@test "a configure with BUILD_TESTING off looks for no test tool and has no test target" {
  run cmake -S "$BRIVANE_SOURCE_DIR" -B "$SANDBOX/build" -G Ninja -DBUILD_TESTING=OFF
  [ "$status" -eq 0 ]
  run ! grep -E '^(BATS|GTest_DIR|GTEST_[A-Z_]*|GMOCK_[A-Z_]*):' "$SANDBOX/build/CMakeCache.txt"
  run ninja -C "$SANDBOX/build" -t targets all
  [ "$status" -eq 0 ]
  [[ "$output" == *$'\nbri-vane: '* ]]
  [[ "$output" != *unit_tests* && "$output" != *hold_exec* && "$output" != *fuzz_* ]]
  cd "$SANDBOX/build"
  run ctest -N
  [[ "$output" == *"Total Tests: 0"* ]]
}

@test "after scripts/install, a plain scripts/build builds the program alone: no tests turned on, nothing asked of apt" {
  fake_tools
  # scripts/install installs no test package, so it keeps the tests off whatever the
  # environment asks.
  BRIVANE_BUILD_TESTING=ON run "$SCRIPTS/install" "$SANDBOX/prefix"
  [ "$status" -eq 0 ]
  run ! grep -e '-DBUILD_TESTING=ON' "$SANDBOX/calls"
  : > "$SANDBOX/calls"
  run "$SCRIPTS/build" --target bri-vane
  [ "$status" -eq 0 ]
  [ "$(cat "$SANDBOX/calls")" = "cmake --build $SANDBOX/build --target bri-vane" ]
  grep -qx 'BUILD_TESTING:BOOL=OFF' "$SANDBOX/build/CMakeCache.txt"
  [ -z "$output" ]
}

# scripts/build on a folder that is new, configured with the tests OFF or ON, or so configured
# and its cache deleted since (no-cache-OFF, no-cache-ON), with
# BRIVANE_BUILD_TESTING unset or set: the configure it runs (none: "-") and what the folder is
# configured with afterwards.
build_folder() {
  local folder="$1" wanted="$2" configure="$3" after="$4"
  fake_tools
  if [ "$folder" != new ]; then
    cmake -S "$BRIVANE_SOURCE_DIR" -B "$SANDBOX/build" -DBUILD_TESTING="${folder#no-cache-}"
    [[ "$folder" != no-cache-* ]] || rm "$SANDBOX/build/CMakeCache.txt"
    : > "$SANDBOX/calls"
  fi
  BRIVANE_BUILD_TESTING="$wanted" run "$SCRIPTS/build" --target bri-vane
  [ "$status" -eq 0 ]
  local expected=()
  case "$configure" in
    -) ;;
    new-*) expected+=("cmake -S $BRIVANE_SOURCE_DIR -B $SANDBOX/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=${configure#new-}") ;;
    *) expected+=("cmake -S $BRIVANE_SOURCE_DIR -B $SANDBOX/build -DBUILD_TESTING=$configure") ;;
  esac
  expected+=("cmake --build $SANDBOX/build --target bri-vane")
  diff <(printf '%s\n' "${expected[@]}") "$SANDBOX/calls"
  grep -qx "BUILD_TESTING:BOOL=$after" "$SANDBOX/build/CMakeCache.txt"
}

@test "scripts/build: a new folder goes without the tests" { build_folder new '' new-OFF OFF; }
@test "scripts/build: a new folder with BRIVANE_BUILD_TESTING=ON" { build_folder new ON new-ON ON; }
@test "scripts/build: a folder without the tests keeps its choice" { build_folder OFF '' - OFF; }
@test "scripts/build: a folder with the tests keeps its choice" { build_folder ON '' - ON; }
@test "scripts/build: BRIVANE_BUILD_TESTING=ON turns the tests on" { build_folder OFF ON ON ON; }
@test "scripts/build: BRIVANE_BUILD_TESTING=OFF turns the tests off" { build_folder ON OFF OFF OFF; }
@test "scripts/build: a folder whose cache was deleted is new again" { build_folder no-cache-ON '' new-OFF OFF; }
@test "scripts/build: a folder whose cache was deleted, with BRIVANE_BUILD_TESTING=ON" { build_folder no-cache-OFF ON new-ON ON; }

# A small project at $SANDBOX/project with CMakeLists.txt from standard input and scripts/build
# beside it, built in $SANDBOX/build, for what CMake and Ninja themselves do.
small_project() {
  mkdir -p "$SANDBOX/project/scripts"
  cp "$SCRIPTS/build" "$SANDBOX/project/scripts/"
  cat > "$SANDBOX/project/CMakeLists.txt"
}

@test "a build folder whose cache was deleted is configured again and builds, with CMake and Ninja themselves" {
  small_project <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(small NONE)
include(CTest)
EOF
  BRIVANE_BUILD_TESTING=ON run "$SANDBOX/project/scripts/build" --target build.ninja
  [ "$status" -eq 0 ]
  rm "$SANDBOX/build/CMakeCache.txt"
  run "$SANDBOX/project/scripts/build" --target build.ninja
  [ "$status" -eq 0 ] || { echo "$output"; false; }
  [[ "$output" == *"build: configuring $SANDBOX/build (CMake, Ninja, RelWithDebInfo, without the tests)"* ]]
  grep -qx 'BUILD_TESTING:BOOL=OFF' "$SANDBOX/build/CMakeCache.txt"
  run ninja -C "$SANDBOX/build" build.ninja
  [ "$status" -eq 0 ]
}

@test "a configure of the tests that fails leaves the folder as it was, for every later build" {
  # scripts/build in a small project whose tests cannot be configured on this machine, with CMake
  # and Ninja themselves: CMake keeps a failed configure's values in the cache, and Ninja re-runs
  # the configure at every build once the cache is newer than build.ninja.
  small_project <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(small NONE)
include(CTest)
if(BUILD_TESTING)
  message(FATAL_ERROR "the tests' tools are missing")
endif()
EOF
  run "$SANDBOX/project/scripts/build" --target build.ninja
  [ "$status" -eq 0 ]
  BRIVANE_BUILD_TESTING=ON run "$SANDBOX/project/scripts/build" --target build.ninja
  [ "$status" -eq 1 ]
  [[ "$output" == *"the tests' tools are missing"* ]]
  [[ "$output" == *"build: that configure failed; $SANDBOX/build is left without the tests, as it was"* ]]
  [[ "$output" == *"scripts/install-deps installs what the tests need"* ]]
  grep -qx 'BUILD_TESTING:BOOL=OFF' "$SANDBOX/build/CMakeCache.txt"
  # What scripts/install, scripts/run and every build do first: no configure that fails again.
  run ninja -C "$SANDBOX/build" build.ninja
  [ "$status" -eq 0 ]
  run "$SANDBOX/project/scripts/build" --target build.ninja
  [ "$status" -eq 0 ]
}

# What the sandbox holds, less the files bats keeps a run's standard error in.
sandbox_files() { find "$SANDBOX" ! -name 'separate-stderr-*' | sort; }

# A script's -h and --help print its usage on standard output and do nothing else: nothing asked of
# dpkg-query or apt-get, no cmake or ctest, nothing made in the sandbox or the current folder.
usage_only() {
  local script="$1" usage_line="$2" before option
  fake_tools
  before="$(sandbox_files)"
  for option in --help -h; do
    run --separate-stderr "$BRIVANE_SOURCE_DIR/$script" "$option"
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "$usage_line" ]
    [ "${#lines[@]}" -ge 3 ]
    [ -z "$stderr" ]
  done
  [ ! -e "$SANDBOX/calls" ]
  diff <(echo "$before") <(sandbox_files)
}

@test "scripts/build --help" { usage_only scripts/build "usage: scripts/build [-h | --help] [cmake --build arguments...]"; }
@test "scripts/install --help" { usage_only scripts/install "usage: scripts/install [-h | --help] [--] [PREFIX]"; }
@test "scripts/install-deps --help" { usage_only scripts/install-deps "usage: scripts/install-deps [-h | --help] [build]"; }
@test "scripts/run --help" { usage_only scripts/run "usage: scripts/run [-h | --help] [--] [bri-vane arguments...]"; }
@test "scripts/test --help" { usage_only scripts/test "usage: scripts/test [-h | --help] [--] [ctest arguments...]"; }
@test "scripts/fuzz --help" { usage_only scripts/fuzz "usage: scripts/fuzz [-h | --help] [SECONDS [TARGET...]]"; }
@test ".ci/run --help" { usage_only .ci/run "usage: .ci/run [-h | --help]"; }

# What a script whose arguments are its own refuses: exit 2 with the usage on standard error, and
# nothing else done.
refused() {
  local script="$1" before
  shift
  fake_tools
  before="$(sandbox_files)"
  run --separate-stderr "$BRIVANE_SOURCE_DIR/$script" "$@"
  [ "$status" -eq 2 ]
  [ -z "$output" ]
  [[ "$stderr" == *$'\n'"usage: $script "* ]]
  [ ! -e "$SANDBOX/calls" ]
  diff <(echo "$before") <(sandbox_files)
}

@test "scripts/install refuses an unknown option" { refused scripts/install --prefix=/opt; }
@test "scripts/install refuses a second PREFIX" { refused scripts/install "$SANDBOX/a" "$SANDBOX/b"; }
@test "scripts/install-deps refuses an unknown option" { refused scripts/install-deps --all; }
@test "scripts/fuzz refuses an unknown option" { refused scripts/fuzz 10 --jobs=4; }
@test "scripts/fuzz refuses SECONDS that are not a number" { refused scripts/fuzz 1m; }
@test ".ci/run refuses arguments" { refused .ci/run -R entry; }

@test "past the script's own --help, arguments go on: run's to bri-vane, test's to ctest, build's to cmake --build" {
  fake_tools
  cmake -S "$BRIVANE_SOURCE_DIR" -B "$SANDBOX/build" -DBUILD_TESTING=ON
  printf '#!/usr/bin/env bash\nprintf "bri-vane %%s\\n" "$*"\n' > "$SANDBOX/build/bri-vane"
  chmod +x "$SANDBOX/build/bri-vane"
  run --separate-stderr "$SCRIPTS/run" -- --help
  [ "$status" -eq 0 ] && [ "$output" = "bri-vane --help" ]
  run --separate-stderr "$SCRIPTS/run" inkpress --help
  [ "$status" -eq 0 ] && [ "$output" = "bri-vane inkpress --help" ]
  : > "$SANDBOX/calls"
  BRIVANE_SKIP_SANITIZE=1 run "$SCRIPTS/test" -- -R entry --help
  [ "$status" -eq 0 ]
  grep -qx 'ctest --output-on-failure -j [0-9]* -R entry --help' "$SANDBOX/calls"
  : > "$SANDBOX/calls"
  run "$SCRIPTS/build" -j1 --help
  [ "$(cat "$SANDBOX/calls")" = "cmake --build $SANDBOX/build -j1 --help" ]
}

# A PATH of the sandbox's own for a script run by an unprivileged user (a stand-in for id says uid
# 1000): fake_tools' stand-ins, less sudo, then /usr/bin's programs less sudo and those named.
own_path() {
  local name skip=(-name sudo)
  fake_tools
  rm "$SANDBOX/bin/sudo"
  printf '#!/bin/sh\nif [ "$1" = -u ]; then echo 1000; else exec /usr/bin/id "$@"; fi\n' > "$SANDBOX/bin/id"
  chmod +x "$SANDBOX/bin/id"
  for name in "$@"; do skip+=(-o -name "$name"); done
  mkdir "$SANDBOX/usr-bin"
  find /usr/bin -mindepth 1 -maxdepth 1 ! \( "${skip[@]}" \) -exec ln -s -t "$SANDBOX/usr-bin" {} +
  export PATH="$SANDBOX/bin:$SANDBOX/usr-bin"
}

# What scripts/install-deps left in $stderr when it could not install: the missing packages named,
# every one of those in $1 among them, and the administrator's command for exactly those; nothing
# asked of apt-get, nothing built.
named_for_the_administrator() {
  local missing command p
  missing="$(sed -n 's/^install-deps: missing what [^:]*: //p' <<< "$stderr")"
  command="$(grep '^  apt-get install' <<< "$stderr")"
  [ "$command" = "  apt-get install --no-install-recommends $missing" ] || { echo "$stderr"; false; }
  for p in $1; do [[ " $missing " == *" $p "* ]] || { echo "not named: $p"; false; }; done
  [[ "$stderr" != *"command not found"* ]]
  run ! grep -e '^apt-get' -e '^cmake' "$SANDBOX/calls"
}

@test "scripts/install as a user without sudo: the missing packages and the one command an administrator runs, status 1" {
  own_path
  run --separate-stderr "$SCRIPTS/install" "$SANDBOX/prefix"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"install-deps: not root, and sudo is not installed: apt-get cannot install them from here; an administrator installs them with:"* ]]
  named_for_the_administrator "$BUILD_PACKAGES"
}

@test "scripts/install-deps as a user whom sudo refuses: the missing packages and the one command an administrator runs, status 1" {
  own_path
  printf '#!/bin/sh\necho "Sorry, user tester may not run sudo here." >&2\nexit 1\n' > "$SANDBOX/bin/sudo"
  chmod +x "$SANDBOX/bin/sudo"
  run --separate-stderr "$SCRIPTS/install-deps"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Sorry, user tester may not run sudo here."* ]]
  [[ "$stderr" == *"install-deps: sudo apt-get update failed (status 1); an administrator installs them with:"* ]]
  [[ "$stderr" == *"install-deps: and, optional (the browser checks are skipped without them): chromium"* ]]
  named_for_the_administrator "$BUILD_PACKAGES libgtest-dev bats"
}

@test "scripts/install with cmake installed but not on PATH: named as such, status 1, nothing built" {
  own_path cmake
  rm "$SANDBOX/bin/cmake"
  printf '#!/bin/sh\nprintf "install ok installed"\n' > "$SANDBOX/bin/dpkg-query"
  run --separate-stderr "$SCRIPTS/install" "$SANDBOX/prefix"
  [ "$status" -eq 1 ]
  [ "$(grep 'not on PATH' <<< "$stderr")" = "install-deps: cmake is installed (Debian package cmake) but not on PATH: $PATH" ]
  [[ "$stderr" != *"command not found"* ]]
  [ ! -e "$SANDBOX/build" ]
}

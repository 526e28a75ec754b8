#!/usr/bin/env bats
# The scripts that set a machine up: what scripts/install and scripts/test ask apt for and how they
# configure the build, seen through stand-ins for apt-get, dpkg-query, sudo, cmake and ctest that
# note their arguments; and what a configure without the tests looks for, with CMake itself.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
  SCRIPTS="$BRIVANE_SOURCE_DIR/scripts"
  export BRIVANE_BUILD_DIR="$SANDBOX/build"
  unset BRIVANE_CMAKE_ARGS BRIVANE_BUILD_TESTING BRIVANE_SKIP_OPTIONAL_DEPS
}

# Stand-ins on PATH: no package is installed, apt-get and sudo note what they were asked, cmake
# notes its arguments and, when it configures, leaves a build folder as CMake would (build.ninja
# and the cache's BUILD_TESTING), ctest notes it ran.
fake_tools() {
  local calls="$SANDBOX/calls"
  cat > "$SANDBOX/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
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

BUILD_PACKAGES="cmake ninja-build g++ pkg-config libyaml-dev zlib1g-dev libpcre2-dev libicu-dev libcurl4-openssl-dev libcmark-gfm-dev libcmark-gfm-extensions-dev"
TEST_PACKAGES="libgtest-dev libgmock-dev bats chromium fonts-dejavu-core fonts-dejavu-extra fontconfig"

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

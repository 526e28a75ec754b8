# Shared set-up for scenario tests (load from a .bats file with: load lib).
# Every test gets a private sandbox: HOME with a git identity and an empty .bashrc, the fake agent
# first on PATH, the fake editor as EDITOR, the repository location pointed at this checkout,
# and an empty working folder $WORK (the current folder).

setup_sandbox() {
  : "${BRIVANE_BIN:?run through ctest or set BRIVANE_BIN}"
  : "${BRIVANE_SOURCE_DIR:?run through ctest or set BRIVANE_SOURCE_DIR}"
  SANDBOX="$(cd "$BATS_TEST_TMPDIR" && pwd -P)"
  FIXTURES="$BRIVANE_SOURCE_DIR/tests/fixtures"
  export HOME="$SANDBOX/home"
  mkdir -p "$HOME" "$SANDBOX/bin" "$SANDBOX/work"
  git config --global user.name "Scenario Tester"
  git config --global user.email "tester@example.invalid"
  git config --global init.defaultBranch main
  : > "$HOME/.bashrc"
  ln -sf "$FIXTURES/fake-agy" "$SANDBOX/bin/agy"
  ln -sf "$BRIVANE_BIN" "$SANDBOX/bin/bri-vane"
  export PATH="$SANDBOX/bin:$PATH"
  export FAKE_AGY_DIR="$SANDBOX/agy"
  export EDITOR="$FIXTURES/fake-editor"
  unset VISUAL VURUD_DEBUG GEMINI_API_KEY
  export NO_COLOR=1
  export BRIVANE_REPO_URL="$BRIVANE_SOURCE_DIR"
  export BRIVANE_LIB_REPO_URL="$SANDBOX/no-such-lib-repo"
  WORK="$SANDBOX/work"
  cd "$WORK"
}

# Every command the program registers, as its own help lists them. The scenarios that go through
# every command of a kind start from this list, so a command added later is not left out unseen.
registered_commands() {
  "${BRIVANE_BIN:?}" --help | sed -n '/^Commands:$/,$p' | awk 'NR > 1 && NF { print $1 }'
}

# The commands that never call the agent; every other registered command is an agent command.
AGENT_FREE_COMMANDS="start inkpress html-index"
agent_commands() {
  local cmd
  for cmd in $(registered_commands); do
    [[ " $AGENT_FREE_COMMANDS " == *" $cmd "* ]] || echo "$cmd"
  done
}

# The module a command is also started as (under its own name); unknown commands fail.
module_of() {
  case "$1" in
    readme-gen) echo quillmark ;;
    start) echo launchdeck ;;
    commit-push) echo harborlift ;;
    manual-gen) echo tomewright ;;
    template-gen) echo patternsmith ;;
    mmd-gen) echo chartweave ;;
    bash-script) echo shellsmith ;;
    dozud-go) echo docmender ;;
    vurud-new-project) echo seedbed ;;
    vurud-add-feature) echo limbgraft ;;
    vurud-refactor) echo moldwright ;;
    inkpress) echo inkpress ;;
    html-index) echo pagetrove ;;
    *) echo "no module known for command $1" >&2; return 1 ;;
  esac
}

# Fails, naming each one, when a registered command is neither in the first list nor in the
# second (the commands a table leaves out on purpose). Both are lists of command names separated
# by blanks or line ends.
# Usage: assert_covers_every_command "$LISTED" "$LEFT_OUT"
assert_covers_every_command() {
  local listed left_out cmd missing=""
  listed=" $(tr '\n' ' ' <<< "$1") " left_out=" $(tr '\n' ' ' <<< "$2") "
  for cmd in $(registered_commands); do
    [[ "$listed" == *" $cmd "* || "$left_out" == *" $cmd "* ]] || missing+=" $cmd"
  done
  [ -z "$missing" ] || { echo "neither listed nor left out on purpose:$missing"; return 1; }
}

# The rows of a table of scenarios in the running file, a scenario a row, named PREFIX<row>SUFFIX:
# each row once, one a line, as the test file writes them. A scenario that checks what the rows
# cover (every command, say) reads them here, so that a row is a ctest entry of its own and
# still counted.
# Usage: scenario_rows PREFIX SUFFIX
scenario_rows() {
  local prefix="$1" suffix="$2" line name
  local pattern='^[[:blank:]]*@test[[:blank:]]+(.*[^[:blank:]])[[:blank:]]+\{'
  while IFS= read -r line; do
    [[ "$line" =~ $pattern ]] || continue
    name="${BASH_REMATCH[1]#[\'\"]}"
    name="${name%[\'\"]}"
    [[ "$name" == "$prefix"*"$suffix" ]] || continue
    name="${name#"$prefix"}"
    printf '%s\n' "${name%"$suffix"}"
  done < "${BATS_TEST_FILENAME:?}"
}

# Whether PATH lies in this checkout.
in_checkout() { [[ "$(readlink -f "$1")/" == "$(readlink -f "$BRIVANE_SOURCE_DIR")/"* ]]; }

# Runs a command as an unprivileged user, for whom file permissions hold: as it is when the tests
# do not run as root, else as "nobody" through setpriv, the sandbox handed to that user. What that
# user reads of this checkout is copied into the sandbox first (the repository's goal, skill and
# template files, the fake agent and editor), as the checkout may lie in a folder that only its
# owner can enter (a home folder, a `mktemp -d` one); the program is started before setpriv gives
# up root's rights, and needs no copy.
as_user() {
  if [ "$(id -u)" -ne 0 ]; then
    "$@"
    return
  fi
  chmod o+x "$BATS_RUN_TMPDIR"
  local own="$SANDBOX/as-user" link target name
  rm -rf "$own"
  mkdir "$own"
  (
    if [ -d "${BRIVANE_REPO_URL:-}" ] && in_checkout "$BRIVANE_REPO_URL"; then
      mkdir "$own/repo"
      for name in _agy template; do
        [ ! -d "$BRIVANE_REPO_URL/$name" ] || cp -R "$BRIVANE_REPO_URL/$name" "$own/repo/"
      done
      export BRIVANE_REPO_URL="$own/repo"
    fi
    if [ -f "${EDITOR:-}" ] && in_checkout "$EDITOR"; then
      cp "$EDITOR" "$own/editor"
      export EDITOR="$own/editor"
    fi
    for link in "$SANDBOX"/bin/*; do
      [ -L "$link" ] || continue
      target="$(readlink -f "$link")"
      if [ "$target" != "$(readlink -f "$BRIVANE_BIN")" ] && in_checkout "$target"; then
        rm "$link"
        cp "$target" "$link"
      fi
    done
    chown -R 65534:65534 "$SANDBOX"
    setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
  )
}

need_user() {
  if [ "$(id -u)" -eq 0 ] && ! command -v setpriv > /dev/null; then
    skip "running as root without setpriv: file permissions cannot be shown"
  fi
}

# What of a scenario's environment a fixture's BUILD sees, one variable a line, values with their
# line ends written as \n: the exported variables, less those bats and bash keep for their own
# book-keeping, with the paths of the bats run (each ctest entry is a bats run of its own, so every
# entry has its own) written as placeholders. Two entries whose environments differ only there
# build the same fixture.
fixture_environment() {
  local -a places=()
  local tmp
  # The longer first, resolved and as given: the sandbox lies in the test folder in the run folder.
  for tmp in "${SANDBOX:-}" "${BATS_TEST_TMPDIR:-}" "${BATS_RUN_TMPDIR:-}"; do
    [ -n "$tmp" ] || continue
    places+=("$tmp")
    [ ! -d "$tmp" ] || places+=("$(cd "$tmp" && pwd -P)")
  done
  local name value place
  while IFS= read -r -d '' name; do
    case "$name" in
      BATS_* | PWD | OLDPWD | SHLVL | _) continue ;;
    esac
    value="${!name}"
    for place in "${places[@]}"; do value="${value//"$place"/<bats run>}"; done
    value="${value//$'\n'/\\n}"
    printf '%s=%s\n' "$name" "$value"
  done < <(compgen -e | sort | tr '\n' '\0')
}

# Copies the fixture NAME into folder DEST (made when missing), BUILD (a function, run in a
# subshell in an empty folder that becomes the fixture) having built it once for every scenario
# of a test run that sees the same inputs: in the build folder's test cache ($BRIVANE_TEST_CACHE,
# else the bats run's own folder), which ctest empties at the start of every run. The cache key
# holds everything BUILD may depend on: the text of every function, of the test file and of the
# scenario libraries beside it (and so the variables set at their top), the exported environment
# (fixture_environment), the umask, git's version, the system and user git settings, and the
# contents and modes of the files and folders SOURCE named. BUILD reads no variable its caller
# set for the one call (pass such an input as a SOURCE, or give the fixture another NAME).
# Entries run at once: each builds in a folder of its own beside the cache and moves it into place
# in one rename, and one that finds the place taken uses what is there; a build that fails is
# removed, and one a killed entry left is removed with the rest at the next run's start. A fixture
# holds no absolute path of the sandbox it was built in: BUILD writes paths relative to the
# fixture, and the test sets them after.
# Usage: cached_fixture NAME BUILD DEST [SOURCE...]
cached_fixture() {
  local name="$1" build="$2" dest="$3" cache key ready building text
  shift 3
  cache="${BRIVANE_TEST_CACHE:-$BATS_RUN_TMPDIR/test-cache}/fixtures"
  declare -F "$build" > /dev/null || { echo "cached_fixture: no function $build" >&2; return 1; }
  # (without bats' trap, which runs before every command of the many the key takes)
  key="$( trap - DEBUG; {
    declare -f
    for text in "${BATS_TEST_FILENAME:?}" "${BATS_TEST_DIRNAME:?}"/*.bash; do
      [ ! -f "$text" ] || cat "$text"
    done
    fixture_environment
    umask
    git --version
    git config --system --list 2> /dev/null
    git config --global --list 2> /dev/null
    [ $# -eq 0 ] || find "$@" -printf '%m %y %P\n' | sort
    [ $# -eq 0 ] || find "$@" -type f -print0 | sort -z | xargs -0 -r sha256sum
  } | sha256sum | cut -c1-16)"
  ready="$cache/$name-$key"
  if [ ! -d "$ready" ]; then
    mkdir -p "$cache"
    building="$(mktemp -d "$cache/.$name-$key.XXXXXX")"
    # As a folder made here would be, not mktemp's private mode: the copy takes it.
    chmod "$(umask -S)" "$building"
    # Started on its own, not as a condition, so that the first of BUILD's commands to fail ends it.
    (set -e && cd "$building" && "$build") &
    if ! wait $!; then
      rm -rf "$building"
      echo "cached_fixture: $build failed" >&2
      return 1
    fi
    # -T: a fixture already in place is never entered; this entry's copy goes and that one serves.
    mv -T "$building" "$ready" 2> /dev/null || rm -rf "$building"
  fi
  mkdir -p "$dest" && cp -a "$ready/." "$dest/"
}

# Puts the git repository fixture NAME that BUILD makes (in the folder it is run in) into the
# current folder through cached_fixture, as BUILD would have left it there: git takes note of the
# copied files at once (their inodes and change times are new), as it had of the files it
# committed, so that no later command refreshes the index on its own account.
# Usage: cached_repo NAME BUILD
cached_repo() {
  cached_fixture "$1" "$2" . || return 1
  # (a fixture whose tracked files differ from what is committed leaves them so)
  git update-index -q --refresh > /dev/null || true
}

# A git repository with one commit in $WORK.
init_repo() {
  git init -q .
  printf 'seed\n' > .seed
  git add -A && git commit -qm "initial"
}

# The lines a test "types" at the command's questions, one argument a line: commands read them
# from $SANDBOX/answers.
answers() { printf '%s\n' "$@" > "$SANDBOX/answers"; }

# The recorded argument list of agent call N, one argument per line (for readable diffs).
agy_args() { tr '\0' '\n' < "$FAKE_AGY_DIR/args.${1:-1}"; }
agy_prompt() { cat "$FAKE_AGY_DIR/prompt.${1:-1}"; }
agy_calls() { ls "$FAKE_AGY_DIR" 2>/dev/null | grep -c '^args\.' || true; }

# The answer kept after a failed save of the agent's answer file $1 (for example
# _agy/generated-bash.sh): the one file beside it named <stem>-kept-<time><suffix>. Prints its
# path; fails when there is none or more than one.
kept_answer() {
  local dir base stem ext
  dir="$(dirname "$1")" base="$(basename "$1")"
  stem="${base%.*}"
  ext="${base#"$stem"}"
  local found=("$dir/$stem"-kept-*"$ext")
  [ "${#found[@]}" -eq 1 ] && [ -e "${found[0]}" ] || return 1
  printf '%s\n' "${found[0]}"
}

# A process's state letter (R, S, T, Z, ...) as /proc shows it; nothing when it has gone.
proc_state() { sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | cut -c1; }
# Whether a process id still names a living (not yet ended) process.
alive() { local state; state="$(proc_state "$1")"; [ -n "$state" ] && [ "$state" != Z ]; }
gone() { ! alive "$1"; }

# Ends tests/fixtures/detaching-server started with DIR $SANDBOX, once the workers of the round it
# is in have written their ids; every worker it made is then named in $SANDBOX.
stop_detaching_server() {
  local pid
  pid="$(cat "$SANDBOX/server.pid")"
  kill -TERM "$pid" 2> /dev/null
  wait_until gone "$pid"
}

# Ends the processes named in $SANDBOX/*.pid that a run may have left behind (a test's
# teardown); a detaching server first, so that it starts no more.
end_leftover_processes() {
  local f
  [ -s "$SANDBOX/server.round" ] && stop_detaching_server
  for f in "$SANDBOX"/*.pid; do
    [ -e "$f" ] && kill -KILL "$(cat "$f")" 2> /dev/null
  done
  return 0
}

# A command's beginning that runs it with SIGINT and SIGQUIT at their defaults, as a command
# started at a terminal gets them. A test's body is a shell without job control, whose background
# commands ignore both, and a run keeps ignored what it found ignored: a scenario that stops a
# background run with them starts it so. (The command itself is what $! names.)
# Usage: "${KEYS_AT_DEFAULT[@]}" command [argument...] &
KEYS_AT_DEFAULT=(env --default-signal=INT,QUIT)

# Runs CONDITION... every 0.01 s until it succeeds, for up to 60 s (the sanitizer build on a busy
# machine is many times slower than a quiet one); false when it never did.
# Usage: wait_until command [argument...]
wait_until() {
  local deadline=$((SECONDS + 60))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.01
  done
}

# Asserts how agent call N began: an --add-dir for each folder given, in order, then --model
# and the model (MODEL after --model, else "Gemini 3.5 Flash (Medium)"), then the two switches.
# Usage: assert_agy_folders N folder... [--model MODEL]
assert_agy_folders() {
  local n="$1" model="Gemini 3.5 Flash (Medium)" expected=""
  shift
  while [ $# -gt 0 ]; do
    if [ "$1" = --model ]; then
      model="$2"
      shift 2
    else
      expected+="--add-dir"$'\n'"$1"$'\n'
      shift
    fi
  done
  expected+="--model"$'\n'"$model"$'\n'"--dangerously-skip-permissions"$'\n'"--print"
  diff <(agy_args "$n" | head -n "$(printf '%s\n' "$expected" | wc -l)") <(printf '%s\n' "$expected")
}

# Types what printf makes of FORMAT and ARGUMENTs on descriptor FD, the pipe or terminal a
# program reads its answers from, as a user types: whether or not the program still reads. Every
# answer a scenario gives goes through here. A program that stops reading early (a refusal ends it
# after the first answer) closes the pipe, and what is typed after goes nowhere, as at a terminal:
# the writer neither dies of SIGPIPE, taking the test shell with it, nor fails, so that a scenario
# fails only on what it asserts.
# Usage: type_to FD FORMAT [ARGUMENT...]
type_to() {
  local fd="$1"
  shift
  # A descriptor that is not open is the scenario's own fault, and fails it.
  { : >&"$fd"; } 2> /dev/null || { echo "type_to: descriptor $fd is not open" >&2; return 1; }
  # SIGPIPE ignored in this subshell alone: the write fails with EPIPE instead, and is let go.
  ( trap '' PIPE; printf "$@" >&"$fd" ) 2> /dev/null || true
}

# Runs a command whose questions are answered as a user types: BEFORE (printf %b escapes) at
# once, then, once the command has shown SHOWN on standard output, the shell code MEANWHILE (the
# world moving while the user thinks), then AFTER. Sets status, output and stderr as `run
# --separate-stderr` does.
# Usage: run_typing SHOWN MEANWHILE BEFORE AFTER command [argument...]
run_typing() {
  local shown="$1" meanwhile="$2" before="$3" after="$4" pid
  shift 4
  # What an earlier run showed must not pass for this one's: the command opens its output only
  # once the pipe below has a writer.
  rm -f "$SANDBOX/typing" "$SANDBOX/typing.out" "$SANDBOX/typing.err"
  mkfifo "$SANDBOX/typing"
  "$@" < "$SANDBOX/typing" > "$SANDBOX/typing.out" 2> "$SANDBOX/typing.err" &
  pid=$!
  exec 8> "$SANDBOX/typing"
  type_to 8 '%b' "$before"
  wait_until grep -qF -- "$shown" "$SANDBOX/typing.out"
  eval "$meanwhile"
  type_to 8 '%b' "$after"
  exec 8>&-
  status=0
  wait "$pid" || status=$?
  output="$(cat "$SANDBOX/typing.out")"
  stderr="$(cat "$SANDBOX/typing.err")"
}

# Runs a check of tests/browser on the binary in $WORK, with the check's own further arguments
# (the page it lays out and the windows), and skips when the check cannot run here (exit 77: no Chromium, fonts
# or page scripts). What the check printed, the Chromium version and the font files among it,
# shows with the verdict whether it passes or fails.
# Usage: browser_check CHECK [ARGUMENT...]
browser_check() {
  local check="$1"
  shift
  run "$BRIVANE_SOURCE_DIR/tests/browser/$check" "$BRIVANE_BIN" "$WORK" "$@"
  printf '# %s\n' "${lines[@]}" >&3
  [ "$status" -ne 77 ] || skip "browser check unavailable: $output"
  [ "$status" -eq 0 ]
}

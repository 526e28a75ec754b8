# What takes each agent command to its agent call, for the scenarios that go through every
# command: a fresh project, the project, answers and editor text a command needs, its arguments.
# Load after lib; each test of the loading file starts in a fresh sandbox with no answers typed.

bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
  : > "$SANDBOX/answers"
}

# Every entry of the working folder with its size and modification time.
snapshot() { find . -printf '%p %s %T@\n' | sort; }

# An empty working folder and no recorded agent calls, for the next case of a test.
fresh_work() {
  rm -rf "$WORK" "$FAKE_AGY_DIR"
  mkdir -p "$WORK"
  cd "$WORK"
}

# What is left in _agy besides the goal and skill folders.
scratch_left() { ls -A _agy | grep -v '^goal$' | grep -v '^dozud$' || true; }

# The project, answers and editor text that take a run of command $1 to its (first) agent call.
prepare() {
  case "$1" in
    readme-gen)
      git init -q . && printf '_agy/\ntemplate/\n' >> .git/info/exclude
      mkdir -p mytool && printf 'print("hi")\n' > mytool/cli.py
      printf 'from setuptools import setup\nsetup(name="mytool", version="0.1.0", author="Ann Lee")\n' > setup.py
      git add -A && git commit -qm initial
      # kind | version type | version | go-ahead | release menu
      answers "" "" "" "" "" ;;
    manual-gen)
      printf 'def f():\n    return 1\n' > mod.py
      printf 'from setuptools import setup\nsetup(name="demo", version="1.0.0", author="Ann Lee")\n' > setup.py
      answers "" "1"
      export FAKE_EDITOR_TEXT="focus on f" ;;
    template-gen)
      mkdir -p src && printf 'int a;\n' > src/a.c
      answers 2 1
      export FAKE_EDITOR_TEXT="一個通用的範本" ;;
    mmd-gen)
      mkdir -p src && printf 'int parse(void);\n' > src/parser.c
      answers 1 1
      export FAKE_EDITOR_TEXT="" ;;
    bash-script)
      answers ""
      export FAKE_EDITOR_TEXT="每天備份 docs 資料夾" ;;
    dozud-go)
      mkdir -p docs && printf '# 筆記\n' > docs/notes.md
      answers "" 1 1 ;;
    vurud-new-project)
      rm -rf "$SANDBOX/src-Wrenfold" "$SANDBOX/Wrenfold.git"
      cp -r "$FIXTURES/Wrenfold" "$SANDBOX/src-Wrenfold"
      (cd "$SANDBOX/src-Wrenfold" && git init -q . && git add -A && git commit -qm template)
      git clone -q --bare "$SANDBOX/src-Wrenfold" "$SANDBOX/Wrenfold.git"
      printf 'config:\n  template_repo: "%s"\n' "$SANDBOX/Wrenfold.git" > config.yaml
      answers MyProject my-cli start-task ;;
    vurud-add-feature)
      mkdir -p mytool
      printf 'import click\n' > mytool/cli.py
      : > mytool/__init__.py
      answers my-feature 1
      export FAKE_EDITOR_TEXT="產生每週報表" ;;
    vurud-refactor)
      mkdir -p mytool
      printf 'import click\n' > mytool/cli.py
      printf 'def export():\n    pass\n' > mytool/batch_export.py
      answers "" 1 "" "" ;;
    commit-push)
      init_repo && printf '_agy/\n' >> .git/info/exclude
      printf 'changed\n' >> .seed
      answers ;;
    *)
      echo "no preparation for command $1: add one so that the cross-command checks reach it"
      return 1 ;;
  esac
}

# The arguments command $1 is run with in these tests.
args_of() {
  case "$1" in
    dozud-go) echo "-s" ;;
    vurud-new-project) echo "-c config.yaml" ;;
  esac
}

# Runs an agent command with the prepared answers.
agent_run() {
  local cmd="$1"
  # shellcheck disable=SC2046
  run --separate-stderr bri-vane "$cmd" $(args_of "$cmd") < "$SANDBOX/answers"
}

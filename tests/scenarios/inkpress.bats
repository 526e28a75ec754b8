#!/usr/bin/env bats
# inkpress end to end: Markdown files in a sandbox folder become stand-alone HTML pages.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
  INK="$FIXTURES/inkpress"
  : > "$SANDBOX/answers"
}

ink() { run --separate-stderr bri-vane inkpress "$@" < "$SANDBOX/answers"; }
# The body between <article> and </article>.
article() { sed -n '/^    <article>$/,/^    <\/article>$/p' "$1"; }

@test "a whole page: code exact, formulas, diagrams, Notion lines, version, TOC, image" {
  cp "$INK/notes.md" "$INK/pixel.png" .
  ink -f notes.md
  [ "$status" -eq 0 ]
  [ "$output" = "Done: inkpress 執行成功。" ]
  [ -f notes_v2.1.0.html ]
  article notes_v2.1.0.html > got.html
  diff -u "$INK/notes.article.html" got.html
  [[ "$stderr" == *"✅ 成功找到版本號碼: v2.1.0"* ]]
  grep -q '<title>notes.md</title>' notes_v2.1.0.html
}

@test "every table-of-contents link has its target" {
  cp "$INK/notes.md" .
  ink -f notes.md
  [ "$status" -eq 0 ]
  for id in $(grep -o 'href="#[^"]*"' notes_v2.1.0.html | sed 's/href="#//; s/"$//'); do
    grep -q "id=\"$id\"" notes_v2.1.0.html || { echo "missing target $id"; false; }
  done
}

@test "watermark: escaped in the page, safe part in the name; off means neither" {
  printf '# T\nbody\n' > a.md
  printf 'config:\n  watermark_enable: true\n  watermark_text: "R&D <b> #1"\n' > config_wm.yaml
  ink -c config_wm.yaml -f a.md
  [ "$status" -eq 0 ]
  [ -f a_R_D_b_1.html ]
  grep -q "font-family='Arial' transform='rotate(-30, 150, 100)'>R&amp;D &lt;b&gt; %231</text>" a_R_D_b_1.html
  printf 'config:\n  watermark_enable: false\n  watermark_text: "X"\n' > config_off.yaml
  ink -c config_off.yaml -f a.md
  [ -f a.html ]
  ! grep -q 'body::after' a.html
}

@test "braces in file names and bodies come out unchanged" {
  printf '# {x} and }}\n\n```js\nf = () => { return {a: 1}; }\n```\n' > '{name}.md'
  ink -f '{name}.md'
  [ "$status" -eq 0 ]
  grep -q '<title>{name}.md</title>' '{name}.html'
  grep -qF '{x} and }}</h1>' '{name}.html'
  grep -qF 'f = () =&gt; { return {a: 1}; }</code></pre>' '{name}.html'
}

@test "a file name that is not UTF-8: U+FFFD in the page's title, and the page is UTF-8 throughout" {
  printf '# T\nbody\n' > $'caf\xe9 \xff\xfe.md'
  ink -f $'caf\xe9 \xff\xfe.md'
  [ "$status" -eq 0 ]
  grep -qF $'<title>caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd.md</title>' $'caf\xe9 \xff\xfe.html'
  iconv -f UTF-8 -t UTF-8 $'caf\xe9 \xff\xfe.html' > /dev/null
}

@test "without -f: a lone file is taken, several are offered; the stem is the real name" {
  mkdir docs build
  printf '# A\n' > 'docs/Meeting 2024.01.05.md'
  printf '# B\n' > 'docs/Meeting 2024.01.12.md'
  printf '# skip\n' > build/skip.md
  printf 'config:\n  input_path: "docs"\n  output_path: "out"\n' > config_docs.yaml
  printf '1, 2\n' > "$SANDBOX/answers"
  ink -c config_docs.yaml
  [ "$status" -eq 0 ]
  [ -f 'out/Meeting 2024.01.05.html' ] && [ -f 'out/Meeting 2024.01.12.html' ]
  [[ "$output" != *"skip"* ]]
  rm 'docs/Meeting 2024.01.12.md'
  : > "$SANDBOX/answers"
  ink -c config_docs.yaml -o lone
  [ "$status" -eq 0 ]
  [ -f 'lone/Meeting 2024.01.05.html' ]
}

@test "nothing to convert: failure pair, output folder made all the same" {
  printf 'config:\n  input_path: "empty"\n  output_path: "made"\n' > config_e.yaml
  mkdir empty
  ink -c config_e.yaml
  [ "$status" -eq 1 ]
  [ "$stderr" != "${stderr%Error: 使用者取消或未找到檔案*}" ]
  [ -d made ]
}

@test "bare -o writes next to the working folder even when configured elsewhere" {
  printf '# T\n' > t.md
  printf 'config:\n  output_path: "elsewhere"\n' > config_o.yaml
  ink -c config_o.yaml -o -f t.md
  [ "$status" -eq 0 ]
  [ -f t.html ] && [ ! -e elsewhere/t.html ]
  [[ "$stderr" == *"✅ 已手動指定輸出目錄：./"* ]]
}

@test "empty file: no page and success; undecodable file: named failure, status 1" {
  : > empty.md
  ink -f empty.md
  [ "$status" -eq 0 ]
  [ ! -e empty.html ]
  printf '# bad \xff\xfe\n' > bad.md
  ink -f bad.md
  [ "$status" -eq 1 ]
  [ ! -e bad.html ]
  [[ "$stderr" == *"⚠️ 無法讀取 Markdown 檔案: bad.md $WORK/bad.md: 不是有效的 UTF-8 文字"*"❌ 處理 $WORK/bad.md 失敗: 不是有效的 UTF-8 文字"* ]]
  [[ "$stderr" == *"Error: "*"$WORK/bad.md"* ]]
}

@test "a page that cannot be saved fails the run with its reason; the other file still converts" {
  mkdir src
  printf '# one\n' > src/one.md
  printf '# two\n' > src/two.md
  mkdir -p out/one.html
  printf 'config:\n  input_path: "src"\n  output_path: "out"\n' > config_s.yaml
  printf '1 2\n' > "$SANDBOX/answers"
  ink -c config_s.yaml
  [ "$status" -eq 1 ]
  [ -f out/two.html ]
  [[ "$stderr" == *"❌ 處理 "*"one.md 失敗: "* ]]
  [[ "$stderr" == *"Error: "*"one.md"* ]]
  [[ "$stderr" != *"Error: "*"two.md"* ]]
}

# Two inputs with one page name, converted with the options $1: the later one fails naming the
# earlier, and a page of an earlier run is replaced.
one_page_name_twice() {
  mkdir -p a b out
  printf '# From a\n' > a/README.md
  printf '# From b\n' > b/README.md
  printf 'old run\n' > out/README.html
  printf '1 2\n' > "$SANDBOX/answers"
  # shellcheck disable=SC2086
  ink -o out $1
  [ "$status" -eq 1 ]
  grep -q 'From a' out/README.html
  ! grep -q 'From b' out/README.html
  [[ "$stderr" == *"❌ 處理 ./b/README.md 失敗: "*"out/README.html"*"./a/README.md"* ]]
  [[ "$stderr" != *"處理 ./a/README.md 失敗"* ]]
  [[ "$stderr" == *"Error: 以下檔案轉換失敗：./b/README.md" ]]
}

@test "two inputs with one page name, on every core: the later one fails naming the earlier, a page of an earlier run is replaced" {
  one_page_name_twice ""
}
@test "two inputs with one page name, one after another in debug mode: the later one fails naming the earlier, a page of an earlier run is replaced" {
  one_page_name_twice --debug
}

@test "debug mode dumps the pre-processed Markdown under the file name" {
  printf 'Status: Done\n# T\n' > d.md
  ink --debug -f d.md
  [ "$status" -eq 0 ]
  [ "$(cat d.md_debug.md)" = "$(printf '\n# T\n\n[TOC]\n\n')" ]
  [[ "$stderr" == *"[d.md] 已儲存預處理之 Markdown 至 "* ]]
}

@test "refusals: -f missing, a folder, unknown option; bad config is an error" {
  mkdir folder
  ink -f missing.md
  [ "$status" -eq 2 ]
  [[ "$stderr" == *"Invalid value for '-f' / '--file'"* ]]
  ink -f folder
  [ "$status" -eq 2 ]
  ink --model x
  [ "$status" -eq 2 ]
  ink -c nope.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ Error: Config file 'nope.yaml' does not exist."* ]]
  printf 'config: [unclosed\n' > config_bad.yaml
  ink -c config_bad.yaml
  [ "$status" -eq 1 ]
}

@test "help and template" {
  ink --help
  [ "$status" -eq 0 ]
  [[ "$output" == *"Convert Notion exported .md files to HTML pages."* ]]
  [[ "$output" == *"     bri-vane inkpress -f my_document.md"* ]]
  [[ "$output" == *"-f, --file"* ]]
  ink --generate-config
  [ "$status" -eq 0 ]
  [[ "$output" == "✅ Success! Template file created at: "*config_inkpress_template.yaml ]]
  [ "$(wc -c < config_inkpress_template.yaml)" -eq 127 ]
}

@test "unreadable -f, -c or -o paths are usage errors before anything runs" {
  [ "$(id -u)" -ne 0 ] || skip "root reads every file"
  printf '# a\n' > a.md
  printf 'config:\n' > config_r.yaml
  mkdir out
  chmod 000 a.md config_r.yaml out
  ink -f a.md
  [ "$status" -eq 2 ]
  [[ "$stderr" == *"File 'a.md' is not readable."* ]]
  ink -c config_r.yaml
  [ "$status" -eq 2 ]
  ink -o out
  [ "$status" -eq 2 ]
  chmod 700 out
}

@test "a folder is converted on every core with the pages and log of a one-core run" {
  command -v taskset >/dev/null || skip "taskset missing"
  for run in one all; do
    mkdir -p "$run/docs"
    printf '# A\n**Version:** `v1`\n`code` and $x$\n' > "$run/docs/a.md"
    printf '# Same page name as a.md\n' > "$run/docs/a_v1.md"
    # a_v1.md's page would take a.md's page name, so it fails in its turn. The page saved for
    # a.md is an image by its first bytes (the watermark's SVG): b.md embeds it only when it was
    # saved before b.md's turn.
    printf '![page](../out/a_v1_W.html)\n' > "$run/docs/b.md"
    : > "$run/docs/c.md"
    printf '# bad \xff\n' > "$run/docs/d.md"
    for i in $(seq 10 40); do
      printf '# Note %s\n\nText with `code %s` and **bold**.\n```sh\necho %s\n```\n$$\nx_%s\n$$\n' \
        "$i" "$i" "$i" "$i" > "$run/docs/n$i.md"
    done
    printf 'config:\n  input_path: "docs"\n  output_path: "out"\n  watermark_enable: true\n  watermark_text: "W"\n' \
      > "$run/config_f.yaml"
  done
  seq -s ' ' 1 35 > "$SANDBOX/answers"
  (cd one && taskset -c 0 bri-vane inkpress -c config_f.yaml < "$SANDBOX/answers" > ../one.out 2> ../one.err) || echo "one: $?" >> one.status
  (cd all && bri-vane inkpress -c config_f.yaml < "$SANDBOX/answers" > ../all.out 2> ../all.err) || echo "all: $?" >> all.status
  [ "$(cat one.status)" = "one: 1" ] && [ "$(cat all.status)" = "all: 1" ]
  diff -r one/out all/out
  grep -q 'src="data:image/png;base64,' one/out/b_W.html
  strip() { sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2} - //' "$1"; }
  diff <(strip one.err) <(strip all.err)
  diff one.out all.out
  [ "$(grep -c '正在處理' all.err)" -eq 35 ]
}

@test "empty settings keep their empty value: no watermark and no embedding; empty folders are ./" {
  cp "$INK/pixel.png" .
  printf '# T\n![p](pixel.png)\n' > a.md
  printf 'config:\n  input_path:\n  output_path:\n  embed_images:\n  watermark_enable: true\n  watermark_text:\n' \
    > config_e.yaml
  ink -c config_e.yaml -f a.md
  [ "$status" -eq 0 ]
  [ -f a.html ] && [ ! -e a_CONFIDENTIAL.html ]
  [ "$(grep -c 'body::after' a.html)" -eq 0 ]
  grep -q '<img src="pixel.png"' a.html
}

@test "out of file handles: a file that cannot be read is named in a warning, then fails with the reason its read met" {
  [ "$(nproc)" -gt 1 ] || skip "one core: files are read one at a time"
  mkdir docs
  for i in $(seq 1 30); do printf '# Note %s\n\ntext `%s`\n' "$i" "$i" > "docs/n$i.md"; done
  printf 'config:\n  input_path: "docs"\n  output_path: "out"\n' > config_f.yaml
  seq -s ' ' 1 30 > "$SANDBOX/answers"
  short=0
  for round in 1 2 3 4 5; do
    rm -rf out
    # Four handles: the standard streams and one more, fewer than the files read at once. The
    # handles the test runner keeps open are closed first.
    run --separate-stderr bash -c '
      for fd in /proc/$$/fd/*; do n=${fd##*/}; [ "$n" -le 2 ] || eval "exec $n>&-"; done
      ulimit -n 4 && exec bri-vane inkpress -c config_f.yaml' < "$SANDBOX/answers"
    [[ "$stderr" != *"不是有效的 UTF-8"* ]]
    [ -z "$(grep ' 失敗: ' <<< "$stderr" | grep -v 'Too many open files')" ]
    # Each read that ran short: the reading's warning for that file right before its error line.
    run awk -v warning="⚠️ 無法讀取 Markdown 檔案: " '
      / - ❌ 處理 .* 失敗: Too many open files$/ {
        file = $0; sub(/.* - ❌ 處理 /, "", file); sub(/ 失敗: .*/, "", file)
        tail = " " file ": Too many open files"
        if (index(prev, " - " warning) == 0 ||
            substr(prev, length(prev) - length(tail) + 1) != tail) { print "no warning before: " $0; exit 1 }
        reads++
      }
      { prev = $0 }
      END { if (!reads) print "no read ran short" }' <<< "$stderr"
    echo "$output"
    [ "$status" -eq 0 ]
    [ "$output" = "no read ran short" ] || short=1
  done
  [ "$short" -eq 1 ] || skip "no read ran short of file handles here"
}

@test "temporaries of runs killed outright are removed from the output folder; one being written, and look-alikes, stay" {
  printf '# A\n' > a.md
  mkdir out
  printf 'half a page' > out/.brivane.tmp.Ab3xYz
  printf 'half a page' > out/.brivane.new.000000
  printf 'not ours' > "$SANDBOX/outside"
  ln -s "$SANDBOX/outside" out/.brivane.tmp.linked
  mkdir out/.brivane.tmp.folder
  printf 'x' > out/.brivane.tmp.toolong
  printf 'x' > .brivane.tmp.Ab3xYz
  exec 9> out/.brivane.tmp.heldby
  flock 9
  ink -f a.md -o out
  exec 9>&-
  [ "$status" -eq 0 ]
  [ "$(LC_ALL=C ls -A out | tr '\n' ' ')" = ".brivane.tmp.folder .brivane.tmp.heldby .brivane.tmp.linked .brivane.tmp.toolong a.html " ]
  [ "$(cat "$SANDBOX/outside")" = "not ours" ]
  # only the folder written is cleared
  [ -f .brivane.tmp.Ab3xYz ]
}

@test "an output folder named through a link is followed: the page is written there and its stale temporaries go" {
  printf '# A\n' > a.md
  mkdir -p "$SANDBOX/real/out"
  printf 'half a page' > "$SANDBOX/real/out/.brivane.tmp.Ab3xYz"
  # A home folder reached through a system link (/home -> /var/home), named absolute.
  ln -s "$SANDBOX/real" "$SANDBOX/home-link"
  ink -f a.md -o "$SANDBOX/home-link/out"
  [ "$status" -eq 0 ] || { echo "$stderr"; false; }
  [ "$(ls -A "$SANDBOX/real/out")" = a.html ]
}

# Skips where the program cannot start under an address-space limit.
need_memory_limit() {
  bash -c 'ulimit -v 400000 && exec bri-vane --help' > /dev/null 2>&1 ||
    skip "the program cannot start under an address-space limit here (a sanitizer build)"
}

# Runs inkpress with the arguments $1 (the page too large named, or chosen from the folder) under
# each address-space limit $2... (KiB), a step of a sweep from limits where reading the file
# already fails to ones where the page is made: somewhere between, the Markdown parser runs out
# of memory. Where it fails, it fails with the page's name, never with a signal. A run that gets
# through under a limit gets through under every higher one, so the sweep fails somewhere exactly
# when its lower steps fail somewhere: the scenario of those steps asks for a failure (FAILS as $3).
too_large_named() {
  local args="$1" limits="$2" must_fail="${3:-}" limit failed=0
  need_memory_limit
  head -c 20000000 /dev/zero | tr '\0' x > big.md
  printf '# Small\n' > small.md
  printf '1\n' > "$SANDBOX/answers"
  for limit in $limits; do
    # shellcheck disable=SC2086
    run --separate-stderr bash -c 'ulimit -v "$1" && shift && exec bri-vane inkpress "$@"' - \
      "$limit" $args < "$SANDBOX/answers"
    [ "$status" -le 1 ] || { echo "status $status under $limit KiB ($args): $stderr"; false; }
    [ "$status" -eq 1 ] || continue
    failed=1
    [[ "$stderr" == *"❌ 處理 "*"big.md 失敗: "* ]]
    [[ "$stderr" == *"Error: 以下檔案轉換失敗："*"big.md" ]]
  done
  [ "$must_fail" != FAILS ] || [ "$failed" -eq 1 ]
}

# The sweep: 40 MB to 200 MB in steps of 20 MB, in two scenarios for each way the page is given.
LOW_LIMITS="$(seq -s ' ' 40000 20000 100000)"
HIGH_LIMITS="$(seq -s ' ' 120000 20000 200000)"
@test "out of memory, 40 to 100 MB: a page too large, given with -f, fails with its name" { too_large_named "-f big.md" "$LOW_LIMITS" FAILS; }
@test "out of memory, 120 to 200 MB: a page too large, given with -f, fails with its name" { too_large_named "-f big.md" "$HIGH_LIMITS"; }
@test "out of memory, 40 to 100 MB: a page too large, chosen from the folder, fails with its name" { too_large_named "" "$LOW_LIMITS" FAILS; }
@test "out of memory, 120 to 200 MB: a page too large, chosen from the folder, fails with its name" { too_large_named "" "$HIGH_LIMITS"; }

# Twelve pages of some 400 KB each: headings, code, formulas and tables.
build_large_pages() {
  python3 - <<'PY'
for p in range(12):
    parts = [f"# Page {p}\n\n"]
    i = 0
    while sum(map(len, parts)) < 400_000:
        parts.append(f"## Part {p}.{i}\n\n"
                     f"Some *text* with `code`, $x^{i}+y$ and a [link](http://e.com/{i}).\n\n")
        code = "".join(f"def f{j}(x):\n    return x * {j}\n" for j in range(8))
        parts.append(f"```python\n{code}```\n\n")
        parts.append("$$\n\\sum_{k=0}^{n} k^2 = \\frac{n(n+1)(2n+1)}{6}\n$$\n\n")
        rows = "".join(f"| {j} | `v{j}` | $z_{j}$ |\n" for j in range(10))
        parts.append(f"| a | b | c |\n|---|:-:|--:|\n{rows}\n")
        i += 1
    open(f"page{p:02d}.md", "w").write("".join(parts))
PY
}

# Runs inkpress on a folder of large pages under each address-space limit $@ (KiB) in turn: where
# each page is made alone, the folder is made, page for page as without a limit; whatever was
# written is whole, whatever was not is named, and the run never ends by a signal.
pages_under_limits() {
  local limit page failed
  need_memory_limit
  cached_fixture large-pages build_large_pages .
  seq -s ' ' 12 > "$SANDBOX/answers"
  ink -o "$SANDBOX/whole"
  [ "$status" -eq 0 ]
  [ "$(ls "$SANDBOX/whole" | wc -l)" -eq 12 ]
  for limit in "$@"; do
    rm -rf out
    run --separate-stderr bash -c 'ulimit -c 0 && ulimit -v "$1" && exec bri-vane inkpress -o out' \
      - "$limit" < "$SANDBOX/answers"
    [ "$status" -le 1 ] || { echo "status $status under $limit KiB: $stderr"; false; }
    [ "$limit" -ne 80000 ] || [ "$status" -eq 0 ] || { echo "under 80 MB: $stderr"; false; }
    failed=0
    for page in page*.md; do
      if [ -e "out/${page%.md}.html" ]; then
        cmp "out/${page%.md}.html" "$SANDBOX/whole/${page%.md}.html"
      else
        [[ "$stderr" == *"❌ 處理 "*"$page 失敗: "* ]] || { echo "$page: $stderr"; false; }
        failed=$((failed + 1))
      fi
    done
    [ "$failed" -eq 0 ] || [[ "$stderr" == *"Error: 以下檔案轉換失敗："* ]]
  done
}

@test "a folder under a memory limit of 80 MB: every page made, as without a limit" {
  pages_under_limits 80000
}
@test "a folder under a memory limit of 100 MB, five runs: each page made alone, the rest named, never a signal" {
  pages_under_limits 100000 100000 100000 100000 100000
}
@test "a folder under a memory limit of 110 MB, five runs: each page made alone, the rest named, never a signal" {
  pages_under_limits 110000 110000 110000 110000 110000
}
@test "a folder under a memory limit of 120 MB, five runs: each page made alone, the rest named, never a signal" {
  pages_under_limits 120000 120000 120000 120000 120000
}

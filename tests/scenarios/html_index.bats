#!/usr/bin/env bats
# html-index end to end: index page, offline package and configuration write-back in a sandbox
# folder, answers piped to standard input.

load lib
bats_require_minimum_version 1.5.0

setup() {
  setup_sandbox
  HI_FIXTURES="$FIXTURES/html_index"
  : > "$SANDBOX/answers"
}

hi() { run --separate-stderr bri-vane html-index "$@" < "$SANDBOX/answers"; }

# The keys of a YAML file, in order, on one line.
keys_of() { grep -o '^[A-Za-z0-9_]*:' "$1" | tr -d ':' | tr '\n' ' ' | sed 's/ $//'; }
# Card headings, file tags and links of the page, in order.
cards() { grep -oE '<h2>.*</h2>|@[^<]*</span>|href="[^"]*" class="card"' index.html | tr '\n' '|'; }
members() { unzip -Z1 "${1:-package.zip}" | tr '\n' ' ' | sed 's/ $//'; }

@test "the template is written byte for byte and -c is not looked at" {
  hi --generate-config -c missing.yaml
  [ "$status" -eq 0 ]
  [[ "$output" == "✅ Success! Template file created at: "*config_pagetrove_template.yaml ]]
  cmp config_pagetrove_template.yaml "$HI_FIXTURES/template.yaml"
  [ ! -e index.html ] && [ ! -e package.zip ]
}

@test "default mode: built-in entries, package and page, nothing offered or written back" {
  printf 'log' > log.txt
  printf 'doc v1' > template_doc_v1.html
  printf 'doc v3' > template_doc_v3.html
  printf 'extra' > extra.md
  printf 'document1_file: x.md\n' > config_keep.yaml
  cp config_keep.yaml "$SANDBOX/before.yaml"
  hi
  [ "$status" -eq 0 ]
  [ "$output" = "Done: Successfully generated HTML index at: ./index.html" ]
  [[ "$stderr" == *"💬 偵測到未在 YAML 中記載且非最新版的檔案列表：['./extra.md']"* ]]
  [[ "$stderr" != *"偵測到未被記載的實體檔案"* ]]
  cmp config_keep.yaml "$SANDBOX/before.yaml"
  [ ! -e config_pagetrove_template.yaml ]
  [ "$(members)" = "extra.md log.txt template_doc_v3.html" ]
  unzip -tq package.zip
  [ "$(cards)" = 'href="template_doc_v3.html" class="card"|@template_doc_v3.html</span>|<h2>📄 [template_doc]</h2>|href="log.txt" class="card"|@log.txt</span>|<h2>📟 [log text file]</h2>|' ]
  grep -q 'href="package.zip" class="download-btn" download>' index.html
}

@test "a file name that is not UTF-8 shows one way on every line of the log" {
  printf 'x' > $'caf\xef.md'
  hi
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"💬 偵測到未在 YAML 中記載且非最新版的檔案列表：['./caf\\xef.md']"* ]] || { echo "$stderr"; false; }
  [[ "$stderr" == *"✅ 已加入壓縮包: ./caf\\xef.md"* ]] || { echo "$stderr"; false; }
  [[ "$stderr" != *'\udc'* ]]
}

@test "a lone configuration is taken, moved to the latest versions, pruned and written back" {
  printf 'a2' > a_v2.md
  printf 'a1' > a_v1.md
  printf 'b' > b.md
  cat > config_docs.yaml <<'EOF'
# comments are not kept
document_title: "Docs"
download_link: package.zip
document1_title: "A"
document1_file: "a_v1.md"
document1_description: "first"
document2_title: "Gone"
document2_file: "gone.md"
document2_description: "removed"
document2_file_old: "older.md"
document3_title: "B"
document3_file: "./b.md"
EOF
  chmod 640 config_docs.yaml
  hi -c
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"💬 偵測到僅有單一設定檔，已自動選用：./config_docs.yaml"* ]]
  [[ "$stderr" == *"✅ 自動匹配檔案：將 a_v1.md 更新為最新版本 a_v2.md"* ]]
  [[ "$stderr" == *"⚠️ 找不到與 older.md 匹配的實體檔案，將其自索引中移除。"* ]]
  [ "$(keys_of config_docs.yaml)" = "document_title download_link document1_title document1_file document1_description document3_title document3_file" ]
  grep -qx 'document1_file: a_v2.md' config_docs.yaml
  grep -qx 'document3_file: b.md' config_docs.yaml
  [ "$(stat -c %a config_docs.yaml)" = 640 ]
  ! grep -q comments config_docs.yaml
  [ "$(members)" = "a_v2.md b.md" ]

  # A second run over the unchanged folder leaves out its own package and changes nothing more.
  cp config_docs.yaml "$SANDBOX/first.yaml"
  cp index.html "$SANDBOX/first.html"
  hi -c
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"🎉 成功建立壓縮包，共打包 2 個檔案！"* ]]
  cmp config_docs.yaml "$SANDBOX/first.yaml"
  cmp index.html "$SANDBOX/first.html"
  [ "$(members)" = "a_v2.md b.md" ]
}

@test "values keep their types through the write-back" {
  printf 'a' > a_v2.md
  cat > config_types.yaml <<'EOF'
count: 5
flag: yes
zero: "0"
text_yes: "yes"
ratio: 1.5
nothing: null
date_like: "2024-01-01"
list: [1, "2", true]
download_link: package.zip
document1_title: 123
document1_file: a_v1.md
document1_description: "desc: with colon"
EOF
  hi -c config_types.yaml
  [ "$status" -eq 0 ]
  grep -qx 'count: 5' config_types.yaml
  grep -qx 'flag: true' config_types.yaml
  grep -qxE "zero: ('0'|\"0\")" config_types.yaml
  grep -qxE "text_yes: ('yes'|\"yes\")" config_types.yaml
  grep -qx 'ratio: 1.5' config_types.yaml
  grep -qxE 'nothing: (null|~)?' config_types.yaml
  grep -qxE "date_like: ('2024-01-01'|\"2024-01-01\")" config_types.yaml
  grep -qxE -e "- ('2'|\"2\")" config_types.yaml
  grep -qx 'document1_title: 123' config_types.yaml
  grep -qx 'document1_file: a_v2.md' config_types.yaml
  grep -q '<h2>📄 123</h2>' index.html
}

@test "unlisted files: menu order gives the numbers, a removed entry's number is reused" {
  printf '1' > one.md
  printf '2' > two.md
  printf 'n' > new_a.md
  printf 'n' > new_b.md
  cat > config_docs.yaml <<'EOF'
download_link: package.zip
document1_file: one.md
document2_file: two.md
document5_title: Gone
document5_file: gone.md
document5_description: old
EOF
  answers "2,1" "Title B" "Desc B" "Title A" "Desc A"
  hi -c config_docs.yaml
  [ "$status" -eq 0 ]
  [[ "$output" == *"--- 💬 偵測到未被記載的實體檔案，您可以選擇將其加入索引（可輸入多個編號並依序加入，例如: 2,1） ---"* ]]
  [[ "$output" == *$'\n💬 正在為 [new_b.md] 設定索引資訊：'*"💬 正在為 [new_a.md] 設定索引資訊："* ]]
  # Entry 5 is gone before the offer, so the new files take 3 and 4, in the order chosen.
  [ "$(keys_of config_docs.yaml)" = "download_link document1_file document2_file document3_title document3_file document3_description document4_title document4_file document4_description" ]
  grep -qx 'document3_file: ./new_b.md' config_docs.yaml
  grep -qx 'document3_title: Title B' config_docs.yaml
  grep -qx 'document4_file: ./new_a.md' config_docs.yaml
  [[ "$(cards)" == *"<h2>📄 Title B</h2>"*"<h2>📄 Title A</h2>"* ]]
}

@test "a new entry takes the number of a removed entry in the removed keys' places" {
  printf '1' > one.md
  printf '2' > two.md
  printf 'n' > fresh.md
  cat > config_docs.yaml <<'EOF'
download_link: package.zip
document1_file: one.md
document2_file: two.md
document3_title: Old
document3_file: gone.md
document3_description: old one
document_description: kept
EOF
  answers "1" "Fresh" "New one"
  hi -c config_docs.yaml
  [ "$status" -eq 0 ]
  [ "$(keys_of config_docs.yaml)" = "download_link document1_file document2_file document3_title document3_file document3_description document_description" ]
  grep -qx 'document3_title: Fresh' config_docs.yaml
  grep -qx 'document3_file: ./fresh.md' config_docs.yaml
}

@test "key deletion: removed entries lose every key, kept entries keep odd keys" {
  printf '1' > one.md
  cat > config_docs.yaml <<'EOF'
download_link: "#"
document1_title: One
document1_file_note: not a file key
document01_file: one.md
document2_file: gone.md
document2_title_old: old title
Document2_file: not a document key
other: value
EOF
  answers ""
  hi -c config_docs.yaml
  [ "$status" -eq 0 ]
  # The package is unlisted (the link is "#"); Enter alone adds nothing.
  [[ "$output" == *"package"* ]]
  [ "$(keys_of config_docs.yaml)" = "download_link document1_title document1_file_note document01_file Document2_file other document1_file" ]
  grep -qxE "download_link: ('#'|\"#\")" config_docs.yaml
  grep -qx 'document1_file_note: not a file key' config_docs.yaml
  grep -qx 'document01_file: one.md' config_docs.yaml
  grep -qx 'document1_file: one.md' config_docs.yaml
  grep -q 'href="#" class="download-btn" download>' index.html
}

@test "the package takes the link's name; a link without any file is emptied" {
  printf '1' > one.md
  printf 'download_link: dist/offline_v1.zip\ndocument1_file: one.md\n' > config_docs.yaml
  hi -c config_docs.yaml
  [ "$status" -eq 0 ]
  [ "$(members offline_v1.zip)" = "one.md" ]
  [ ! -e dist ]
  grep -qx 'download_link: dist/offline_v1.zip' config_docs.yaml

  # Nothing to pack and no earlier package: the link's entry finds no file.
  rm one.md offline_v1.zip
  printf 'download_link: package.zip\ndocument_title: Empty\n' > config_docs.yaml
  hi -c config_docs.yaml
  [ "$status" -eq 0 ]
  [[ "$stderr" == *"⚠️ 沒有任何需要打包的檔案。"* ]]
  [ ! -e package.zip ]
  grep -qxE "download_link: (''|\"\")" config_docs.yaml
  ! grep -q 'class="download-section"' index.html

  # A package name as long as a file name may be is written like any other.
  printf 'x' > one.md
  long="$(printf 'p%.0s' $(seq 251)).zip"
  printf 'download_link: %s\ndocument1_file: one.md\n' "$long" > config_docs.yaml
  hi -c config_docs.yaml
  [ "$status" -eq 0 ]
  [ "$(members "$long")" = "one.md" ]
}

# Whether the run in the working folder has begun packing: a temporary beside the two files.
packing() { [ "$(ls -A | wc -l)" -gt 2 ]; }

# A run that signal $1 stops while it packs: it ends with 128 + the signal and leaves no temporary.
stopped_while_packing() {
  local sig="$1" pid
  head -c 48M /dev/urandom > big.bin
  printf 'x' > doc.md
  "${KEYS_AT_DEFAULT[@]}" bri-vane html-index < /dev/null > /dev/null 2> "$SANDBOX/err" &
  pid=$!
  wait_until packing
  kill -s "$sig" "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq $((128 + $(kill -l "$sig"))) ]
  [ "$(ls -A | tr '\n' ' ')" = "big.bin doc.md " ]
}

@test "a run stopped by SIGINT while packing leaves no temporary" { stopped_while_packing INT; }
@test "a run stopped by SIGTERM while packing leaves no temporary" { stopped_while_packing TERM; }
@test "a run stopped by SIGHUP while packing leaves no temporary" { stopped_while_packing HUP; }

@test "a run killed outright while packing is neither packed nor offered, and the next run removes its temporary" {
  head -c 48M /dev/urandom > big.bin
  printf 'x' > doc.md
  bri-vane html-index < /dev/null > /dev/null 2> "$SANDBOX/err" &
  pid=$!
  wait_until packing
  kill -KILL "$pid"
  wait "$pid" || true
  rm big.bin
  ls -A | grep -q '^\.brivane\.tmp\.'
  # meanwhile another writer holds its own temporary here
  exec 9> .brivane.tmp.heldby
  flock 9
  hi
  exec 9>&-
  [ "$status" -eq 0 ]
  [ "$(members)" = "doc.md" ]
  [[ "$stderr" == *"💬 偵測到未在 YAML 中記載且非最新版的檔案列表：['./doc.md']"* ]]
  [ "$(ls -A | grep '^\.brivane\.')" = ".brivane.tmp.heldby" ]
}

@test "icons, numeric card order, defaults and web addresses" {
  printf 'x' > Flow_Chart.html
  printf 'x' > README.md
  printf 'x' > readme.zip
  printf 'x' > guide.html
  cat > config_docs.yaml <<'EOF'
download_link: https://example.invalid/dl/pkg.zip
document10_title: Release Changelog
document10_file: guide.html
document2_file: readme.zip
document1_file: Flow_Chart.html
document3_file: README.md
document7_description: no file here
document4_title: User Manual
document4_file: guide.html
document5_title: Site
document5_file: https://example.invalid/a_v1.html
EOF
  hi -c config_docs.yaml
  [ "$status" -eq 0 ]
  [ "$(cards)" = 'href="Flow_Chart.html" class="card"|@Flow_Chart.html</span>|<h2>🔀 Document 1</h2>|href="readme.zip" class="card"|@readme.zip</span>|<h2>📦 Document 2</h2>|href="README.md" class="card"|@README.md</span>|<h2>📜  Document 3</h2>|href="guide.html" class="card"|@guide.html</span>|<h2>📄 User Manual</h2>|href="https://example.invalid/a_v1.html" class="card"|@https://example.invalid/a_v1.html</span>|<h2>📄 Site</h2>|href="#" class="card"|@#</span>|<h2>📄 Document 7</h2>|href="guide.html" class="card"|@guide.html</span>|<h2>📟 Release Changelog</h2>|' ]
  # The package takes the address's last component and the link stays as configured.
  [ -f pkg.zip ]
  grep -qx 'download_link: https://example.invalid/dl/pkg.zip' config_docs.yaml
  grep -q 'href="https://example.invalid/dl/pkg.zip" class="download-btn" download>' index.html
  grep -q '<title>Documentation</title>' index.html
}

@test "keys left empty stay empty: no default title, text or link" {
  printf 'x' > a.md
  cat > config_docs.yaml <<'EOF'
document_title:
document_description:
download_link: package.zip
document1_title:
document1_file: a.md
document1_description:
document2_title: Two
document2_file:
EOF
  hi -c config_docs.yaml
  [ "$status" -eq 0 ]
  grep -q '<title></title>' index.html
  grep -q '<h1></h1>' index.html
  [ "$(cards)" = 'href="a.md" class="card"|@a.md</span>|<h2>📄 </h2>|href="" class="card"|@</span>|<h2>📄 Two</h2>|' ]
  [ "$(keys_of config_docs.yaml)" = "document_title document_description download_link document1_title document1_file document1_description document2_title document2_file" ]
}

@test "files under a folder named like the documentation site link to the site" {
  mkdir -p site/KelmDoc/guide
  cd site/KelmDoc/guide
  printf 'x' > a.html
  printf 'document1_file: a.html\ndownload_link: package.zip\n' > config_docs.yaml
  BRIVANE_DOC_SITE_BASE_URL=https://docs.example.invalid/base hi -c config_docs.yaml
  [ "$status" -eq 0 ]
  grep -q 'href="https://docs.example.invalid/base/guide/a.html" class="card"' index.html
  grep -q '@a.html</span>' index.html
  grep -q '<a href="https://docs.example.invalid/base/" class="home-btn">🏠 Home</a>' index.html
  grep -qx 'document1_file: a.html' config_docs.yaml
}

@test "file names cannot inject markup or scripts; owner texts stay raw" {
  printf 'x' > 'a"b<i>.md'
  printf 'x' > 'javascript:alert(1)'
  cat > config_docs.yaml <<'EOF'
document_title: "<b>Mine</b>"
download_link: package.zip
document1_title: "<em>One</em>"
document1_file: 'a"b<i>.md'
document2_file: 'javascript:alert(1)'
EOF
  hi -c config_docs.yaml
  [ "$status" -eq 0 ]
  grep -qF '<a href="a&quot;b&lt;i&gt;.md" class="card">' index.html
  grep -qF '@a&quot;b&lt;i&gt;.md</span>' index.html
  grep -qF '<a href="./javascript:alert(1)" class="card">' index.html
  grep -qF '<h2>📄 <em>One</em></h2>' index.html
  grep -qF '<h1><b>Mine</b></h1>' index.html
}

@test "hidden files and links out of the folder are neither offered nor packed" {
  printf 'SECRET=1' > .env
  printf 'secret' > "$SANDBOX/outside.txt"
  ln -s "$SANDBOX/outside.txt" leak.txt
  printf 'x' > doc.md
  printf 'download_link: package.zip\n' > config_docs.yaml
  answers ""
  hi -c config_docs.yaml
  [ "$status" -eq 0 ]
  [ "$(members)" = "doc.md" ]
  [[ "$stderr" == *"['./doc.md']"* ]]
  [[ "$output" != *".env"* && "$output" != *"leak"* ]]
}

@test "configuration errors: none chosen, none found, or a missing file" {
  hi -c
  [ "$status" -eq 1 ]
  [ "$stderr" = "❌ Error: No configuration file selected or found." ]

  hi -c nope.yaml
  [ "$status" -eq 1 ]
  [ "$stderr" = "❌ Error: Config file 'nope.yaml' does not exist." ]

  # Two configurations, so that a menu offers them: Enter alone chooses none.
  printf 'document1_file: a.md\n' > config_b.yaml
  printf 'document1_file: a.md\0\n' > config_bad.yaml
  answers ""
  hi -c
  [ "$status" -eq 1 ]
  [[ "$output" == *"--- 💬 偵測到現有設定檔，請選擇一個使用 (直接按 Enter 取消) ---"* ]]
  [[ "$stderr" == *"❌ Error: No configuration file selected or found." ]]
  [ ! -e index.html ] && [ ! -e package.zip ]
}

# A configuration file holding $1 (printf format): an error naming the file, no page written.
broken_configuration_refused() {
  # shellcheck disable=SC2059
  printf "$1" > config_bad.yaml
  hi -c config_bad.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ Error: "*"config_bad.yaml"* ]]
  [ ! -e index.html ]
}

@test "configuration errors: an unclosed flow list" { broken_configuration_refused 'a: [unclosed\n'; }
@test "configuration errors: a document that is not a mapping" { broken_configuration_refused ','; }
@test "configuration errors: a NUL in the file" { broken_configuration_refused 'document1_file: a.md\0\n'; }

@test "a configuration whose aliases would be written back as megabytes is refused untouched" {
  printf 'x' > doc.md
  cp "$BRIVANE_SOURCE_DIR/fuzz/corpus/yaml_roundtrip/nested_aliases" config_docs.yaml
  hi -c config_docs.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"config_docs.yaml: aliases expand the document beyond "*" bytes when written out"* ]]
  [[ "$stderr" == *"❌ Error: Config file 'config_docs.yaml' could not be loaded"* ]]
  cmp config_docs.yaml "$BRIVANE_SOURCE_DIR/fuzz/corpus/yaml_roundtrip/nested_aliases"
  [ ! -e index.html ] && [ ! -e package.zip ]
}

@test "a plausible configuration loads: a description shared by alias" {
  local desc
  printf 'x' > doc.md
  desc="$(head -c 2600 /dev/zero | tr '\0' d)"
  # 2,000 entries whose descriptions are one 2.6 KB text through an alias
  {
    printf 'document_title: "Release notes"\ndownload_link: package.zip\n'
    printf 'document1_description: &desc "%s"\n' "$desc"
    for i in $(seq 1 2000); do
      printf 'document%d_title: "Release notes of component %04d"\n' "$i" "$i"
      printf 'document%d_file: "https://example.invalid/notes/component_%04d_v1.html"\n' "$i" "$i"
      [ "$i" -eq 1 ] || printf 'document%d_description: *desc\n' "$i"
    done
  } > config_shared.yaml
  [ "$(stat -c %s config_shared.yaml)" -gt 290000 ]
  answers ""
  hi -c config_shared.yaml
  [ "$status" -eq 0 ]
  [ "$(grep -c 'class="card"' index.html)" -eq 2000 ]
  # written back with the description in every entry, and that loads again (compared whole: a
  # pattern that long costs grep many seconds)
  [ "$(awk -v desc="$desc" 'sub(/^document[0-9]*_description: /, "") && $0 == desc' config_shared.yaml | wc -l)" -eq 2000 ]
  hi -c config_shared.yaml
  [ "$status" -eq 0 ]
}

# A configuration with one flow list of $2 values $1, a few hundred kilobytes: it loads, and is
# written back with every value.
long_flow_list_loads() {
  local item="$1" count="$2"
  printf 'x' > doc.md
  { printf 'document1_file: doc.md\nvalues: ['; yes "$item" | head -n "$count" | paste -sd, -
    printf ']\n'; } > config_values.yaml
  [ "$(stat -c %s config_values.yaml)" -lt 400000 ]
  # Enter at the menu of files the configuration does not list (the package it makes)
  answers ""
  hi -c config_values.yaml
  [ "$status" -eq 0 ]
  [ "$(grep -c '^- ' config_values.yaml)" -eq "$count" ]
}

@test "a plausible configuration loads: a long flow list of 60,000 nulls" {
  long_flow_list_loads '~' 60000
}
@test "a plausible configuration loads: a long flow list of 120,000 halves" {
  long_flow_list_loads .5 120000
}

@test "a file name with a line break or a tab is shown escaped, on its own log line" {
  printf 'x' > $'new\nline_v1.html'
  printf 'y' > $'tab\there.md'
  hi
  [ "$status" -eq 0 ]
  [[ "$stderr" == *'✅ 已加入壓縮包: ./new\nline_v1.html'* ]]
  [[ "$stderr" == *'✅ 已加入壓縮包: ./tab\there.md'* ]]
  [[ "$stderr" != *$'\n'line_v1.html* ]]
  # unzip shows the controls in its own way
  [ "$(members)" = 'new^Jline_v1.html tab^Ihere.md' ]
}

@test "end of input at a question: package written, configuration and page untouched" {
  printf 'x' > doc.md
  printf 'x' > new.md
  printf 'download_link: package.zip\ndocument1_file: doc.md\n' > config_docs.yaml
  cp config_docs.yaml "$SANDBOX/before.yaml"
  answers "1" "A title"
  hi -c config_docs.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"Aborted!"* ]]
  [ "$(members)" = "doc.md new.md" ]
  cmp config_docs.yaml "$SANDBOX/before.yaml"
  [ ! -e index.html ]
}

@test "packing failures fail the run: a download link naming a file that is not a zip is left as it was, and so is the configuration" {
  printf 'my notes' > notes.txt
  printf 'x' > doc.md
  printf 'download_link: notes.txt\ndocument1_file: doc.md\n' > config_docs.yaml
  cp config_docs.yaml "$SANDBOX/before.yaml"
  hi -c config_docs.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 打包壓縮檔失敗: 'notes.txt' exists and is not a zip archive"* ]]
  [[ "$stderr" == *"Error: Failed to write the offline package: 'notes.txt' exists and is not a zip archive" ]]
  [ "$(cat notes.txt)" = "my notes" ]
  cmp config_docs.yaml "$SANDBOX/before.yaml"
  ls -A > "$SANDBOX/listing"
  [ "$(cat "$SANDBOX/listing" | tr '\n' ' ')" = "config_docs.yaml doc.md notes.txt " ]
}

# A run whose package's place is taken by $1 (folder, or a link to a zip outside): it fails,
# nothing written, the configuration unchanged with its link.
package_place_taken() {
  printf 'x' > doc.md
  printf 'download_link: package.zip\ndocument1_file: doc.md\n' > config_docs.yaml
  cp config_docs.yaml "$SANDBOX/before.yaml"
  if [ "$1" = folder ]; then
    mkdir package.zip
  else
    cp "$BRIVANE_SOURCE_DIR/tests/fixtures/html_index/empty.zip" "$SANDBOX/elsewhere.zip"
    ln -s "$SANDBOX/elsewhere.zip" package.zip
  fi
  hi -c config_docs.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 打包壓縮檔失敗: "* ]]
  [[ "$stderr" == *"Error: Failed to write the offline package: "* ]]
  cmp config_docs.yaml "$SANDBOX/before.yaml"
  [ ! -e index.html ]
}

@test "packing failures fail the run: a folder at the package's name" {
  package_place_taken folder
}
@test "packing failures fail the run: a link at the package's name, whose zip outside is not overwritten" {
  package_place_taken link
  cmp "$SANDBOX/elsewhere.zip" "$BRIVANE_SOURCE_DIR/tests/fixtures/html_index/empty.zip"
}

@test "a folder that cannot be listed fails the run: nothing pruned or written" {
  # Root lists every folder, so the run drops to an unprivileged user for this one.
  locked="$(mktemp -d /tmp/html-index-locked.XXXXXX)"
  chmod 711 "$locked"
  mkdir "$locked/docs"
  printf 'x' > "$locked/docs/doc.md"
  printf 'download_link: package.zip\ndocument1_title: Doc\ndocument1_file: doc.md\n' \
    > "$locked/docs/config_docs.yaml"
  cp "$locked/docs/config_docs.yaml" "$SANDBOX/before.yaml"
  as=()
  if [ "$(id -u)" = 0 ]; then
    chown -R nobody "$locked/docs"
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  fi
  chmod 300 "$locked/docs"
  cd "$locked/docs"
  run --separate-stderr "${as[@]}" "$BRIVANE_BIN" html-index -c config_docs.yaml < /dev/null
  cd "$WORK"
  chmod 755 "$locked/docs"
  cp "$locked/docs/config_docs.yaml" "$SANDBOX/after.yaml"
  ls -A "$locked/docs" > "$SANDBOX/listing"
  rm -rf "$locked"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"⚠️ 尋找實體檔案失敗: "* ]]
  [[ "$stderr" == *"Error: Failed to generate index file: the working folder could not be scanned: "* ]]
  cmp "$SANDBOX/after.yaml" "$SANDBOX/before.yaml"
  [ "$(tr '\n' ' ' < "$SANDBOX/listing")" = "config_docs.yaml doc.md " ]
}

@test "a file name that cannot be written back is refused: configuration and page untouched" {
  printf 'x' > doc.md
  printf 'x' > "$(printf 'bad\377.md')"
  printf 'download_link: package.zip\ndocument1_file: doc.md\n' > config_docs.yaml
  cp config_docs.yaml "$SANDBOX/before.yaml"
  answers "1" "Bad" "Not UTF-8"
  hi -c config_docs.yaml
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"❌ 無法寫入 YAML config_docs.yaml: cannot write a text that is not valid UTF-8"* ]]
  [[ "$stderr" == *"Error: Failed to write the configuration back to config_docs.yaml" ]]
  cmp config_docs.yaml "$SANDBOX/before.yaml"
  [ ! -e index.html ]
}

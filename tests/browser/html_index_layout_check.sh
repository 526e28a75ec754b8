#!/usr/bin/env bash
# Lays out two html-index pages in headless Chromium at a desktop width (1280 px) and a phone width
# (375 px) and fails when two lines of text overlap, when anything reaches past the side of the
# window, when a word that fits on a line of its own is broken over two, when a card's icon stands
# on a line without the title's first word, or when at phone width a card title gets less than
# half the window. One page carries short and long titles, descriptions and file names, with and
# without places to break a line (an unbroken word in the page title, an address in its
# description); the other a dozen cards with ordinary titles and file names.
# Usage: html_index_layout_check.sh <bri-vane binary> <empty working folder>
# Exit 0 when the checks pass, 1 when one fails, 77 when no Chromium is installed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/layout.bash"
mkdir edges cards

long_words="with many words that run over several lines at any width the page may be shown at"
unbroken="Aparameterlessconfigurationobjectnamethatneverbreaksanywhereatall"
file_long="release-notes-for-the-quarterly-platform-update-and-migration-guide.html"
file_unbroken="averyveryveryverylongfilenamewithoutanyplacetobreakthelineatall_v1.html"
for f in a.html "$file_long" "$file_unbroken" changelog.md 中文說明.md; do printf 'x' > "edges/$f"; done
address="https://docs.example.com/platform/internationalization/guides/reference/2024-edition/index.html"
cat > edges/config_layout.yaml <<YAML
document_title: "InternationalizationAndLocalizationGuide: the platform documents $long_words"
document_description: "All the guides, also at $address, $long_words"
download_link: package.zip
document1_title: "Guide"
document1_file: a.html
document1_description: "Short."
document2_title: "A title $long_words"
document2_file: "$file_long"
document2_description: "A description $long_words, $long_words, $long_words."
document3_title: "$unbroken"
document3_file: "$file_unbroken"
document3_description: "$unbroken$unbroken"
document4_title: "Changelog"
document4_file: changelog.md
document4_description: ""
document5_title: "中文說明文件的標題相當長，而且在窄的畫面上一定會換行，看看是否與標籤重疊"
document5_file: 中文說明.md
document5_description: "這是一段很長的中文說明，用來確認多行的說明文字不會彼此重疊，也不會壓到下一張卡片上的文字內容。"
YAML

{
  echo 'document_title: "Widget Documentation"'
  echo 'document_description: "Manuals, references and release notes."'
  echo 'download_link: package.zip'
  n=0
  while IFS='|' read -r title file; do
    n=$((n + 1))
    printf 'x' > "cards/$file"
    echo "document${n}_title: \"$title\""
    echo "document${n}_file: $file"
    echo "document${n}_description: \"What the ${title,,} page covers, in a sentence or two.\""
  done <<'CARDS'
Math Reference|math_reference_v1.html
Release Notes|release_notes_v2.html
Getting Started|getting_started.html
Installation Guide|installation_guide_v3.html
Frequently Asked Questions|faq.html
Troubleshooting|troubleshooting.html
Configuration Options|configuration_options.html
Architecture Overview|architecture_overview.html
Migration Guide|migration_guide_v2.html
Contributing|contributing.html
Security Policy|security_policy.html
Command Line Interface|command_line_interface.html
CARDS
} > cards/config_cards.yaml

(cd edges && "$bin" html-index -c config_layout.yaml < /dev/null > /dev/null 2>&1)
(cd cards && "$bin" html-index -c config_cards.yaml < /dev/null > /dev/null 2>&1)
for page in edges cards; do
  [ -f "$page/index.html" ] || { echo "html_index_layout_check: no $page page written" >&2; exit 1; }
done

checks="$(cat <<'JS'
{
  overlap: (doc, width, lines) => overlaps(lines),
  wider: (doc, width, lines) => wider(doc, width, lines),
  'split words': doc => splitWords(doc, 'body'),
  'lone icons': doc => lonelyIcons(doc, '.card-content h2'),
  'narrow titles': (doc, width) => width > 600 ? [] : narrowColumns(doc, width, '.card-content h2'),
}
JS
)"
layout_check html_index_layout_check "$work" "$checks" \
  edges-wide:1280:edges/index.html edges-narrow:375:edges/index.html \
  cards-wide:1280:cards/index.html cards-narrow:375:cards/index.html

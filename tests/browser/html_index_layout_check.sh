#!/usr/bin/env bash
# Lays out two html-index pages in headless Chromium in desktop windows from 320 to 1280 px wide and
# on a phone's screen 375 px wide, and fails when two lines of text overlap, when anything reaches
# past the side of the window or of its card, when a word that fits on a line of its own is broken
# over two, when a card's icon stands on a line without the title's first word, or when a title
# beside its file tag takes more than one line. One page carries short and long titles,
# descriptions and file names, with and without places to break a line (an unbroken word in the
# page title, an address in its description); the other a dozen cards with ordinary titles and
# file names and a dozen named as a Notion export names its pages (title, 32 hexadecimal digits,
# version).
# Usage: html_index_layout_check.sh <bri-vane binary> <empty working folder> [edges|cards [window...]]
# (the one page named, else all, in the windows named: widths and "phone", else all)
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

# Writes an entry for each "title|file" line of its input, the file made in cards/, with the
# description $1, in which {title} stands for the title in lower case.
n=0
entries() {
  local title file
  while IFS='|' read -r title file; do
    n=$((n + 1))
    printf 'x' > "cards/$file"
    echo "document${n}_title: \"$title\""
    echo "document${n}_file: \"$file\""
    echo "document${n}_description: \"${1//\{title\}/${title,,}}\""
  done
}
{
  echo 'document_title: "Widget Documentation"'
  echo 'document_description: "Manuals, references and release notes."'
  echo 'download_link: package.zip'
  entries 'What the {title} page covers, in a sentence or two.' <<'CARDS'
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
  entries 'Exported from the team workspace.' <<'CARDS'
Knowledge Hub Knowledge Integrations Customer Guide|Knowledge Hub Knowledge Integrations Customer Guid 3ceb7e3f969281e3aa55e2b663fda46f_v2.html
Developer Portal Onboarding Checklist|Developer Portal Onboarding Checklist 0b5c2a91d7e34f6a8c1e9d2b7f40a3c5_v1.html
API Gateway|API Gateway 9e1f4c7a2b8d4e3f9a6c5b1d0e7f2a84_v3.html
Gateway Rate Limits and Quotas per Tenant and Region|Gateway Rate Limits and Quotas per Tenant and Regi 5d2e8f1a3c7b4d9e8f0a1b2c3d4e5f67_v1.html
Engineering Handbook Incident Response Runbook|Engineering Handbook Incident Response Runbook 7f3a9c2e1d5b4a8c9e0f1a2b3c4d5e6f_v4.html
Release Train 2024 Q3|Release Train 2024 Q3 2c4e6a8b0d1f4e3c5a7b9d0e2f4a6c8e_v1.html
Data Platform Warehouse Schema Conventions|Data Platform Warehouse Schema Conventions a1b2c3d4e5f60718293a4b5c6d7e8f90_v2.html
Security Review Threat Model Template|Security Review Threat Model Template 4b6d8f0a2c4e4f6a8b0c2d4e6f8a0b2c_v1.html
Customer Success Playbook for Enterprise Account Renewals|Customer Success Playbook for Enterprise Account R 6e8a0c2e4a6c4e8a0c2e4a6c8e0a2c4e_v5.html
Mobile App Architecture Decision Records|Mobile App Architecture Decision Records 8a0c2e4a6c8e4a0c2e4a6c8e0a2c4e6a_v1.html
Internationalization Workflow|Internationalization Workflow c2e4a6c8e0a24c6e8a0c2e4a6c8e0a2c_v2.html
Knowledge Hub Partner Integrations Billing Reconcil 51f0c9e2a7b64d3e8c1a9f2b3d4e5c6a|Knowledge Hub Partner Integrations Billing Reconcil 51f0c9e2a7b64d3e8c1a9f2b3d4e5c6a_v3.html
CARDS
} > cards/config_cards.yaml

(cd edges && "$bin" html-index -c config_layout.yaml < /dev/null > /dev/null 2>&1)
(cd cards && "$bin" html-index -c config_cards.yaml < /dev/null > /dev/null 2>&1)
for page in edges cards; do
  [ -f "$page/index.html" ] || { echo "html_index_layout_check: no $page page written" >&2; exit 1; }
done
cards="$(grep -c 'class="card"' cards/index.html)"
[ "$cards" -eq 24 ] || { echo "html_index_layout_check: $cards cards on the cards page" >&2; exit 1; }

checks="$(cat <<'JS'
{
  overlap: (doc, width, lines) => overlaps(lines),
  wider: (doc, width, lines) => wider(doc, width, lines),
  'past the card': doc => pastContainer(doc, '.card'),
  'split words': doc => splitWords(doc, 'body'),
  'lone icons': doc => lonelyIcons(doc, '.card-content h2'),
  'titles broken beside the tag': doc => [...doc.querySelectorAll('.card')]
    .map(card => [card.querySelector('.file-tag').getBoundingClientRect(), card.querySelector('h2')])
    .filter(([tag, h2]) => h2.getBoundingClientRect().top < tag.bottom && lineCount(h2) > 1)
    .map(([tag, h2]) => `"${h2.textContent.trim().slice(0, 40)}" on ${lineCount(h2)} lines`),
}
JS
)"
pages=()
for page in ${3:-edges cards}; do pages+=("$page:$page/index.html"); done
layout_check html_index_layout_check "$checks" "${pages[@]}"

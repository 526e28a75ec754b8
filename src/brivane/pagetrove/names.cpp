// File names, version markers and the document table of the html-index command.
#include <unicode/uchar.h>

#include <algorithm>

#include "brivane/pagetrove.hpp"
#include "support/regex.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::pagetrove {
namespace {

// \d under UCP takes the decimal digits of every script.
const support::Regex& marker_re() {
  // Matches a version marker such as "_v2" or "-V1.10.3", ignoring case. clean_version deletes it
  // from the stem with sub.
  static const support::Regex re(R"([-_]v\d+(?:\.\d+)*)", support::Regex::IgnoreCase);
  return re;
}
const support::Regex& marker_key_re() {
  // This is the same pattern with the number captured, so get_version_key can split it on dots.
  static const support::Regex re(R"([-_]v(\d+(?:\.\d+)*))", support::Regex::IgnoreCase);
  return re;
}
const support::Regex& document_key_re() {
  // The two groups are the entry number and the field name, e.g. "document12_file" gives "12" and
  // "file".
  static const support::Regex re(R"(document(\d+)_(title|file|description))");
  return re;
}

}  // namespace

std::string base_name(std::string_view path) { return support::paths::name(path); }

// The suffix keeps its dot, as the ".yaml"/".yml" test in docs.cpp expects.
std::pair<std::string, std::string> split_ext(std::string_view name) {
  return {support::paths::stem(name), support::paths::suffix(name)};
}

// Maps digits of any script to ASCII through ICU's digit value and drops leading zeros. So "007"
// gives "7" and "000" gives "0". A non-digit throws invalid_argument.
std::string canonical_digits(std::string_view digits) {
  std::string out;
  for (char32_t c : support::to_u32(digits)) {
    int32_t v = u_charDigitValue(static_cast<UChar32>(c));
    if (v < 0 || v > 9) throw std::invalid_argument("not a decimal digit");
    if (out.empty() && v == 0) continue;
    out.push_back(static_cast<char>('0' + v));
  }
  // This check comes after the loop because an all-zero text also leaves out empty. Only a truly
  // empty input is rejected here.
  if (digits.empty()) throw std::invalid_argument("no digits");
  return out.empty() ? "0" : out;
}

// Compares canonical digit strings as numbers without parsing them. The shorter string is smaller,
// and equal lengths compare by character, so "10" > "9" and long numbers cannot overflow. Leading
// zeros would break this.
int compare_numbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Example: "Report_v2.1.PDF" splits into "Report_v2.1" and ".PDF", loses "_v2.1" and becomes
// "report.pdf". Names that differ only in marker and case share one group.
std::string clean_version(std::string_view name) {
  auto [base, ext] = split_ext(name);
  return support::lower(marker_re().sub(base, "") + ext);
}

VersionKey get_version_key(std::string_view name) {
  auto m = marker_key_re().search(name);
  // A name without a marker ranks as version "0", the same as "_v0".
  if (!m) return {"0"};
  try {
    VersionKey key;
    // Example: "doc_v1.10.pdf" gives {"1","10"}. The ".pdf" is not taken, because \. must be
    // followed by a digit. Each piece is canonicalised, so "v01" equals "v1".
    for (const auto& piece : support::split(m->group_view(1), "."))
      key.push_back(canonical_digits(piece));
    return key;
  } catch (const std::exception&) {
    // A piece that cannot be converted makes the whole name rank as "0" instead of failing the
    // comparison.
    return {"0"};
  }
}

// Compares piece by piece. When one key is a prefix of the other, the longer key wins: {"1","10"}
// > {"1","9"} and {"1","2"} < {"1","2","1"}.
int compare_version_keys(const VersionKey& a, const VersionKey& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (int c = compare_numbers(a[i], b[i])) return c;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::optional<std::pair<std::string, std::string>> parse_document_key(std::string_view key) {
  auto m = document_key_re().match(key);
  if (!m) return std::nullopt;
  // The number is canonicalised, so "document01_file" and "document1_file" fill the same entry.
  return std::make_pair(canonical_digits(m->group_view(1)), m->group(2));
}

// ---- DocTable ----

support::Map* DocTable::find(const std::string& key) {
  // index_ maps each key to its position in entries_. The pointer returned stays valid only until
  // the table adds or erases entries, because entries_ is a vector.
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].fields;
}

const support::Map* DocTable::find(const std::string& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].fields;
}

support::Map& DocTable::get_or_add(const std::string& key) {
  // try_emplace records entries_.size() before the push_back, which is exactly the new entry's
  // slot. An existing key keeps its entry and fields, and entries stay in insertion order.
  auto [it, added] = index_.try_emplace(key, entries_.size());
  if (added) entries_.push_back(Entry{key, {}});
  return entries_[it->second].fields;
}

// Drops the keys from the index, then rebuilds entries_ from the survivors in their old order.
// Every position is then renumbered, because removals shift later entries. Keys that are not
// present are ignored.
void DocTable::erase(const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  for (const auto& k : keys) index_.erase(k);
  std::vector<Entry> kept;
  kept.reserve(entries_.size());
  for (auto& e : entries_)
    if (index_.count(e.key)) kept.push_back(std::move(e));
  entries_ = std::move(kept);
  for (std::size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].key] = i;
}

// Returns the largest document number plus one, working on decimal text with a carry so there is
// no size limit. Non-document entries such as the download link are skipped, and an empty table
// gives "1".
std::string DocTable::next_number() const {
  const std::string* largest = nullptr;
  for (const auto& e : entries_)
    if (e.is_document() && (!largest || compare_numbers(e.key, *largest) > 0)) largest = &e.key;
  if (!largest) return "1";
  std::string n = *largest;
  int i = static_cast<int>(n.size()) - 1;
  // Trailing nines turn to zeros and the carry moves left. Examples: "199" becomes "200" at i=0,
  // and "99" runs i below 0, so a leading "1" gives "100".
  for (; i >= 0 && n[i] == '9'; --i) n[i] = '0';
  if (i < 0)
    n.insert(n.begin(), '1');
  else
    ++n[i];
  return n;
}

}  // namespace brivane::pagetrove

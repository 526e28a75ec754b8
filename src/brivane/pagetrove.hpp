// The `html-index` command: an index page with one card per document of a flat YAML list, every
// entry kept on the newest version of its file, and an offline zip of the newest files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brivane/frame.hpp"
#include "kelmtools/app_logging.hpp"
#include "support/yaml.hpp"

namespace brivane::pagetrove {

// The module logger, "HtmlIndex".
const kelmtools::Logger& log();

// Base address of the documentation site, without a trailing "/": BRIVANE_DOC_SITE_BASE_URL
// when set, else the compiled-in default. Read once, when the program starts.
extern const std::string DOC_SITE_BASE_URL;

extern const std::string DEFAULT_YAML_CONTENT;
// The whole page; placeholders document_title, document_description, cards_html and
// download_section (braces of the style sheet doubled).
extern const std::string INDEX_TEMPLATE;
// One card; placeholders file_url, file, icon, title and description.
extern const std::string CARD_TEMPLATE;

// ---- names and versions ----

// Last path component; trailing "/" and "." components do not count.
std::string base_name(std::string_view path);
// (base, ext): ext from the last dot when that dot is neither first nor last in the component.
std::pair<std::string, std::string> split_ext(std::string_view name);

// Version numbers are unbounded: each element is its decimal digits without leading zeros
// ("0" for zero), so that keys compare exactly whatever their size.
using VersionKey = std::vector<std::string>;

// The name without its version markers, fully lower-cased; versions of one document share it.
std::string clean_version(std::string_view name);
// The numbers of the first version marker; {"0"} without one.
VersionKey get_version_key(std::string_view name);
// Element-wise numeric order; a key that is a prefix of a longer one is the smaller.
int compare_version_keys(const VersionKey& a, const VersionKey& b);
// Compares two canonical digit strings by value.
int compare_numbers(std::string_view a, std::string_view b);
// Digits of any script (each by its digit value) as canonical ASCII decimal.
std::string canonical_digits(std::string_view digits);

// ---- the document table ----

// "document<N>_<field>" at the start of a key: (N canonical, field), else nullopt.
std::optional<std::pair<std::string, std::string>> parse_document_key(std::string_view key);

inline constexpr std::string_view DOWNLOAD_LINK_KEY = "download_link";

// Documents keyed by their number (canonical decimal text) plus the download-link entry under
// "download_link"; insertion order is kept.
class DocTable {
 public:
  struct Entry {
    std::string key;
    support::Map fields;  // title, file, description as configured
    bool is_document() const { return key != DOWNLOAD_LINK_KEY; }
  };

  support::Map* find(const std::string& key);
  const support::Map* find(const std::string& key) const;
  bool contains(const std::string& key) const { return index_.count(key) != 0; }
  // The entry under `key`, appended empty when missing.
  support::Map& get_or_add(const std::string& key);
  void erase(const std::vector<std::string>& keys);
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }
  std::size_t size() const { return entries_.size(); }
  // Largest document number + 1, or "1" without documents.
  std::string next_number() const;

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

struct DocsAndFiles {
  DocTable docs;
  std::vector<std::string> actual_files;
  bool scan_failed = false;
  std::string scan_error;  // why the scan failed
};

// The document table from the configuration, and the working folder's own files that may be
// documents (no index.html, no YAML, no hidden files, no links leading out of the folder).
DocsAndFiles extract_docs_and_find_actual_files(const support::Map& config_dict);

// Moves every entry onto the newest file of its document, drops entries without a present file,
// and returns the actual files that belong to no listed document.
std::vector<std::string> update_docs_to_latest_versions(DocTable& docs,
                                                        const std::vector<std::string>& actual_files);

// Packs the newest file of every document into `output_dir`/base name of `zip_name`; the path
// with "/" separators, or nullopt when nothing was packed (the reason is logged). When packing
// failed, as opposed to finding nothing to pack, the reason is also stored in *failure.
std::optional<std::string> zip_latest_version_files(const std::vector<std::string>& actual_files,
                                                    const std::string& zip_name,
                                                    const std::string& output_dir = "./",
                                                    std::string* failure = nullptr);

// ---- the page ----

// A link target from a file name, safe inside an attribute: a value that would read as another
// URL scheme is made relative, then the whole is HTML-escaped.
std::string safe_href(std::string_view link);
// The icon for a card from its lower-cased title, description and file.
std::string icon_for(std::string_view combined);
// The card's link: the value itself, or the documentation-site address for a local file under a
// "kelmdoc" folder.
std::string resolve_file_url(const std::string& file);
std::string build_cards(const DocTable& docs);
std::string build_page(const DocTable& docs, const support::Map& config);

class HtmlIndexApp {
 public:
  // Keeps the very mapping it is given: `run` changes it in place.
  explicit HtmlIndexApp(support::Map& config_dict,
                        std::optional<std::string> config_path = std::nullopt);
  frame::Result run();

  support::Map& config;
  std::optional<std::string> config_path;

 private:
  bool has_config_file() const;
  // Writes the package and appends its path to the files; the reason when packing failed.
  std::optional<std::string> pack_latest_files(std::vector<std::string>& actual_files);
  void offer_unlisted_files(DocTable& docs, const std::vector<std::string>& unlisted_files);
  void synchronise_config(DocTable& docs);
  frame::Result write_page(const DocTable& docs);
};

frame::Descriptor command_descriptor();

}  // namespace brivane::pagetrove

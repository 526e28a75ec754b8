// The html-index run: document table, package, latest versions, offer, write-back and page.
#include <stdexcept>

#include "brivane/pagetrove.hpp"
#include "kelmtools/files.hpp"
#include "kelmtools/menus.hpp"
#include "kelmtools/output_paths.hpp"
#include "kelmtools/yaml_files.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::pagetrove {

// ---- the run ----

namespace {

// Key positions of the configuration, so that updating thousands of entries stays linear.
class KeyIndex {
 public:
  // Records each key's position once, in map order. This turns later updates into index lookups,
  // with no search through the map.
  explicit KeyIndex(support::Map& map) : map_(map) {
    std::size_t i = 0;
    for (const auto& item : map_) pos_.emplace(item.first, i++);
  }
  // An existing key is overwritten in place. A new key is recorded at map_.size(), the slot at
  // which it expects map_.set to append it.
  void set(const std::string& key, support::Value v) {
    auto it = pos_.find(key);
    if (it != pos_.end()) {
      (map_.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(v);
    } else {
      pos_.emplace(key, map_.size());
      map_.set(key, std::move(v));
    }
  }

 private:
  support::Map& map_;
  std::unordered_map<std::string, std::size_t> pos_;
};

}  // namespace

HtmlIndexApp::HtmlIndexApp(support::Map& config_dict, std::optional<std::string> config_path)
    : config(config_dict), config_path(std::move(config_path)) {}

bool HtmlIndexApp::has_config_file() const {
  // Offering files and writing back both need an existing file. The built-in configuration or a
  // path that no longer exists skips both.
  return config_path && !config_path->empty() && support::paths::exists(*config_path);
}

void HtmlIndexApp::offer_unlisted_files(DocTable& docs,
                                        const std::vector<std::string>& unlisted_files) {
  // A byte that is not UTF-8 shows as \xNN here as on the log's other lines, which name these
  // files through visible_name.
  log().info("💬 偵測到未在 YAML 中記載且非最新版的檔案列表：" +
             support::py_list_repr(unlisted_files, [](const std::string& f) {
               return support::py_repr(f, support::BadBytes::Hex);
             }));
  // Without a config file the list is only logged. Additions could not be saved, so nothing is
  // offered.
  if (!has_config_file()) return;

  support::console::echo("");
  support::console::echo(
      "--- 💬 偵測到未被記載的實體檔案，您可以選擇將其加入索引（可輸入多個編號並依序加入，例如: "
      "2,1） ---");
  std::vector<std::string> names;
  names.reserve(unlisted_files.size());
  for (const auto& p : unlisted_files) names.push_back(base_name(p));
  // Full paths are shown with their base names as labels. Each selected pair gives back the path
  // and its name.
  auto selected = kelmtools::interactive_select_files(unlisted_files, names, "");

  for (const auto& [path, name] : selected) {
    support::console::echo("");
    support::console::echo("💬 正在為 [" + support::visible_name(name) + "] 設定索引資訊：");
    std::string title = support::console::prompt("請輸入顯示標題 (document_title)");
    std::string desc = support::console::prompt("請輸入描述 (document_description)");
    // The number is taken afresh for each selection, after the earlier additions. If 4 is the
    // largest, two picks become 5 and 6.
    std::string n = docs.next_number();
    // Each pick is written to both the config and the table. This page then shows it, and
    // synchronise_config does not prune its keys.
    config.set("document" + n + "_title", title);
    config.set("document" + n + "_file", path);
    config.set("document" + n + "_description", desc);
    support::Map& entry = docs.get_or_add(n);
    entry.set("title", title);
    entry.set("file", path);
    entry.set("description", desc);
  }
}

void HtmlIndexApp::synchronise_config(DocTable& docs) {
  const std::string link_key(DOWNLOAD_LINK_KEY);
  // The link entry only rides in the table so its file name could be updated. It is erased before
  // the loop below, which would otherwise write a "documentdownload_link_file" key.
  if (const support::Map* link = docs.find(link_key)) {
    const support::Value* updated = link->find("file");
    const support::Value* current = config.find(link_key);
    if (updated && (!current || *current != *updated)) config.set(link_key, *updated);
    docs.erase({link_key});
  } else if (const support::Value* current = config.find(link_key); current && current->truthy()) {
    config.set(link_key, "");
  }

  // Only file values change, and each goes to its documentN_file key in place or is appended.
  KeyIndex index(config);
  for (const auto& e : docs.entries())
    if (const support::Value* file = e.fields.find("file"))
      index.set("document" + e.key + "_file", *file);

  // Every field of a number no longer in the table, whose file matched nothing, is removed. Keys
  // are collected first so the map is not changed while it is being iterated.
  std::vector<std::string> doomed;
  for (const auto& [key, value] : config) {
    auto doc_key = parse_document_key(key);
    if (doc_key && !docs.contains(doc_key->first)) doomed.push_back(key);
  }
  config.erase_keys(doomed);
}

std::optional<std::string> HtmlIndexApp::pack_latest_files(std::vector<std::string>& actual_files) {
  // The zip takes the base name of a text download link other than "#", and any folder part is
  // dropped. Otherwise it is "package.zip".
  std::string zip_name = "package.zip";
  const support::Value* link = config.find("download_link");
  if (link && link->truthy() && link->is_str() && link->as_str() != "#")
    zip_name = base_name(link->as_str());
  std::string failure;
  auto zip_path = zip_latest_version_files(actual_files, zip_name, "./", &failure);
  // The new zip joins the scanned files, so the download link can match it in
  // update_docs_to_latest_versions instead of being pruned as missing.
  if (zip_path && !zip_path->empty()) actual_files.push_back(*zip_path);
  if (!failure.empty()) return failure;
  return std::nullopt;
}

frame::Result HtmlIndexApp::write_page(const DocTable& docs) {
  std::string html = build_page(docs, config);
  std::string output_path = kelmtools::setup_output_file("./", "index.html");
  // The message from the save is passed on in the failure result.
  auto [ok, msg] = kelmtools::save_local_file_content(output_path, html, "HTML 索引", &log());
  if (ok) return {true, "Successfully generated HTML index at: " + output_path};
  return {false, "Failed to generate index file: " + msg};
}

// A stage that fails ends the run with a failure before anything later is written: the
// configuration, the page and the package stay as the last good run left them.
frame::Result HtmlIndexApp::run() {
  log().info("✅ 開始 HTML 索引生成程序。");
  // Steps run in this order: scan, pack, match the newest versions, offer unlisted files,
  // synchronise, save the config, write the page.
  auto [docs, actual_files, scan_failed, scan_error] = extract_docs_and_find_actual_files(config);
  // Without the folder's files every local entry would look missing and be pruned.
  if (scan_failed)
    return {false, "Failed to generate index file: the working folder could not be scanned: " +
                       scan_error};

  // Packing comes before matching so that the fresh package is among the files the download link
  // can match.
  if (auto failure = pack_latest_files(actual_files))
    return {false, "Failed to write the offline package: " + *failure};

  // unlisted holds the scanned files whose cleaned name no entry listed before matching.
  auto unlisted = update_docs_to_latest_versions(docs, actual_files);
  if (!unlisted.empty()) offer_unlisted_files(docs, unlisted);

  // The config is synchronised in memory even without a file, but is saved only when one exists.
  synchronise_config(docs);
  // A failed save returns before the page is written.
  if (has_config_file() &&
      !kelmtools::save_yaml_config(*config_path, support::Value(config), &log()))
    return {false, "Failed to write the configuration back to " + *config_path};

  return write_page(docs);
}

}  // namespace brivane::pagetrove

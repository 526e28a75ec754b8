// The document table from the configuration, the folder's files, and the move of entries onto
// the newest version of their document.
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "brivane/pagetrove.hpp"
#include "kelmtools/file_scan.hpp"
#include "support/text.hpp"

namespace brivane::pagetrove {
namespace fs = std::filesystem;
namespace {

bool is_yaml_name(std::string_view path) {
  std::string ext = support::lower(split_ext(path).second);
  return ext == ".yaml" || ext == ".yml";
}

// A link is kept only when it leads to something inside the folder: a link out of it would let
// the page and the package reach files that are not the folder's own.
bool link_stays_inside(const std::string& path, const fs::path& root) {
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) return false;
  auto rel = target.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// Hidden files (.env, .git...) are never documents: offering or packing them would publish what
// the folder keeps out of sight.
bool is_document_candidate(const std::string& path, const fs::path& root) {
  std::string name = base_name(path);
  if (name.empty() || name[0] == '.' || name == "index.html") return false;
  if (is_yaml_name(name)) return false;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) return link_stays_inside(path, root);
  return true;
}

// The text of an entry's `file`; nullopt when missing, null or not a text (such values are
// neither matched nor dropped).
std::optional<std::string> file_text(const support::Map& fields) {
  const support::Value* v = fields.find("file");
  if (!v || !v->is_str()) return std::nullopt;
  return v->as_str();
}

bool is_address(std::string_view v) {
  return v == "#" || v.starts_with("http://") || v.starts_with("https://");
}

// The value's folder part with the newest file's name in place of its own.
std::string with_base_name(std::string_view value, const std::string& newest_base) {
  std::vector<std::string> comps;
  if (value.starts_with("/")) comps.emplace_back("/");
  for (auto& part : support::split(value, "/"))
    if (!part.empty() && part != ".") comps.push_back(std::move(part));
  if (comps.size() <= 1) return newest_base;
  std::string out;
  for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
    out += comps[i];
    if (comps[i] != "/") out += '/';
  }
  return out + newest_base;
}

}  // namespace

DocsAndFiles extract_docs_and_find_actual_files(const support::Map& config_dict) {
  DocsAndFiles out;
  for (const auto& [key, value] : config_dict) {
    auto doc_key = parse_document_key(key);
    if (!doc_key) continue;
    out.docs.get_or_add(doc_key->first).set(doc_key->second, value);
  }

  try {
    auto found = kelmtools::find_files_with_extensions("./", std::nullopt, false, {},
                                                       {"index.html"}, &log());
    // A folder that could not be listed whole would make every local entry look missing.
    if (!found.error.empty()) throw std::runtime_error(found.error);
    std::error_code ec;
    fs::path root = fs::canonical(fs::current_path(), ec);
    if (ec) throw fs::filesystem_error("cannot resolve the working folder", ec);
    for (const auto& p : found.paths)
      if (is_document_candidate(p, root)) out.actual_files.push_back(p);
  } catch (const std::exception& e) {
    log().warning(std::string("⚠️ 尋找實體檔案失敗: ") + e.what());
    out.actual_files.clear();
    out.scan_failed = true;
    out.scan_error = e.what();
  }

  const support::Value* link = config_dict.find(DOWNLOAD_LINK_KEY);
  if (link && link->truthy())
    out.docs.get_or_add(std::string(DOWNLOAD_LINK_KEY)).set("file", *link);
  return out;
}

std::vector<std::string> update_docs_to_latest_versions(DocTable& docs,
                                                        const std::vector<std::string>& actual_files) {
  // Each actual file is cleaned once and grouped by its cleaned name, so matching every entry
  // costs the size of its own group only.
  struct FileInfo {
    std::string base;
    std::string cleaned;
    std::optional<VersionKey> key;
  };
  std::vector<FileInfo> infos;
  infos.reserve(actual_files.size());
  std::unordered_map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < actual_files.size(); ++i) {
    std::string base = base_name(actual_files[i]);
    std::string cleaned = clean_version(base);
    groups[cleaned].push_back(i);
    infos.push_back({std::move(base), std::move(cleaned), std::nullopt});
  }
  auto key_of = [&](std::size_t i) -> const VersionKey& {
    if (!infos[i].key) infos[i].key = get_version_key(infos[i].base);
    return *infos[i].key;
  };

  std::unordered_set<std::string> listed;
  for (const auto& e : docs.entries()) {
    auto v = file_text(e.fields);
    if (!v || v->empty() || *v == "#") continue;
    listed.insert(clean_version(base_name(*v)));
  }

  auto find_best = [&](const std::string& value,
                       const std::string& label) -> std::optional<std::string> {
    if (is_address(value)) return value;
    auto g = groups.find(clean_version(base_name(value)));
    if (g == groups.end()) {
      log().warning("⚠️ 找不到與 " + support::visible_name(value) + " 匹配的實體檔案，將其自索引中移除。");
      return std::nullopt;
    }
    std::size_t best = g->second.front();
    for (std::size_t i : g->second)
      if (compare_version_keys(key_of(i), key_of(best)) > 0) best = i;
    std::string new_val = with_base_name(value, infos[best].base);
    if (new_val != value)
      log().info("✅ 自動匹配" + label + "：將 " + support::visible_name(value) + " 更新為最新版本 " +
                 support::visible_name(new_val));
    return new_val;
  };

  std::vector<std::string> to_delete;
  for (auto& e : docs.entries()) {
    auto v = file_text(e.fields);
    if (!v || v->empty()) continue;
    auto best = find_best(*v, e.is_document() ? "檔案" : "下載檔案");
    if (!best)
      to_delete.push_back(e.key);
    else if (*best != *v)
      e.fields.set("file", *best);
  }
  docs.erase(to_delete);

  std::vector<std::string> unlisted;
  for (std::size_t i = 0; i < actual_files.size(); ++i)
    if (!listed.count(infos[i].cleaned)) unlisted.push_back(actual_files[i]);
  return unlisted;
}

}  // namespace brivane::pagetrove

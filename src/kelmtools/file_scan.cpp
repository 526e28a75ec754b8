// Listing a project's files and folders for the menus that offer them.
#include "kelmtools/file_scan.hpp"

#include <system_error>

#include <algorithm>
#include <filesystem>
#include <string>

#include "kelmtools/detail.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace fs = std::filesystem;

namespace kelmtools {

using detail::log_to;

namespace {

// A rule made from one exclusion entry; `bare` decides whether `norm` is compared against path
// components or against a whole absolute path.
struct ExcludeRule {
  std::string norm;   // a bare name, or the absolute normal form of a path
  bool bare = false;  // a single name: matches that name at any depth
};

// Turns exclusion entries into rules: an entry without "/" stays a bare name, any other becomes
// absolute, so "./_agy" turns into the working folder's absolute path plus "/_agy".
std::vector<ExcludeRule> make_excludes(const std::vector<std::string>& exclude_paths) {
  std::vector<ExcludeRule> rules;
  const std::string working = support::paths::cwd();
  for (const auto& e : exclude_paths) {
    // The working folder itself would leave everything out; it stands for nothing.
    if (e.empty() || e == ".") continue;
    ExcludeRule r;
    r.bare = e.find('/') == std::string::npos;
    r.norm = r.bare ? e : support::paths::abspath(e);
    // Catches spellings of the working folder that the "." test misses, such as "./" or its
    // absolute path, since a rule for it would drop every file.
    if (!r.bare && r.norm == working) continue;
    rules.push_back(std::move(r));
  }
  return rules;
}

// A prefix match only at a component boundary: base "/p/docs" covers "/p/docs" and "/p/docs/a.md"
// but not "/p/docs2/a.md".
bool under(const std::string& path, const std::string& base) {
  return path == base ||
         (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
          path[base.size()] == '/');
}

// A single name matches any component of the path relative to the scanned folder; a path matches
// that one place, whichever folder the scan started from.
bool excluded(const std::vector<ExcludeRule>& rules, const std::string& rel,
              const std::string& base_abs) {
  // With no rules the split and join below are skipped entirely.
  if (rules.empty()) return false;
  std::vector<std::string> parts;
  std::string abs;
  for (const auto& r : rules) {
    if (r.bare) {
      // The split and the absolute path are each built once per call, and only when a rule of that
      // kind exists.
      if (parts.empty()) parts = support::split(rel, "/");
      // Every component counts, the file's own name included: rule "build" drops "src/build/x.cpp"
      // and also a file named "build".
      if (std::find(parts.begin(), parts.end(), r.norm) != parts.end()) return true;
    } else {
      if (abs.empty()) abs = detail::join_path(base_abs, rel);
      if (under(abs, r.norm)) return true;
    }
  }
  return false;
}

// Sorts an index order by path and rebuilds both vectors from it, so each name stays paired with
// its path.
void sort_list(FileList& list) {
  std::vector<std::size_t> order(list.paths.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return list.paths[a] < list.paths[b]; });
  std::vector<std::string> paths, names;
  for (std::size_t i : order) {
    paths.push_back(std::move(list.paths[i]));
    names.push_back(std::move(list.names[i]));
  }
  list.paths = std::move(paths);
  list.names = std::move(names);
}

// The error_code overload yields false instead of throwing, so an entry that cannot be inspected
// is simply skipped.
bool regular_file(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_regular_file(ec);  // follows a link to a file
}

}  // namespace

// An absolute path always holds a "/", so make_excludes treats even a single name like "build" as
// that one path rather than a name at any depth.
std::string exclude_exactly(std::string_view path) { return support::paths::abspath(path); }

FileList find_files_with_extensions(const std::string& folder,
                                    const std::optional<std::vector<std::string>>& extensions,
                                    bool recursive, const std::vector<std::string>& prefixes,
                                    const std::vector<std::string>& exclude_paths,
                                    const Logger* logger) {
  FileList out;
  const std::string base = folder.empty() ? std::string(".") : folder;
  if (!support::paths::is_dir(base)) {
    log_to(logger, Level::Warning, "⚠️ 找不到資料夾: " + support::visible_name(base));
    out.error = "not a folder: " + base;
    return out;
  }
  const auto rules = make_excludes(exclude_paths);
  // The absolute base is needed only by path rules, so it is not computed when there are none.
  const std::string base_abs = rules.empty() ? std::string() : support::paths::abspath(base);

  // Takes `rel`, the path relative to the scanned folder. Prefixes and extensions are matched
  // against the file name alone, with ends_with, so ".tar.gz" works; an empty extension list (not
  // nullopt) admits nothing.
  auto consider = [&](const std::string& rel) {
    std::string file_name = support::paths::name(rel);
    if (!prefixes.empty() &&
        std::none_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& p) { return file_name.starts_with(p); })) {
      return;
    }
    if (extensions && std::none_of(extensions->begin(), extensions->end(),
                                   [&](const std::string& e) { return file_name.ends_with(e); })) {
      return;
    }
    std::string shown = detail::join_path(folder, rel);
    // Exclusion runs after the cheaper name filters, so only files that passed them pay for the
    // split or join.
    if (excluded(rules, rel, base_abs)) return;
    out.paths.push_back(shown);
    out.names.push_back(support::paths::stem(file_name));
  };

  std::error_code ec;
  if (!recursive) {
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      if (regular_file(*it)) consider(it->path().filename().string());
    }
  } else {
    // Symbolic links to folders are not followed: a link loop or a link out of the project must
    // not pull foreign files into the list.
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      // generic_string gives "/" separators, which the split in excluded relies on.
      std::string rel = it->path().lexically_relative(base).generic_string();
      // A real folder is never a candidate. ".git" and excluded folders are pruned so their
      // contents are never visited. A link to a folder falls through, is not a regular file and is
      // ignored.
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        if (it->path().filename() == ".git" || excluded(rules, rel, base_abs)) {
          it.disable_recursion_pending();
        }
        continue;
      }
      if (regular_file(*it)) consider(rel);
    }
  }
  // A listing that fails partway still returns the files gathered so far, sorted, alongside the
  // error.
  if (ec) {
    log_to(logger, Level::Warning, "⚠️ 無法列出 " + support::visible_name(base) + ": " + ec.message());
    out.error = "cannot list " + base + ": " + ec.message();
  }
  sort_list(out);
  if (out.paths.empty()) log_to(logger, Level::Debug, "沒有符合的檔案: " + support::visible_name(base));
  return out;
}

// Only direct entries that are folders are listed; is_directory follows links, so a link to a
// folder is included. Empty exclusion strings are ignored rather than matching every name.
FileList get_directory_list(const std::string& root_path,
                            const std::vector<std::string>& exclude_prefixes,
                            const std::vector<std::string>& exclude_names,
                            const std::vector<std::string>& exclude_suffixes) {
  FileList out;
  const std::string base = root_path.empty() ? std::string(".") : root_path;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (!it->is_directory(ec2)) continue;
    std::string name = it->path().filename().string();
    auto hit_prefix = [&](const std::string& p) { return !p.empty() && name.starts_with(p); };
    auto hit_suffix = [&](const std::string& s) { return !s.empty() && name.ends_with(s); };
    if (std::any_of(exclude_prefixes.begin(), exclude_prefixes.end(), hit_prefix)) continue;
    if (std::find(exclude_names.begin(), exclude_names.end(), name) != exclude_names.end()) continue;
    if (std::any_of(exclude_suffixes.begin(), exclude_suffixes.end(), hit_suffix)) continue;
    out.paths.push_back(detail::join_path(root_path, name));
    out.names.push_back(name);
  }
  sort_list(out);
  return out;
}

}  // namespace kelmtools

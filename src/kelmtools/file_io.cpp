/*
 * Gathers the file and folder helpers behind the tools: loading and saving YAML with checks, scans
 * that list files or subfolders as sorted path and name pairs, whole-file reads and writes,
 * reading fields and a console script name out of setup.py with regexes, and choosing output paths
 * that do not overwrite existing files. Most failures are logged through the given Logger, or the
 * "kelmtools" logger when none is passed, and are reported by an empty string, nullopt or false.
 * save_yaml_template and setup_output_dir throw runtime_error instead. Writes go through
 * support::paths::write_atomic or write_new.
 */
#include "kelmtools/file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "kelmtools/detail.hpp"
#include "support/paths.hpp"
#include "support/regex.hpp"

namespace fs = std::filesystem;

namespace kelmtools {

namespace detail {

// An absolute name wins, and an empty folder leaves the name unchanged; a slash is added only when
// missing. For example, ("out", "a.md") gives "out/a.md", while ("out/", "/x") gives "/x".
std::string join_path(std::string_view folder, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

// Accepts only a single path component: no separators, no control bytes, and not "." or "..".
// Bytes from 0x80 up pass, so UTF-8 names are allowed.
bool is_safe_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

void log_to(const Logger* logger, Level level, std::string_view msg) {
  const Logger& lg = logger ? *logger : lazy_logger("kelmtools");
  lg.log(level, msg);
}

}  // namespace detail

using detail::log_to;

namespace {

std::string with_label(std::string_view label, std::string_view fallback) {
  return label.empty() ? std::string(fallback) : std::string(label);
}

// Removes a UTF-8 byte-order mark, which editors on some systems put at the start of a file.
std::string_view drop_bom(std::string_view s) {
  if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  return s;
}

}  // namespace

// ---- YAML ----

std::optional<Value> load_yaml_string(std::string_view text, std::string_view label) {
  const Logger& log = lazy_logger("kelmtools");
  std::string what = with_label(label, "YAML");
  // Validity is checked before parsing, so the parser never sees invalid bytes. A document that
  // parses to null, such as an empty one, counts as a failure.
  if (!support::is_valid_utf8(text)) {
    log.warning("⚠️ " + what + " 不是有效的 UTF-8 文字");
    return std::nullopt;
  }
  try {
    Value v = support::yaml_parse(drop_bom(text));
    if (v.is_null()) {
      log.warning("⚠️ " + what + " 內容為空");
      return std::nullopt;
    }
    return v;
  } catch (const std::exception& e) {
    log.warning("⚠️ 無法解析 " + what + ": " + e.what());
    return std::nullopt;
  }
}

std::optional<Value> load_yaml_config(const std::string& path) {
  const Logger& log = lazy_logger("kelmtools");
  std::string err;
  auto bytes = support::paths::read_bytes(path, &err);
  if (!bytes) {
    log.warning("⚠️ 無法讀取 YAML 檔案 " + path + ": " + err);
    return std::nullopt;
  }
  return load_yaml_string(*bytes, "YAML 檔案 " + path);
}

namespace {

// True only for a regular file that is not a symbolic link and whose bytes equal `text`, so a link
// never counts as holding the template.
bool holds_exactly(const std::string& path, std::string_view text) {
  if (!support::paths::is_file(path) || support::paths::is_symlink(path)) return false;
  const auto current = support::paths::read_bytes(path);
  return current && *current == text;
}

}  // namespace

// The returned flag is true only when an existing numbered copy already holds the template and
// nothing was written. For example: config.yaml differs, config_1.yaml differs, config_2.yaml is
// absent. The scan stops at the first free name, so copies after a gap are never compared, and the
// template is written to config_2.yaml.
SavedTemplate save_yaml_template(std::string_view text, const std::string& file_name) {
  std::string err;
  // A file of that name that differs from the template may be the user's edited configuration:
  // it stays, and the template goes under the next free name beside it, unless an earlier copy
  // there already is the template.
  if (support::paths::is_file(file_name) && !support::paths::is_symlink(file_name) &&
      !holds_exactly(file_name, text)) {
    const std::string parent = support::paths::parent(file_name);
    // A parent of "." becomes "", so the copies are named "config_1.yaml" rather than
    // "./config_1.yaml".
    const std::string folder = parent == "." ? "" : parent;
    const std::string stem = support::paths::stem(file_name);
    const std::string ext = support::paths::suffix(file_name);
    for (unsigned long n = 1;; ++n) {
      const std::string copy = detail::join_path(folder, stem + "_" + std::to_string(n) + ext);
      if (!support::paths::lexists(copy)) break;
      if (holds_exactly(copy, text)) return {copy, true};
    }
    auto [written, why] = save_to_unique_path(folder, stem, ext, text);
    if (written.empty()) throw std::runtime_error("無法寫入 " + file_name + ": " + why);
    return {written, false};
  }
  if (!support::paths::write_atomic(file_name, text, &err)) {
    throw std::runtime_error("無法寫入 " + file_name + ": " + err);
  }
  return {file_name, false};
}

// Dumps, checks the round trip, creates the parent folders, then writes atomically. If dumping or
// the check fails, the file is never touched. Every failure is logged and returns false.
bool save_yaml_config(const std::string& path, const Value& mapping, const Logger* logger) {
  std::string text;
  try {
    text = support::yaml_dump(mapping);
    // What is written must read back as the very same value; anything else is refused before the
    // file is touched.
    if (!support::identical(support::yaml_parse(text), mapping))
      throw support::YamlError("the written text would not load back as the same value");
  } catch (const std::exception& e) {
    log_to(logger, Level::Error, "❌ 無法寫入 YAML " + path + ": " + e.what());
    return false;
  }
  std::string err;
  std::string folder = support::paths::parent(path);
  if (!support::paths::make_dirs(folder, &err) ||
      !support::paths::write_atomic(path, text, &err)) {
    log_to(logger, Level::Error, "❌ 無法寫入 YAML " + path + ": " + err);
    return false;
  }
  log_to(logger, Level::Debug, "已寫入 YAML " + path);
  return true;
}

// ---- file scans ----

namespace {

struct ExcludeRule {
  std::string norm;   // a bare name, or the absolute normal form of a path
  bool bare = false;  // a single name: matches that name at any depth
};

// An entry without '/' becomes a bare name; any other entry is made absolute against the working
// folder. Empty entries, "." and paths equal to the working folder are dropped. For example,
// "build" leaves out every folder named build, while "./build" leaves out only <cwd>/build.
std::vector<ExcludeRule> make_excludes(const std::vector<std::string>& exclude_paths) {
  std::vector<ExcludeRule> rules;
  const std::string working = support::paths::cwd();
  for (const auto& e : exclude_paths) {
    // The working folder itself would leave everything out; it stands for nothing.
    if (e.empty() || e == ".") continue;
    ExcludeRule r;
    r.bare = e.find('/') == std::string::npos;
    r.norm = r.bare ? e : support::paths::abspath(e);
    if (!r.bare && r.norm == working) continue;
    rules.push_back(std::move(r));
  }
  return rules;
}

// The check is by component: "/a/b" is under "/a", but "/a/bc" is not under "/a/b", because the
// next character must be '/'.
bool under(const std::string& path, const std::string& base) {
  return path == base ||
         (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
          path[base.size()] == '/');
}

// A single name matches any component of the path relative to the scanned folder; a path matches
// that one place, whichever folder the scan started from.
bool excluded(const std::vector<ExcludeRule>& rules, const std::string& rel,
              const std::string& base_abs) {
  // The split parts and the absolute path are computed at most once per call, and only if a rule
  // of that kind exists.
  if (rules.empty()) return false;
  std::vector<std::string> parts;
  std::string abs;
  for (const auto& r : rules) {
    if (r.bare) {
      if (parts.empty()) parts = support::split(rel, "/");
      if (std::find(parts.begin(), parts.end(), r.norm) != parts.end()) return true;
    } else {
      if (abs.empty()) abs = detail::join_path(base_abs, rel);
      if (under(abs, r.norm)) return true;
    }
  }
  return false;
}

// Sorts by path in plain byte order through an index permutation, moving names with their paths so
// each pair stays matched.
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

bool regular_file(const fs::directory_entry& entry) {
  std::error_code ec;
  // The error_code form makes an unreadable entry count as not a file instead of throwing.
  return entry.is_regular_file(ec);  // follows a link to a file
}

}  // namespace

// The absolute form always contains '/', so make_excludes treats it as one place: "build" passed
// through here matches only <cwd>/build, not every folder named build.
std::string exclude_exactly(std::string_view path) { return support::paths::abspath(path); }

FileList find_files_with_extensions(const std::string& folder,
                                    const std::optional<std::vector<std::string>>& extensions,
                                    bool recursive, const std::vector<std::string>& prefixes,
                                    const std::vector<std::string>& exclude_paths,
                                    const Logger* logger) {
  FileList out;
  // An empty folder is scanned as ".", but shown paths are joined to the original empty folder, so
  // "a.md" comes out without a "./" prefix.
  const std::string base = folder.empty() ? std::string(".") : folder;
  if (!support::paths::is_dir(base)) {
    log_to(logger, Level::Warning, "⚠️ 找不到資料夾: " + base);
    out.error = "not a folder: " + base;
    return out;
  }
  const auto rules = make_excludes(exclude_paths);
  // Only path rules need the absolute base, so it is computed only when there are rules.
  const std::string base_abs = rules.empty() ? std::string() : support::paths::abspath(base);

  // Filters by file name prefix, then by ending, then by exclusion; the stored name is the stem.
  // An empty prefix list means no prefix filter. A present but empty extension list rejects every
  // file, because none_of over an empty list is true.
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
    if (excluded(rules, rel, base_abs)) return;
    out.paths.push_back(shown);
    out.names.push_back(support::paths::stem(file_name));
  };

  std::error_code ec;
  if (!recursive) {
    // Only direct entries are listed; links to files are included through regular_file. The loop
    // stops at the first error, which is reported after the scan.
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      if (regular_file(*it)) consider(it->path().filename().string());
    }
  } else {
    // Symbolic links to folders are not followed: a link loop or a link out of the project must
    // not pull foreign files into the list.
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::string rel = it->path().lexically_relative(base).generic_string();
      // Pruning .git and excluded folders means nothing beneath them is visited. A link to a
      // folder fails this test and then fails regular_file, so it is skipped.
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        if (it->path().filename() == ".git" || excluded(rules, rel, base_abs)) {
          it.disable_recursion_pending();
        }
        continue;
      }
      if (regular_file(*it)) consider(rel);
    }
  }
  // Whatever was found before the error is still returned, sorted, with `error` set.
  if (ec) {
    log_to(logger, Level::Warning, "⚠️ 無法列出 " + base + ": " + ec.message());
    out.error = "cannot list " + base + ": " + ec.message();
  }
  sort_list(out);
  if (out.paths.empty()) log_to(logger, Level::Debug, "沒有符合的檔案: " + base);
  return out;
}

// Lists immediate subfolders only; is_directory follows links, so links to folders count. Empty
// prefix or suffix entries are ignored, so an "" entry does not exclude everything. A listing
// error just ends the loop, returning what was gathered.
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

// ---- whole-file text ----

std::string load_local_file_content(const std::string& path, std::string_view label,
                                    const Logger* logger, support::Utf8Errors errors) {
  std::string what = with_label(label, "檔案");
  std::string err;
  auto bytes = support::paths::read_bytes(path, &err);
  if (!bytes) {
    log_to(logger, Level::Warning, "⚠️ 無法讀取 " + what + " " + path + ": " + err);
    return "";
  }
  auto text = support::decode_utf8(*bytes, errors);
  if (!text) {
    log_to(logger, Level::Warning, "⚠️ 無法讀取 " + what + " " + path + ": 不是有效的 UTF-8 文字");
    return "";
  }
  return std::move(*text);
}

// Keeps the raw bytes beside the display text, so a caller can write the file back unchanged.
// Decoding with replacement means text is always present; invalid bytes only cause a warning.
std::optional<LocalFile> load_local_file(const std::string& path, std::string_view label,
                                         const Logger* logger) {
  std::string what = with_label(label, "檔案");
  std::string err;
  auto bytes = support::paths::read_bytes(path, &err);
  if (!bytes) {
    log_to(logger, Level::Warning, "⚠️ 無法讀取 " + what + " " + path + ": " + err);
    return std::nullopt;
  }
  LocalFile file;
  file.text = *support::decode_utf8(*bytes, support::Utf8Errors::Replace);
  if (!support::is_valid_utf8(*bytes))
    log_to(logger, Level::Warning,
           "⚠️ " + what + " " + path +
               " 不是有效的 UTF-8 文字：無法解碼的位元組以替代字元 (U+FFFD) 顯示，檔案本身保持原樣");
  file.bytes = std::move(*bytes);
  return file;
}

// A message is returned on both success and failure; `durability` is passed straight to
// write_atomic.
support::Result save_local_file_content(const std::string& path, std::string_view text,
                                        std::string_view label, const Logger* logger,
                                        support::paths::Durability durability) {
  std::string what = with_label(label, "檔案");
  std::string err;
  std::string folder = support::paths::parent(path);
  if (!support::paths::make_dirs(folder, &err) ||
      !support::paths::write_atomic(path, text, &err, durability)) {
    std::string msg = "無法儲存 " + what + " 至 " + path + ": " + err;
    log_to(logger, Level::Error, "❌ " + msg);
    return {false, msg};
  }
  std::string msg = "已儲存 " + what + " 至 " + path;
  log_to(logger, Level::Debug, msg);
  return {true, msg};
}

bool remove_file(const std::string& path) {
  // A file that is already gone counts as removed; unlink removes a symbolic link itself, not its
  // target.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  lazy_logger("kelmtools").warning("⚠️ 無法刪除 " + path + ": " + std::strerror(errno));
  return false;
}

bool remove_directory(const std::string& path) {
  std::error_code ec;
  // With the error_code form, a missing path is not an error, so it returns true.
  fs::remove_all(path, ec);
  if (!ec) return true;
  lazy_logger("kelmtools").warning("⚠️ 無法刪除 " + path + ": " + ec.message());
  return false;
}

// ---- project metadata ----

namespace {

// setup.py without its comment lines, so that a commented-out keyword is not taken.
std::optional<std::string> read_setup_text(const std::string& setup_path) {
  auto bytes = support::paths::read_bytes(setup_path);
  if (!bytes) return std::nullopt;
  // Invalid bytes are replaced instead of stopping the read. Only lines whose first non-blank
  // character is '#' are removed, so a comment after code on the same line stays.
  std::string text = support::decode_utf8(*bytes, support::Utf8Errors::Replace).value_or("");
  std::string out;
  for (const auto& line : support::split(support::crlf_to_lf(text), "\n")) {
    if (support::lstrip(line).starts_with("#")) continue;
    out += line;
    out += '\n';
  }
  return out;
}

std::optional<std::string> keyword_literal(const std::string& text, const std::string& key) {
  // A keyword argument (or assignment) with a plain quoted literal; the word boundary keeps
  // "author_email" and "package_name" from counting as "author" and "name".
  support::Regex re("(?<![\\w.])" + key + "\\s*=\\s*(?:'([^'\\n]*)'|\"([^\"\\n]*)\")");
  auto m = re.search(text);
  if (!m) return std::nullopt;
  return m->matched(1) ? m->group(1) : m->group(2);
}

}  // namespace

// Fields stay default when the file is unreadable or a keyword has no plain literal.
PackageInfo get_package_name_version(const std::string& setup_path) {
  PackageInfo info;
  auto text = read_setup_text(setup_path);
  if (!text) return info;
  if (auto v = keyword_literal(*text, "name")) info.name = *v;
  if (auto v = keyword_literal(*text, "version")) info.version = *v;
  if (auto v = keyword_literal(*text, "author")) info.author = *v;
  return info;
}

std::string get_cli_name(const std::string& setup_path, std::string_view default_name) {
  auto text = setup_path.empty() ? std::nullopt : read_setup_text(setup_path);
  if (!text) return std::string(default_name);
  auto pos = text->find("console_scripts");
  if (pos == std::string::npos) return std::string(default_name);
  // The search starts at the first "console_scripts". An entry is a quoted "cmd = module.path:func
  // [extras]" whose closing quote matches its opening one (\1); group 2 is the command. For
  // example, 'brivane = kelm.cli:main' gives "brivane". The first entry after the keyword wins.
  support::Regex entry(
      "(['\"])\\s*([^\\s='\"]+)\\s*=\\s*[\\w.]+\\s*:\\s*[\\w.]+(?:\\s*\\[[^\\]'\"]*\\])?\\s*\\1");
  auto m = entry.search(*text, pos);
  if (!m) return std::string(default_name);
  return m->group(2);
}

// ---- output locations ----

std::string setup_output_dir(const std::string& folder, const Logger* logger) {
  std::string err;
  // An empty folder is created as ".", but the folder is returned as given; a failure is both
  // logged and thrown.
  if (!support::paths::make_dirs(folder.empty() ? "." : folder, &err)) {
    log_to(logger, Level::Error, "❌ 無法建立資料夾 " + folder + ": " + err);
    throw std::runtime_error("無法建立資料夾 " + folder + ": " + err);
  }
  return folder;
}

std::string setup_output_file(const std::string& folder, const std::string& file_name,
                              const Logger* logger) {
  (void)logger;
  // Only joins the two parts; nothing is created and the logger is unused.
  return detail::join_path(folder, file_name);
}

std::string get_unique_path(const std::string& folder, const std::string& stem,
                            const std::string& extension) {
  // Tries stem+extension, then stem_1, stem_2, and so on. lexists counts a dangling link as taken.
  // For example, with notes.md and notes_1.md present, the result is notes_2.md. Nothing reserves
  // the name.
  std::string candidate = detail::join_path(folder, stem + extension);
  for (unsigned long n = 1; support::paths::lexists(candidate); ++n) {
    candidate = detail::join_path(folder, stem + "_" + std::to_string(n) + extension);
  }
  return candidate;
}

std::pair<std::string, std::string> save_to_unique_path(const std::string& folder,
                                                        const std::string& stem,
                                                        const std::string& extension,
                                                        std::string_view text,
                                                        std::optional<unsigned> mode) {
  if (!mode) {
    // umask can only be read by setting it, so it is set to 0 and restored at once. The default
    // mode is 0666 less the mask, for example 0644 under a mask of 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666u & ~static_cast<unsigned>(mask);
  }
  // A name taken between the look-up and the write sends us to the next free one.
  for (;;) {
    const std::string candidate = get_unique_path(folder, stem, extension);
    std::string err;
    bool exists = false;
    if (support::paths::write_new(candidate, text, *mode, &err, &exists)) return {candidate, ""};
    // When write_new reports the name exists, the search runs again. Any other failure returns an
    // empty path with the reason.
    if (!exists) return {"", err};
  }
}

bool is_safe_file_name(std::string_view name) { return detail::is_safe_file_name(name); }

int get_path_type(const std::string& path, const Logger* logger) {
  // The result is 0 for a folder, 1 for a file, -1 when lexists finds nothing, and 2 for anything
  // that exists but is neither.
  int type;
  if (support::paths::is_dir(path)) {
    type = 0;
  } else if (support::paths::is_file(path)) {
    type = 1;
  } else if (!support::paths::lexists(path)) {
    type = -1;
  } else {
    type = 2;
  }
  log_to(logger, Level::Debug, "路徑類型 " + path + ": " + std::to_string(type));
  return type;
}

}  // namespace kelmtools

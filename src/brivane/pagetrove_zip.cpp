// The offline package: the newest file of every document in one zip archive.
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "brivane/pagetrove.hpp"
#include "support/dynlib.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::pagetrove {
namespace {

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string errno_text(int err, const std::string& path) {
  return std::string(std::strerror(err)) + ": '" + path + "'";
}

// The package may replace an earlier package, never a document that happens to bear its name.
void refuse_non_archive(const std::string& out_path) {
  if (!support::paths::lexists(out_path)) return;
  if (support::paths::is_dir(out_path)) throw PackError(errno_text(EISDIR, out_path));
  int fd = ::open(out_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw PackError(errno_text(errno, out_path));
  char head[4] = {};
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  bool is_zip = n == 4 && head[0] == 'P' && head[1] == 'K' &&
                ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
  if (!is_zip) throw PackError("'" + out_path + "' exists and is not a zip archive");
}

// libzip (and the compression and crypto libraries behind it) is opened when a package is
// written, not at every start of the program.
struct ZipApi {
  zip_t* (*open)(const char*, int, int*) = nullptr;
  void (*discard)(zip_t*) = nullptr;
  int (*close)(zip_t*) = nullptr;
  void (*error_init_with_code)(zip_error_t*, int) = nullptr;
  const char* (*error_strerror)(zip_error_t*) = nullptr;
  void (*error_fini)(zip_error_t*) = nullptr;
  zip_source_t* (*source_file)(zip_t*, const char*, zip_uint64_t, zip_int64_t) = nullptr;
  void (*source_free)(zip_source_t*) = nullptr;
  zip_int64_t (*file_add)(zip_t*, const char*, zip_source_t*, zip_flags_t) = nullptr;
  int (*set_file_compression)(zip_t*, zip_uint64_t, zip_int32_t, zip_uint32_t) = nullptr;
  const char* (*strerror)(zip_t*) = nullptr;
  std::string load_error;
};

const ZipApi& zip_api() {
  static const ZipApi api = [] {
    ZipApi a;
    void* lib = support::open_library("libzip.so.4", &a.load_error);
    if (lib == nullptr) return a;
    std::string& e = a.load_error;
    (void)(support::bind_symbol(lib, "zip_open", a.open, &e) &&
        support::bind_symbol(lib, "zip_discard", a.discard, &e) &&
        support::bind_symbol(lib, "zip_close", a.close, &e) &&
        support::bind_symbol(lib, "zip_error_init_with_code", a.error_init_with_code, &e) &&
        support::bind_symbol(lib, "zip_error_strerror", a.error_strerror, &e) &&
        support::bind_symbol(lib, "zip_error_fini", a.error_fini, &e) &&
        support::bind_symbol(lib, "zip_source_file", a.source_file, &e) &&
        support::bind_symbol(lib, "zip_source_free", a.source_free, &e) &&
        support::bind_symbol(lib, "zip_file_add", a.file_add, &e) &&
        support::bind_symbol(lib, "zip_set_file_compression", a.set_file_compression, &e) &&
        support::bind_symbol(lib, "zip_strerror", a.strerror, &e));
    return a;
  }();
  if (!api.load_error.empty()) throw PackError(api.load_error);
  return api;
}

// Owns an archive being written. libzip writes the whole archive to a temporary file beside the
// target and renames it on close, so the target is only ever replaced by a complete archive;
// an archive not committed is discarded and leaves the earlier file as it was.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(const std::string& path) {
    int err = 0;
    za_ = api_.open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za_) {
      zip_error_t ze;
      api_.error_init_with_code(&ze, err);
      std::string msg = api_.error_strerror(&ze);
      api_.error_fini(&ze);
      throw PackError(msg + ": '" + path + "'");
    }
  }
  ~ArchiveWriter() {
    if (za_) api_.discard(za_);
  }
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  void add(const std::string& path, const std::string& member) {
    // Read access is checked now so that a missing or unreadable file stops packing at that
    // file; libzip itself reads the contents only when the archive is written.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw PackError(errno_text(errno, path));
    ::close(fd);
    zip_source_t* src = api_.source_file(za_, path.c_str(), 0, -1);
    if (!src) throw PackError(std::string(api_.strerror(za_)) + ": '" + path + "'");
    // A name that is not UTF-8 (a file created under another locale) is stored byte for byte
    // without the UTF-8 mark; refusing it would cost the whole package.
    const zip_flags_t enc = support::is_valid_utf8(member) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
    zip_int64_t idx = api_.file_add(za_, member.c_str(), src, enc);
    if (idx < 0) {
      api_.source_free(src);
      throw PackError(std::string(api_.strerror(za_)) + ": '" + path + "'");
    }
    if (api_.set_file_compression(za_, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 6) < 0)
      throw PackError(api_.strerror(za_));
  }

  void commit() {
    if (api_.close(za_) < 0) throw PackError(api_.strerror(za_));
    za_ = nullptr;
  }

 private:
  const ZipApi& api_ = zip_api();
  zip_t* za_ = nullptr;
};

}  // namespace

std::optional<std::string> zip_latest_version_files(const std::vector<std::string>& actual_files,
                                                    const std::string& zip_name,
                                                    const std::string& output_dir) {
  // A writer that cannot be opened is an error of the run, not a packing failure: it is raised
  // before anything is grouped, logged or written.
  zip_api();

  struct Group {
    std::size_t best;
    VersionKey best_key;
  };
  std::unordered_map<std::string, std::size_t> group_of;
  std::vector<Group> groups;
  std::vector<std::string> bases;
  bases.reserve(actual_files.size());
  for (std::size_t i = 0; i < actual_files.size(); ++i) {
    bases.push_back(base_name(actual_files[i]));
    auto [it, added] = group_of.try_emplace(clean_version(bases[i]), groups.size());
    VersionKey key = get_version_key(bases[i]);
    if (added)
      groups.push_back({i, std::move(key)});
    else if (compare_version_keys(key, groups[it->second].best_key) > 0)
      groups[it->second] = {i, std::move(key)};
  }

  std::string zip_basename = base_name(zip_name);
  std::string own_name = support::lower(zip_basename);
  std::vector<std::size_t> to_zip;
  for (const auto& g : groups)
    if (support::lower(bases[g.best]) != own_name) to_zip.push_back(g.best);
  if (to_zip.empty()) {
    log().warning("⚠️ 沒有任何需要打包的檔案。");
    return std::nullopt;
  }

  std::string out_path = support::paths::join(output_dir, zip_basename);
  std::string parent = support::paths::parent(out_path);
  std::string err;
  if (!support::paths::make_dirs(parent, &err))
    throw std::runtime_error("cannot create folder '" + parent + "': " + err);

  try {
    log().info("📦 正在打包最新檔案至壓縮檔：" + out_path + " ...");
    refuse_non_archive(out_path);
    ArchiveWriter archive(out_path);
    for (std::size_t i : to_zip) {
      archive.add(actual_files[i], bases[i]);
      log().info("✅ 已加入壓縮包: " + actual_files[i]);
    }
    archive.commit();
    log().info("🎉 成功建立壓縮包，共打包 " + std::to_string(to_zip.size()) + " 個檔案！");
    return support::paths::forward_slashes(out_path);
  } catch (const std::exception& e) {
    log().error(std::string("❌ 打包壓縮檔失敗: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace brivane::pagetrove

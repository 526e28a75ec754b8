// The offline package: the newest file of every document in one zip archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "brivane/pagetrove.hpp"
#include "support/fd.hpp"
#include "support/ordered_pool.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace brivane::pagetrove {
namespace {

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure as the package's errors name it: what went wrong, then the file.
std::string path_error(const std::string& what, const std::string& path) {
  return what + ": '" + support::visible_name(path) + "'";
}

std::string errno_text(int err, const std::string& path) {
  return path_error(std::strerror(err), path);
}

// The package may replace an earlier package, never a document that happens to bear its name,
// and never the target of a link.
void refuse_non_archive(const std::string& out_path) {
  if (!support::paths::lexists(out_path)) return;
  if (support::paths::is_symlink(out_path))
    throw PackError("'" + support::visible_name(out_path) + "' is a symbolic link");
  if (support::paths::is_dir(out_path)) throw PackError(errno_text(EISDIR, out_path));
  int fd = ::open(out_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw PackError(errno_text(errno, out_path));
  char head[4] = {};
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  bool is_zip = n == 4 && head[0] == 'P' && head[1] == 'K' &&
                ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
  if (!is_zip)
    throw PackError("'" + support::visible_name(out_path) + "' exists and is not a zip archive");
}

// ---- the archive format ----
//
// The archive is laid out field for field as the package has always been (libzip's layout:
// deflate at level 6 with the largest memory level, Unix attributes, DOS time in local time,
// Zip64 records only where sizes, offsets or the member count need them), so that a folder packed
// again gives the same bytes.

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMadeBy = 63 | (3 << 8);  // format 6.3, Unix
constexpr std::uint16_t kUtf8Name = 1 << 11;
constexpr int kLevel = 6;
constexpr int kMemLevel = 9;

struct LittleEndian {
  std::string& out;
  void u16(std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  }
  void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
};

// Deflate's worst case for `size` bytes; an entry that might not fit 32 bits is written with a
// Zip64 local header from the start.
std::uint64_t max_compressed_size(std::uint64_t size) {
  std::uint64_t c = size + (size + 16383) / 16384 * 5 + 6;
  return c < size ? UINT64_MAX : c;
}

// Modification time as DOS date and time fields, in local time; years before 1980 become 1980.
void dos_time(std::time_t t, std::uint16_t& time, std::uint16_t& date) {
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) {
    date = (1 << 5) + 1;
    time = 0;
    return;
  }
  if (tm.tm_year < 80) tm.tm_year = 80;
  date = static_cast<std::uint16_t>(((tm.tm_year + 1900 - 1980) << 9) + ((tm.tm_mon + 1) << 5) +
                                    tm.tm_mday);
  time = static_cast<std::uint16_t>((tm.tm_hour << 11) + (tm.tm_min << 5) + (tm.tm_sec >> 1));
}

// A name is marked as UTF-8 when it is UTF-8 beyond plain ASCII; other names are stored byte for
// byte without the mark (a file created under another locale would otherwise cost the package).
bool needs_utf8_mark(std::string_view name) {
  if (!support::is_valid_utf8(name)) return false;
  for (unsigned char c : name)
    if (c >= 0x80) return true;
  return false;
}

struct Member {
  std::string name;
  std::uint16_t version_needed = 20;
  std::uint16_t flags = 0;
  std::uint16_t time = 0, date = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0, size = 0, offset = 0;
  std::uint32_t attributes = 0;
};

void put_local_header(std::string& out, const Member& m, bool force_zip64) {
  const bool really = m.size >= kMax32 || m.compressed >= kMax32;
  LittleEndian le{out};
  le.u32(0x04034b50);
  le.u16(m.version_needed);
  le.u16(m.flags);
  le.u16(8);
  le.u16(m.time);
  le.u16(m.date);
  le.u32(m.crc);
  if (really) {
    le.u32(kMax32);
    le.u32(kMax32);
  } else {
    le.u32(static_cast<std::uint32_t>(m.compressed));
    le.u32(static_cast<std::uint32_t>(m.size));
  }
  le.u16(static_cast<std::uint32_t>(m.name.size()));
  const bool sized = force_zip64 || m.compressed > kMax32 || m.size > kMax32;
  le.u16(force_zip64 || really ? (sized ? 20 : 4) : 0);
  out += m.name;
  if (force_zip64 || really) {
    le.u16(0x0001);
    le.u16(sized ? 16 : 0);
    if (sized) {
      le.u64(m.size);
      le.u64(m.compressed);
    }
  }
}

// Returns whether the entry needed Zip64 fields.
bool put_central_header(std::string& out, const Member& m) {
  const bool really = m.size >= kMax32 || m.compressed >= kMax32 || m.offset >= kMax32;
  std::string extra;
  if (really) {
    LittleEndian ex{extra};
    ex.u16(0x0001);
    std::string fields;
    LittleEndian f{fields};
    if (m.compressed > kMax32 || m.size > kMax32 || m.offset > kMax32) {
      if (m.size >= kMax32) f.u64(m.size);
      if (m.compressed >= kMax32) f.u64(m.compressed);
      if (m.offset >= kMax32) f.u64(m.offset);
    }
    ex.u16(static_cast<std::uint32_t>(fields.size()));
    extra += fields;
  }
  LittleEndian le{out};
  le.u32(0x02014b50);
  le.u16(kMadeBy);
  le.u16(really ? std::max<std::uint16_t>(45, m.version_needed) : m.version_needed);
  le.u16(m.flags);
  le.u16(8);
  le.u16(m.time);
  le.u16(m.date);
  le.u32(m.crc);
  le.u32(m.compressed < kMax32 ? static_cast<std::uint32_t>(m.compressed) : kMax32);
  le.u32(m.size < kMax32 ? static_cast<std::uint32_t>(m.size) : kMax32);
  le.u16(static_cast<std::uint32_t>(m.name.size()));
  le.u16(static_cast<std::uint32_t>(extra.size()));
  le.u16(0);  // comment
  le.u16(0);  // disk
  le.u16(0);  // internal attributes
  le.u32(m.attributes);
  le.u32(m.offset < kMax32 ? static_cast<std::uint32_t>(m.offset) : kMax32);
  out += m.name;
  out += extra;
  return really;
}

void put_end_records(std::string& out, std::uint64_t count, std::uint64_t cd_offset,
                     std::uint64_t cd_size, bool zip64) {
  LittleEndian le{out};
  if (zip64 || cd_offset > kMax32 || count > 0xFFFF) {
    le.u32(0x06064b50);
    le.u64(44);
    le.u16(45);
    le.u16(45);
    le.u32(0);
    le.u32(0);
    le.u64(count);
    le.u64(count);
    le.u64(cd_size);
    le.u64(cd_offset);
    le.u32(0x07064b50);
    le.u32(0);
    le.u64(cd_offset + cd_size);
    le.u32(1);
  }
  le.u32(0x06054b50);
  le.u32(0);
  le.u16(count >= 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(count));
  le.u16(count >= 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(count));
  le.u32(cd_size >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cd_size));
  le.u32(cd_offset >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cd_offset));
  le.u16(0);
}

// The compressed data of one member. A local header carries the sizes and checksum of the data
// that follows it, so the data is held until it is complete: in memory, or beyond a size in an
// unnamed temporary file, so that a large document does not cost its size in memory.
class Spool {
 public:
  static constexpr std::size_t kInMemory = std::size_t{8} << 20;

  void append(const char* data, std::size_t n, const std::string& what) {
    if (!file_ && mem_.size() + n <= kInMemory) {
      mem_.append(data, n);
      return;
    }
    if (!file_) {
      file_.reset(std::tmpfile());
      if (!file_ || std::fwrite(mem_.data(), 1, mem_.size(), file_.get()) != mem_.size())
        throw PackError(errno_text(errno, what));
      std::string().swap(mem_);
    }
    if (std::fwrite(data, 1, n, file_.get()) != n) throw PackError(errno_text(errno, what));
  }
  bool in_memory() const { return !file_; }
  const std::string& memory() const { return mem_; }
  FILE* file() const { return file_.get(); }

 private:
  struct Close {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  std::string mem_;
  std::unique_ptr<FILE, Close> file_;
};

// One member ready to be written: its header fields and its compressed data.
struct Compressed {
  Member member;
  bool force_zip64 = false;
  Spool data;
};

// Reads and deflates files, one at a time, reusing its compressor state and buffers.
class Compressor {
 public:
  Compressor() {
    if (deflateInit2(&z_, kLevel, Z_DEFLATED, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
      throw PackError("cannot start the deflate compressor");
  }
  ~Compressor() { deflateEnd(&z_); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Each file is opened once: its attributes, time and contents come from that one descriptor.
  Compressed compress(const std::string& path, const std::string& name) {
    support::Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw PackError(errno_text(errno, path));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) throw PackError(errno_text(errno, path));

    Compressed c;
    Member& m = c.member;
    m.name = name;
    m.flags = needs_utf8_mark(name) ? kUtf8Name : 0;
    m.attributes = static_cast<std::uint32_t>(st.st_mode) << 16;
    dos_time(st.st_mtime, m.time, m.date);
    c.force_zip64 = max_compressed_size(static_cast<std::uint64_t>(st.st_size)) > kMax32;
    m.version_needed = c.force_zip64 ? 45 : 20;

    // A reset stream compresses exactly as a new one.
    if (deflateReset(&z_) != Z_OK) throw PackError("cannot reset the deflate compressor");
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t size = 0;
    for (;;) {
      const ssize_t n = ::read(in.get(), in_.get(), kRead);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw PackError(errno_text(errno, path));
      }
      const auto len = static_cast<std::size_t>(n);
      crc = crc32_z(crc, in_.get(), len);
      size += len;
      deflate_into(c.data, len, n == 0, path);
      if (n == 0) break;
    }
    m.crc = static_cast<std::uint32_t>(crc);
    m.size = size;
    m.compressed = z_.total_out;
    return c;
  }

 private:
  static constexpr std::size_t kRead = std::size_t{1} << 18;
  static constexpr std::size_t kOut = std::size_t{1} << 18;

  void deflate_into(Spool& out, std::size_t n, bool finish, const std::string& what) {
    z_.next_in = in_.get();
    z_.avail_in = static_cast<uInt>(n);
    for (;;) {
      z_.next_out = out_.get();
      z_.avail_out = kOut;
      const int rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) throw PackError("deflate failed: '" + what + "'");
      out.append(reinterpret_cast<const char*>(out_.get()), kOut - z_.avail_out, what);
      if (finish ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) break;
    }
  }

  z_stream z_{};
  std::unique_ptr<unsigned char[]> in_{new unsigned char[kRead]};
  std::unique_ptr<unsigned char[]> out_{new unsigned char[kOut]};
};

// Writes an archive in one sequential pass to a temporary file beside the target and renames it
// over the target on commit, so the target is only ever replaced by a complete archive; an archive
// not committed is removed and leaves the earlier file as it was. The temporary is the one every
// writer uses (support::paths::HeldTemp): a hidden name that never makes a name too long and is
// never listed as a document, removed by a stop signal that ends the run while it is being
// written, and held while it is, so that a later run removes it when this one was killed outright.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(const std::string& path) : target_(path) {
    if (support::paths::is_dir(path)) throw PackError(errno_text(EISDIR, path));
    if (std::string err; !tmp_.create(support::paths::temp_template(path), &err))
      throw PackError(path_error(err, path));
    fd_ = tmp_.fd();
    // The package keeps the mode of the one it replaces; a new one gets the usual mode.
    struct stat st {};
    mode_t mode;
    if (::stat(path.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
    } else {
      mode = 0666 & ~static_cast<mode_t>(support::paths::current_umask());
    }
    ::fchmod(fd_, mode);
    out_.reserve(kBuffer + (1 << 16));
  }
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  void append(Compressed& c) {
    c.member.offset = position();
    put_local_header(out_, c.member, c.force_zip64);
    if (c.data.in_memory()) {
      out_ += c.data.memory();
    } else {
      flush();
      copy_out(c.data.file());
    }
    if (out_.size() >= kBuffer) flush();
    members_.push_back(std::move(c.member));
  }

  void commit() {
    const std::uint64_t cd_offset = position();
    bool zip64 = false;
    for (const auto& m : members_) {
      zip64 = put_central_header(out_, m) || zip64;
      if (out_.size() >= kBuffer) flush();
    }
    const std::uint64_t cd_size = position() - cd_offset;
    put_end_records(out_, members_.size(), cd_offset, cd_size, zip64);
    flush();
    fd_ = -1;
    if (std::string err; !tmp_.rename_to(target_, &err))
      throw PackError(path_error(err, target_));
  }

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 20;

  std::uint64_t position() const { return written_ + out_.size(); }
  void write_all(const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw PackError(errno_text(errno, target_));
      }
      p += w;
      n -= static_cast<std::size_t>(w);
      written_ += static_cast<std::uint64_t>(w);
    }
  }
  void flush() {
    write_all(out_.data(), out_.size());
    out_.clear();
  }
  void copy_out(FILE* f) {
    if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0)
      throw PackError(errno_text(errno, target_));
    std::unique_ptr<char[]> buf(new char[kBuffer]);
    while (const std::size_t n = std::fread(buf.get(), 1, kBuffer, f)) write_all(buf.get(), n);
    if (std::ferror(f)) throw PackError(errno_text(errno, target_));
  }

  std::string target_;
  support::paths::HeldTemp tmp_;
  int fd_ = -1;  // the temporary's, while it is written
  std::string out_;            // bytes not yet written
  std::uint64_t written_ = 0;  // bytes written
  std::vector<Member> members_;
};

// Compresses the files on every available core and hands them to `write` strictly in list order,
// so the archive and every log line come out as a one-at-a-time run gives them. Workers take the
// files in runs of a few dozen (small files cost less than waking a thread) and hold back while the
// compressed data waiting for the writer passes a budget, which bounds the memory held. The first
// failure in list order ends the packing: nothing after it is written.
void pack_in_order(const std::vector<std::string>& paths, const std::vector<std::string>& names,
                   const std::function<void(std::size_t, Compressed&)>& write) {
  support::PoolPlan plan;
  plan.workers = support::available_cores();
  plan.run = 32;
  plan.held_budget = std::uint64_t{16} << 20;
  support::run_in_list_order(
      paths.size(), plan,
      [&] {
        // One compressor per worker; its state and buffers serve every file the worker takes.
        return [&, compressor = std::make_unique<Compressor>()](std::size_t i) {
          return compressor->compress(paths[i], names[i]);
        };
      },
      [](const Compressed& c) -> std::uint64_t {
        return c.data.in_memory() ? c.data.memory().size() : 0;
      },
      write);
}

}  // namespace

std::optional<std::string> zip_latest_version_files(const std::vector<std::string>& actual_files,
                                                    const std::string& zip_name,
                                                    const std::string& output_dir,
                                                    std::string* failure) {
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
    throw std::runtime_error("cannot create folder '" + support::visible_name(parent) +
                             "': " + err);

  try {
    log().info("📦 正在打包最新檔案至壓縮檔：" + support::visible_name(out_path) + " ...");
    refuse_non_archive(out_path);
    ArchiveWriter archive(out_path);
    std::vector<std::string> paths, names;
    for (std::size_t i : to_zip) {
      paths.push_back(actual_files[i]);
      names.push_back(bases[i]);
    }
    pack_in_order(paths, names, [&](std::size_t i, Compressed& member) {
      archive.append(member);
      log().info("✅ 已加入壓縮包: " + support::visible_name(paths[i]));
    });
    archive.commit();
    log().info("🎉 成功建立壓縮包，共打包 " + std::to_string(to_zip.size()) + " 個檔案！");
    return support::paths::forward_slashes(out_path);
  } catch (const std::exception& e) {
    log().error(std::string("❌ 打包壓縮檔失敗: ") + e.what());
    if (failure) *failure = e.what();
    return std::nullopt;
  }
}

}  // namespace brivane::pagetrove

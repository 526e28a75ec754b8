// Local images of a page embedded as Base64 data addresses.
#include <string>

#include "brivane/inkpress.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::inkpress {

std::string percent_decode(std::string_view s) {
  // Percent escapes become raw bytes, and those bytes are read as UTF-8 with invalid sequences
  // replaced. For example, a src of "my%20pic.png" names the file "my pic.png".
  return *support::decode_utf8(support::percent_decode_bytes(s), support::Utf8Errors::Replace);
}

std::string base64_encode(std::string_view bytes) {
  static const char* const abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of up to three input bytes gives four output characters, so 5 bytes reserve
  // (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes forms a 24-bit value, which is split into four 6-bit alphabet
  // indices.
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  // One or two bytes may remain. These are padded with "=" to four characters: the single byte
  // 0x4D gives indices 19 and 16, which encode as "TQ==".
  std::size_t rest = bytes.size() - i;
  if (rest) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += rest == 2 ? abc[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {
// The extension of the last path component: from its last dot, leading dots not counting.
std::string extension_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string_view::npos) return "";
  std::size_t dot = name.rfind('.');
  // A dot that is part of the leading dots does not start an extension. So ".bashrc" and "..png"
  // give "", while "a/b.tar.GZ" gives ".gz".
  if (dot == std::string_view::npos || dot < first) return "";
  return support::lower(name.substr(dot));
}
}  // namespace

std::string image_mime_type(std::string_view path) {
  std::string ext = extension_of(path);
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".svg") return "image/svg+xml";
  // Any other extension, or none at all, is treated as PNG.
  return "image/png";
}

bool looks_like_image(std::string_view path, std::string_view head) {
  static const char* const exts[] = {".png", ".jpg",  ".jpeg", ".gif", ".svg", ".webp", ".bmp",
                                     ".ico", ".tif",  ".tiff", ".avif", ".apng", ".jfif"};
  std::string ext = extension_of(path);
  for (const char* e : exts) {
    if (ext == e) return true;
  }
  // This is false when head is too short to hold the signature at offset `at`. A short read
  // therefore never matches.
  auto starts = [&](std::string_view sig, std::size_t at = 0) {
    return head.size() >= at + sig.size() && head.substr(at, sig.size()) == sig;
  };
  using namespace std::string_view_literals;
  // The file's leading bytes are compared with fixed signatures. Two of them are also checked
  // further in, at offsets 8 and 4.
  if (starts("\x89PNG\r\n\x1a\n"sv) || starts("\xFF\xD8\xFF"sv) || starts("GIF87a"sv) ||
      starts("GIF89a"sv) || starts("BM"sv) || starts("\0\0\1\0"sv) || starts("II*\0"sv) ||
      starts("MM\0*"sv) || (starts("RIFF"sv) && starts("WEBP"sv, 8)) ||
      starts("ftypavif"sv, 4) || starts("ftypavis"sv, 4)) {
    return true;
  }
  // An SVG document: optional BOM, XML declaration or comments, then an svg element early on.
  const std::string_view t = support::drop_bom(head.substr(0, 1024));
  // Only the first 1024 bytes are searched. The first non-blank character must be "<", and "<svg"
  // must appear somewhere in that window.
  std::size_t first = t.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && t[first] == '<' && t.find("<svg") != std::string_view::npos)
    return true;
  return false;
}

std::string embed_images_in_html(std::string html_body, const std::string& md_file,
                                 const ImageEncoder& encode_image_fn, bool is_debug) {
  // A body with no "<img" is returned unchanged, without running the regex.
  if (support::find_text(html_body, "<img") == std::string::npos) return html_body;
  // Only double-quoted src values are captured. Single-quoted or unquoted values are left as
  // written.
  static const support::Regex re(R"re(<img[^>]+src="([^">]+)")re");
  auto skipped = [](std::string_view src) {
    return src.rfind("http://", 0) == 0 || src.rfind("https://", 0) == 0 ||
           src.rfind("data:", 0) == 0;
  };
  // The matches are found once and reused: first to count local images, then for the replacement.
  auto ms = re.finditer(html_body);
  std::size_t local = 0;
  for (const auto& m : ms) {
    if (!skipped(m.group_view(1))) ++local;
  }
  if (local > 0) log().info("✅ 發現 " + std::to_string(local) + " 張本地圖片進行 Base64 嵌入。");

  // os.path.dirname: everything before the last slash, trailing slashes dropped unless it is
  // the root.
  std::string md_dir;
  // For example, "docs/a/page.md" gives "docs/a", "/page.md" keeps the root "/", and a name with
  // no slash leaves md_dir empty.
  if (std::size_t slash = md_file.rfind('/'); slash != std::string::npos) {
    md_dir = md_file.substr(0, slash + 1);
    if (md_dir.find_first_not_of('/') != std::string::npos) {
      while (!md_dir.empty() && md_dir.back() == '/') md_dir.pop_back();
    }
  }
  return replace_matches(html_body, ms, [&](const support::Regex::Match& m) {
    std::string src = m.group(1);
    if (skipped(src)) return m.group(0);
    std::string decoded = percent_decode(src);
    std::string abs_img_path;
    // A leading "/" or an empty md_dir means the decoded path is used as it stands.
    if (md_dir.empty() || (!decoded.empty() && decoded[0] == '/')) {
      abs_img_path = decoded;
    } else {
      // With md_dir "/", no second slash is added: the result is "/img.png", not "//img.png".
      abs_img_path = md_dir + (md_dir.back() == '/' ? "" : "/") + decoded;
    }
    auto b64 = encode_image_fn(abs_img_path);
    // A missing or empty result leaves the whole tag unchanged and logs a warning.
    if (b64 && !b64->empty()) {
      if (is_debug) log().debug("已嵌入 Base64 圖片: " + abs_img_path);
      // Only the source value itself: the same text elsewhere in the tag (an alt text that
      // repeats the file name) stays as written.
      std::string whole = m.group(0);
      // This is the capture's offset inside the match. For `<img src="a.png"` it is 10, so only
      // the 5 bytes of "a.png" are replaced.
      std::size_t off = m.start(1) - m.start(0);
      return whole.substr(0, off) + *b64 + whole.substr(off + src.size());
    }
    log().warning("⚠️ 轉換過程中找不到圖片: " + abs_img_path);
    return m.group(0);
  });
}

}  // namespace brivane::inkpress

#include "support/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <stdexcept>

namespace support {

namespace {

// Decodes one code point at `i`; invalid bytes come back as themselves (0xDC80+byte is not
// needed here: callers only ask "is this white space / a line break", and a stray byte is
// neither). Returns the number of bytes consumed (at least 1).
std::size_t next_cp(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t v = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    v = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    v = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    v = b0 & 0x07;
  } else {
    cp = 0xFFFFFFFF;
    return 1;
  }
  if (i + len > s.size()) {
    cp = 0xFFFFFFFF;
    return 1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      cp = 0xFFFFFFFF;
      return 1;
    }
    v = (v << 6) | (b & 0x3F);
  }
  cp = v;
  return len;
}

// Length in bytes of the code point that ends just before `end`.
std::size_t prev_cp(std::string_view s, std::size_t end, char32_t& cp) {
  std::size_t start = end - 1;
  std::size_t steps = 0;
  while (start > 0 && steps < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
    ++steps;
  }
  const std::size_t n = next_cp(s, start, cp);
  if (start + n != end) {
    cp = 0xFFFFFFFF;
    return 1;
  }
  return n;
}

// Offset of the first code point for which `drop` is false.
template <typename Drop>
std::size_t skip_left(std::string_view s, Drop drop) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    const std::size_t n = next_cp(s, i, c);
    if (!drop(c)) break;
    i += n;
  }
  return i;
}

// End of the text once code points for which `drop` is true are taken off its end, never going
// below `floor`.
template <typename Drop>
std::size_t skip_right(std::string_view s, std::size_t floor, Drop drop) {
  std::size_t end = s.size();
  while (end > floor) {
    char32_t c;
    const std::size_t n = prev_cp(s, end, c);
    if (!drop(c)) break;
    end -= n;
  }
  return end;
}

bool is_line_break(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

icu::UnicodeString to_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

bool is_py_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string lstrip(std::string_view s) { return std::string(lstrip_view(s)); }

std::string rstrip(std::string_view s) {
  return std::string(s.substr(0, skip_right(s, 0, is_py_space)));
}

std::string strip(std::string_view s) { return std::string(strip_view(s)); }

std::string_view lstrip_view(std::string_view s) { return s.substr(skip_left(s, is_py_space)); }

std::string_view strip_view(std::string_view s) {
  const std::size_t end = skip_right(s, 0, is_py_space);
  const std::size_t begin = skip_left(s.substr(0, end), is_py_space);
  return s.substr(begin, end - begin);
}

std::string strip_chars(std::string_view s, std::string_view chars) {
  const std::u32string set = to_u32(chars);
  auto in_set = [&](char32_t c) { return set.find(c) != std::u32string::npos; };
  const std::size_t i = skip_left(s, in_set);
  const std::size_t end = skip_right(s, i, in_set);
  return std::string(s.substr(i, end - i));
}

std::vector<std::string> splitlines(std::string_view s, bool keepends) {
  std::vector<std::string> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    const std::size_t n = next_cp(s, i, c);
    if (!is_line_break(c)) {
      i += n;
      continue;
    }
    std::size_t brk = n;
    if (c == U'\r' && i + 1 < s.size() && s[i + 1] == '\n') brk = 2;
    out.emplace_back(s.substr(start, (keepends ? i + brk : i) - start));
    i += brk;
    start = i;
  }
  if (start < s.size()) out.emplace_back(s.substr(start));
  return out;
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  std::size_t word = std::string_view::npos;
  while (i < s.size()) {
    char32_t c;
    const std::size_t n = next_cp(s, i, c);
    if (is_py_space(c)) {
      if (word != std::string_view::npos) {
        out.emplace_back(s.substr(word, i - word));
        word = std::string_view::npos;
      }
    } else if (word == std::string_view::npos) {
      word = i;
    }
    i += n;
  }
  if (word != std::string_view::npos) out.emplace_back(s.substr(word));
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  if (sep.empty()) throw std::invalid_argument("empty separator");
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) break;
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  out.emplace_back(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::size_t total = 0;
  for (const auto& it : items) total += it.size() + sep.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(sep);
    out.append(items[i]);
  }
  return out;
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// The vector search of find_text, thirty-two places at a time, for processors that have the
// instructions: from `p` while a whole step still fits before `last`. The place found, or null
// with *stop set where a narrower search carries on.
__attribute__((target("avx2"))) const char* find_wide(const char* p, const char* last,
                                                      std::string_view needle, const char** stop) {
  const std::size_t n = needle.size();
  const __m256i first_char = _mm256_set1_epi8(needle.front());
  const __m256i last_char = _mm256_set1_epi8(needle.back());
  for (; last - p >= 31; p += 32) {
    const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 1));
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(heads, first_char), _mm256_cmpeq_epi8(tails, last_char))));
    while (mask != 0) {
      const int i = __builtin_ctz(mask);
      if (std::memcmp(p + i + 1, needle.data() + 1, n - 2) == 0) return p + i;
      mask &= mask - 1;
    }
  }
  *stop = p;
  return nullptr;
}

}  // namespace
#endif

std::size_t find_text(std::string_view s, std::string_view needle, std::size_t from) {
  constexpr std::size_t npos = std::string_view::npos;
  const std::size_t n = needle.size();
  if (from > s.size()) return npos;
  if (n == 0) return from;
  if (n == 1) return s.find(needle[0], from);
  if (s.size() - from < n) return npos;
  const char* const base = s.data();
  const char* p = base + from;
  const char* const last = base + s.size() - n;  // the last place the needle could start
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide && last - p >= 31) {
    if (const char* hit = find_wide(p, last, needle, &p)) return static_cast<std::size_t>(hit - base);
  }
#endif
#if defined(__SSE2__)
  // Sixteen places at a time are kept only where both the needle's first and its last character
  // stand; the rest of the needle is compared at those places alone.
  const __m128i first_char = _mm_set1_epi8(needle.front());
  const __m128i last_char = _mm_set1_epi8(needle.back());
  for (; last - p >= 15; p += 16) {
    const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(heads, first_char), _mm_cmpeq_epi8(tails, last_char))));
    while (mask != 0) {
      const int i = __builtin_ctz(mask);
      if (std::memcmp(p + i + 1, needle.data() + 1, n - 2) == 0)
        return static_cast<std::size_t>(p + i - base);
      mask &= mask - 1;
    }
  }
#endif
  for (; p <= last; ++p) {
    if (*p == needle.front() && std::memcmp(p, needle.data(), n) == 0)
      return static_cast<std::size_t>(p - base);
  }
  return npos;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) {
    // Python inserts `to` between every character and at both ends.
    std::string out(to);
    std::size_t i = 0;
    while (i < s.size()) {
      char32_t c;
      const std::size_t n = next_cp(s, i, c);
      out.append(s.substr(i, n));
      out.append(to);
      i += n;
    }
    return out;
  }
  std::string out;
  out.reserve(s.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = find_text(s, from, start);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(start, pos - start));
    out.append(to);
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string lower(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

std::string upper(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

std::string capitalize(std::string_view s) {
  if (s.empty()) return {};
  char32_t c;
  const std::size_t n = next_cp(s, 0, c);
  // Full title-case mapping of the first character alone (so "ß" gives "Ss", "ǆ" gives "ǅ").
  icu::UnicodeString first = to_icu(s.substr(0, n));
  first.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_NO_BREAK_ADJUSTMENT);
  // The rest is lowered in the context of the whole text, so a final sigma stays final.
  const std::string whole_lower = lower(s);
  const std::string first_lower = lower(s.substr(0, n));
  std::string out = from_icu(first);
  if (whole_lower.compare(0, first_lower.size(), first_lower) == 0) {
    out += whole_lower.substr(first_lower.size());
  } else {
    out += lower(s.substr(n));
  }
  return out;
}

namespace {

// The UTF-8 sequence begun by the byte at `i`, one of 0x80 or more: the length that byte calls for
// (0 when it begins none) and how many of the sequence's bytes are there and allowed (no overlong
// forms, surrogates or code points past U+10FFFF), the first byte included.
struct Utf8Lead {
  std::size_t len = 0;
  std::size_t good = 0;
  bool complete() const { return len != 0 && good == len; }
};

Utf8Lead utf8_lead_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  Utf8Lead seq;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    seq.len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    seq.len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    seq.len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return seq;
  }
  seq.good = 1;
  while (seq.good < seq.len && i + seq.good < s.size()) {
    const auto b = static_cast<unsigned char>(s[i + seq.good]);
    if (b < (seq.good == 1 ? lo : 0x80) || b > (seq.good == 1 ? hi : 0xBF)) break;
    ++seq.good;
  }
  return seq;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  // decode_utf8's strict reading, without the copy it makes.
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      while (n - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
        i += 8;
      }
      continue;
    }
    const Utf8Lead seq = utf8_lead_at(bytes, i);
    if (!seq.complete()) return false;
    i += seq.len;
  }
  return true;
}

std::optional<std::string> decode_utf8(std::string_view bytes, Utf8Errors mode) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      // Fast path for runs of ASCII, eight bytes at a time.
      std::size_t j = i + 1;
      while (n - j >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + j, 8);
        if (word & 0x8080808080808080ULL) break;
        j += 8;
      }
      while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      out.append(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    const Utf8Lead seq = utf8_lead_at(bytes, i);
    if (seq.complete()) {
      out.append(bytes.substr(i, seq.len));
      i += seq.len;
      continue;
    }
    // One error covers the maximal prefix of a valid sequence (or the single bad byte).
    if (mode == Utf8Errors::Strict) return std::nullopt;
    if (mode == Utf8Errors::Replace) out.append("\xEF\xBF\xBD");
    i += seq.good ? seq.good : 1;
  }
  return out;
}

std::string crlf_to_lf(std::string_view s) { return replace_all(s, "\r\n", "\n"); }

std::string universal_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r') {
      out.push_back(s[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
  }
  return out;
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t c;
    const std::size_t n = next_cp(utf8, i, c);
    out.push_back(c == 0xFFFFFFFF ? char32_t{0xFFFD} : c);
    i += n;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::string format_named(std::string_view tmpl, const std::map<std::string, std::string>& args) {
  std::string out;
  out.reserve(tmpl.size());
  // Plain text up to the next brace goes over in one piece; the next brace of each kind is
  // looked for again only once it has been passed.
  std::size_t next_open = 0, next_close = 0;
  auto next_brace = [&](std::size_t from) {
    if (next_open < from) next_open = std::min(tmpl.find('{', from), tmpl.size());
    if (next_close < from) next_close = std::min(tmpl.find('}', from), tmpl.size());
    return std::min(next_open, next_close);
  };
  next_open = std::min(tmpl.find('{'), tmpl.size());
  next_close = std::min(tmpl.find('}'), tmpl.size());
  std::size_t i = 0;
  while (i < tmpl.size()) {
    const std::size_t brace = next_brace(i);
    out.append(tmpl.substr(i, brace - i));
    i = brace;
    if (i == tmpl.size()) break;
    const char c = tmpl[i];
    if (c == '}') {
      if (i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
        out.push_back('}');
        i += 2;
        continue;
      }
      throw std::invalid_argument("Single '}' encountered in format string");
    }
    if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    const std::size_t close = tmpl.find('}', i + 1);
    if (close == std::string_view::npos) {
      throw std::invalid_argument(i + 1 == tmpl.size()
                                      ? "Single '{' encountered in format string"
                                      : "expected '}' before end of string");
    }
    const std::string_view field = tmpl.substr(i + 1, close - i - 1);
    if (field.find('{') != std::string_view::npos) {
      throw std::invalid_argument("unexpected '{' in field name");
    }
    if (field.empty()) {
      throw std::out_of_range("Replacement index 0 out of range for positional args tuple");
    }
    const auto it = args.find(std::string(field));
    if (it == args.end()) throw std::out_of_range("'" + std::string(field) + "'");
    out.append(it->second);
    i = close + 1;
  }
  return out;
}

namespace {

void append_hex_escape(std::string& out, unsigned value) {
  static const char* hex = "0123456789abcdef";
  out += "\\x";
  out.push_back(hex[(value >> 4) & 0xF]);
  out.push_back(hex[value & 0xF]);
}

// "\u" and four hex digits, as Python writes a character of the Basic Multilingual Plane.
void append_u_escape(std::string& out, char32_t c) {
  static const char* hex = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(c >> shift) & 0xF]);
}

// The characters that reorder text on the screen (embeddings, overrides, isolates and the
// direction marks) all begin with one of these bytes in UTF-8.
bool may_be_bidi_control(unsigned char lead) { return lead == 0xD8 || lead == 0xE2; }

enum class Breaks { Kept, Shown };
enum class Tabs { Kept, Shown };

std::string make_visible(std::string_view s, Breaks breaks, Tabs tabs) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if ((b == '\t' && tabs == Tabs::Kept) || (b == '\n' && breaks == Breaks::Kept)) {
      out.push_back(static_cast<char>(b));
      ++i;
    } else if (b == '\n') {
      out += "\\n";
      ++i;
    } else if (b == '\t') {
      out += "\\t";
      ++i;
    } else if (b == '\r') {
      out += "\\r";
      ++i;
    } else if (b < 0x80) {
      append_hex_escape(out, b);  // the other C0 controls and DEL
      ++i;
    } else if (const Utf8Lead seq = utf8_lead_at(s, i); !seq.complete()) {
      append_hex_escape(out, b);  // a byte that starts no character
      ++i;
    } else if (seq.len == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      // U+0080..U+009F: C1 controls, CSI and OSC among them.
      append_hex_escape(out, static_cast<unsigned char>(s[i + 1]));
      i += 2;
    } else if (char32_t c = 0; may_be_bidi_control(b) && next_cp(s, i, c) == seq.len &&
                               u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_BIDI_CONTROL)) {
      // A bidirectional control would reverse or reorder what follows it on the line, so a
      // name or message could read as something it is not.
      append_u_escape(out, c);
      i += seq.len;
    } else {
      out.append(s.substr(i, seq.len));
      i += seq.len;
    }
  }
  return out;
}

}  // namespace

std::string visible_controls(std::string_view s, bool keep_newlines) {
  return make_visible(s, keep_newlines ? Breaks::Kept : Breaks::Shown, Tabs::Kept);
}

std::string visible_name(std::string_view name) {
  return make_visible(name, Breaks::Shown, Tabs::Shown);
}

std::string py_repr(std::string_view s, BadBytes bad) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back(quote);
  static const char* hex = "0123456789abcdef";
  auto hexn = [&](char32_t v, int digits) {
    for (int k = digits - 1; k >= 0; --k) out.push_back(hex[(v >> (4 * k)) & 0xF]);
  };
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    const std::size_t n = next_cp(s, i, c);
    if (c == 0xFFFFFFFF) {
      // Not valid UTF-8: the byte the way Python shows a lone surrogate escape, or the byte.
      out += bad == BadBytes::Surrogates ? "\\udc" : "\\x";
      hexn(static_cast<unsigned char>(s[i]), 2);
    } else if (c == static_cast<char32_t>(quote) || c == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      hexn(c, 2);
    } else if (c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      const int8_t t = u_charType(static_cast<UChar32>(c));
      const bool printable = !(t == U_CONTROL_CHAR || t == U_FORMAT_CHAR || t == U_SURROGATE ||
                               t == U_PRIVATE_USE_CHAR || t == U_UNASSIGNED ||
                               t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR ||
                               t == U_SPACE_SEPARATOR);
      if (printable) {
        out.append(s.substr(i, n));
      } else if (c <= 0xFF) {
        out += "\\x";
        hexn(c, 2);
      } else if (c <= 0xFFFF) {
        out += "\\u";
        hexn(c, 4);
      } else {
        out += "\\U";
        hexn(c, 8);
      }
    }
    i += n;
  }
  out.push_back(quote);
  return out;
}

std::string html_escape(std::string_view s, bool quote) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  append_html_escaped(out, s, quote);
  return out;
}

void append_html_escaped(std::string& out, std::string_view s, bool quote) {
  std::size_t run = 0;  // start of the characters not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
#if defined(__SSE2__)
    // Text is mostly characters that stay as they are: sixteen of them are passed at a time.
    const __m128i quote_mark = _mm_set1_epi8(quote ? '"' : '&');
    const __m128i apostrophe = _mm_set1_epi8(quote ? '\'' : '&');
    while (s.size() - i >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      const __m128i special = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('&')),
                       _mm_cmpeq_epi8(chunk, _mm_set1_epi8('<'))),
          _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('>')),
                       _mm_or_si128(_mm_cmpeq_epi8(chunk, quote_mark),
                                    _mm_cmpeq_epi8(chunk, apostrophe))));
      if (const int hits = _mm_movemask_epi8(special); hits != 0) {
        i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        break;
      }
      i += 16;
    }
    if (i >= s.size()) break;
#endif
    const char* entity;
    switch (s[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = quote ? "&quot;" : nullptr; break;
      case '\'': entity = quote ? "&#x27;" : nullptr; break;
      default: entity = nullptr;
    }
    if (!entity) continue;
    out.append(s.data() + run, i - run);
    out += entity;
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

std::string percent_decode_bytes(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string local_time_text(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace support

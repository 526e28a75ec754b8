#include "support/yaml.hpp"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "support/regex.hpp"
#include "support/text.hpp"

namespace support {

// ---------------------------------------------------------------------------------------------
// Map

Map::Map() = default;
Map::Map(std::initializer_list<Item> items) {
  for (const auto& it : items) set(it.first, it.second);
}
Map::Map(const Map&) = default;
Map::Map(Map&&) noexcept = default;
Map& Map::operator=(const Map&) = default;
Map& Map::operator=(Map&&) noexcept = default;
Map::~Map() = default;

namespace {
constexpr std::size_t kIndexFrom = 16;
}

bool Map::contains(std::string_view key) const { return position(key).has_value(); }

std::optional<std::size_t> Map::position(std::string_view key) const {
  if (items_.size() < kIndexFrom) {
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (items_[i].first == key) return i;
    return std::nullopt;
  }
  if (!indexed_) {
    index_.clear();
    index_.reserve(items_.capacity());
    for (std::size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i].first, i);
    indexed_ = true;
  }
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

const Value* Map::find(std::string_view key) const {
  auto pos = position(key);
  return pos ? &items_[*pos].second : nullptr;
}

Value* Map::find(std::string_view key) {
  auto pos = position(key);
  return pos ? &items_[*pos].second : nullptr;
}

const Value* Map::find_given(std::string_view key) const {
  const Value* v = find(key);
  return v != nullptr && !v->is_null() ? v : nullptr;
}

void Map::set(std::string key, Value v) {
  if (Value* existing = find(key)) {
    *existing = std::move(v);
    return;
  }
  if (indexed_) index_.emplace(key, items_.size());
  items_.emplace_back(std::move(key), std::move(v));
}

const Value& Map::get(std::string_view key, const Value& fallback) const {
  const Value* v = find(key);
  return v ? *v : fallback;
}

Value& Map::operator[](const std::string& key) {
  if (Value* v = find(key)) return *v;
  if (indexed_) index_.emplace(key, items_.size());
  items_.emplace_back(key, Value());
  return items_.back().second;
}

bool Map::erase(std::string_view key) {
  auto pos = position(key);
  if (!pos) return false;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*pos));
  indexed_ = false;
  index_.clear();
  return true;
}

std::size_t Map::erase_keys(const std::vector<std::string>& keys) {
  if (keys.empty()) return 0;
  std::unordered_map<std::string, bool, KeyHash, std::equal_to<>> doomed;
  for (const auto& k : keys) doomed.emplace(k, true);
  const std::size_t before = items_.size();
  std::erase_if(items_, [&](const Item& it) { return doomed.find(it.first) != doomed.end(); });
  indexed_ = false;
  index_.clear();
  return before - items_.size();
}

void Map::reserve(std::size_t n) {
  items_.reserve(n);
  if (n >= kIndexFrom) index_.reserve(n);
}

std::size_t Map::size() const { return items_.size(); }
bool Map::empty() const { return items_.empty(); }
std::vector<Map::Item>::const_iterator Map::begin() const { return items_.begin(); }
std::vector<Map::Item>::const_iterator Map::end() const { return items_.end(); }
std::vector<Map::Item>::iterator Map::begin() { return items_.begin(); }
std::vector<Map::Item>::iterator Map::end() { return items_.end(); }

// Python dict equality: the same keys with equal values, order aside.
bool Map::operator==(const Map& o) const {
  if (items_.size() != o.items_.size()) return false;
  for (const auto& it : items_) {
    const Value* v = o.find(it.first);
    if (!v || !(*v == it.second)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Numbers as Python writes them

namespace {

// Canonical decimal: no leading zeros, no "-0".
std::string canonical_int(std::string_view digits) {
  bool neg = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  std::size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  std::string out(digits.substr(i));
  if (out.empty()) out = "0";
  for (char c : out)
    if (c < '0' || c > '9') throw YamlError("not an integer: " + std::string(digits));
  if (neg && out != "0") out.insert(out.begin(), '-');
  return out;
}

// dec = dec * base + digit, on unsigned decimal text.
void mul_add(std::string& dec, unsigned base, unsigned digit) {
  unsigned carry = digit;
  for (auto it = dec.rbegin(); it != dec.rend(); ++it) {
    const unsigned v = static_cast<unsigned>(*it - '0') * base + carry;
    *it = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  while (carry) {
    dec.insert(dec.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
}

std::string float_repr(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const std::size_t epos = sci.find('e');
  const int exp = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (std::size_t i = 0; i < epos; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = sign;
  if (exp < -4 || exp >= 16) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    std::string e = std::to_string(exp < 0 ? -exp : exp);
    if (e.size() < 2) e.insert(e.begin(), '0');
    out += e;
  } else if (exp >= 0) {
    const std::size_t point = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= point) {
      out += digits + std::string(point - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, point) + "." + digits.substr(point);
    }
  } else {
    out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  }
  return out;
}

bool int_equals_float(const std::string& digits, double d) {
  if (!std::isfinite(d) || d != std::floor(d)) return false;
  if (std::fabs(d) < 9.0e18) {
    long long v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return r.ec == std::errc() && static_cast<double>(v) == d &&
           v == static_cast<long long>(d);
  }
  // Exact decimal form of a large integral double.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0);
  return digits == std::string(buf, r.ptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value

Value::Value() : v_(std::monostate{}) {}
Value::Value(std::nullptr_t) : v_(std::monostate{}) {}
Value::Value(bool b) : v_(b) {}
Value::Value(int i) : v_(IntText{std::to_string(i)}) {}
Value::Value(long i) : v_(IntText{std::to_string(i)}) {}
Value::Value(long long i) : v_(IntText{std::to_string(i)}) {}
Value::Value(unsigned i) : v_(IntText{std::to_string(i)}) {}
Value::Value(unsigned long i) : v_(IntText{std::to_string(i)}) {}
Value::Value(unsigned long long i) : v_(IntText{std::to_string(i)}) {}
Value::Value(double d) : v_(d) {}
Value::Value(const char* s) : v_(std::string(s)) {}
Value::Value(std::string s) : v_(std::move(s)) {}
Value::Value(std::string_view s) : v_(std::string(s)) {}
Value::Value(List l) : v_(std::make_shared<List>(std::move(l))) {}
Value::Value(Map m) : v_(std::make_shared<Map>(std::move(m))) {}

Value Value::integer(std::string decimal_digits) {
  Value v;
  v.v_ = IntText{canonical_int(decimal_digits)};
  return v;
}

Value::Kind Value::kind() const {
  switch (v_.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2: return Kind::Int;
    case 3: return Kind::Float;
    case 4: return Kind::Str;
    case 5: return Kind::List;
    default: return Kind::Map;
  }
}

namespace {
const char* kind_name(Value::Kind k) {
  switch (k) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return "bool";
    case Value::Kind::Int: return "int";
    case Value::Kind::Float: return "float";
    case Value::Kind::Str: return "text";
    case Value::Kind::List: return "list";
    case Value::Kind::Map: return "mapping";
  }
  return "value";
}

[[noreturn]] void wrong_kind(const char* wanted, Value::Kind got) {
  throw YamlError(std::string("expected ") + wanted + ", found " + kind_name(got));
}
}  // namespace

bool Value::as_bool() const {
  if (!is_bool()) wrong_kind("bool", kind());
  return std::get<bool>(v_);
}

const std::string& Value::int_text() const {
  if (!is_int()) wrong_kind("int", kind());
  return std::get<IntText>(v_).digits;
}

std::optional<long long> Value::as_int64() const {
  if (!is_int()) return std::nullopt;
  const std::string& d = std::get<IntText>(v_).digits;
  long long v = 0;
  const auto r = std::from_chars(d.data(), d.data() + d.size(), v);
  if (r.ec != std::errc() || r.ptr != d.data() + d.size()) return std::nullopt;
  return v;
}

double Value::as_float() const {
  if (is_float()) return std::get<double>(v_);
  if (is_int()) return std::strtod(std::get<IntText>(v_).digits.c_str(), nullptr);
  wrong_kind("float", kind());
}

const std::string& Value::as_str() const {
  if (!is_str()) wrong_kind("text", kind());
  return std::get<std::string>(v_);
}

const List& Value::as_list() const {
  if (!is_list()) wrong_kind("list", kind());
  return *std::get<std::shared_ptr<List>>(v_);
}

List& Value::as_list() {
  if (!is_list()) wrong_kind("list", kind());
  detach();
  return *std::get<std::shared_ptr<List>>(v_);
}

const Map& Value::as_map() const {
  if (!is_map()) wrong_kind("mapping", kind());
  return *std::get<std::shared_ptr<Map>>(v_);
}

Map& Value::as_map() {
  if (!is_map()) wrong_kind("mapping", kind());
  detach();
  return *std::get<std::shared_ptr<Map>>(v_);
}

// Copies share their list or mapping until one of them is changed.
void Value::detach() {
  if (auto* l = std::get_if<std::shared_ptr<List>>(&v_)) {
    if (l->use_count() > 1) *l = std::make_shared<List>(**l);
  } else if (auto* m = std::get_if<std::shared_ptr<Map>>(&v_)) {
    if (m->use_count() > 1) *m = std::make_shared<Map>(**m);
  }
}

bool Value::truthy() const {
  switch (kind()) {
    case Kind::Null: return false;
    case Kind::Bool: return std::get<bool>(v_);
    case Kind::Int: return std::get<IntText>(v_).digits != "0";
    case Kind::Float: return std::get<double>(v_) != 0.0;
    case Kind::Str: return !std::get<std::string>(v_).empty();
    case Kind::List: return !as_list().empty();
    case Kind::Map: return !as_map().empty();
  }
  return false;
}

std::string Value::py_str() const {
  if (is_str()) return std::get<std::string>(v_);
  return py_repr();
}

std::string Value::py_repr() const {
  switch (kind()) {
    case Kind::Null: return "None";
    case Kind::Bool: return std::get<bool>(v_) ? "True" : "False";
    case Kind::Int: return std::get<IntText>(v_).digits;
    case Kind::Float: return float_repr(std::get<double>(v_));
    case Kind::Str: return support::py_repr(std::get<std::string>(v_));
    case Kind::List:
      return support::py_list_repr(as_list(), [](const Value& item) { return item.py_repr(); });
    case Kind::Map: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, val] : as_map()) {
        if (!first) out += ", ";
        first = false;
        out += support::py_repr(k) + ": " + val.py_repr();
      }
      return out + "}";
    }
  }
  return "";
}

bool Value::operator==(const Value& o) const {
  const Kind a = kind(), b = o.kind();
  auto numeric = [](Kind k) { return k == Kind::Bool || k == Kind::Int || k == Kind::Float; };
  if (numeric(a) && numeric(b)) {
    auto as_int_text = [](const Value& v) -> std::optional<std::string> {
      if (v.is_bool()) return std::string(std::get<bool>(v.v_) ? "1" : "0");
      if (v.is_int()) return std::get<IntText>(v.v_).digits;
      return std::nullopt;
    };
    const auto ia = as_int_text(*this), ib = as_int_text(o);
    if (ia && ib) return *ia == *ib;
    if (!ia && !ib) return std::get<double>(v_) == std::get<double>(o.v_);
    return ia ? int_equals_float(*ia, std::get<double>(o.v_))
              : int_equals_float(*ib, std::get<double>(v_));
  }
  if (a != b) return false;
  switch (a) {
    case Kind::Null: return true;
    case Kind::Str: return std::get<std::string>(v_) == std::get<std::string>(o.v_);
    case Kind::List: return as_list() == o.as_list();
    case Kind::Map: return as_map() == o.as_map();
    default: return false;
  }
}

bool identical(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Float: {
      const double x = a.as_float(), y = b.as_float();
      return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    case Value::Kind::List: {
      const List& x = a.as_list();
      const List& y = b.as_list();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!identical(x[i], y[i])) return false;
      return true;
    }
    case Value::Kind::Map: {
      const Map& x = a.as_map();
      const Map& y = b.as_map();
      if (x.size() != y.size()) return false;
      auto iy = y.begin();
      for (const auto& [k, v] : x) {
        if (k != iy->first || !identical(v, iy->second)) return false;
        ++iy;
      }
      return true;
    }
    default: return a == b;
  }
}

std::string Value::str_or(std::string_view fallback) const {
  return is_str() ? std::get<std::string>(v_) : std::string(fallback);
}

// ---------------------------------------------------------------------------------------------
// YAML 1.1 typing of plain scalars, as PyYAML's resolver and safe constructor do it

namespace {

const Regex& re_bool() {
  static const Regex re("^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE"
                        "|on|On|ON|off|Off|OFF)$");
  return re;
}
const Regex& re_int() {
  static const Regex re(
      "^(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$");
  return re;
}
const Regex& re_float() {
  static const Regex re(
      "^(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))$");
  return re;
}
const Regex& re_null() {
  static const Regex re("^(?:~|null|Null|NULL|)$");
  return re;
}
const Regex& re_timestamp() {
  static const Regex re(
      "^(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
      "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \\t]+)[0-9][0-9]?"
      ":[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)$");
  return re;
}

// Python's `$` also matches before a final newline; PCRE2 does the same, and a plain scalar
// never ends with one, so the patterns are used as they stand.
// Every resolver pattern is ASCII-only, so a text with any other byte (including bytes that
// are not UTF-8 at all, which the regex engine would refuse) is never a match.
bool full(const Regex& re, std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return re.search(s).has_value();
}

std::string remove_underscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '_') out.push_back(c);
  return out;
}

// Unsigned digits in `base` as decimal text; empty or foreign digits throw.
std::string digits_to_decimal(std::string_view ds, unsigned base, std::string_view whole) {
  auto bad = [&] { throw YamlError("invalid literal for int(): '" + std::string(whole) + "'"); };
  if (ds.empty()) bad();
  std::string dec = "0";
  for (char c : ds) {
    unsigned d = 99;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    if (d >= base) bad();
    mul_add(dec, base, d);
  }
  return dec;
}

Value construct_int(std::string_view text) {
  std::string v = remove_underscores(text);
  bool neg = false;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    neg = v[0] == '-';
    v.erase(0, 1);
  }
  const std::string_view sv(v);
  std::string dec;
  if (v == "0") {
    dec = "0";
  } else if (v.rfind("0b", 0) == 0) {
    dec = digits_to_decimal(sv.substr(2), 2, text);
  } else if (v.rfind("0x", 0) == 0) {
    dec = digits_to_decimal(sv.substr(2), 16, text);
  } else if (!v.empty() && v[0] == '0') {
    dec = digits_to_decimal(sv, 8, text);
  } else if (v.find(':') != std::string::npos) {
    const auto parts = split(v, ":");
    dec = digits_to_decimal(parts[0], 10, text);
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const std::string part = digits_to_decimal(parts[i], 10, text);
      if (part.size() > 3) throw YamlError("invalid literal for int(): '" + std::string(text) + "'");
      mul_add(dec, 60, static_cast<unsigned>(std::stoul(part)));
    }
  } else {
    dec = digits_to_decimal(sv, 10, text);
  }
  return Value::integer((neg ? "-" : "") + dec);
}

double parse_double(std::string_view s, std::string_view whole) {
  double d = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Python gives inf for an overflowing literal and 0.0 for an underflowing one.
    return std::strtod(std::string(s).c_str(), nullptr);
  }
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    throw YamlError("could not convert string to float: '" + std::string(whole) + "'");
  }
  return d;
}

Value construct_float(std::string_view text) {
  std::string v = lower(remove_underscores(text));
  double sign = 1.0;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    if (v[0] == '-') sign = -1.0;
    v.erase(0, 1);
  }
  if (v == ".inf") return Value(sign * std::numeric_limits<double>::infinity());
  if (v == ".nan") return Value(std::numeric_limits<double>::quiet_NaN());
  if (v.find(':') != std::string::npos) {
    double value = 0.0;
    for (const auto& p : split(v, ":")) value = value * 60.0 + parse_double(p, text);
    return Value(sign * value);
  }
  return Value(sign * parse_double(v, text));
}

Value construct_bool(std::string_view text) {
  const std::string v = lower(text);
  if (v == "yes" || v == "true" || v == "on") return Value(true);
  if (v == "no" || v == "false" || v == "off") return Value(false);
  throw YamlError("not a bool: '" + std::string(text) + "'");
}

// The value a plain (untagged, unquoted) scalar stands for.
Value resolve_plain(std::string_view s) {
  // Every other kind begins with one of these characters (as PyYAML picks its resolvers by the
  // first character): anything else is a text without trying a pattern.
  if (!s.empty() && std::string_view("~nNyYtTfFoO-+0123456789.").find(s[0]) == std::string_view::npos)
    return Value(std::string(s));
  if (full(re_null(), s)) return Value();
  if (full(re_bool(), s)) return construct_bool(s);
  if (!s.empty() && std::string_view("-+0123456789").find(s[0]) != std::string_view::npos &&
      full(re_int(), s)) {
    return construct_int(s);
  }
  if (!s.empty() && std::string_view("-+0123456789.").find(s[0]) != std::string_view::npos &&
      full(re_float(), s)) {
    return construct_float(s);
  }
  // Dates and timestamps stay texts: the value model has no date kind, and their Python str()
  // is the text itself for plain dates.
  return Value(std::string(s));
}

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

// A document can stand for far more than its text: an alias repeats a whole node, and the written
// form (block style) indents every line by two blanks a level, where a flow collection spends one
// byte a level. A few kilobytes of nested aliases, or of deep brackets, would be written back as
// megabytes or gigabytes, and anything that walks the value costs as much. So a load counts, as
// it builds the value, what writing it out would take, at the depth each node stands at, and the
// nodes it stands for, and refuses the document past any of three bounds:
// - what the text spells out itself, with its nesting, may be written in at most
//   kExpansionAllowance plus kTextFactor times the text; what the writer writes counts under
//   three times its text, so a written document always loads again;
// - with its aliases repeated in full, at most kExpansionAllowance plus kAliasTextFactor times
//   the text: a configuration may share a long description among thousands of entries;
// - as the readers that have long been fed untrusted YAML do (go-yaml), the share of the nodes
//   that come from aliases is bounded by a ratio that tightens as the document grows: 99% up to
//   kRatioRangeLow nodes, 10% from kRatioRangeHigh nodes, in a straight line between; below
//   kRatioFloorNodes nodes or kRatioFloorAliasNodes nodes from aliases, which real files do not
//   reach with an alias-heavy shape, nothing is refused on this count.
constexpr std::uint64_t kExpansionAllowance = std::uint64_t{1} << 20;
constexpr std::uint64_t kTextFactor = 8;
constexpr std::uint64_t kAliasTextFactor = 32;
constexpr std::uint64_t kRatioFloorNodes = 1000;
constexpr std::uint64_t kRatioFloorAliasNodes = 100;
constexpr std::uint64_t kRatioRangeLow = 400000;
constexpr std::uint64_t kRatioRangeHigh = 4000000;
// Bound of a written line's own bytes besides its scalar and indentation: ": " or "- ", and the
// line end.
constexpr std::uint64_t kLineBytes = 3;
// A collection's share: a "- " when it is a list item; an empty one is written "[]" or "{}".
constexpr std::uint64_t kCollectionBytes = 3;
constexpr std::uint64_t kEmptyCollectionBytes = 2;
// A reader takes a key on the line of its value only up to 1024 characters; a longer one is
// written as an explicit "? key" with its value on a ":" line below.
constexpr std::size_t kSimpleKeyLimit = 1024;
// Everything that walks a value (comparison, text forms, writing, destruction) recurses.
constexpr std::size_t kMaxDepth = 1000;

// A collection with items, written as a block.
bool is_block(const Value& v) {
  return (v.is_list() && !v.as_list().empty()) || (v.is_map() && !v.as_map().empty());
}

// What writing a node costs: `bytes` written at the outermost level, plus two blanks for each of
// its `lines` for every level deeper it stands.
struct WriteCost {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  std::uint64_t at_depth(std::size_t depth) const {
    return bytes + 2 * lines * (depth > 0 ? depth - 1 : 0);
  }
  // A child one level in.
  void add_child(const WriteCost& c) {
    bytes += c.bytes + 2 * c.lines;
    lines += c.lines;
  }
};

std::string scalar(const Value& v);

// The bytes the writer gives a scalar. A text: an upper bound, its bytes with quotes and three
// more for each character it may escape or double (every such character starts with one of these
// bytes). Any other kind: its written form, and room for the quotes it takes as a key.
WriteCost scalar_write_cost(const Value& v) {
  std::uint64_t n;
  std::size_t size;
  if (v.is_str()) {
    size = v.as_str().size();
    n = size + 2;
    for (const unsigned char c : v.as_str())
      if (c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\' || c == 0xC2 || c == 0xE2 ||
          c == 0xED || c == 0xEF)
        n += 3;
  } else {
    size = v.is_int() ? v.int_text().size() : scalar(v).size();
    n = size + 2;
  }
  // A key too long for its line takes a "? " line and a ":" line, indented alike.
  if (size > kSimpleKeyLimit) return {n + kLineBytes + 4, 2};
  return {n + kLineBytes, 1};
}

std::string position(const yaml_mark_t& m) {
  return " at line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1);
}

std::string_view tag_of(const yaml_char_t* tag) {
  return tag ? std::string_view(reinterpret_cast<const char*>(tag)) : std::string_view();
}

// The standard tag's short name ("str" for tag:yaml.org,2002:str), or nullopt for another tag.
std::optional<std::string_view> standard_tag(std::string_view tag) {
  if (tag.substr(0, kTagPrefix.size()) != kTagPrefix) return std::nullopt;
  return tag.substr(kTagPrefix.size());
}

[[noreturn]] void no_constructor(std::string_view tag, const yaml_mark_t& m) {
  throw YamlError("could not determine a constructor for the tag '" + std::string(tag) + "'" +
                  position(m));
}

// One event of the parser, released when it goes out of scope.
class Event {
 public:
  Event() = default;
  ~Event() { clear(); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  yaml_event_t* get() { return &e_; }
  const yaml_event_t& operator*() const { return e_; }
  const yaml_event_t* operator->() const { return &e_; }
  void clear() {
    if (live_) yaml_event_delete(&e_);
    live_ = false;
  }
  void set_live() { live_ = true; }

 private:
  yaml_event_t e_{};
  bool live_ = false;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {
    if (!yaml_parser_initialize(&p_)) throw YamlError("cannot start the YAML parser");
    yaml_parser_set_input_string(&p_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~Parser() { yaml_parser_delete(&p_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  void next(Event& ev) {
    ev.clear();
    if (!yaml_parser_parse(&p_, ev.get())) throw error();
    ev.set_live();
  }

 private:
  YamlError error() const {
    std::string problem = p_.problem ? p_.problem : "unknown error";
    if (p_.error == YAML_READER_ERROR) {
      // The reader reports a byte offset; count lines up to it so every message reads alike.
      const std::size_t off = std::min(p_.problem_offset, text_.size());
      const std::size_t line = static_cast<std::size_t>(
          std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(off), '\n'));
      const std::size_t line_start = text_.rfind('\n', off == 0 ? 0 : off - 1);
      const std::size_t column =
          line == 0 ? off : off - (line_start == std::string_view::npos ? 0 : line_start + 1);
      return YamlError("YAML syntax error at line " + std::to_string(line + 1) + ", column " +
                       std::to_string(column + 1) + ": " + problem);
    }
    std::string msg = "YAML syntax error" + position(p_.problem_mark) + ": " + problem;
    if (p_.context) msg += " (" + std::string(p_.context) + position(p_.context_mark) + ")";
    return YamlError(msg);
  }

  std::string_view text_;
  yaml_parser_t p_{};
};

Value construct_scalar(const yaml_event_t& ev) {
  const auto& sc = ev.data.scalar;
  std::string s(reinterpret_cast<const char*>(sc.value), sc.length);
  const std::string_view tag = tag_of(sc.tag);
  if (tag.empty()) return sc.plain_implicit ? resolve_plain(s) : Value(std::move(s));
  if (tag == "!") return Value(std::move(s));
  const auto t = standard_tag(tag);
  if (!t) no_constructor(tag, ev.start_mark);
  try {
    if (*t == "str" || *t == "timestamp" || *t == "binary" || *t == "value") return Value(s);
    if (*t == "null") return Value();
    if (*t == "bool") return construct_bool(s);
    if (*t == "int") return construct_int(s);
    if (*t == "float") return construct_float(s);
  } catch (const YamlError& e) {
    throw YamlError(std::string(e.what()) + position(ev.start_mark));
  }
  no_constructor(tag, ev.start_mark);
}

bool is_merge_key(const yaml_event_t& ev) {
  const auto& sc = ev.data.scalar;
  const std::string_view tag = tag_of(sc.tag);
  if (tag.empty())
    return sc.plain_implicit && sc.length == 2 && sc.value[0] == '<' && sc.value[1] == '<';
  return standard_tag(tag) == std::string_view("merge");
}

void check_container_tag(const yaml_char_t* raw, const yaml_mark_t& m,
                         std::initializer_list<std::string_view> ok) {
  const std::string_view tag = tag_of(raw);
  if (tag.empty() || tag == "!") return;
  if (const auto t = standard_tag(tag))
    for (auto k : ok)
      if (*t == k) return;
  no_constructor(tag, m);
}

// A finished node: its value, what writing it costs, how many nodes it stands for (aliases
// expanded), and whether it is a merge key.
struct Node {
  Value value;
  WriteCost cost;
  bool merge_key = false;
  yaml_mark_t mark{};
  std::uint64_t nodes = 1;
};

// Builds the document from the parser's events with an explicit stack, as PyYAML's composer and
// safe constructor would: anchors are shared (an alias costs what its text costs to build),
// merge keys are flattened, keys take Python's text form.
class Builder {
 public:
  explicit Builder(std::string_view text)
      : parser_(text),
        own_limit_(kExpansionAllowance + kTextFactor * text.size()),
        expanded_limit_(kExpansionAllowance + kAliasTextFactor * text.size()) {}

  Value document() {
    Event ev;
    parser_.next(ev);  // stream start
    parser_.next(ev);
    if (ev->type == YAML_STREAM_END_EVENT) return Value();
    parser_.next(ev);  // the root node's first event
    std::optional<Node> root;
    for (;;) {
      if (std::optional<Node> done = step(*ev)) {
        if (frames_.empty()) {
          root = std::move(done);
          break;
        }
        add(std::move(*done));
      }
      parser_.next(ev);
    }
    parser_.next(ev);  // document end
    parser_.next(ev);
    if (ev->type == YAML_DOCUMENT_START_EVENT) {
      throw YamlError(
          "expected a single document in the stream, but found another document at line " +
          std::to_string(ev->start_mark.line + 1));
    }
    return std::move(root->value);
  }

 private:
  struct Frame {
    bool is_map = false;
    std::string anchor;
    yaml_mark_t mark{};
    WriteCost cost{kCollectionBytes, 0};
    std::uint64_t nodes = 1;
    List items;
    std::vector<std::pair<std::string, Value>> merged;
    std::vector<std::pair<std::string, Value>> own;
    std::optional<Node> key;
  };
  struct Anchor {
    Value value;
    WriteCost cost;
    std::uint64_t nodes = 1;
    bool merge_key = false;
    bool complete = false;
  };

  // Handles one event; returns the node it finished, if any.
  std::optional<Node> step(const yaml_event_t& ev) {
    switch (ev.type) {
      case YAML_SCALAR_EVENT: {
        Node n{construct_scalar(ev), {}, is_merge_key(ev), ev.start_mark};
        n.cost = scalar_write_cost(n.value);
        charge(n.cost, ev.start_mark);
        count_nodes(1, 0, ev.start_mark);
        remember(ev.data.scalar.anchor, n, ev.start_mark);
        return n;
      }
      case YAML_ALIAS_EVENT: return alias(ev);
      case YAML_SEQUENCE_START_EVENT:
        check_container_tag(ev.data.sequence_start.tag, ev.start_mark, {"seq", "omap", "pairs"});
        open(false, ev.data.sequence_start.anchor, ev.start_mark);
        return std::nullopt;
      case YAML_MAPPING_START_EVENT:
        check_container_tag(ev.data.mapping_start.tag, ev.start_mark,
                            {"map", "set", "omap", "pairs"});
        open(true, ev.data.mapping_start.anchor, ev.start_mark);
        return std::nullopt;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: return close();
      default: throw YamlError("unexpected YAML event" + position(ev.start_mark));
    }
  }

  Node alias(const yaml_event_t& ev) {
    const std::string name(reinterpret_cast<const char*>(ev.data.alias.anchor));
    auto it = anchors_.find(name);
    if (it == anchors_.end()) throw YamlError("found undefined alias '" + name + "'" + position(ev.start_mark));
    if (!it->second.complete) throw YamlError("found recursive alias '" + name + "'" + position(ev.start_mark));
    const Anchor& a = it->second;
    count_nodes(a.nodes, a.nodes, ev.start_mark);
    expanded_ += a.cost.at_depth(frames_.size());
    if (expanded_ > expanded_limit_) {
      throw YamlError("aliases expand the document beyond " + std::to_string(expanded_limit_) +
                      " bytes when written out" + position(ev.start_mark));
    }
    return Node{a.value, a.cost, a.merge_key, ev.start_mark, a.nodes};
  }

  // Counts a node of the text about to take its place among the open collections.
  void charge(const WriteCost& cost, const yaml_mark_t& m) {
    const std::uint64_t bytes = cost.at_depth(frames_.size());
    own_ += bytes;
    expanded_ += bytes;
    if (own_ > own_limit_) {
      throw YamlError("nesting expands the document beyond " + std::to_string(own_limit_) +
                      " bytes when written out" + position(m));
    }
  }

  // Counts `nodes` more nodes, `from_aliases` of them repeated by an alias. Within one alias the
  // share only grows and the allowed share only falls, so a check after the whole alias refuses
  // what a check at each of its nodes would.
  void count_nodes(std::uint64_t nodes, std::uint64_t from_aliases, const yaml_mark_t& m) {
    nodes_ += nodes;
    alias_nodes_ += from_aliases;
    if (alias_nodes_ <= kRatioFloorAliasNodes || nodes_ <= kRatioFloorNodes) return;
    if (static_cast<double>(alias_nodes_) / static_cast<double>(nodes_) <=
        allowed_alias_share(nodes_))
      return;
    throw YamlError("aliases expand the document too much: " + std::to_string(alias_nodes_) +
                    " of its " + std::to_string(nodes_) + " nodes come from aliases" + position(m));
  }

  static double allowed_alias_share(std::uint64_t nodes) {
    if (nodes <= kRatioRangeLow) return 0.99;
    if (nodes >= kRatioRangeHigh) return 0.10;
    return 0.99 - 0.89 * static_cast<double>(nodes - kRatioRangeLow) /
                      static_cast<double>(kRatioRangeHigh - kRatioRangeLow);
  }

  void remember(const yaml_char_t* anchor, const Node& n, const yaml_mark_t& m) {
    if (!anchor) return;
    const std::string name(reinterpret_cast<const char*>(anchor));
    if (!anchors_.try_emplace(name, Anchor{n.value, n.cost, n.nodes, n.merge_key, true}).second)
      duplicate_anchor(name, m);
  }

  [[noreturn]] static void duplicate_anchor(const std::string& name, const yaml_mark_t& m) {
    throw YamlError("found duplicate anchor '" + name + "'" + position(m));
  }

  void open(bool is_map, const yaml_char_t* anchor, const yaml_mark_t& m) {
    if (frames_.size() >= kMaxDepth) throw YamlError("document nested too deeply" + position(m));
    Frame f;
    f.is_map = is_map;
    f.mark = m;
    if (anchor) {
      f.anchor = reinterpret_cast<const char*>(anchor);
      if (!anchors_.try_emplace(f.anchor).second) duplicate_anchor(f.anchor, m);
    }
    charge(f.cost, m);
    count_nodes(1, 0, m);
    frames_.push_back(std::move(f));
  }

  Node close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    Node n;
    n.mark = f.mark;
    n.cost = f.cost;
    n.nodes = f.nodes;
    if (f.is_map) {
      Map m;
      m.reserve(f.merged.size() + f.own.size());
      for (auto& item : f.merged) m.set(std::move(item.first), std::move(item.second));
      for (auto& item : f.own) m.set(std::move(item.first), std::move(item.second));
      n.value = Value(std::move(m));
    } else {
      n.value = Value(std::move(f.items));
    }
    if (!is_block(n.value)) {
      // Written as "[]" or "{}", where a scalar would stand.
      const WriteCost empty{kEmptyCollectionBytes + kLineBytes, 1};
      charge(empty, f.mark);
      n.cost.bytes += empty.bytes;
      n.cost.lines += empty.lines;
    }
    if (!f.anchor.empty()) anchors_[f.anchor] = Anchor{n.value, n.cost, n.nodes, false, true};
    return n;
  }

  void add(Node n) {
    Frame& f = frames_.back();
    f.cost.add_child(n.cost);
    f.nodes += n.nodes;
    if (!f.is_map) {
      f.items.push_back(std::move(n.value));
      return;
    }
    if (!f.key) {
      f.key = std::move(n);
      return;
    }
    Node key = std::move(*f.key);
    f.key.reset();
    if (key.merge_key) {
      merge(f, n);
      return;
    }
    if (key.value.is_list() || key.value.is_map())
      throw YamlError("found unhashable key" + position(key.mark));
    f.own.emplace_back(key.value.py_str(), std::move(n.value));
  }

  static void merge(Frame& f, const Node& n) {
    if (n.value.is_map()) {
      for (const auto& item : n.value.as_map()) f.merged.push_back(item);
    } else if (n.value.is_list()) {
      // Earlier mappings in the list win, so they are applied last.
      const List& maps = n.value.as_list();
      for (auto m = maps.rbegin(); m != maps.rend(); ++m) {
        if (!m->is_map()) throw YamlError("expected a mapping for merging" + position(n.mark));
        for (const auto& item : m->as_map()) f.merged.push_back(item);
      }
    } else {
      throw YamlError("expected a mapping or list of mappings for merging" + position(n.mark));
    }
  }

  Parser parser_;
  std::vector<Frame> frames_;
  std::unordered_map<std::string, Anchor> anchors_;
  // What writing the document out costs so far: its text's own nodes, and with its aliases
  // repeated; and where each is refused.
  std::uint64_t own_ = 0;
  std::uint64_t expanded_ = 0;
  std::uint64_t own_limit_;
  std::uint64_t expanded_limit_;
  // The nodes the document stands for, and how many of them aliases repeat.
  std::uint64_t nodes_ = 0;
  std::uint64_t alias_nodes_ = 0;
};

}  // namespace

Value yaml_parse(std::string_view text) {
  Builder b(text);
  return b.document();
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

bool needs_escape(char32_t c) {
  if (c == U'\t') return true;
  if (c < 0x20 || c == 0x7F) return true;
  if (c >= 0x80 && c <= 0x9F) return true;
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF) return true;
  if (c == 0xFFFE || c == 0xFFFF) return true;  // not printable: a reader refuses them raw
  if (c >= 0xD800 && c <= 0xDFFF) return true;
  return false;
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  static const char* hex = "0123456789ABCDEF";
  for (char32_t c : to_u32(s)) {
    switch (c) {
      case 0: out += "\\0"; continue;
      case 0x07: out += "\\a"; continue;
      case 0x08: out += "\\b"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\n': out += "\\n"; continue;
      case 0x0B: out += "\\v"; continue;
      case 0x0C: out += "\\f"; continue;
      case U'\r': out += "\\r"; continue;
      case 0x1B: out += "\\e"; continue;
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case 0x2028: out += "\\L"; continue;
      case 0x2029: out += "\\P"; continue;
      default: break;
    }
    if (needs_escape(c)) {
      if (c <= 0xFF) {
        out += "\\x";
        out += hex[(c >> 4) & 0xF];
        out += hex[c & 0xF];
      } else {
        out += "\\u";
        for (int k = 3; k >= 0; --k) out += hex[(c >> (4 * k)) & 0xF];
      }
    } else {
      append_utf8(out, c);
    }
  }
  return out + "\"";
}

bool plain_safe(std::string_view s) {
  if (s.empty()) return false;
  if (!resolve_plain(s).is_str()) return false;
  if (full(re_timestamp(), s) || s == "<<" || s == "=") return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s[0]) != std::string_view::npos) return false;
  if (s.rfind("---", 0) == 0 || s.rfind("...", 0) == 0) return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  if (s.back() == ':') return false;
  const std::u32string u = to_u32(s);
  if (is_py_space(u.front()) || is_py_space(u.back())) return false;
  for (char32_t c : u) {
    if (c == U' ') continue;
    if (is_py_space(c) || needs_escape(c)) return false;
  }
  return true;
}

std::string scalar_text(std::string_view s) {
  // Raw bytes would make the whole file unreadable as UTF-8, and YAML has no escape for them.
  if (!is_valid_utf8(s)) throw YamlError("cannot write a text that is not valid UTF-8: " + py_repr(s));
  if (plain_safe(s)) return std::string(s);
  for (char32_t c : to_u32(s)) {
    if (needs_escape(c) || c == U'\n' || c == 0x85 || c == 0x2028 || c == 0x2029) {
      return double_quoted(s);
    }
  }
  return "'" + replace_all(s, "'", "''") + "'";
}

std::string scalar(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.as_bool() ? "true" : "false";
    case Value::Kind::Int: return v.int_text();
    case Value::Kind::Float: {
      const double d = v.as_float();
      if (std::isnan(d)) return ".nan";
      if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
      std::string r = float_repr(d);
      if (r.find('.') == std::string::npos) {
        const std::size_t e = r.find('e');
        if (e != std::string::npos) r.insert(e, ".0");
      }
      return r;
    }
    case Value::Kind::Str: return scalar_text(v.as_str());
    case Value::Kind::List: return "[]";
    case Value::Kind::Map: return "{}";
  }
  return "null";
}

void write_key(const std::string& key, std::size_t indent, std::string& out) {
  std::size_t chars = 0;
  for (char c : key)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  if (chars <= kSimpleKeyLimit) {
    out += key + ":";
    return;
  }
  out += "? " + key + "\n";
  out.append(indent, ' ');
  out += ":";
}

// Writes `v` at `indent`. With `continues_line`, the first line's indentation has already been
// written (a "- " of the enclosing list stands in its place), so every node is written once, into
// `out`, however deeply lists nest.
void emit(const Value& v, std::size_t indent, std::string& out, bool continues_line = false) {
  auto start_line = [&] {
    if (!continues_line) out.append(indent, ' ');
    continues_line = false;
  };
  if (v.is_map() && !v.as_map().empty()) {
    for (const auto& [k, val] : v.as_map()) {
      start_line();
      write_key(scalar_text(k), indent, out);
      if (!is_block(val)) {
        out += " " + scalar(val) + "\n";
      } else if (val.is_map()) {
        out += "\n";
        emit(val, indent + 2, out);
      } else {
        out += "\n";
        emit(val, indent, out);
      }
    }
  } else if (v.is_list() && !v.as_list().empty()) {
    // A block item is written one level in, its first line after the dash.
    for (const auto& item : v.as_list()) {
      start_line();
      out += "- ";
      if (is_block(item))
        emit(item, indent + 2, out, true);
      else
        out += scalar(item) + "\n";
    }
  } else {
    start_line();
    out += scalar(v) + "\n";
  }
}

}  // namespace

std::string yaml_dump(const Value& v) {
  std::string out;
  emit(v, 0, out);
  return out;
}

}  // namespace support

#include "support/yaml.hpp"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>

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
    index_.reserve(items_.size());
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
    case Kind::List: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : as_list()) {
        if (!first) out += ", ";
        first = false;
        out += item.py_repr();
      }
      return out + "]";
    }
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

struct Builder {
  // Containers reached again through an alias are built once and shared, so a document full of
  // aliases costs what its text costs.
  std::map<std::pair<std::size_t, int>, Value> done;
  std::set<std::pair<std::size_t, int>> building;
  int depth = 0;

  static std::string position(const YAML::Node& n) {
    return " at line " + std::to_string(n.Mark().line + 1) + ", column " +
           std::to_string(n.Mark().column + 1);
  }

  Value scalar(const YAML::Node& n) {
    const std::string& tag = n.Tag();
    const std::string& s = n.Scalar();
    if (tag == "?" || tag.empty()) return resolve_plain(s);
    if (tag == "!") return Value(s);
    if (tag.rfind(kTagPrefix, 0) == 0) {
      const std::string_view t = std::string_view(tag).substr(kTagPrefix.size());
      try {
        if (t == "str" || t == "timestamp" || t == "binary" || t == "value") return Value(s);
        if (t == "null") return Value();
        if (t == "bool") return construct_bool(s);
        if (t == "int") return construct_int(s);
        if (t == "float") return construct_float(s);
      } catch (const YamlError& e) {
        throw YamlError(std::string(e.what()) + position(n));
      }
    }
    throw YamlError("could not determine a constructor for the tag '" + tag + "'" + position(n));
  }

  void check_container_tag(const YAML::Node& n, std::initializer_list<std::string_view> ok) {
    const std::string& tag = n.Tag();
    if (tag == "?" || tag.empty() || tag == "!") return;
    if (tag.rfind(kTagPrefix, 0) == 0) {
      const std::string_view t = std::string_view(tag).substr(kTagPrefix.size());
      for (auto k : ok)
        if (t == k) return;
    }
    throw YamlError("could not determine a constructor for the tag '" + tag + "'" + position(n));
  }

  static bool is_merge_key(const YAML::Node& k) {
    return k.IsScalar() && k.Scalar() == "<<" &&
           (k.Tag() == "?" || k.Tag() == std::string(kTagPrefix) + "merge");
  }

  Value map(const YAML::Node& n) {
    check_container_tag(n, {"map", "set", "omap", "pairs"});
    std::vector<std::pair<std::string, Value>> merged;
    std::vector<std::pair<std::string, Value>> own;
    for (auto it = n.begin(); it != n.end(); ++it) {
      const YAML::Node k = it->first;
      const YAML::Node v = it->second;
      if (is_merge_key(k)) {
        const Value mv = build(v);
        if (mv.is_map()) {
          for (const auto& item : mv.as_map()) merged.push_back(item);
        } else if (mv.is_list()) {
          // Earlier mappings in the list win, so they are applied last.
          const List& maps = mv.as_list();
          for (auto m = maps.rbegin(); m != maps.rend(); ++m) {
            if (!m->is_map()) {
              throw YamlError("expected a mapping for merging" + position(v));
            }
            for (const auto& item : m->as_map()) merged.push_back(item);
          }
        } else {
          throw YamlError("expected a mapping or list of mappings for merging" + position(v));
        }
        continue;
      }
      Value key = build(k);
      if (key.is_list() || key.is_map()) throw YamlError("found unhashable key" + position(k));
      own.emplace_back(key.py_str(), build(v));
    }
    Map m;
    for (auto& item : merged) m.set(std::move(item.first), std::move(item.second));
    for (auto& item : own) m.set(std::move(item.first), std::move(item.second));
    return Value(std::move(m));
  }

  Value list(const YAML::Node& n) {
    check_container_tag(n, {"seq", "omap", "pairs"});
    List l;
    l.reserve(n.size());
    for (auto it = n.begin(); it != n.end(); ++it) {
      const YAML::Node item = *it;
      l.push_back(build(item));
    }
    return Value(std::move(l));
  }

  Value build(const YAML::Node& n) {
    switch (n.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        if (n.Tag().rfind(kTagPrefix, 0) == 0 && n.Tag() == std::string(kTagPrefix) + "str") {
          return Value(std::string());
        }
        return Value();
      case YAML::NodeType::Scalar:
        return scalar(n);
      case YAML::NodeType::Sequence:
      case YAML::NodeType::Map:
        break;
    }
    const int pos = n.Mark().pos;
    const bool memo = pos >= 0;
    const auto id = std::make_pair(static_cast<std::size_t>(memo ? pos : 0), static_cast<int>(n.Type()));
    if (memo) {
      if (auto it = done.find(id); it != done.end()) return it->second;
      if (!building.insert(id).second) throw YamlError("recursive alias" + position(n));
    }
    if (++depth > 1000) throw YamlError("document nested too deeply" + position(n));
    Value v = n.IsMap() ? map(n) : list(n);
    --depth;
    if (memo) {
      building.erase(id);
      done.emplace(id, v);
    }
    return v;
  }
};

}  // namespace

Value yaml_parse(std::string_view text) {
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(std::string(text));
  } catch (const YAML::ParserException& e) {
    throw YamlError("YAML syntax error at line " + std::to_string(e.mark.line + 1) + ", column " +
                    std::to_string(e.mark.column + 1) + ": " + e.msg);
  } catch (const YAML::Exception& e) {
    throw YamlError(e.what());
  }
  if (docs.empty()) return Value();
  if (docs.size() > 1) {
    throw YamlError("expected a single document in the stream, but found another document at line " +
                    std::to_string(docs[1].Mark().line + 1));
  }
  try {
    Builder b;
    return b.build(docs[0]);
  } catch (const YAML::Exception& e) {
    throw YamlError(e.what());
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

bool needs_escape(char32_t c) {
  if (c == U'\t') return true;
  if (c < 0x20 || c == 0x7F) return true;
  if (c >= 0x80 && c <= 0x9F) return true;
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF) return true;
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

bool is_block(const Value& v) {
  return (v.is_list() && !v.as_list().empty()) || (v.is_map() && !v.as_map().empty());
}

void emit(const Value& v, std::size_t indent, std::string& out);

// A block item after "- ": the child is written one level in, then its first indent becomes
// the dash.
void emit_item(const Value& item, std::size_t indent, std::string& out) {
  if (!is_block(item)) {
    out.append(indent, ' ');
    out += "- " + scalar(item) + "\n";
    return;
  }
  std::string child;
  emit(item, indent + 2, child);
  out.append(indent, ' ');
  out += "- ";
  out.append(child, indent + 2, std::string::npos);
}

void emit(const Value& v, std::size_t indent, std::string& out) {
  if (v.is_map() && !v.as_map().empty()) {
    for (const auto& [k, val] : v.as_map()) {
      out.append(indent, ' ');
      out += scalar_text(k) + ":";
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
    for (const auto& item : v.as_list()) emit_item(item, indent, out);
  } else {
    out.append(indent, ' ');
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

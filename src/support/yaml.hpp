// A YAML value model with Python's (PyYAML safe_load) view of the data: YAML 1.1 typing of plain
// scalars, ordered mappings (a repeated key keeps its first position and takes the last value),
// unbounded integers, and Python's text forms (str(), repr(), truthiness).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace support {

class Value;

class YamlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Insertion-ordered mapping with text keys.
class Map {
 public:
  using Item = std::pair<std::string, Value>;
  Map();
  Map(std::initializer_list<Item> items);
  Map(const Map&);
  Map(Map&&) noexcept;
  Map& operator=(const Map&);
  Map& operator=(Map&&) noexcept;
  ~Map();

  bool contains(std::string_view key) const;
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // The value at `key` unless the key is missing or null: a key written with nothing after its
  // colon reads as if it were not there, so its default applies.
  const Value* find_given(std::string_view key) const;
  // Python d[key] = v: keeps an existing key's position.
  void set(std::string key, Value v);
  // Python d.get(key, default).
  const Value& get(std::string_view key, const Value& fallback) const;
  Value& operator[](const std::string& key);  // inserts null when missing
  bool erase(std::string_view key);
  // Removes every listed key in one pass; returns how many were there.
  std::size_t erase_keys(const std::vector<std::string>& keys);
  void reserve(std::size_t n);
  std::size_t size() const;
  bool empty() const;
  std::vector<Item>::const_iterator begin() const;
  std::vector<Item>::const_iterator end() const;
  std::vector<Item>::iterator begin();
  std::vector<Item>::iterator end();
  bool operator==(const Map& o) const;

 private:
  // Large mappings (configurations of thousands of keys) are looked up through a position index,
  // built on first need; small ones are scanned. Keys must not be changed through iterators.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::optional<std::size_t> position(std::string_view key) const;
  std::vector<Item> items_;
  mutable std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
  mutable bool indexed_ = false;
};

using List = std::vector<Value>;

class Value {
 public:
  enum class Kind { Null, Bool, Int, Float, Str, List, Map };
  struct IntText { std::string digits; };  // canonical decimal form, optional leading "-"

  Value();  // null
  Value(std::nullptr_t);
  Value(bool b);
  Value(int i);
  Value(long i);
  Value(long long i);
  Value(unsigned i);
  Value(unsigned long i);
  Value(unsigned long long i);
  Value(double d);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(List l);
  Value(Map m);
  static Value integer(std::string decimal_digits);  // unbounded integer from decimal text

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_str() const { return kind() == Kind::Str; }
  bool is_list() const { return kind() == Kind::List; }
  bool is_map() const { return kind() == Kind::Map; }

  bool as_bool() const;               // throws YamlError on another kind
  const std::string& int_text() const;  // the integer's decimal text
  std::optional<long long> as_int64() const;  // nullopt when out of range or not an int
  double as_float() const;
  const std::string& as_str() const;
  const List& as_list() const;
  List& as_list();
  const Map& as_map() const;
  Map& as_map();

  // Python truthiness: None, False, 0, 0.0, "", [] and {} are false.
  bool truthy() const;
  // Python str(value): "None", "True", "3", "1.5", "text", "['a', 1]", "{'k': 'v'}".
  std::string py_str() const;
  // Python repr(value).
  std::string py_repr() const;
  // Python == (1 == 1.0 == True holds, as in Python).
  bool operator==(const Value& o) const;
  bool operator!=(const Value& o) const { return !(*this == o); }

  // The text when it is a text, else `fallback`.
  std::string str_or(std::string_view fallback) const;

 private:
  std::variant<std::monostate, bool, IntText, double, std::string, std::shared_ptr<List>,
               std::shared_ptr<Map>>
      v_;
  void detach();
};

// The same value written the same way: equal kinds all the way down (no 1 == 1.0 == True), keys
// in the same order, NaN matching NaN and -0.0 only -0.0.
bool identical(const Value& a, const Value& b);

// Parses one YAML document as PyYAML's safe_load would. An empty document gives null.
// Throws YamlError (with line information) on syntax errors, duplicate or undefined anchors,
// recursive aliases, nesting deeper than 1000 levels, and documents that expand too far: whose
// own nodes, every line indented by its depth, would be written out in more than eight times
// their text plus 1 MiB; that with their aliases repeated would take more than 32 times their
// text plus 1 MiB; or too many of whose nodes come from aliases (a share that tightens as the
// document grows). The message names the bound.
Value yaml_parse(std::string_view text);
// Writes a value as YAML (block style, key order kept) so that yaml_parse gives back an equal
// value of the same types: texts that would read as another type are quoted, keys too long for
// their line are written as explicit keys. Throws YamlError for a text that is not valid UTF-8.
std::string yaml_dump(const Value& v);

}  // namespace support

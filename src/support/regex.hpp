// PCRE2 wrapper (UTF + UCP) with Python re-module call shapes. Replacements are literal.
// A Regex may be used from several threads at once. Patterns are compiled when constructed; the
// anchored forms that match and fullmatch need are compiled on their first use, and a form is
// turned into machine code (JIT) only once it has been given enough text for that to pay.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Python's \s as a PCRE2 character class body (without brackets), for patterns where the exact
// white-space set matters.
extern const char* const PY_SPACE_CLASS;

struct RegexMatchAccess;

class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Regex {
 public:
  enum Flags : unsigned { None = 0, IgnoreCase = 1, Multiline = 2, DotAll = 4 };

  // A match keeps offsets into the subject, which must outlive it.
  class Match {
   public:
    std::string group(std::size_t i = 0) const;  // "" for a group that did not take part
    std::string_view group_view(std::size_t i = 0) const;
    bool matched(std::size_t i) const;
    std::size_t start(std::size_t i = 0) const;
    std::size_t end(std::size_t i = 0) const;
    std::size_t group_count() const { return spans_.size() - 1; }
    std::string named(std::string_view name) const;

   private:
    friend class Regex;
    friend struct RegexMatchAccess;
    std::string_view subject_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;  // npos for unset groups
    const Regex* re_ = nullptr;
  };

  explicit Regex(std::string_view pattern, unsigned flags = None);  // throws RegexError
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  std::optional<Match> search(std::string_view s, std::size_t pos = 0) const;
  // Anchored at pos (re.match).
  std::optional<Match> match(std::string_view s, std::size_t pos = 0) const;
  std::optional<Match> fullmatch(std::string_view s) const;
  // All non-overlapping matches, empty matches handled as Python 3.7+ does.
  std::vector<Match> finditer(std::string_view s) const;
  // re.sub with a literal replacement text (never read as group references). count 0 = all.
  std::string sub(std::string_view s, std::string_view replacement, std::size_t count = 0) const;
  // re.sub with a callback; its result is inserted literally.
  std::string sub(std::string_view s, const std::function<std::string(const Match&)>& fn,
                  std::size_t count = 0) const;
  // re.split without capture groups in the output.
  std::vector<std::string> split(std::string_view s) const;
  // sub on `s` itself: it is replaced by the finished result only, and left as it is (uncopied)
  // when nothing matched or an error was raised. Returns the number of replacements.
  std::size_t sub_in_place(std::string& s, std::string_view replacement,
                           std::size_t count = 0) const;
  std::size_t sub_in_place(std::string& s, const std::function<std::string(const Match&)>& fn,
                           std::size_t count = 0) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// re.escape
std::string regex_escape(std::string_view s);

}  // namespace support

#define PCRE2_CODE_UNIT_WIDTH 8
#include "support/regex.hpp"

#include <pcre2.h>

#include <atomic>
#include <mutex>


namespace support {

const char* const PY_SPACE_CLASS =
    "\\t\\n\\x0b\\f\\r\\x1c-\\x1f \\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
    "\\x{202f}\\x{205f}\\x{3000}";

namespace {

std::string pcre_message(int code) {
  PCRE2_UCHAR buf[256];
  if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "regular expression error";
  return reinterpret_cast<const char*>(buf);
}

// A JIT stack larger than the default, shared by every match on this thread, so long subjects
// with nested repeats do not fail where the interpreter would have succeeded.
struct JitResources {
  pcre2_jit_stack* stack = nullptr;
  pcre2_match_context* ctx = nullptr;
  JitResources() {
    ctx = pcre2_match_context_create(nullptr);
    stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
    if (ctx && stack) pcre2_jit_stack_assign(ctx, nullptr, stack);
  }
  ~JitResources() {
    if (stack) pcre2_jit_stack_free(stack);
    if (ctx) pcre2_match_context_free(ctx);
  }
};

pcre2_match_context* match_context() {
  thread_local JitResources res;
  return res.ctx;
}

// Python's \Z is the very end of the text, which PCRE2 spells \z (its \Z also matches before a
// final newline). Patterns are written in Python's terms, so the one differing escape is mapped.
std::string python_anchors(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char n = pattern[i + 1];
      out.push_back('\\');
      out.push_back(!in_class && n == 'Z' ? 'z' : n);
      ++i;
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out.push_back(c);
      // a "]" right after "[" or "[^" is a literal member, not the end of the class
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out.push_back(pattern[++i]);
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out.push_back(pattern[++i]);
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

namespace {

// Machine code costs more to make than the interpreter needs for a short text, so a form of the
// pattern gets it once one subject this long, or this much text in all, has been given to it
// (counted as the interpreter reads it: from the start of each call to the end of the subject).
constexpr std::size_t kJitForOneSubject = 4 * 1024;
constexpr std::size_t kJitForAllSubjects = 16 * 1024;

// One compiled form of the pattern. Its machine code is made from a copy of the interpreted code:
// compiling in place is not safe while other threads match with the same code.
struct Form {
  pcre2_code* code = nullptr;
  std::atomic<pcre2_code*> jit{nullptr};
  std::atomic<std::size_t> seen{0};
  std::once_flag jit_once;

  Form() = default;
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;
  ~Form() {
    if (code) pcre2_code_free(code);
    if (pcre2_code* j = jit.load()) pcre2_code_free(j);
  }

  // The machine code for a subject of `n` bytes when it pays, else nothing (use `code`).
  const pcre2_code* machine_code(std::size_t n) {
    if (const pcre2_code* j = jit.load(std::memory_order_acquire)) return j;
    const std::size_t total = seen.fetch_add(n, std::memory_order_relaxed) + n;
    if (n < kJitForOneSubject && total < kJitForAllSubjects) return nullptr;
    std::call_once(jit_once, [this] {
      pcre2_code* copy = pcre2_code_copy(code);
      // Without machine code every call still works through the interpreter.
      if (copy && pcre2_jit_compile(copy, PCRE2_JIT_COMPLETE) == 0) {
        jit.store(copy, std::memory_order_release);
      } else if (copy) {
        pcre2_code_free(copy);
      }
    });
    return jit.load(std::memory_order_acquire);
  }
};

pcre2_code* compile(const std::string& pattern, uint32_t options, std::string_view shown) {
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  int errcode = 0;
  PCRE2_SIZE erroff = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &errcode, &erroff, cctx);
  pcre2_compile_context_free(cctx);
  if (!code) {
    throw RegexError(pcre_message(errcode) + " at offset " + std::to_string(erroff) +
                     " in pattern: " + std::string(shown));
  }
  return code;
}

}  // namespace

// The pattern as written is searched for; match and fullmatch use forms compiled anchored, since
// anchoring asked for at match time would keep the machine code from running.
struct Regex::Impl {
  std::string pattern;  // translated to PCRE2's terms
  uint32_t options = 0;
  Form search;
  Form anchored;
  Form full;
  std::once_flag anchored_once, full_once;

  Form& anchored_form(bool to_end) {
    Form& f = to_end ? full : anchored;
    std::call_once(to_end ? full_once : anchored_once, [&] {
      const uint32_t extra = PCRE2_ANCHORED | (to_end ? PCRE2_ENDANCHORED : 0u);
      f.code = compile(pattern, options | extra, pattern);
    });
    return f;
  }
};

// Match's members are private; this helper is the one place that fills them.
struct RegexMatchAccess {
  static void fill(Regex::Match& m, const PCRE2_SIZE* ov, uint32_t pairs, std::size_t groups,
                   std::string_view s, const Regex* re) {
    m.subject_ = s;
    m.re_ = re;
    m.spans_.assign(groups + 1, {std::string_view::npos, std::string_view::npos});
    for (std::size_t i = 0; i <= groups && i < pairs; ++i) {
      if (ov[2 * i] != PCRE2_UNSET) m.spans_[i] = {ov[2 * i], ov[2 * i + 1]};
    }
  }
};

namespace {

uint32_t group_total(const pcre2_code* code) {
  uint32_t n = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &n);
  return n;
}

}  // namespace

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  // ALT_CIRCUMFLEX: Python's multiline ^ also matches after a newline that ends the text.
  // MATCH_INVALID_UTF: the engine never validates a whole subject per call (a search loop
  // over a large text would be quadratic), and stray bytes in a subject simply never match
  // instead of being undefined behaviour.
  uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX;
  if (flags & IgnoreCase) options |= PCRE2_CASELESS;
  if (flags & Multiline) options |= PCRE2_MULTILINE;
  if (flags & DotAll) options |= PCRE2_DOTALL;
  impl_->pattern = python_anchors(pattern);
  impl_->options = options;
  impl_->search.code = compile(impl_->pattern, options, pattern);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {

// Runs one match with the form's machine code when it pays, else (and when the machine code runs
// out of stack) with the interpreter.
int run_match(Form& form, std::string_view s, std::size_t pos, uint32_t options,
              pcre2_match_data* data, const pcre2_code* jit) {
  auto subject = reinterpret_cast<PCRE2_SPTR>(s.data());
  if (jit) {
    int rc = pcre2_match(jit, subject, s.size(), pos, options, data, match_context());
    if (rc != PCRE2_ERROR_JIT_STACKLIMIT) return rc;
  }
  return pcre2_match(form.code, subject, s.size(), pos, options, data, nullptr);
}

std::optional<Regex::Match> one(const Regex* re, Form& form, std::string_view s, std::size_t pos) {
  if (pos > s.size()) return std::nullopt;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(form.code, nullptr);
  if (!data) throw RegexError("out of memory");
  int rc = run_match(form, s, pos, 0, data, form.machine_code(s.size() - pos));
  if (rc == PCRE2_ERROR_NOMATCH) {
    pcre2_match_data_free(data);
    return std::nullopt;
  }
  if (rc < 0) {
    pcre2_match_data_free(data);
    throw RegexError(pcre_message(rc));
  }
  Regex::Match m;
  RegexMatchAccess::fill(m, pcre2_get_ovector_pointer(data), pcre2_get_ovector_count(data),
                    group_total(form.code), s, re);
  pcre2_match_data_free(data);
  return m;
}

// Walks the matches as Python 3.7+ does: after an empty match the next one may not be empty at
// the same place, while an empty match right after a non-empty one is allowed.
template <typename F>
void each_match(const Regex* re, Form& form, std::string_view s, std::size_t count, F&& visit) {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(form.code, nullptr);
  if (!data) throw RegexError("out of memory");
  struct Free {
    pcre2_match_data* d;
    ~Free() { pcre2_match_data_free(d); }
  } guard{data};
  const std::size_t groups = group_total(form.code);
  const pcre2_code* jit = nullptr;
  std::size_t pos = 0;
  bool last_empty = false;
  std::size_t found = 0;
  Regex::Match m;
  while (pos <= s.size() && (count == 0 || found < count)) {
    const uint32_t opts = last_empty ? PCRE2_NOTEMPTY_ATSTART : 0;
    // The interpreter checks the UTF-8 of the whole rest of the subject on every call, so each
    // call is charged that much: a subject with many matches soon gets machine code.
    if (!jit) jit = form.machine_code(s.size() - pos);
    int rc = run_match(form, s, pos, opts, data, jit);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) throw RegexError(pcre_message(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    RegexMatchAccess::fill(m, ov, pcre2_get_ovector_count(data), groups, s, re);
    ++found;
    std::size_t start = ov[0];
    std::size_t end = ov[1];
    // \K can report a match that ends before it starts; treat it as empty at its end.
    if (end < start) start = end;
    visit(m);
    last_empty = start == end;
    if (end < pos) break;  // lookbehind tricks that move backwards: stop rather than loop
    pos = end;
  }
}

// The text between matches kept, each match replaced by what `put` appends. Nothing when there
// was no match, so that a caller can keep the text it has.
template <typename Put>
std::optional<std::string> substitute(const Regex* re, Form& form, std::string_view s,
                                      std::size_t count, Put&& put) {
  std::optional<std::string> out;
  std::size_t last = 0;
  each_match(re, form, s, count, [&](const Regex::Match& m) {
    if (!out) {
      out.emplace();
      out->reserve(s.size());
    }
    const std::size_t st = std::min(m.start(), m.end());
    out->append(s.substr(last, st - last));
    put(*out, m);
    last = m.end();
  });
  if (out) out->append(s.substr(last));
  return out;
}

auto literal(std::string_view replacement) {
  return [replacement](std::string& out, const Regex::Match&) { out.append(replacement); };
}

auto calling(const std::function<std::string(const Regex::Match&)>& fn) {
  return [&fn](std::string& out, const Regex::Match& m) { out.append(fn(m)); };
}

// `s` replaced by the finished substitution, when anything matched; the number of matches.
template <typename Put>
std::size_t replace_in_place(const Regex* re, Form& form, std::string& s, std::size_t count,
                             Put&& put) {
  std::size_t n = 0;
  auto out = substitute(re, form, s, count, [&](std::string& o, const Regex::Match& m) {
    ++n;
    put(o, m);
  });
  if (out) s = std::move(*out);
  return n;
}

}  // namespace

std::optional<Regex::Match> Regex::search(std::string_view s, std::size_t pos) const {
  return one(this, impl_->search, s, pos);
}

std::optional<Regex::Match> Regex::match(std::string_view s, std::size_t pos) const {
  return one(this, impl_->anchored_form(false), s, pos);
}

std::optional<Regex::Match> Regex::fullmatch(std::string_view s) const {
  return one(this, impl_->anchored_form(true), s, 0);
}

std::vector<Regex::Match> Regex::finditer(std::string_view s) const {
  std::vector<Match> out;
  each_match(this, impl_->search, s, 0, [&](const Match& m) { out.push_back(m); });
  return out;
}

std::string Regex::sub(std::string_view s, std::string_view replacement, std::size_t count) const {
  auto out = substitute(this, impl_->search, s, count, literal(replacement));
  return out ? std::move(*out) : std::string(s);
}

std::string Regex::sub(std::string_view s, const std::function<std::string(const Match&)>& fn,
                       std::size_t count) const {
  auto out = substitute(this, impl_->search, s, count, calling(fn));
  return out ? std::move(*out) : std::string(s);
}

std::size_t Regex::sub_in_place(std::string& s, std::string_view replacement,
                                std::size_t count) const {
  return replace_in_place(this, impl_->search, s, count, literal(replacement));
}

std::size_t Regex::sub_in_place(std::string& s, const std::function<std::string(const Match&)>& fn,
                                std::size_t count) const {
  return replace_in_place(this, impl_->search, s, count, calling(fn));
}

std::vector<std::string> Regex::split(std::string_view s) const {
  std::vector<std::string> out;
  std::size_t last = 0;
  each_match(this, impl_->search, s, 0, [&](const Match& m) {
    const std::size_t st = std::min(m.start(), m.end());
    out.emplace_back(s.substr(last, st - last));
    last = m.end();
  });
  out.emplace_back(s.substr(last));
  return out;
}

std::string Regex::Match::group(std::size_t i) const { return std::string(group_view(i)); }

std::string_view Regex::Match::group_view(std::size_t i) const {
  if (i >= spans_.size()) throw RegexError("no such group: " + std::to_string(i));
  const auto& sp = spans_[i];
  if (sp.first == std::string_view::npos) return {};
  if (sp.second < sp.first) return {};
  return subject_.substr(sp.first, sp.second - sp.first);
}

bool Regex::Match::matched(std::size_t i) const {
  return i < spans_.size() && spans_[i].first != std::string_view::npos;
}

std::size_t Regex::Match::start(std::size_t i) const {
  if (i >= spans_.size()) throw RegexError("no such group: " + std::to_string(i));
  return spans_[i].first;
}

std::size_t Regex::Match::end(std::size_t i) const {
  if (i >= spans_.size()) throw RegexError("no such group: " + std::to_string(i));
  return spans_[i].second;
}

std::string Regex::Match::named(std::string_view name) const {
  if (!re_) throw RegexError("no such group: " + std::string(name));
  const std::string n(name);
  const int num = pcre2_substring_number_from_name(re_->impl_->search.code,
                                                   reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  if (num < 0) throw RegexError("no such group: " + n);
  return group(static_cast<std::size_t>(num));
}

std::string regex_escape(std::string_view s) {
  static const std::string_view special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) {
    if (special.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace support

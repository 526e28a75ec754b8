// The readers of what the agent writes and of names that come from outside, on arbitrary text:
// no crash or hang, and what each promises holds.
//   - Names taken from an answer (`filename:`, `Script Name:`), subcommand and project names that
//     pass the name check, and the file names derived from them are always safe file names.
//   - The Mermaid wrapper clean-up gives one leading wrapper and one trailing close, and the same
//     text as taking the wrappers off one at a time.
//   - The unified diff of two texts (split at the input's first NUL byte) applies back to the new
//     text, hunk sizes agree with their lines, and a bounded diff is the whole diff or nothing.
//   - Credentials are masked in every address, and masking twice changes nothing.
//   - Untracked names come back as they were listed; manual fields hold only what they may.
//   - Text made visible for the terminal holds no control character and is valid UTF-8.
#include <unicode/uchar.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brivane/agentbridge.hpp"
#include "brivane/chartweave.hpp"
#include "brivane/harborlift.hpp"
#include "brivane/patternsmith.hpp"
#include "brivane/pycli.hpp"
#include "brivane/seedbed.hpp"
#include "brivane/shellsmith.hpp"
#include "brivane/tomewright.hpp"
#include "kelmtools/output_paths.hpp"
#include "support/text.hpp"

namespace {

namespace ab = brivane::agentbridge;
namespace pycli = brivane::pycli;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "property broken: %s: %s\n", what, support::py_repr(detail).c_str());
  std::abort();
}

// A name that can be joined to a folder without leaving it, hiding text or failing to decode.
void check_safe_name(const char* what, const std::string& name) {
  if (!kelmtools::is_safe_file_name(name) || !pycli::name_problem("", name, "", true).empty())
    fail(what, name);
}

// ---- names ----

void check_answer_names(const std::string& input) {
  namespace ps = brivane::patternsmith;
  const auto tag = ps::find_filename_tag(input);
  for (const std::optional<std::string>& ext :
       {std::optional<std::string>(".md"), std::optional<std::string>(".c"),
        std::optional<std::string>()}) {
    const ps::TemplateName name = ps::template_name(tag, ext, "ref/first.py");
    check_safe_name("template name", name.base_name + name.ext);
  }

  namespace ss = brivane::shellsmith;
  const ss::ScriptStem stem = ss::script_stem(ss::find_script_name(input), "generated_script");
  check_safe_name("script name", stem.stem + ".sh");
}

// Three names, one a line, as a user would type them for a new project.
void check_typed_names(const std::string& input) {
  const std::vector<std::string> lines = support::splitlines(input);
  const std::string project = lines.size() > 0 ? lines[0] : "";
  const std::string command = lines.size() > 1 ? lines[1] : "";
  const std::string sub = lines.size() > 2 ? lines[2] : "";

  const std::string class_name = pycli::subcommand_class_name(sub);
  if (class_name.find('-') != std::string::npos) fail("class name", class_name);
  if (!sub.empty() && pycli::name_problem("", sub).empty()) {
    const std::string stem = pycli::subcommand_stem(sub);
    check_safe_name("subcommand module", stem + ".py");
    // Nothing the name check refuses reaches the class name. (Bidirectional controls pass the
    // check; they are escaped wherever the name is shown.)
    for (char32_t c : support::to_u32(class_name))
      if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) fail("class name", class_name);
  }

  namespace sb = brivane::seedbed;
  const sb::ProjectNames names = sb::derive_names(project, command, sub);
  // As the run takes them: none empty, and the subcommand and its module both pass the check.
  if (!project.empty() && !command.empty() && !sub.empty() &&
      sb::check_names(project, command, sub).empty() &&
      sb::check_names(project, command, names.file_name).empty()) {
    check_safe_name("package", names.pkg_name);
    check_safe_name("core module", names.file_name);
    const std::string base = sb::base_name_of(names.file_name);
    check_safe_name("renamed module", base + ".py");
    check_safe_name("renamed data folder", "data_" + base);

    // The three edits touch only the lines that carry the template's names.
    const std::string setup = input + "\nname='wrenfold'\n\"wren-cli=wrenfold.cli:main\"\n";
    const std::string rewritten =
        sb::rewrite_setup_py(setup, names.pkg_name, names.project, names.command);
    const auto before = support::split(setup, "\n");
    const auto after = support::split(rewritten, "\n");
    if (before.size() != after.size()) fail("setup.py line count", rewritten);
    for (std::size_t i = 0; i < before.size(); ++i) {
      const bool named = before[i].find("name=") != std::string::npos ||
                         before[i].find("description=") != std::string::npos ||
                         before[i].find("wren-cli=") != std::string::npos;
      if (!named && before[i] != after[i]) fail("setup.py line changed", after[i]);
    }
    const std::string entry = "'" + names.command + "=" + names.pkg_name + ".cli:main'";
    if (rewritten.find(entry) == std::string::npos) fail("setup.py entry point", rewritten);
  }

  const std::string folder = sb::clone_folder_name(input);
  if (folder.find_first_of("/\\:") != std::string::npos) fail("clone folder", folder);
}

// ---- credentials ----

bool scheme_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '.' || c == '-';
}

void check_masking(const std::string& raw) {
  namespace sb = brivane::seedbed;
  // Its callers hand it configured text and git's decoded output: UTF-8 either way.
  const std::string input = support::decode_utf8(raw, support::Utf8Errors::Replace).value_or("");
  const std::string masked = sb::mask_credentials(input);
  if (sb::mask_credentials(masked) != masked) fail("masking twice", masked);
  // Wherever an address begins (a scheme that starts with a letter, then "://"), the part up to
  // its first "@" before any "/" or white space is "***".
  for (std::size_t at = masked.find("://"); at != std::string::npos;
       at = masked.find("://", at + 1)) {
    std::size_t s = at;
    bool letter = false;
    while (s > 0 && scheme_char(masked[s - 1])) {
      --s;
      const char c = masked[s];
      letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    if (!letter) continue;
    const std::u32string rest = support::to_u32(std::string_view(masked).substr(at + 3));
    std::u32string user;
    for (char32_t c : rest) {
      if (c == U'/' || support::is_py_space(c)) break;
      if (c == U'@') {
        if (user != U"***") fail("unmasked credentials", masked);
        break;
      }
      user += c;
    }
  }
}

// ---- untracked names and manual fields ----

void check_untracked(const std::string& input) {
  namespace hl = brivane::harborlift;
  std::vector<std::string> listed;
  std::string porcelain;
  for (const std::string& line : support::splitlines(input)) {
    const std::string name = support::strip(line);
    if (name.empty()) continue;
    listed.push_back(name);
    porcelain += " M tracked.txt\n?? " + name + "\n";
  }
  if (hl::parse_untracked(porcelain) != listed) fail("untracked names", porcelain);
  for (const std::string& name : hl::parse_untracked(input))
    if (support::splitlines(name).size() > 1) fail("untracked name with a line break", name);
}

void check_manual_fields(const std::string& input) {
  namespace tw = brivane::tomewright;
  tw::Identity id;
  tw::apply_manual_fields(input, id);
  if (id.author) {
    if (id.author->find_first_of("`&\r\n") != std::string::npos || support::strip(*id.author) != *id.author)
      fail("manual author", *id.author);
  }
  if (id.version != "unknown") {
    std::u32string v = support::to_u32(id.version);
    if (!v.empty() && (v.front() == U'v' || v.front() == U'V')) v.erase(0, 1);
    bool digit = false;
    for (char32_t c : v) {
      const bool is_digit = u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
      if (!is_digit && c != U'.') fail("manual version", id.version);
      digit = digit || is_digit;
    }
    if (!digit) fail("manual version without a digit", id.version);
  }
}

// ---- the Mermaid wrapper ----

void check_wrapper(const std::string& input) {
  namespace cw = brivane::chartweave;
  const std::string saved = cw::normalize_wrapper(input);
  const std::string head = std::string(cw::PREFIX_DIV) + "\n\n";
  const std::string tail = "\n\n" + std::string(cw::SUFFIX_DIV);
  if (!saved.starts_with(head) || !saved.ends_with(tail) || saved.size() < head.size() + tail.size())
    fail("wrapper", saved);
  // One wrapper at a time, as the answer's text is read.
  std::string one_by_one = support::strip(input);
  while (cw::closes_leading_wrapper(one_by_one)) {
    one_by_one = support::strip(std::string_view(one_by_one).substr(
        cw::PREFIX_DIV.size(), one_by_one.size() - cw::PREFIX_DIV.size() - cw::SUFFIX_DIV.size()));
  }
  if (saved != head + one_by_one + tail) fail("wrapper differs from one at a time", saved);
}

// ---- the unified diff ----

// "-3,2" or "+7" (after the sign): the 0-based first line and the number of lines.
bool parse_range(std::string_view text, std::size_t& first, std::size_t& count) {
  const std::size_t comma = text.find(',');
  auto number = [](std::string_view digits, std::size_t& out) {
    if (digits.empty() || digits.size() > 9) return false;
    out = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
  };
  std::size_t start = 0;
  if (!number(text.substr(0, comma), start)) return false;
  count = 1;
  if (comma != std::string_view::npos && !number(text.substr(comma + 1), count)) return false;
  if (count == 0) {
    first = start;  // the line after which the hunk goes
  } else {
    if (start == 0) return false;
    first = start - 1;
  }
  return true;
}

void check_diff(const std::string& input) {
  const std::size_t nul = input.find('\0');
  const std::string a = input.substr(0, nul);
  const std::string b = nul == std::string::npos ? "" : input.substr(nul + 1);
  const std::vector<std::string> diff = ab::unified_diff(a, b, "Original", "Refactored");
  const std::vector<std::string> old_lines = support::splitlines(a, true);
  const std::vector<std::string> new_lines = support::splitlines(b, true);

  if (diff.empty()) {
    if (old_lines != new_lines) fail("no diff for different texts", input);
  } else {
    if (diff.size() < 3 || diff[0] != "--- Original\n" || diff[1] != "+++ Refactored\n")
      fail("diff header", input);
    std::vector<std::string> rebuilt;
    std::size_t pos = 0;  // next line of the old text
    std::size_t i = 2;
    while (i < diff.size()) {
      const std::string& h = diff[i];
      const std::size_t plus = h.find(" +");
      const std::size_t end = h.rfind(" @@\n");
      std::size_t old_first = 0, old_count = 0, new_first = 0, new_count = 0;
      if (!h.starts_with("@@ -") || plus == std::string::npos || end == std::string::npos ||
          end <= plus || !parse_range(std::string_view(h).substr(4, plus - 4), old_first, old_count) ||
          !parse_range(std::string_view(h).substr(plus + 2, end - plus - 2), new_first, new_count))
        fail("hunk header", h);
      if (old_first < pos || old_first > old_lines.size()) fail("hunk out of order", h);
      rebuilt.insert(rebuilt.end(), old_lines.begin() + static_cast<std::ptrdiff_t>(pos),
                     old_lines.begin() + static_cast<std::ptrdiff_t>(old_first));
      if (rebuilt.size() != new_first) fail("hunk starts elsewhere in the new text", h);
      pos = old_first;
      std::size_t seen_old = 0, seen_new = 0;
      for (++i; i < diff.size() && !diff[i].starts_with("@@ "); ++i) {
        const std::string& line = diff[i];
        const std::string text = line.substr(1);
        if (line[0] == ' ' || line[0] == '-') {
          if (pos >= old_lines.size() || old_lines[pos] != text) fail("diff line not in old text", line);
          ++pos;
          ++seen_old;
        }
        if (line[0] == ' ' || line[0] == '+') {
          rebuilt.push_back(text);
          ++seen_new;
        }
        if (line[0] != ' ' && line[0] != '-' && line[0] != '+') fail("diff line kind", line);
      }
      if (seen_old != old_count || seen_new != new_count) fail("hunk size", h);
    }
    rebuilt.insert(rebuilt.end(), old_lines.begin() + static_cast<std::ptrdiff_t>(pos), old_lines.end());
    if (rebuilt != new_lines) fail("diff does not apply back", input);
  }

  for (const std::size_t limit : {std::size_t{0}, std::size_t{16}, std::size_t{1} << 12}) {
    const auto bounded = ab::unified_diff_within(a, b, "Original", "Refactored", limit);
    if (bounded && *bounded != diff) fail("bounded diff differs", input);
  }
}

// ---- text shown on the terminal ----

// The characters that reorder a line as it is shown.
bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void check_visible(const std::string& input) {
  for (const bool keep_newlines : {false, true}) {
    const std::string shown = support::visible_controls(input, keep_newlines);
    if (!support::is_valid_utf8(shown)) fail("shown text is not UTF-8", shown);
    for (char32_t c : support::to_u32(shown)) {
      const bool allowed = c == U'\t' || (keep_newlines && c == U'\n');
      if (!allowed && (c < 0x20 || (c >= 0x7f && c <= 0x9f))) fail("control character shown", shown);
      if (is_bidi_control(c)) fail("bidirectional control shown", shown);
    }
    const bool plain = support::is_valid_utf8(input) && [&] {
      for (char32_t c : support::to_u32(input))
        if ((c < 0x20 && c != U'\t' && !(keep_newlines && c == U'\n')) ||
            (c >= 0x7f && c <= 0x9f) || is_bidi_control(c))
          return false;
      return true;
    }();
    if (plain && shown != input) fail("ordinary text changed", shown);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  check_answer_names(input);
  check_typed_names(input);
  check_masking(input);
  check_untracked(input);
  check_manual_fields(input);
  check_wrapper(input);
  check_diff(input);
  check_visible(input);
  return 0;
}

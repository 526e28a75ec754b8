// Text helpers with Python's str semantics, on UTF-8 std::string.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Python's str.isspace() set (Unicode White_Space plus the ASCII separators 0x1c-0x1f).
bool is_py_space(char32_t c);

std::string strip(std::string_view s);
// strip() without the copy: the part of `s` that strip() keeps.
std::string_view strip_view(std::string_view s);
std::string_view lstrip_view(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// str.strip(chars): removes any of the given code points at both ends.
std::string strip_chars(std::string_view s, std::string_view chars);

// str.splitlines(keepends): breaks at \n, \r, \r\n, \v, \f, \x1c, \x1d, \x1e, \x85, U+2028, U+2029.
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);
// str.split() with no separator: runs of white space, no empty items.
std::vector<std::string> split_ws(std::string_view s);
// str.split(sep): every occurrence separates, empty items kept. `sep` must not be empty.
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& items, std::string_view sep);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
// str.find(needle, from) as a position (npos when absent). std::string_view::find stops to compare
// at every place of the needle's first character, which in HTML (a "<") or Markdown is a great
// many places; this search looks at the first and the last character together, sixteen places
// at a time.
std::size_t find_text(std::string_view s, std::string_view needle, std::size_t from = 0);

// Full Unicode case mapping (ICU), as str.lower() / str.upper().
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// str.capitalize(): first character title-cased, the rest lower-cased.
std::string capitalize(std::string_view s);

enum class Utf8Errors { Strict, Ignore, Replace };
bool is_valid_utf8(std::string_view bytes);
// bytes.decode("utf-8", errors): nullopt only in Strict mode on invalid input.
// Replace uses U+FFFD per maximal invalid subsequence, as Python does.
std::optional<std::string> decode_utf8(std::string_view bytes, Utf8Errors mode);
// The text without a leading UTF-8 byte-order mark, which editors on some systems put at the
// start of a file.
inline std::string_view drop_bom(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}
// "\r\n" -> "\n" (lone "\r" kept), as text read in universal-newline mode... but only CR LF.
std::string crlf_to_lf(std::string_view s);
// Universal newlines, as Python's text-mode pipes read a child's output: every CR LF and every
// lone CR becomes one LF.
std::string universal_newlines(std::string_view s);

std::u32string to_u32(std::string_view utf8);  // input assumed valid UTF-8
std::string from_u32(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

// str.format with named fields only: "{name}" is replaced by args.at(name), "{{" and "}}" are
// literal braces. Throws std::out_of_range naming the field when an argument is missing and
// std::invalid_argument for a lone brace.
std::string format_named(std::string_view tmpl, const std::map<std::string, std::string>& args);

// Text from the agent or from file names as it may be shown on a terminal: control characters
// (C0 but tab, DEL, C1), the bidirectional controls and bytes that are not UTF-8 are written
// out as escapes ("\r", "\x1b", "\x9b", "\u202e"), so that such text can neither move the
// cursor, erase what is already shown, send the terminal commands (clipboard, title) nor show
// its characters in another order than they stand; only the tool's own colour codes reach the
// terminal.
// A line feed stays a line break when `keep_newlines`, and shows as "\n" otherwise (a file name
// in a menu keeps to its line). Text without such characters comes back unchanged.
std::string visible_controls(std::string_view s, bool keep_newlines = false);
// A name (of a file, folder or entry) as it is shown inside a line: as visible_controls, and a
// tab too shows as "\t", so that every C0 control and DEL is seen for what it is; a name cannot
// break or pad the line it stands in, nor pass for the start of another.
std::string visible_name(std::string_view name);

// How py_repr shows a byte that is not UTF-8: as Python shows the lone surrogate such a byte of a
// file name decodes to ("\udcef"), or as the byte itself ("\xef"), as visible_name shows it, for
// a log that shows the same names through both.
enum class BadBytes { Surrogates, Hex };
// Python repr() of a text: quotes chosen and characters escaped as Python does.
std::string py_repr(std::string_view s, BadBytes bad = BadBytes::Surrogates);
// Python repr() of a list: each item written by `repr`, between brackets and separated by ", ".
template <class Items, class Repr>
std::string py_list_repr(const Items& items, Repr repr) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += repr(item);
  }
  return out + "]";
}
// Python repr() of a list of texts.
inline std::string py_list_repr(const std::vector<std::string>& items) {
  return py_list_repr(items, [](const std::string& s) { return py_repr(s); });
}

// html.escape(s, quote): "&", "<" and ">" always; with `quote` also '"' as "&quot;" and "'" as
// "&#x27;".
std::string html_escape(std::string_view s, bool quote = true);
void append_html_escaped(std::string& out, std::string_view s, bool quote = true);

// urllib.parse.unquote_to_bytes: each "%" with two hex digits after it becomes that byte; all
// else is kept as it is. The result need not be valid UTF-8.
std::string percent_decode_bytes(std::string_view s);

// The current local time through strftime(format); empty when the result would not fit.
std::string local_time_text(const char* format);

}  // namespace support

#include "support/text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace support;

namespace {

struct StripCase {
  std::string in, both, left, right;
};

TEST(SupportText, StripUsesPythonWhiteSpaceSet) {
  const std::vector<StripCase> cases = {
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\t\n\v\f\r x \x1c\x1d\x1e\x1f", "x", "x \x1c\x1d\x1e\x1f", "\t\n\v\f\r x"},
      // NBSP, ideographic space, en quad, NEL, line separator
      {"\u00a0\u3000x\u2000\u0085\u2028", "x", "x\u2000\u0085\u2028", "\u00a0\u3000x"},
      // zero-width space and BOM are not white space for Python
      {"\u200bx\ufeff", "\u200bx\ufeff", "\u200bx\ufeff", "\u200bx\ufeff"},
      {"", "", "", ""},
      {" \t ", "", "", ""},
      // a lone continuation byte is not space and must not be split
      {" \x80 ", "\x80", "\x80 ", " \x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip(c.in), c.both) << c.in;
    EXPECT_EQ(lstrip(c.in), c.left) << c.in;
    EXPECT_EQ(rstrip(c.in), c.right) << c.in;
  }
  for (const auto& c : cases) EXPECT_EQ(strip_view(c.in), c.both) << c.in;
  EXPECT_EQ(strip_chars("xxhixéx", "xé"), "hi");
  EXPECT_EQ(strip_chars("éaé", "é"), "a");
}

TEST(SupportText, SplitlinesBoundariesAsPython) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitlines("a\nb\r\nc\rd\ve\ff\x1cg\x1dh\x1ei\u0085j\u2028k\u2029l"),
            (V{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}));
  EXPECT_EQ(splitlines("a\r\n\r\nb\n"), (V{"a", "", "b"}));
  EXPECT_EQ(splitlines("a\r\n\rb\n", true), (V{"a\r\n", "\r", "b\n"}));
  EXPECT_EQ(splitlines(""), V{});
  EXPECT_EQ(splitlines("\n"), V{""});
  // 0x1f is white space but not a line boundary
  EXPECT_EQ(splitlines("a\x1f" "b"), V{"a\x1f" "b"});
}

TEST(SupportText, SplitAndJoin) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_ws("  a \u3000b\n\tc  "), (V{"a", "b", "c"}));
  EXPECT_EQ(split_ws(" \n "), V{});
  EXPECT_EQ(split(",a,,b,", ","), (V{"", "a", "", "b", ""}));
  EXPECT_EQ(split("abc", "::"), V{"abc"});
  EXPECT_THROW(split("x", ""), std::invalid_argument);
  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("ab", "", "-"), "-a-b-");
  EXPECT_EQ(crlf_to_lf("a\r\nb\rc\r\n"), "a\nb\rc\n");
  EXPECT_EQ(universal_newlines("a\r\nb\rc\r\n\r"), "a\nb\nc\n\n");
}

// The vectorised search must agree with std::string_view::find at every start, for needles
// found across and at the edges of its sixteen-byte steps, and for near misses.
TEST(SupportText, FindTextAgreesWithFind) {
  std::string hay;
  for (int i = 0; i < 150; ++i) hay += "<a<!<!-"[i % 7];
  hay += "<!--x-->";
  for (std::string_view needle : {"<!--", "<!", "-->", "x", "<!--x-->", "<<", "--!", "", "-"}) {
    for (std::size_t from = 0; from <= hay.size() + 1; ++from) {
      for (std::size_t len : {hay.size(), hay.size() - 1, std::size_t{70}, std::size_t{33},
                              std::size_t{17}, std::size_t{3}}) {
        std::string_view s(hay.data(), std::min(len, hay.size()));
        EXPECT_EQ(find_text(s, needle, from), s.find(needle, from))
            << "needle " << needle << " from " << from << " length " << s.size();
      }
    }
  }
}

TEST(SupportText, CaseMappingIsFullUnicode) {
  struct C {
    std::string in, lo, up, cap;
  };
  const std::vector<C> cases = {
      {"Hello WORLD", "hello world", "HELLO WORLD", "Hello world"},
      {"İstanbul", "i\u0307stanbul", "İSTANBUL", "İstanbul"},
      {"straße", "straße", "STRASSE", "Straße"},
      {"ßa", "ßa", "SSA", "Ssa"},
      {"ǆemal", "ǆemal", "ǄEMAL", "ǅemal"},
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ", "Οδος"},
      {"ΟΔΟΣ ΚΑΙ", "οδος και", "ΟΔΟΣ ΚΑΙ", "Οδος και"},
      {"1abc", "1abc", "1ABC", "1abc"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lower(c.in), c.lo) << c.in;
    EXPECT_EQ(upper(c.in), c.up) << c.in;
    EXPECT_EQ(capitalize(c.in), c.cap) << c.in;
  }
}

TEST(SupportText, Utf8DecodingModes) {
  struct C {
    std::string in;
    std::string ignore, replace;
  };
  const std::string R = "\uFFFD";
  const std::vector<C> cases = {
      {"ok é", "ok é", "ok é"},
      {"a\xff" "b", "ab", "a" + R + "b"},
      // truncated 3-byte sequence: one replacement for the valid prefix
      {"a\xe2\x82" "b", "ab", "a" + R + "b"},
      // surrogate encoding: ED is valid but A0 is out of its range: two errors
      {"\xed\xa0\x80", "", R + R + R},
      // overlong forms are one error per byte
      {"\xc0\xaf", "", R + R},
      {"\xe0\x80\xaf", "", R + R + R},
      // F4 90 is above U+10FFFF
      {"\xf4\x90\x80\x80", "", R + R + R + R},
      // valid 4-byte prefix cut by ASCII
      {"\xf0\x9f\x98x", "x", R + "x"},
      {"\xf0\x9f\x98\x80", "\U0001F600", "\U0001F600"},
      {"\x80\x80", "", R + R},
      // long runs of ASCII around a bad byte and a good sequence
      {"0123456789abcdefg\xff" "0123456789abcdefé", "0123456789abcdefg0123456789abcdefé",
       "0123456789abcdefg" + R + "0123456789abcdefé"},
  };
  for (const auto& c : cases) {
    const bool valid = c.ignore == c.in;
    EXPECT_EQ(decode_utf8(c.in, Utf8Errors::Strict).has_value(), valid) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), valid) << c.in;
    EXPECT_EQ(decode_utf8(c.in, Utf8Errors::Ignore), c.ignore) << c.in;
    EXPECT_EQ(decode_utf8(c.in, Utf8Errors::Replace), c.replace) << c.in;
  }
}

TEST(SupportText, Utf32RoundTrip) {
  const std::string s = "aé€\U0001F600";
  EXPECT_EQ(to_u32(s), U"aé€\U0001F600");
  EXPECT_EQ(from_u32(to_u32(s)), s);
}

TEST(SupportText, FormatNamed) {
  const std::map<std::string, std::string> args = {{"name", "bri"}, {"n", "{x}"}};
  EXPECT_EQ(format_named("hi {name}, {{literal}} {n}", args), "hi bri, {literal} {x}");
  EXPECT_EQ(format_named("{{{name}}}", args), "{bri}");
  EXPECT_EQ(format_named("", args), "");
  EXPECT_THROW(format_named("{missing}", args), std::out_of_range);
  EXPECT_THROW(format_named("{}", args), std::out_of_range);
  for (const char* bad : {"a } b", "a { b", "tail {", "{name"}) {
    EXPECT_THROW(format_named(bad, args), std::invalid_argument) << bad;
  }
  try {
    format_named("{who}", args);
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("who"), std::string::npos);
  }
}

TEST(SupportText, PyReprMatchesPython) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "'abc'"},
      {"it's", "\"it's\""},
      {"both ' and \"", "'both \\' and \"'"},
      {"tab\tnl\ncr\r\\", "'tab\\tnl\\ncr\\r\\\\'"},
      {"\x01\x7f", "'\\x01\\x7f'"},
      {"é€😀", "'é€😀'"},
      {"\u0085\u00a0\u200b\u2028", "'\\x85\\xa0\\u200b\\u2028'"},
      {"", "''"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(py_repr(in), out) << in;
  // A byte that is not UTF-8: as Python shows a file name's surrogate escape, or as the byte.
  EXPECT_EQ(py_repr("caf\xef.md"), "'caf\\udcef.md'");
  EXPECT_EQ(py_repr("caf\xef.md", support::BadBytes::Hex), "'caf\\xef.md'");
  EXPECT_EQ(py_list_repr({}), "[]");
  EXPECT_EQ(py_list_repr({"abc", "it's", ""}), "['abc', \"it's\", '']");
}

TEST(SupportText, VisibleControlsEscapesWhatATerminalWouldObey) {
  struct Case {
    std::string in, one_line, multi_line;
  };
  const std::vector<Case> cases = {
      // Ordinary text, tabs, backslashes and every printable character stay as they are.
      {"fix: typo\tin C:\\x.txt é€😀 \u00a0\u2028", "fix: typo\tin C:\\x.txt é€😀 \u00a0\u2028",
       "fix: typo\tin C:\\x.txt é€😀 \u00a0\u2028"},
      {"a\nb", "a\\nb", "a\nb"},
      // Return, erase line, cursor up: a shown line cannot be overwritten.
      {"evil\r\x1b[2K\x1b[1Afix: typo", "evil\\r\\x1b[2K\\x1b[1Afix: typo",
       "evil\\r\\x1b[2K\\x1b[1Afix: typo"},
      // OSC 52 (clipboard) closed by BEL or by ST; the C1 forms of OSC and CSI.
      {"\x1b]52;c;ZXZpbA==\x07\x1b]0;t\x1b\\", "\\x1b]52;c;ZXZpbA==\\x07\\x1b]0;t\\x1b\\",
       "\\x1b]52;c;ZXZpbA==\\x07\\x1b]0;t\\x1b\\"},
      {"\u009d52;c;x\u009c\u009b2J\u0085", "\\x9d52;c;x\\x9c\\x9b2J\\x85", "\\x9d52;c;x\\x9c\\x9b2J\\x85"},
      {std::string("\0\x08\x7f", 3), "\\x00\\x08\\x7f", "\\x00\\x08\\x7f"},
      // Bytes that are not UTF-8 (a lone C1 byte, a cut sequence, an overlong ESC) show as bytes.
      {"a\x9b" "b\xe2\x80 \xc0\x9b", "a\\x9bb\\xe2\\x80 \\xc0\\x9b", "a\\x9bb\\xe2\\x80 \\xc0\\x9b"},
      // Bidirectional controls would show what follows them reversed or moved ("fdp.exe").
      {"invoice\u202Efdp.exe", "invoice\\u202efdp.exe", "invoice\\u202efdp.exe"},
      {"\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069\u200e\u200f\u061c",
       "\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069\\u200e\\u200f\\u061c",
       "\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069\\u200e\\u200f\\u061c"},
      // Their neighbours are no controls: joiners hold emoji together, and Arabic text stays.
      {"👨\u200d👩 \u2060\u206a\u2029 \u0645\u061b", "👨\u200d👩 \u2060\u206a\u2029 \u0645\u061b",
       "👨\u200d👩 \u2060\u206a\u2029 \u0645\u061b"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visible_controls(c.in), c.one_line) << py_repr(c.in);
    EXPECT_EQ(visible_controls(c.in, true), c.multi_line) << py_repr(c.in);
  }
}

// A name shown inside a line shows every C0 control and DEL, a tab too: a file named
// "new\nline_v1.html" cannot put a line of its own into the log, nor a tab pad it out.
TEST(SupportText, VisibleNameShowsEveryControl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"new\nline_v1.html", "new\\nline_v1.html"},
      {"a\tb\rc\x1b[1Ad\x7f", "a\\tb\\rc\\x1b[1Ad\\x7f"},
      {std::string("\0\x01\x1f", 3), "\\x00\\x01\\x1f"},
      {"invoice\u202Efdp.exe \u009b", "invoice\\u202efdp.exe \\x9b"},
      {"報告 v1.2 (final).md", "報告 v1.2 (final).md"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(support::visible_name(in), out) << py_repr(in);
}

}  // namespace

// The escaper passes plain text sixteen bytes at a time: a special character must be found at
// every place of a block and just after one.
TEST(SupportText, HtmlEscapeFindsEverySpecialCharacterAtEveryPlace) {
  for (bool quote : {false, true}) {
    for (char special : {'&', '<', '>', '"', '\''}) {
      for (std::size_t len : {1u, 15u, 16u, 17u, 33u, 47u}) {
        for (std::size_t at = 0; at < len; ++at) {
          std::string text(len, 'x');
          text[at] = special;
          if (at + 3 < len) text[at + 3] = '<';
          std::string want;
          for (char c : text) {
            if (c == '&') want += "&amp;";
            else if (c == '<') want += "&lt;";
            else if (c == '>') want += "&gt;";
            else if (quote && c == '"') want += "&quot;";
            else if (quote && c == '\'') want += "&#x27;";
            else want += c;
          }
          EXPECT_EQ(support::html_escape(text, quote), want)
              << special << " at " << at << " of " << len << (quote ? " (quote)" : "");
        }
      }
    }
  }
}

TEST(SupportText, HtmlEscapeAndPercentDecoding) {
  EXPECT_EQ(support::html_escape("a<b & \"c\" 'd'>"), "a&lt;b &amp; &quot;c&quot; &#x27;d&#x27;&gt;");
  EXPECT_EQ(support::html_escape("a<b & \"c\" 'd'>", false), "a&lt;b &amp; \"c\" 'd'&gt;");
  EXPECT_EQ(support::html_escape("圖 ok"), "圖 ok");
  std::string out = "<b>";
  support::append_html_escaped(out, "&x'<", false);
  EXPECT_EQ(out, "<b>&amp;x'&lt;");
  EXPECT_EQ(support::percent_decode_bytes("a%20b%E5%9C%96%zz%4"), "a b圖%zz%4");
}

/*
 * Unit tests that pin support::Regex to the behaviour of Python 3.7's re module. They cover where
 * empty matches fall in sub, finditer and split, literal replacements, and the match, search and
 * fullmatch calls with start positions. They also cover flags, Unicode classes and bytes that are
 * not UTF-8. Later tests check regex_escape, sub_in_place with its no-copy and rollback
 * guarantees, and one static Regex used from eight threads, where each thread's total is checked
 * against a recount done on one thread.
 */
#include "support/regex.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace support;

namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// Collects each match as start and end offsets, so one equality can compare a whole sequence of
// matches, empty ones included.
Spans spans(const Regex& re, std::string_view s) {
  Spans out;
  for (const auto& m : re.finditer(s)) out.emplace_back(m.start(), m.end());
  return out;
}

TEST(SupportRegex, EmptyMatchesFollowPython37) {
  // Empty matches may directly follow a non-empty one. Traced over abxd: empty at 0, empty at 1, x
  // at 2..3, empty at 3 right after it (the double dash before d), then empty at 4.
  EXPECT_EQ(Regex("x*").sub("abxd", "-"), "-a-b--d-");
  // At 0 the empty \b is tried first and wins, yet a may still match 0..1 right after it. No
  // boundary lies between the two a's, so the second a gives 1..2.
  EXPECT_EQ(spans(Regex("\\b|a"), "aa b"), (Spans{{0, 0}, {0, 1}, {1, 2}, {2, 2}, {3, 3}, {4, 4}}));
  EXPECT_EQ(Regex("\\b").split("a b"), (std::vector<std::string>{"", "a", " ", "b", ""}));
  EXPECT_EQ(Regex("").sub("ab", "-"), "-a-b-");
  EXPECT_EQ(Regex("").sub("é", "-"), "-é-");  // never splits a multi-byte character
  EXPECT_EQ(Regex("(?m)^").sub("a\nb\n", "> "), "> a\n> b\n> ");
  // A leading separator yields an empty first piece, and adjacent separators yield an empty middle
  // one.
  EXPECT_EQ(Regex(",").split(",a,,b"), (std::vector<std::string>{"", "a", "", "b"}));
  // Splitting empty text yields one empty piece, not none.
  EXPECT_EQ(Regex("x").split(""), std::vector<std::string>{""});
}

TEST(SupportRegex, ReplacementIsLiteral) {
  const Regex re("(\\w+)@(\\w+)");
  // Neither backslash nor dollar group forms are expanded: the replacement is copied verbatim for
  // each match.
  EXPECT_EQ(re.sub("a@b c@d", "\\1 $1 \\g<2> ${2} $$"), "\\1 $1 \\g<2> ${2} $$ \\1 $1 \\g<2> ${2} $$");
  // The count argument caps replacements, so 1 leaves the second match alone.
  EXPECT_EQ(re.sub("a@b c@d", "X", 1), "X c@d");
  // A callback's result is inserted literally too, so its $1 stays text.
  EXPECT_EQ(re.sub("a@b c@d", [](const Regex::Match& m) { return m.group(2) + "$1" + m.group(1); }),
            "b$1a d$1c");
}

TEST(SupportRegex, MatchShapesAndGroups) {
  const Regex re("(?<key>[a-z]+)(=(\\d+))?");
  const auto m = re.search("  abc rest");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(), "abc");
  EXPECT_EQ(m->start(), 2u);
  EXPECT_EQ(m->named("key"), "abc");
  // Group 2 took no part in the match. matched() tells this apart from an empty capture, while
  // group(3) still reads as empty.
  EXPECT_FALSE(m->matched(2));
  EXPECT_EQ(m->group(3), "");
  EXPECT_EQ(m->group_count(), 3u);
  EXPECT_THROW(m->named("nope"), RegexError);

  EXPECT_FALSE(re.match("  abc"));
  // match anchors at the given start position rather than at offset 0.
  EXPECT_TRUE(re.match("  abc", 2));
  EXPECT_TRUE(re.fullmatch("abc=12"));
  EXPECT_FALSE(re.fullmatch("abc=12 "));
  // A start past the end (4 on three bytes) finds nothing.
  EXPECT_FALSE(re.search("abc", 4));
  EXPECT_THROW(Regex("(unclosed"), RegexError);
}

TEST(SupportRegex, FlagsUnicodeAndNewlines) {
  EXPECT_TRUE(Regex("straße", Regex::IgnoreCase).search("STRAßE"));
  EXPECT_TRUE(Regex("^b$", Regex::Multiline).search("a\nb\nc"));
  EXPECT_FALSE(Regex("^b$").search("a\nb\nc"));
  EXPECT_TRUE(Regex("a.b", Regex::DotAll).search("a\nb"));
  EXPECT_FALSE(Regex("a.b").search("a\nb"));
  // \Z is the very end, as in Python; "\\Z" stays a literal backslash and Z
  EXPECT_FALSE(Regex("b\\Z").search("ab\n"));
  EXPECT_TRUE(Regex("b\\Z").search("ab"));
  EXPECT_TRUE(Regex("b$").search("ab\n"));
  EXPECT_TRUE(Regex("\\\\Z").search("a\\Z"));
  // A ] right after [ is literal, so the \Z after this class is still the end anchor.
  EXPECT_TRUE(Regex("[]Z]\\Z").search("Z"));
  // \r is not a line end: only LF is
  EXPECT_FALSE(Regex("^b", Regex::Multiline).search("a\rb"));
  EXPECT_TRUE(Regex("\\w+").fullmatch("héllo"));
  EXPECT_TRUE(Regex("\\d").fullmatch("٣"));  // Arabic-Indic digit, as Python's \d
  // bytes that are not UTF-8 never match anything, and are kept as they are
  EXPECT_FALSE(Regex(".").search("\xff\xe2\x82"));
  // Offsets count bytes, so the invalid byte still takes position 0.
  EXPECT_EQ(Regex("a").search("\xff" "a")->start(), 1u);
  // [^x] replaces only b; both invalid bytes are skipped and copied through.
  EXPECT_EQ(Regex("[^x]").sub("\xffx\xfe" "b", "y"), "\xffx\xfey");
}

TEST(SupportRegex, PythonSpaceClass) {
  // The constant is pasted between brackets, so it must read as class content.
  const Regex sp(std::string("^[") + PY_SPACE_CLASS + "]+$");
  EXPECT_TRUE(sp.search(" \t\n\r\f\v\x1c\x1d\x1e\x1f\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"));
  for (const char* not_space : {"\u200b", "\ufeff", "\u180e", "x"}) {
    EXPECT_FALSE(sp.search(not_space)) << not_space;
  }
}

TEST(SupportRegex, EscapeAndSubOnLargeText) {
  const std::string special = "a.b*c(d)[e]{f}?+^$|\\ -#&~";
  // Escaping and then fullmatching the whole text proves every metacharacter was neutralised.
  EXPECT_TRUE(Regex(regex_escape(special)).fullmatch(special));
  EXPECT_EQ(regex_escape("a_b1é"), "a_b1é");

  // many matches over a large subject: must stay linear
  std::string big;
  // Produces 200000 five-byte words, 1000000 bytes with 200000 matches; equal output size shows
  // each o became exactly one 0.
  for (int i = 0; i < 200000; ++i) big += "word ";
  const std::string out = Regex("o").sub(big, "0");
  EXPECT_EQ(out.size(), big.size());
  EXPECT_EQ(out.substr(0, 10), "w0rd w0rd ");
}

TEST(SupportRegex, AnchoredFormsKeepTheirMeaning) {
  const Regex alt("a|ab");
  EXPECT_TRUE(alt.fullmatch("ab"));  // the end anchor reaches into the alternatives
  // match takes the first alternative that succeeds, so a rather than the longer ab.
  EXPECT_EQ(alt.match("ab")->group(), "a");
  EXPECT_EQ(alt.match("xab", 1)->group(), "a");
  EXPECT_FALSE(alt.match("xab"));
  EXPECT_EQ(alt.search("xab")->start(), 1u);
  // The same answers once the forms have seen enough text to run as machine code.
  const std::string big(100000, 'x');
  // The lazy [\s\S]*? spans newlines without DotAll and stops at the first closing fence.
  const Regex fence("```([a-z]*)\n([\\s\\S]*?)\n```");
  for (const std::string& pad : {std::string(), big}) {
    const std::string text = "```py\n" + pad + "\n```tail";
    auto m = fence.match(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), "py");
    EXPECT_EQ(m->group(2).size(), pad.size());
    EXPECT_FALSE(fence.fullmatch(text));
    // Dropping the four bytes of tail leaves text ending at the fence, so fullmatch succeeds.
    EXPECT_TRUE(fence.fullmatch(text.substr(0, text.size() - 4)));
    EXPECT_FALSE(fence.match(" " + text));
  }
}

TEST(SupportRegex, SubInPlace) {
  const Regex re("o+");
  std::string text(1000, 'x');
  const char* before = text.data();
  // The return value is the number of replacements made.
  EXPECT_EQ(re.sub_in_place(text, "0"), 0u);
  EXPECT_EQ(text.data(), before);  // not even copied
  EXPECT_EQ(text, std::string(1000, 'x'));
  std::string s = "foo boo";
  EXPECT_EQ(re.sub_in_place(s, "0"), 2u);
  EXPECT_EQ(s, "f0 b0");
  s = "foo boo";
  // The callback drops the first o of a run, and the limit 1 touches only foo.
  EXPECT_EQ(re.sub_in_place(s, [](const Regex::Match& m) { return m.group().substr(1); }, 1), 1u);
  EXPECT_EQ(s, "fo boo");
  // A failing callback leaves the text as it was.
  EXPECT_THROW(re.sub_in_place(s, [](const Regex::Match&) -> std::string { throw RegexError("x"); }),
               RegexError);
  EXPECT_EQ(s, "fo boo");
}

TEST(SupportRegex, OneRegexFromManyThreads) {
  // Some threads still interpret the pattern while another turns it into machine code.
  static const Regex word("w(o+)rd");
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "word wooord ";
  std::vector<std::thread> threads;
  std::vector<std::size_t> counts(8);
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        // Each thread reads a different prefix, 600*(round+1)*(t+1) bytes; thread 7 in round 3
        // reads 600*4*8 = 19200.
        counts[t] += word.finditer(std::string_view(text).substr(0, 600 * (round + 1) * (t + 1))).size();
        // The text starts with word, so this adds one in every round.
        counts[t] += word.match(text) ? 1 : 0;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < counts.size(); ++t) {
    // Starts at 4 for those four successful match calls, then recounts each prefix on this thread.
    std::size_t want = 4;
    for (int round = 0; round < 4; ++round) {
      want += word.finditer(std::string_view(text).substr(0, 600 * (round + 1) * (t + 1))).size();
    }
    EXPECT_EQ(counts[t], want) << t;
  }
}

}  // namespace

#include "brivane/inkpress.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "brivane/inkpress/cmark_buffer.hpp"
#include "kelmtools/app_logging.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"
#include "support/yaml.hpp"
#include "test_support.hpp"

namespace ink = brivane::inkpress;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using testsupport::LogCapture;

// A scratch folder (not the working folder) to put files in.
struct TempDir : testsupport::ScratchDir {
  TempDir() : ScratchDir("inkpress-test") {}
  std::string write(const std::string& name, const std::string& data) const {
    testsupport::write_file(path() / name, data);
    return (path() / name).string();
  }
};

std::vector<std::string> code_html(const ink::Protected& p) {
  std::vector<std::string> v;
  for (const auto& c : p.code_placeholders) v.push_back(c.html_code);
  return v;
}
std::vector<std::string> math_desc(const ink::Protected& p) {
  std::vector<std::string> v;
  for (const auto& m : p.math_placeholders) v.push_back((m.is_block ? "B:" : "I:") + m.content);
  return v;
}

// What a reader sees of a page's code and of where its blocks fall: in page order, the text of
// every code block, heading, emphasis, inline code span, table cell and block quote; the table of
// contents and comments left out, white space that the eye does not see evened out.
std::vector<std::string> reader_view(std::string_view html) {
  static const std::set<std::string> kept = {"pre", "h1", "h2", "h3", "h4", "h5", "h6", "em",
                                             "strong", "code", "td", "th", "blockquote"};
  struct Open {
    std::string tag, text;
  };
  std::vector<Open> open;
  std::vector<std::string> out;
  int in_pre = 0;
  for (std::size_t i = 0; i < html.size();) {
    const std::size_t lt = std::min(html.find('<', i), html.size());
    const std::string text = ink::html_unescape(html.substr(i, lt - i));
    for (auto& o : open) o.text += text;
    if (lt == html.size()) break;
    if (html.substr(lt, 4) == "<!--") {
      i = std::min(html.find("-->", lt), html.size() - 3) + 3;
      continue;
    }
    const std::size_t gt = std::min(html.find('>', lt), html.size() - 1);
    const std::string_view tag = html.substr(lt + 1, gt - lt - 1);
    i = gt + 1;
    if (tag.substr(0, 15) == "div class=\"toc\"") {
      i = std::min(html.find("</div>", i), html.size() - 6) + 6;
      continue;
    }
    const bool closing = !tag.empty() && tag[0] == '/';
    const std::string_view rest = tag.substr(closing ? 1 : 0);
    const std::string name(rest.substr(0, rest.find_first_of(" /")));
    if (!kept.count(name) || (name == "code" && in_pre)) continue;
    if (!closing) {
      open.push_back({name, ""});
      in_pre += name == "pre";
      continue;
    }
    auto it = std::find_if(open.rbegin(), open.rend(), [&](const Open& o) { return o.tag == name; });
    if (it == open.rend()) continue;
    std::string t = std::move(it->text);
    open.erase(std::next(it).base());
    if (name == "pre") {
      --in_pre;
      while (!t.empty() && t.back() == '\n') t.pop_back();
    } else {
      std::string even;
      for (char c : t) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (!space) even += c;
        else if (!even.empty() && even.back() != ' ') even += ' ';
      }
      if (!even.empty() && even.back() == ' ') even.pop_back();
      t = even;
    }
    out.push_back(name + ": " + t);
  }
  return out;
}

// The Markdown parser's own page of a text: GitHub tables, raw HTML kept.
std::string parser_page(const std::string& md) {
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_UNSAFE);
  cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension("table"));
  cmark_parser_feed(parser, md.data(), md.size());
  cmark_node* doc = cmark_parser_finish(parser);
  char* html = cmark_render_html(doc, CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(parser));
  std::string out(html);
  free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace {

// What protection makes of a text: the text left, the HTML of each piece of code and each formula.
struct ProtectCase {
  const char* name;
  std::string in;
  std::string text;
  std::vector<std::string> code;
  std::vector<std::string> math = {};
};

void expect_protects(const std::vector<ProtectCase>& cases) {
  for (const auto& c : cases) {
    auto p = ink::protect_markdown_code_and_math(c.in);
    EXPECT_EQ(p.text, c.text) << c.name;
    EXPECT_EQ(code_html(p), c.code) << c.name;
    EXPECT_EQ(math_desc(p), c.math) << c.name;
  }
}

}  // namespace

TEST(InkpressProtect, Cases) {
  expect_protects({
      {"plain text", "no code here\n", "no code here\n", {}, {}},
      {"inline code holding a formula", "`$x$` ok", "<!--CODE_PLACEHOLDER_0--> ok",
       {"<code>$x$</code>"}, {}},
      {"fence without language, escaped",
       "```\na < b && c > \"d\" &amp;\n```",
       "<!--CODE_PLACEHOLDER_0-->",
       {"<pre><code>a &lt; b &amp;&amp; c &gt; \"d\" &amp;amp;</code></pre>"}, {}},
      {"language word keeps its case, dollars stay code",
       "```Mermaid\n$$x$$\n```\n", "<!--CODE_PLACEHOLDER_0-->\n",
       {"<pre><code class=\"language-Mermaid\">$$x$$</code></pre>"}, {}},
      {"CR LF fence keeps inner CRs", "```py\r\na\r\nb\r\n```",
       "<!--CODE_PLACEHOLDER_0-->", {"<pre><code class=\"language-py\">a\r\nb</code></pre>"}, {}},
      {"fence closed right after its opening line is empty; one that nothing closes runs on",
       "```\n```\nx\n```", "<!--CODE_PLACEHOLDER_0-->\nx\n<!--CODE_PLACEHOLDER_1-->",
       {"<pre><code></code></pre>", "<pre><code></code></pre>"}, {}},
      {"empty fenced block", "```\n\n```", "<!--CODE_PLACEHOLDER_0-->", {"<pre><code></code></pre>"},
       {}},
      {"a span between double backticks is one span", "``a``", "<!--CODE_PLACEHOLDER_0-->",
       {"<code>a</code>"}, {}},
      {"numbering follows the passes", "$i$ $$d$$ `c`\n```\nf\n```",
       "<!--MATH_PLACEHOLDER_1--> <!--MATH_PLACEHOLDER_0--> <!--CODE_PLACEHOLDER_0-->\n"
       "<!--CODE_PLACEHOLDER_1-->",
       {"<code>c</code>", "<pre><code>f</code></pre>"}, {"B:d", "I:i"}},
      {"code inside an inline formula", "$a `b` c$",
       "<!--MATH_PLACEHOLDER_0-->", {"<code>b</code>"}, {"I:a <!--CODE_PLACEHOLDER_0--> c"}},
      {"prices stay text", "costs $5 and $ 6, or $7 ", "costs $5 and $ 6, or $7 ", {}, {}},
      {"price range is a formula", "$5-$10", "<!--MATH_PLACEHOLDER_0-->10", {}, {"I:5-"}},
      {"escaped dollars still delimit", "\\$a\\$", "\\<!--MATH_PLACEHOLDER_0-->", {}, {"I:a\\"}},
      {"display formula trimmed across lines", "$$\n  x = 1\n$$", "<!--MATH_PLACEHOLDER_0-->",
       {}, {"B:x = 1"}},
      {"environment between single dollar lines", "$\n\n  \\begin{align}a\\end{align}\n$",
       "<!--MATH_PLACEHOLDER_0-->", {}, {"B:\\begin{align}a\\end{align}"}},
      {"inline formulas never span lines", "$a\nb$", "$a\nb$", {}, {}},
  });
}

// Fenced blocks are the ones a reader sees: closed by a fence of their own kind, at least as
// long, in their own list item or block quote; the code loses the container's markers.
TEST(InkpressProtect, FencesInsideContainersAndLongerFences) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string in;
    std::string text;
    std::vector<std::string> code;
  };
  const std::vector<Case> cases = {
      {"in a list item", "- a\n\n  ```js\n  x = `y` + $1$\n    z\n  ```\n- b",
       "- a\n\n  <!--CODE_PLACEHOLDER_0-->\n- b",
       {"<pre><code class=\"language-js\">x = `y` + $1$\n  z</code></pre>"}},
      {"in a block quote", "> ```sh\n> # c\n>echo $HOME\n> ```\nafter `a`",
       "> <!--CODE_PLACEHOLDER_0-->\nafter <!--CODE_PLACEHOLDER_1-->",
       {"<pre><code class=\"language-sh\"># c\necho $HOME</code></pre>", "<code>a</code>"}},
      {"four backticks around a three-backtick example", "````md\n```js\nx\n```\n````\n",
       "<!--CODE_PLACEHOLDER_0-->\n", {"<pre><code class=\"language-md\">```js\nx\n```</code></pre>"}},
      {"info string after the language word", "```python title=\"x.py\"\n# c\n```\n`a`",
       "<!--CODE_PLACEHOLDER_0-->\n<!--CODE_PLACEHOLDER_1-->",
       {"<pre><code class=\"language-python\"># c</code></pre>", "<code>a</code>"}},
      {"language word made safe for the attribute", "```a\"b<\nx\n```",
       "<!--CODE_PLACEHOLDER_0-->", {"<pre><code class=\"language-a&quot;b&lt;\">x</code></pre>"}},
      {"CR LF in a list item", "- a\r\n  ```js\r\n  x\r\n  y\r\n  ```\r\n",
       "- a\r\n  <!--CODE_PLACEHOLDER_0-->\r\n", {"<pre><code class=\"language-js\">x\r\ny</code></pre>"}},
      {"NUL byte kept in a nested block", "- a\n\n  ```\n  x\0y\n  ```"s,
       "- a\n\n  <!--CODE_PLACEHOLDER_0-->", {"<pre><code>x\0y</code></pre>"s}},
      {"byte order mark before the first fence", "\xEF\xBB\xBF- a\n  ```\n  x\n  ```",
       "\xEF\xBB\xBF- a\n  <!--CODE_PLACEHOLDER_0-->", {"<pre><code>x</code></pre>"}},
      {"an unclosed fence is code to the end of its list item", "- ```js\n  `a`\n- b\n\n```py\ny\n```",
       "- <!--CODE_PLACEHOLDER_0-->\n- b\n\n<!--CODE_PLACEHOLDER_1-->",
       {"<pre><code class=\"language-js\">`a`\n</code></pre>",
        "<pre><code class=\"language-py\">y</code></pre>"}},
      {"a backtick fence inside a tilde fence is its code", "~~~\n```js\nx\n```\n~~~",
       "<!--CODE_PLACEHOLDER_0-->", {"<pre><code>```js\nx\n```\n</code></pre>"}},
      // Where the parser sees no fence, the pattern still reads one, but never closes on code
      // that the parser reads: three backticks at the start of a line open a block of their own.
      {"fence opened in the middle of a line", "Run ```sh\nls\n```\n\n```py\ny\n```",
       "Run ```sh\nls\n<!--CODE_PLACEHOLDER_0-->", {"<pre><code>\n```py\ny</code></pre>"}},
      {"fence inside raw HTML", "<div>\n```js\nx\n```\n</div>\n\n- ```\n  y\n  ```",
       "<div>\n<!--CODE_PLACEHOLDER_0-->\n</div>\n\n- <!--CODE_PLACEHOLDER_1-->",
       {"<pre><code class=\"language-js\">x</code></pre>", "<pre><code>y</code></pre>"}},
  };
  for (const auto& c : cases) {
    auto p = ink::protect_markdown_code_and_math(c.in);
    EXPECT_EQ(p.text, c.text) << c.name;
    EXPECT_EQ(code_html(p), c.code) << c.name;
  }
}

// A text is read in stretches from each line at the margin after a blank line; raw HTML that
// takes in a fence in one stretch still decides how the fences of the next ones pair up, and a
// fence inside raw HTML never closes on the opening of a block that the parser reads.
TEST(InkpressProtect, StretchesPairAsTheWholeText) {
  struct Case {
    const char* in;
    const char* text;
    std::size_t code;
  };
  const std::vector<Case> cases = {
      {"<!--\n```\n-->\n\n```js\ncode\n```\n```\nx\n```",
       "<!--\n```\n-->\n\n<!--CODE_PLACEHOLDER_0-->\n<!--CODE_PLACEHOLDER_1-->", 2},
      {"<![CDATA[\n```\n]]>\n```js\n```\n\n```\nx\n```\n```\nx\n```",
       "<![CDATA[\n```\n]]>\n<!--CODE_PLACEHOLDER_0-->\n\n<!--CODE_PLACEHOLDER_1-->\n"
       "<!--CODE_PLACEHOLDER_2-->",
       3},
      {"<pre>\n```\n</pre>\n```\n\n> ```\n> ```", "<pre>\n```\n</pre>\n<!--CODE_PLACEHOLDER_0-->", 1},
      {"- a\n\n  ```js\n  x\n  ```\n\nb | c\n\n```\ny\n```\n\n<div>\n```\n\n```\nz\n```",
       "- a\n\n  <!--CODE_PLACEHOLDER_0-->\n\nb | c\n\n<!--CODE_PLACEHOLDER_1-->\n\n<div>\n```\n\n"
       "<!--CODE_PLACEHOLDER_2-->",
       3},
  };
  for (const auto& c : cases) {
    auto p = ink::protect_markdown_code_and_math(c.in);
    EXPECT_EQ(p.text, c.text) << c.in;
    EXPECT_EQ(p.code_placeholders.size(), c.code) << c.in;
  }
}

// Many openers that nothing closes are one block of code to the reader, never many fences, and
// cost one reading of the text.
TEST(InkpressProtect, OpenersThatNothingClosesAreOneBlock) {
  std::string md;
  for (int i = 0; i < 20000; ++i) md += "```foo\n";
  auto p = ink::protect_markdown_code_and_math(md);
  ASSERT_EQ(p.code_placeholders.size(), 1u);
  EXPECT_EQ(p.text, "<!--CODE_PLACEHOLDER_0-->");
  EXPECT_EQ(p.code_placeholders[0].html_code.rfind("<pre><code class=\"language-foo\">```foo\n", 0), 0u);
}

// Code is what the Markdown parser reads as code: tilde fences, indented blocks and spans of any
// run of backticks, across line ends; backticks that the parser reads as something else (escaped,
// in a link target or a tag) are none. Spans keep being read line by line where the parser reads
// no Markdown, and in table rows, whose spans keep the bar they hold.
TEST(InkpressProtect, CodeAsTheParserReadsIt) {
  expect_protects({
      {"tilde fence", "~~~sh\nx=$a; y=$b `c`\n~~~\n", "<!--CODE_PLACEHOLDER_0-->\n",
       {"<pre><code class=\"language-sh\">x=$a; y=$b `c`\n</code></pre>"}},
      {"indented code holding a fence", "P.\n\n    ```\n    a `b` $c$\n    ```\n\nQ `d` $e$",
       "P.\n\n<!--CODE_PLACEHOLDER_0-->\n\nQ <!--CODE_PLACEHOLDER_1--> <!--MATH_PLACEHOLDER_0-->",
       {"<pre><code>```\na `b` $c$\n```\n</code></pre>", "<code>d</code>"}, {"I:e"}},
      {"indented code keeps its list item", "- a\n\n      `x`\n", "- a\n\n  <!--CODE_PLACEHOLDER_0-->\n",
       {"<pre><code>`x`\n</code></pre>"}},
      {"indented code under a quote's tab is owed the tab's spaces", ">\t\t`x`",
       "> <!--CODE_PLACEHOLDER_0-->", {"<pre><code>  `x`\n</code></pre>"}},
      {"a span across a line end", "a `b\nc` d", "a <!--CODE_PLACEHOLDER_0--> d", {"<code>b c</code>"}},
      {"a span across the lines of a quote", "> a `b\n> c` d `e`",
       "> a <!--CODE_PLACEHOLDER_0--> d <!--CODE_PLACEHOLDER_1-->", {"<code>b c</code>", "<code>e</code>"}},
      {"double backticks hold a backtick", "``a ` \"b\"`` `c`",
       "<!--CODE_PLACEHOLDER_0--> <!--CODE_PLACEHOLDER_1-->",
       {"<code>a ` &quot;b&quot;</code>", "<code>c</code>"}},
      {"escaped backticks open nothing", "\\`not code\\` but `code`",
       "\\`not code\\` but <!--CODE_PLACEHOLDER_0-->", {"<code>code</code>"}},
      {"link targets and tags hold no code", "[a](x`y`) <span title=\"`t`\">z</span> `c`",
       "[a](x`y`) <span title=\"`t`\">z</span> <!--CODE_PLACEHOLDER_0-->", {"<code>c</code>"}},
      {"a table row's span keeps its bar, and its escaped bar is a bar as the table reads it",
       "| a | b |\n|---|---|\n| `x|y` | `z\\|w \\\\|v` |\n\n`z\\|w`",
       "| a | b |\n|---|---|\n| <!--CODE_PLACEHOLDER_0--> | <!--CODE_PLACEHOLDER_1--> |\n\n"
       "<!--CODE_PLACEHOLDER_2-->",
       {"<code>x|y</code>", "<code>z|w \\|v</code>", "<code>z\\|w</code>"}},
      {"in a table's first row and in a list's table too", "- | `a\\|b` |\n  |---|\n  | ``c\\|d`` |",
       "- | <!--CODE_PLACEHOLDER_0--> |\n  |---|\n  | <!--CODE_PLACEHOLDER_1--> |",
       {"<code>a|b</code>", "<code>c|d</code>"}},
      {"a reference definition's label is read as written",
       "[`a`]: u.html\nx `b\nc`", "[<!--CODE_PLACEHOLDER_0-->]: u.html\nx <!--CODE_PLACEHOLDER_1-->",
       {"<code>a</code>", "<code>b c</code>"}},
      {"spans inside raw HTML are read line by line", "<div>\n`a` and ``b``\n`c\nd`\n</div>",
       "<div>\n<!--CODE_PLACEHOLDER_0--> and <!--CODE_PLACEHOLDER_1-->\n`c\nd`\n</div>",
       {"<code>a</code>", "<code>b</code>"}},
      {"a fence in raw HTML never closes on a block the parser reads",
       "<div>\n```js\nx\n\n```\ny\n```", "<div>\n```js\nx\n\n<!--CODE_PLACEHOLDER_0-->",
       {"<pre><code>y</code></pre>"}},
      {"nor takes one in", "<div>\n```js\n\n    code\n\n<p>\n```\n</p>",
       "<div>\n```js\n\n<!--CODE_PLACEHOLDER_0-->\n\n<p>\n```\n</p>", {"<pre><code>code\n</code></pre>"}},
  });
}

// Stretches read line by line must read as the parser reads them: for texts made of the pieces
// that decide how code is read, what is cut out is the same whether the reading parses or not
// (indented code that holds nothing to protect aside, which only a parse finds).
TEST(InkpressProtect, LineByLineReadingAgreesWithTheParser) {
  const std::vector<std::string> pieces = {
      "`", "``", "```", "~~~", "\n", "\n\n", "    ", "  ", "\t", "- ", "1. ", "> ", "# ",
      "<div>", "</div>", "<b>", "|", "---", "$", "a", "b c", "\\", "[", "]", "](", "][", ")",
      "*", "js", "\r\n", "x", "|---|", "!", "<!--", "-->", "&#96;", "[r]: u", "\n    "};
  auto cut = [](const std::string& text, ink::Reading how) {
    std::vector<std::string> v;
    for (const auto& r : ink::find_code(text, how)) {
      const std::string_view piece = std::string_view(text).substr(r.start, r.end - r.start);
      if (r.kind == ink::CodeRegion::Kind::Block && piece.find_first_of("`$") == std::string::npos)
        continue;
      v.push_back(std::to_string(r.start) + "-" + std::to_string(r.end) + " " + r.html + "|" +
                  std::to_string(r.pad));
    }
    return v;
  };
  unsigned seed = 2024;
  for (int round = 0; round < 40000; ++round) {
    std::string text;
    seed = seed * 1103515245u + 12345u;
    for (unsigned n = (seed >> 16) % 30; n > 0; --n) {
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % pieces.size()];
    }
    ASSERT_EQ(cut(text, ink::Reading::Shortcut), cut(text, ink::Reading::Parsed)) << text;
  }
}

TEST(InkpressProtect, LogsCountsOnlyWhenSomethingWasProtected) {
  LogCapture cap;
  ink::protect_markdown_code_and_math("nothing");
  EXPECT_TRUE(cap.lines.empty());
  ink::protect_markdown_code_and_math("`a` $b$ $$c$$");
  EXPECT_TRUE(cap.has("✅ 成功保護 1 個程式碼區塊與 2 個數學公式。"));
}

// ---------------------------------------------------------------------------------------------

// Escaping reads long runs many characters at a time: each of "&", "<" and ">" is still found
// at every place, before, across and after those steps.
TEST(InkpressRestore, Cases) {
  using C = ink::CodePlaceholder;
  using M = ink::MathPlaceholder;
  std::vector<C> code;
  for (int i = 0; i < 13; ++i)
    code.push_back({"[c" + std::to_string(i) + "]"});
  struct Case {
    const char* name;
    std::string body;
    std::vector<M> math;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"1 is not found inside 12", "<!--CODE_PLACEHOLDER_12--><!--CODE_PLACEHOLDER_1-->", {},
       "[c12][c1]"},
      {"placeholder twice", "<!--CODE_PLACEHOLDER_0-->,<!--CODE_PLACEHOLDER_0-->", {}, "[c0],[c0]"},
      {"unknown index stays", "<!--CODE_PLACEHOLDER_99--><!--CODE_PLACEHOLDER_01-->", {},
       "<!--CODE_PLACEHOLDER_99--><!--CODE_PLACEHOLDER_01-->"},
      {"no digits, nineteen digits, or no end: each stays",
       "<!--CODE_PLACEHOLDER_--> <!--CODE_PLACEHOLDER_1000000000000000000--> "
       "<!--CODE_PLACEHOLDER_3-> <!--CODE_PLACEHOLDER_3",
       {},
       "<!--CODE_PLACEHOLDER_--> <!--CODE_PLACEHOLDER_1000000000000000000--> "
       "<!--CODE_PLACEHOLDER_3-> <!--CODE_PLACEHOLDER_3"},
      {"display keeps its lines, inline gets \\( \\)",
       "<!--MATH_PLACEHOLDER_0--> <!--MATH_PLACEHOLDER_1-->",
       {{"a\nb", true}, {"x & y", false}},
       "$$a\nb$$ \\(x & y\\)"},
      {"less-than in a formula cannot open a tag", "<!--MATH_PLACEHOLDER_0-->",
       {{"a<b", false}}, "\\(a&lt;b\\)"},
      {"code inside a formula is restored too", "<!--MATH_PLACEHOLDER_0-->",
       {{"a <!--CODE_PLACEHOLDER_2--> < c", false}},
       "\\(a [c2] &lt; c\\)"},
      {"a later formula inside an earlier one is expanded", "<!--MATH_PLACEHOLDER_0-->",
       {{"x <!--MATH_PLACEHOLDER_1-->", false},
        {"y", true}},
       "\\(x $$y$$\\)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ink::restore_markdown_code_and_math(c.body, code, c.math), c.want) << c.name;
  }
  LogCapture cap;
  EXPECT_EQ(ink::restore_markdown_code_and_math("<p>x</p>", {}, {}), "<p>x</p>");
  EXPECT_TRUE(cap.lines.empty());
}

TEST(InkpressRestore, ProtectConvertRestoreRoundTrip) {
  // What the page shows for code must be exactly what the file held.
  const std::string src = "Use `a<b && c>d` here.\n\n```cpp\nif (a<b) { return \"x\"; }\n```\n";
  auto p = ink::protect_markdown_code_and_math(src);
  std::string html = ink::markdown_to_html(p.text, p.code_placeholders, p.math_placeholders);
  html = ink::restore_markdown_code_and_math(html, p.code_placeholders, p.math_placeholders);
  EXPECT_THAT(html, HasSubstr("<p>Use <code>a&lt;b &amp;&amp; c&gt;d</code> here.</p>"));
  EXPECT_THAT(html, HasSubstr("<pre><code class=\"language-cpp\">if (a&lt;b) { return \"x\"; }"
                              "</code></pre>"));
  EXPECT_THAT(html, Not(HasSubstr("PLACEHOLDER")));
}

// ---------------------------------------------------------------------------------------------

TEST(InkpressDiagrams, MermaidAndWavedrom) {
  struct Case {
    const char* name;
    std::string body;
    std::string mermaid;
    std::string wavedrom;
  };
  const std::vector<Case> cases = {
      {"arrows unescaped, entity text kept",
       "<pre><code class=\"language-mermaid\">A --&gt; B &lt; C &amp;amp;\n</code></pre>",
       "<div class=\"mermaid\">A --> B < C &amp;\n</div>", ""},
      {"two blocks with text between, empty block",
       "<pre><code class=\"language-mermaid\">a</code></pre>mid"
       "<pre><code class=\"language-mermaid\"></code></pre>",
       "<div class=\"mermaid\">a</div>mid<div class=\"mermaid\"></div>", ""},
      {"capitalised words and other languages untouched",
       "<pre><code class=\"language-Mermaid\">a</code></pre>"
       "<pre><code class=\"language-WaveDrom\">b</code></pre>"
       "<pre><code class=\"language-js\">c</code></pre>",
       "", ""},
      {"wavedrom", "<pre><code class=\"language-wavedrom\">{ signal: [{ name: &quot;clk&quot; }] }</code></pre>",
       "", "<script type=\"WaveDrom\">{ signal: [{ name: \"clk\" }] }</script>"},
  };
  for (const auto& c : cases) {
    std::string m = ink::process_mermaid_charts(c.body);
    EXPECT_EQ(m, c.mermaid.empty() ? c.body : c.mermaid) << c.name;
    std::string w = ink::process_wavedrom_charts(c.body);
    EXPECT_EQ(w, c.wavedrom.empty() ? c.body : c.wavedrom) << c.name;
  }
}

TEST(InkpressDiagrams, LogLines) {
  kelmtools::setup_logging("Brivane", true);
  LogCapture cap;
  ink::process_wavedrom_charts("nothing");
  EXPECT_TRUE(cap.has("🔍 未在 HTML 中找到 WaveDrom 區塊"));
  std::string long_src(250, 'x');
  ink::process_wavedrom_charts("<pre><code class=\"language-wavedrom\">" + long_src +
                               "</code></pre><pre><code class=\"language-wavedrom\">0123456789"
                               "</code></pre>");
  EXPECT_TRUE(cap.has("✅ 發現 2 個 WaveDrom 區塊進行轉換。"));
  EXPECT_TRUE(cap.has("🔍 正在處理 WaveDrom 內容 (前 100 字): " + std::string(100, 'x') + "..."));
  EXPECT_TRUE(cap.has("🔍 正在處理 WaveDrom 內容 (前 100 字): 0123456789..."));
  kelmtools::setup_logging("Brivane", false);
}

// ---------------------------------------------------------------------------------------------

TEST(InkpressImages, EmbeddingCases) {
  TempDir dir;
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  dir.write("pic.png", png);
  dir.write("my pic.png", png);
  dir.write("photo.JPG", "jpegbytes");
  dir.write("noext", png);
  dir.write("empty.png", "");
  dir.write("secret.txt", "password=hunter2");
  dir.write("id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----");
  std::filesystem::create_directory(dir.path() / "folder.png");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.png").c_str(), 0600), 0);
  const std::string md = dir.write("doc.md", "");
  const std::string b64png = "data:image/png;base64," + ink::base64_encode(png);

  ink::InkpressConverter conv{support::Value()};
  auto enc = [&](const std::string& p) { return conv.encode_image_base64(p); };
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // "" = unchanged
  };
  const std::vector<Case> cases = {
      {"local png", "<img src=\"pic.png\" alt=\"x\">", "<img src=\"" + b64png + "\" alt=\"x\">"},
      {"alt text repeating the source keeps its text", "<img alt=\"pic.png\" src=\"pic.png\">",
       "<img alt=\"pic.png\" src=\"" + b64png + "\">"},
      {"percent-escaped name", "<img src=\"my%20pic.png\">", "<img src=\"" + b64png + "\">"},
      {"upper-case extension is jpeg", "<img src=\"photo.JPG\">",
       "<img src=\"data:image/jpeg;base64," + ink::base64_encode("jpegbytes") + "\">"},
      {"image bytes without extension", "<img src=\"noext\">", "<img src=\"" + b64png + "\">"},
      {"empty image", "<img src=\"empty.png\">", "<img src=\"data:image/png;base64,\">"},
      {"absolute path", "<img src=\"" + dir.str() + "/pic.png\">", "<img src=\"" + b64png + "\">"},
      {"web and data sources skipped",
       "<img src=\"http://x/a.png\"><img src=\"https://x/a.png\"><img src=\"data:x\">", ""},
      {"single quotes, upper case tag, empty source", "<img src='pic.png'><IMG SRC=\"pic.png\"><img src=\"\">", ""},
      {"query suffix is not found", "<img src=\"pic.png?raw=1\">", ""},
      {"escaped tag inside code", "&lt;img src=\"pic.png\"&gt;", ""},
      {"folder", "<img src=\"folder.png\">", ""},
      {"FIFO does not block", "<img src=\"fifo.png\">", ""},
      {"text file is not an image", "<img src=\"secret.txt\">", ""},
      {"key file is not an image", "<img src=\"../" + dir.path().filename().string() + "/id_rsa\">", ""},
  };
  for (const auto& c : cases) {
    std::string got = ink::embed_images_in_html(c.body, md, enc);
    EXPECT_EQ(got, c.want.empty() ? c.body : c.want) << c.name;
  }
}

TEST(InkpressImages, WarningsForUnembeddableFiles) {
  TempDir dir;
  dir.write("secret.txt", "x");
  std::filesystem::create_directory(dir.path() / "sub");
  ink::InkpressConverter conv{support::Value()};
  auto enc = [&](const std::string& p) { return conv.encode_image_base64(p); };
  LogCapture cap;
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.png").c_str(), 0600), 0);
  ink::embed_images_in_html(
      "<img src=\"sub\"><img src=\"secret.txt\"><img src=\"gone.png\"><img src=\"pipe.png\">",
      dir.str() + "/doc.md", enc);
  EXPECT_TRUE(cap.has("✅ 發現 4 張本地圖片進行 Base64 嵌入。"));
  EXPECT_TRUE(cap.has("⚠️ 無法將圖片 " + dir.str() + "/sub 編碼為 Base64: Is a directory"));
  EXPECT_TRUE(cap.has("⚠️ 無法將圖片 " + dir.str() + "/secret.txt 編碼為 Base64: "));
  EXPECT_TRUE(cap.has("⚠️ 無法將圖片 " + dir.str() + "/pipe.png 編碼為 Base64: 不是一般檔案"));
  EXPECT_FALSE(cap.has("⚠️ 無法將圖片 " + dir.str() + "/gone.png"));
  EXPECT_TRUE(cap.has("⚠️ 轉換過程中找不到圖片: " + dir.str() + "/gone.png"));
}

TEST(InkpressImages, HelperTables) {
  const std::vector<std::pair<std::string, std::string>> b64 = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe", "//4="}};
  for (const auto& [in, want] : b64) EXPECT_EQ(ink::base64_encode(in), want) << in;
  const std::vector<std::pair<std::string, std::string>> mime = {
      {"a.jpeg", "image/jpeg"}, {"a.GIF", "image/gif"}, {"a.svg", "image/svg+xml"},
      {"a.webp", "image/png"},  {".jpg", "image/png"},  {"dir.jpg/x", "image/png"}};
  for (const auto& [in, want] : mime) EXPECT_EQ(ink::image_mime_type(in), want) << in;
  const std::vector<std::pair<std::string, std::string>> pct = {
      {"my%20pic.png", "my pic.png"}, {"a+b%2", "a+b%2"}, {"%E4%B8%AD.png", "中.png"},
      {"%FF.png", "\xEF\xBF\xBD.png"}, {"&amp;", "&amp;"}};
  for (const auto& [in, want] : pct) EXPECT_EQ(ink::percent_decode(in), want) << in;
}

// ---------------------------------------------------------------------------------------------

TEST(InkpressPage, TemplateAndWatermark) {
  std::string with = ink::generate_final_html("R&D <notes>.md", "<p>{braces} }}</p>", "CONFIDENTIAL");
  std::string without = ink::generate_final_html("R&D <notes>.md", "<p>{braces} }}</p>", "");
  // A phone lays the page out at its own width only when the head declares the viewport.
  EXPECT_THAT(with, HasSubstr("<html>\n<head>\n"
                              "    <meta charset=\"UTF-8\">\n"
                              "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                              "    <title>R&D <notes>.md</title>\n"
                              "    <style>\n"));
  EXPECT_THAT(with, HasSubstr("    <article>\n        <p>{braces} }}</p>\n    </article>"));
  EXPECT_THAT(with, HasSubstr("        body {\n"));
  EXPECT_THAT(with, HasSubstr("font-family='Arial' transform='rotate(-30, 150, 100)'>CONFIDENTIAL</text></svg>\");\n"));
  EXPECT_THAT(without, HasSubstr("        /* 💡 Watermark Layer */\n        \n        code:not(pre > code) {\n"));
  // The two pages differ only in the slot.
  std::string css = ink::watermark_css("CONFIDENTIAL");
  std::size_t at = without.find("/* 💡 Watermark Layer */\n        ") + std::string("/* 💡 Watermark Layer */\n        ").size();
  EXPECT_EQ(without.substr(0, at) + css + without.substr(at), with);
  EXPECT_THAT(ink::generate_final_html("x", "", ""), HasSubstr("    <article>\n        \n    </article>"));
}

TEST(InkpressPage, WatermarkTextIsEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CONFIDENTIAL", "CONFIDENTIAL"},
      {"機密文件", "機密文件"},
      {"R&D", "R&amp;D"},
      {"A#1", "A%231"},
      {"say \"hi\" 100%", "say %22hi%22 100%25"},
      {"</style><script>alert(1)</script>", "&lt;/style&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(ink::escape_watermark_text(in), want) << in;
    std::string page = ink::generate_final_html("t", "", in);
    EXPECT_EQ(page.find("</style>"), page.rfind("</style>")) << in;
  }
}

// ---------------------------------------------------------------------------------------------

TEST(InkpressTextSteps, NotionCleanupAndBlankLines) {
  EXPECT_EQ(ink::clean_notion_properties("Status: Done\ntags: a, b\nPersonality: calm\nVersion: 1.0\n"
                                         " Status: x\nStatus none\nversion.x: 1\n"),
            "\n\n\nVersion: 1.0\n Status: x\nStatus none\n\n");
  // The lines emptied are those the property pattern finds, for any mix of words, letter case
  // (the long s and the Kelvin sign included), colons, carriage returns and line ends.
  const support::Regex property(
      R"(^(Person|Created|Updated|language|version\.|Tags|Status|Assignee).*?:.*$)",
      support::Regex::IgnoreCase | support::Regex::Multiline);
  const std::vector<std::string> pieces = {
      "Status", "ſtatuſ", "STATUS", "Stat", "tags", "TAGS", "Person", "pERSON", "Created",
      "Updated", "LANGUAGE", "language", "version.", "Version", "version", "Assignee",
      "assİgnee", "Aſſignee", "verſion.", "perſon", "Kelvin", "x", " ", ":", "\n", "\n", "\r",
      "é", "中", ".", "",
  };
  unsigned seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    seed = seed * 1103515245u + 12345u;
    for (unsigned n = seed >> 27; n > 0; --n) {
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % pieces.size()];
    }
    ASSERT_EQ(ink::clean_notion_properties(text), property.sub(text, "")) << text;
  }
  EXPECT_EQ(ink::collapse_blank_lines("a\n\n\n\nb\r\n\r\n\r\nc"), "a\n\nb\r\n\r\n\r\nc");
  EXPECT_EQ(ink::collapse_blank_lines("\n\n\nx\ny\n\nz\n\n\n\n\n"), "\n\nx\ny\n\nz\n\n");
}

// Lines inside code are the code's: no property line is emptied there and no blank line taken
// away, in any kind of block or in a span that runs over a line end.
TEST(InkpressTextSteps, CodeIsLeftAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cleaned = {
      {"Status: x\n```yaml\nstatus: ok\nlanguage: py\n```\nTags: t\n",
       "\n```yaml\nstatus: ok\nlanguage: py\n```\n\n"},
      {"~~~\nCreated: a\n~~~\n```\nUpdated: b\n", "~~~\nCreated: a\n~~~\n```\nUpdated: b\n"},
      {"see `x\nstatus: y` here\nstatus: z\n", "see `x\nstatus: y` here\n\n"},
  };
  for (const auto& [in, want] : cleaned) EXPECT_EQ(ink::clean_notion_properties(in), want) << in;
  const std::vector<std::pair<std::string, std::string>> collapsed = {
      {"```\na\n\n\n\nb\n```\n\n\n\nc", "```\na\n\n\n\nb\n```\n\nc"},
      {"x\n\n    a\n\n\n\n    b\n\n\n\nc", "x\n\n    a\n\n\n\n    b\n\nc"},
      {"```\nopen\n\n\n\nto the end", "```\nopen\n\n\n\nto the end"},
  };
  for (const auto& [in, want] : collapsed) EXPECT_EQ(ink::collapse_blank_lines(in), want) << in;

  // Where code lies, read once and handed from step to step, gives each step what reading the
  // text anew would.
  for (const std::string in : {
           "Status: a\n\n\n\n```\n# b\n\n\n\nStatus: c\n```\n\n\n\n# T\n",
           "x `a\nb`\n\n\n\n~~~\n**Author:** c\n~~~\n\n\n\n**Author:** d\n\n\n\n```\n\n\n\n",
           "    a\n\n\n\n    b\n\n\n\n```\n# c\n```\n\n\n\n# d\n"}) {
    ink::CodeLines code;
    std::string shared = ink::clean_notion_properties(in, &code);
    shared = ink::collapse_blank_lines(std::move(shared), &code);
    shared = ink::insert_toc_marker(std::move(shared), &code);
    EXPECT_EQ(shared, ink::insert_toc_marker(ink::collapse_blank_lines(
                          ink::clean_notion_properties(in))))
        << in;
  }
}

TEST(InkpressTextSteps, TocMarker) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"# T\n**Author:** me\nx", "# T\n**Author:** me\n\n[TOC]\n\n\nx"},
      {"**Author:** me", "**Author:** me\n\n[TOC]\n\n"},
      {"by **Author:** me\n # no\n# T\nx", "by **Author:** me\n # no\n# T\n\n[TOC]\n\n\nx"},
      {"intro\n# Title\nx", "intro\n# Title\n\n[TOC]\n\n\nx"},
      {"#\n\nText\n", "#\n\nText\n\n[TOC]\n\n\n"},
      {"## Only two\n", "[TOC]\n\n## Only two\n"},
      {"issue #3\n", "[TOC]\n\nissue #3\n"},
      {"plain\n", "plain\n"},
      // A heading or Author line inside code is the code's.
      {"## S\n```sh\n# install\n```\n~~~\n# x\n~~~\n", "[TOC]\n\n## S\n```sh\n# install\n```\n~~~\n# x\n~~~\n"},
      {"```\n**Author:** x\n# y\n```\n# T\nz", "```\n**Author:** x\n# y\n```\n# T\n\n[TOC]\n\n\nz"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ink::insert_toc_marker(in), want) << in;

  // Far into a long text, the marker goes where the heading pattern's first match ends, even
  // when that heading, the blank lines after its "#" or its text reach past the first few KB.
  const support::Regex heading(ink::py_pattern(R"(^#{S}+.*$)"), support::Regex::Multiline);
  for (const std::string heading_text : {"# Title", "#\n\n   \nTitle text", "#\u3000 T", "#x\n# T",
                                         "#\u2028x", "#\r\nT\rU", "#\x1c\u0085y", "#\xC2\xA0", "#"}) {
    for (std::size_t at = 3960; at < 4010; at += 3) {
      const std::string text = std::string(at, 'a') + "\n" + heading_text + "\nbody\n" +
                               std::string(5000, 'b');
      std::string want = text;
      want.insert(heading.search(text)->end(), "\n\n[TOC]\n\n");
      ASSERT_EQ(ink::insert_toc_marker(text), want) << heading_text << " at " << at;
    }
  }
}

TEST(InkpressTextSteps, VersionAndOutputName) {
  const std::vector<std::pair<std::string, std::string>> versions = {
      {"**Version:** `v2.1.0`", "v2.1.0"}, {"**Version:** [1.2](x)", "1.2"},
      {"**Version:**\t3.0|x", "3.0"},      {"**version:** 1.0", ""},
      {"**Version:** a/b", "a/b"}};
  for (const auto& [in, want] : versions) EXPECT_EQ(ink::find_version(in), want) << in;

  struct Case {
    std::string file, version;
    bool wm;
    std::string text, want;
  };
  const std::vector<Case> names = {
      {"/x/notes.md", "v2.1.0", false, "CONFIDENTIAL", "notes_v2.1.0.html"},
      {"/x/Meeting 2024.01.05.md", "", false, "", "Meeting 2024.01.05.html"},
      {"/x/notes.md", "a/b\\c", true, "Top Secret!!", "notes_a_b_c_Top_Secret.html"},
      {"/x/notes.md", "", true, "機密 文件", "notes_機密_文件.html"},
      {"/x/notes.md", "", true, "!!!", "notes.html"},
      {"/x/.hidden", "", false, "", ".hidden.html"},
  };
  for (const auto& c : names)
    EXPECT_EQ(ink::output_file_name(c.file, c.version, c.wm, c.text), c.want) << c.file;
}

// ---------------------------------------------------------------------------------------------

namespace {
std::string convert(const std::string& md) {
  auto p = ink::protect_markdown_code_and_math(md);
  std::string html = ink::markdown_to_html(p.text, p.code_placeholders, p.math_placeholders);
  return ink::restore_markdown_code_and_math(html, p.code_placeholders, p.math_placeholders);
}
}  // namespace

TEST(InkpressMarkdown, ConverterFeatures) {
  struct Case {
    const char* name;
    std::string md;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  };
  const std::vector<Case> cases = {
      {"placeholder at line start stays inline", "`make` is **required**",
       {"<p><code>make</code> is <strong>required</strong></p>"}, {}},
      {"fence right after a line is its own block", "Run:\n```sh\nls\n```\nafter",
       {"<p>Run:</p>\n<pre><code class=\"language-sh\">ls</code></pre>\n<p>after</p>"}, {"<p><pre"}},
      {"newline becomes a break", "a\nb", {"<p>a<br />\nb</p>"}, {}},
      {"table", "| a | b |\n|---|---|\n| 1 | `x|y` |", {"<td><code>x|y</code></td>"}, {}},
      {"column alignment survives the page's cell style", "| a | b |\n|:-:|--:|\n| 1 | 2 |",
       {"<th style=\"text-align: center\">a</th>", "<td style=\"text-align: right\">2</td>"},
       {"align="}},
      {"ordered and unordered lists kept apart", "1. one\n2. two\n- three",
       {"<ol>\n<li>one</li>\n<li>two</li>\n</ol>\n<ul>\n<li>three</li>\n</ul>"}, {}},
      {"markdown inside a marked div", "<div class=\"n\" markdown=\"1\">\n**b**\n</div>",
       {"<div class=\"n\">", "<p><strong>b</strong></p>", "</div>"}, {"markdown="}},
      {"unmarked div stays raw", "<div>\n**b**\n</div>", {"**b**"}, {}},
      {"marker with white space around its equals sign, after the word in prose",
       "Write markdown here.\n\n<div markdown \t=\n '1'>\n**b**\n</div>",
       {"<p><strong>b</strong></p>"}, {"markdown \t="}},
      {"marked elements nested and one after another",
       "<div markdown=\"1\">\n*x*\n<div markdown=\"1\">\n**n**\n</div>\n</div>\nmid\n"
       "<section markdown=\"1\">\n*y*\n</section>\nend",
       {"<div>\n<p><em>x</em></p>\n<div>\n<p><strong>n</strong></p>\n</div>\n</div>\n<p>mid</p>\n"
        "<section>\n<p><em>y</em></p>\n</section>\n<p>end</p>"},
       {"markdown="}},
      {"code never inside an attribute; backticks in a link target or a tag are no code",
       "![see `x` and $y$](`p`.png \"`t`\")\n<a title=\"`q`\">z</a>",
       {"src=\"%60p%60.png\" alt=\"see x and y\" title=\"`t`\"", "title=\"`q`\""},
       {"=\"<", "PLACEHOLDER"}},
      {"headings get ids", "# Hello World\n## Ünïcode `a_b`\n## 中文\n## 中文",
       {"<h1 id=\"hello-world\">", "<h2 id=\"unicode-a_b\">Ünïcode <code>a_b</code></h2>",
        "<h2 id=\"_1\">", "<h2 id=\"_2\">"},
       {}},
      {"display formula alone on a line", "text\n$$\nx\n$$\n", {"<p>text</p>\n$$x$$"}, {}},
  };
  for (const auto& c : cases) {
    std::string html = convert(c.md);
    for (const auto& h : c.has) EXPECT_THAT(html, HasSubstr(h)) << c.name;
    for (const auto& l : c.lacks) EXPECT_THAT(html, Not(HasSubstr(l))) << c.name;
  }
}

// A table goes into a box of its own, which the page lets scroll sideways: a Markdown table
// wherever it stands, and a raw HTML block when it is tables alone. Take the boxes away and the
// page is the parser's own.
TEST(InkpressMarkdown, EachTableStandsInABoxOfItsOwn) {
  struct Case {
    const char* name;
    std::string md;
    int boxes;
  };
  const std::vector<Case> cases = {
      {"a Markdown table", "before\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nafter\n", 1},
      {"in a list item and in a block quote",
       "- item\n\n  | a | b |\n  |---|---|\n  | 1 | 2 |\n\n> | a |\n> |---|\n", 2},
      {"raw tables alone, in any letter case, indented",
       "  <TABLE class=\"t\">\n<tr><td>x</td></tr>\n</Table>\n<table><tr><td>y</td></tr></table>\n", 1},
      {"raw tables holding letters beyond ASCII",
       "<TABLE><tr><td>\u0130STANBUL \u00c4\u212a</td></tr></TABLE>\n", 1},
      {"a raw table with more after it", "<table><tr><td>x</td></tr></table>\n<p>more</p>\n", 0},
      {"a raw table cut by a blank line", "<table>\n<tr><td>x</td></tr>\n\n</table>\n", 0},
      {"a raw table inside another element", "<div><table><tr><td>x</td></tr></table></div>\n", 0},
      {"a raw table left open inside another",
       "<table><tr><td><table><tr><td>x</td></tr></table>\n", 0},
      {"an element whose name only starts like a table's", "<tablet>x</table>\n", 0},
  };
  const std::string open = "<div class=\"table-scroll\">\n", close = "</div>\n";
  for (const auto& c : cases) {
    std::string html = convert(c.md);
    int boxes = 0;
    for (std::size_t p = html.find(open); p != std::string::npos; p = html.find(open, p)) {
      ++boxes;
      html.erase(p, open.size());
      EXPECT_EQ(support::lower(html.substr(html.find_first_not_of(' ', p), 6)), "<table") << c.name;
      const std::size_t end = support::lower(html).find("</table>\n" + close, p);
      ASSERT_NE(end, std::string::npos) << c.name;
      html.erase(end + 9, close.size());
    }
    EXPECT_EQ(boxes, c.boxes) << c.name;
    EXPECT_EQ(html, parser_page(c.md)) << c.name;
  }
}

TEST(InkpressMarkdown, FencedBlocksInListsAndQuotes) {
  std::string html = convert(
      "1. Install:\n\n   ```sh\n   # from source\n   make\n   ```\n\n2. Run it.\n\n"
      "> ```js\n> // $x$\n> ```\n");
  EXPECT_THAT(html, HasSubstr("<li>\n<p>Install:</p>\n<pre><code class=\"language-sh\"># from source\n"
                              "make</code></pre>\n</li>\n<li>\n<p>Run it.</p>\n</li>"));
  EXPECT_THAT(html, HasSubstr("<blockquote>\n<pre><code class=\"language-js\">// $x$</code></pre>\n"
                              "</blockquote>"));
  EXPECT_THAT(html, Not(HasSubstr("<h1")));
}

// A reference label that holds inline code finds its definition as the same label without code
// protection would: same text, letter case and runs of white space aside; the link text keeps its
// own code.
TEST(InkpressMarkdown, CodeInReferenceLabels) {
  std::string html = convert(
      "Collapsed [`assert.ok()`][], shortcut [`path`], full [the check][`assert.ok()`],\n"
      "case [`PATH`] and [`Assert.ok()`][], spaces [`a  b`], none [`other`], "
      "inline [`x`](x.html), alt ![`x`](p.png).\n\n"
      "[`assert.ok()`]: assert.html#ok\n[`path`]: path.html\n[`a b`]: ab.html\n");
  for (const char* want :
       {"<a href=\"assert.html#ok\"><code>assert.ok()</code></a>",
        "<a href=\"path.html\"><code>path</code></a>", "<a href=\"assert.html#ok\">the check</a>",
        "<a href=\"path.html\"><code>PATH</code></a>",
        "<a href=\"assert.html#ok\"><code>Assert.ok()</code></a>",
        "<a href=\"ab.html\"><code>a  b</code></a>", "none [<code>other</code>]",
        "<a href=\"x.html\"><code>x</code></a>", "alt=\"x\""}) {
    EXPECT_THAT(html, HasSubstr(want));
  }
  EXPECT_THAT(html, Not(HasSubstr("PLACEHOLDER")));
}

TEST(InkpressMarkdown, BlockAfterFormattedLineKeepsTheWholePage) {
  // A fenced block or display formula directly under a line with emphasis, bold or code cuts
  // that paragraph in two; the text of the moved pieces must survive the cut.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Intro with **bold** and `code` here.\n```sh\nls -la\n```\nAfter *the* block.\n",
       "<p>Intro with <strong>bold</strong> and <code>code</code> here.</p>\n"
       "<pre><code class=\"language-sh\">ls -la</code></pre>\n<p>After <em>the</em> block.</p>\n"},
      {"Some *emphasis* and [a link](http://x/y \"t\") then\n$$\nx = 1\n$$\n**tail** end\n",
       "<p>Some <em>emphasis</em> and <a href=\"http://x/y\" title=\"t\">a link</a> then</p>\n"
       "$$x = 1$$\n<p><strong>tail</strong> end</p>\n"},
  };
  for (const auto& [md, want] : cases) {
    std::string filler;
    for (int i = 0; i < 8; ++i) filler += "\nline " + std::to_string(i) + " of ordinary text\n";
    EXPECT_EQ(convert(md + filler), want + [&] {
      std::string w;
      for (int i = 0; i < 8; ++i) w += "<p>line " + std::to_string(i) + " of ordinary text</p>\n";
      return w;
    }()) << md;
  }
}

TEST(InkpressMarkdown, DeeplyNestedMarkedElements) {
  // Each level is handled without a call frame of its own or a rescan of the rest of the text.
  const int depth = 20000;
  std::string md;
  for (int i = 0; i < depth; ++i) md += "<div markdown=\"1\">\n";
  md += "*deep*\n";
  for (int i = 0; i < depth; ++i) md += "</div>\n";
  std::string html = convert(md);
  std::string want;
  for (int i = 0; i < depth; ++i) want += "<div>\n";
  want += "<p><em>deep</em></p>\n";
  for (int i = 0; i < depth; ++i) want += "</div>\n";
  EXPECT_TRUE(html == want) << html.substr(0, 200);
}

TEST(InkpressMarkdown, TableOfContentsLinksResolve) {
  std::string html = convert("[TOC]\n\n# A\n## B `c`\n### D\n## B `c`\n# E\n");
  EXPECT_THAT(html, HasSubstr("<div class=\"toc\">\n<ul>\n<li><a href=\"#a\">A</a>\n<ul>\n"
                              "<li><a href=\"#b-c\">B <code>c</code></a>\n<ul>\n"
                              "<li><a href=\"#d\">D</a></li>\n</ul>\n</li>\n"
                              "<li><a href=\"#b-c_1\">B <code>c</code></a></li>\n</ul>\n</li>\n"
                              "<li><a href=\"#e\">E</a></li>\n</ul>\n</div>"));
  support::Regex href(R"re(href="#([^"]+)")re");
  for (const auto& m : href.finditer(html)) {
    EXPECT_THAT(html, HasSubstr("id=\"" + m.group(1) + "\"")) << m.group(1);
  }
}

TEST(InkpressMarkdown, RepeatedHeadingIdsAreNumbered) {
  // Headings in page order -> the ids they get. A taken id moves on to "_1", and a taken
  // "<base>_<n>" to "<base>_<n+1>", whether the number came from a repeat or from the text.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"Same", "Same", "Same"}, {"same", "same_1", "same_2"}},
      {{"a_1", "a", "a"}, {"a_1", "a", "a_2"}},
      {{"b", "b_1", "b", "b_1"}, {"b", "b_1", "b_2", "b_3"}},
      {{"c", "c", "c_1", "c_2", "c"}, {"c", "c_1", "c_2", "c_3", "c_4"}},
      {{"d_007", "d_007", "d_8", "d_7"}, {"d_007", "d_8", "d_9", "d_7"}},
      {{"e_0", "e_0"}, {"e_0", "e_1"}},
      {{"中文", "中文", "_1"}, {"_1", "_2", "_3"}},
      {{"f_", "f_"}, {"f_", "f__1"}},
      {{"g_99999999999999999999", "g_99999999999999999999"},
       {"g_99999999999999999999", "g_100000000000000000000"}},
  };
  support::Regex id_re(R"re(<h1 id="([^"]*)")re");
  for (const auto& [titles, want] : cases) {
    std::string md;
    for (const auto& t : titles) md += "# " + t + "\n\n";
    const std::string html = convert(md);
    std::vector<std::string> got;
    for (const auto& m : id_re.finditer(html)) got.push_back(m.group(1));
    EXPECT_EQ(got, want) << md;
  }
}

// Each fixture holds one shape in which the code a reader sees, or the blocks around it, once
// came out otherwise than the Markdown parser reads them. Through every step of a page (the file
// read included), they must now read as the parser's own page of the same file.
TEST(InkpressPages, CodeReadsAsTheParserReadsIt) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(__FILE__).parent_path().parent_path() / "fixtures/inkpress/code";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 9u);
  ink::InkpressConverter conv(ink::default_config_record());
  for (const fs::path& f : files) {
    ink::InkpressConverter::Page page = conv.make_page(f.string(), f.filename().string());
    ASSERT_FALSE(page.failure) << f << ": " << *page.failure;
    const std::size_t from = page.html.find("<article>"), to = page.html.rfind("</article>");
    ASSERT_LT(from, to) << f;
    const std::string body = page.html.substr(from, to - from);
    EXPECT_EQ(reader_view(body), reader_view(parser_page(testsupport::read_file(f)))) << f;
    EXPECT_THAT(body, Not(HasSubstr("PLACEHOLDER"))) << f;
  }
}

TEST(InkpressMarkdown, Slugify) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello, World!", "hello-world"}, {"  a -- b  ", "a-b"}, {"Crème Brûlée", "creme-brulee"},
      {"中文", ""}, {"snake_case 2", "snake_case-2"}, {"ﬁ ligature", "fi-ligature"},
      {"\x1c-Z\t\x0b`@[{~ AZaz09\x1f", "-z-azaz09"}, {"-a-", "-a-"}, {"\x7f", ""},
      {" - x - ", "-x-"}, {"a ! b", "a-b"}, {"!x", "x"}, {" \t", ""}, {"- ", "-"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(ink::slugify(in), want) << in;
}

// ---------------------------------------------------------------------------------------------

TEST(InkpressSettings, DefaultsAndOverrides) {
  testsupport::EnvGuard guard;
  guard.set("VURUD_DEBUG", std::nullopt);
  ink::InkpressConverter def(support::yaml_parse(ink::DEFAULT_YAML_CONTENT));
  EXPECT_EQ(def.input_path, "./");
  EXPECT_EQ(def.output_path, "./");
  EXPECT_TRUE(def.embed_images);
  EXPECT_FALSE(def.watermark_enable);
  EXPECT_EQ(def.watermark_text, "CONFIDENTIAL");
  EXPECT_FALSE(def.is_debug);
  EXPECT_EQ(std::string(ink::DEFAULT_YAML_CONTENT).size(), 127u);
  // The record a run starts from without -c is built directly, to the same keys, order and kinds.
  EXPECT_EQ(support::yaml_dump(ink::default_config_record()),
            support::yaml_dump(support::yaml_parse(ink::DEFAULT_YAML_CONTENT)));

  ink::InkpressConverter part(support::yaml_parse("config:\n  embed_images: false\n  watermark_text: 42\n"));
  EXPECT_FALSE(part.embed_images);
  EXPECT_EQ(part.watermark_text, "42");
  EXPECT_EQ(part.output_path, "./");

  // A key with nothing after its colon keeps its empty value, which as a switch is off and as a
  // watermark is none; only the two folders, which an empty value would leave nowhere, take their
  // default.
  ink::InkpressConverter nulls(support::yaml_parse(
      "config:\n  input_path:\n  output_path:\n  embed_images:\n  watermark_enable:\n"
      "  watermark_text:\n"));
  EXPECT_EQ(nulls.input_path, "./");
  EXPECT_EQ(nulls.output_path, "./");
  EXPECT_FALSE(nulls.embed_images);
  EXPECT_FALSE(nulls.watermark_enable);
  EXPECT_EQ(nulls.watermark_text, "");
  ink::InkpressConverter on(support::yaml_parse("config:\n  watermark_enable: true\n  watermark_text:\n"));
  EXPECT_TRUE(on.watermark_enable);
  EXPECT_EQ(on.watermark_text, "");
  EXPECT_EQ(ink::output_file_name("/x/a.md", "", on.watermark_enable, on.watermark_text), "a.html");
  EXPECT_EQ(ink::InkpressConverter(support::yaml_parse("config:\n  watermark_text: 0\n")).watermark_text,
            "");

  for (const auto& [env, want] : std::vector<std::pair<const char*, bool>>{
           {"1", true}, {"true", false}, {" 1", false}}) {
    ::setenv("VURUD_DEBUG", env, 1);
    EXPECT_EQ(ink::InkpressConverter(support::Value()).is_debug, want) << env;
  }
}

// What the arena hands out holds zeros when asked for them, also where memory was handed out and
// given back before, and keeps its contents when it grows: for the tree of a small text, and for
// that of a large one, which starts on a block of huge pages.
TEST(InkpressArena, ZeroedMemoryHoldsZerosAndGrownMemoryKeepsItsBytes) {
  for (const std::size_t text : {std::size_t{0}, ink::CmarkArena::kHugeTreeText}) {
    SCOPED_TRACE(text);
    ink::CmarkArena arena(text);
    cmark_mem* mem = arena.mem();
    auto all = [](const void* p, std::size_t n, unsigned char c) {
      const auto* b = static_cast<const unsigned char*>(p);
      return std::all_of(b, b + n, [c](unsigned char x) { return x == c; });
    };
    // Given back as the latest, then taken again.
    void* p = mem->calloc(1, 200);
    ASSERT_TRUE(all(p, 200, 0));
    std::memset(p, 0xAB, 200);
    mem->free(p);
    void* q = mem->calloc(1, 200);
    EXPECT_TRUE(all(q, 200, 0));
    // Given back out of turn, then taken again at its size.
    void* r = mem->calloc(1, 48);
    std::memset(q, 0xCD, 200);
    std::memset(r, 0xCD, 48);
    mem->free(q);
    EXPECT_TRUE(all(mem->calloc(1, 200), 200, 0));
    // Grown in place and moved.
    auto* g = static_cast<unsigned char*>(mem->realloc(nullptr, 40));
    std::memset(g, 0x5A, 40);
    g = static_cast<unsigned char*>(mem->realloc(g, 3000));
    EXPECT_TRUE(all(g, 40, 0x5A));
    void* other = mem->calloc(1, 16);
    g = static_cast<unsigned char*>(mem->realloc(g, 9000));
    EXPECT_TRUE(all(g, 40, 0x5A));
    EXPECT_TRUE(all(other, 16, 0));
    // Across the blocks of a tree of several megabytes.
    for (int i = 0; i < 6000; ++i) {
      void* n = mem->calloc(1, 1000);
      ASSERT_TRUE(all(n, 1000, 0)) << i;
      std::memset(n, 0xEE, 1000);
    }
  }
}

namespace {

// Renders a large tree with the address space left to the process cut to `room` bytes, and
// ends the process with 0 when memory ran out half-way and nothing the rendering took is still
// held afterwards (for a death test's child).
[[noreturn]] void render_short_of_memory(std::size_t room) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "x *y*\n\n";
  ink::CmarkArena arena;
  cmark_parser* parser = arena.new_parser(CMARK_OPT_DEFAULT);
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(parser);
  const struct mallinfo2 before = ::mallinfo2();
  if (!testsupport::limit_address_space(room)) std::_Exit(2);
  bool ran_out = false;
  try {
    ink::render_html(doc, CMARK_OPT_DEFAULT);
  } catch (const std::bad_alloc&) {
    ran_out = true;
  }
  const struct mallinfo2 after = ::mallinfo2();
  const std::size_t held_before = before.uordblks + before.hblkhd;
  const std::size_t held_after = after.uordblks + after.hblkhd;
  std::_Exit(!ran_out ? 4 : held_after > held_before + 4096 ? 5 : 0);
}

}  // namespace

// Memory running out in the middle of the library's rendering passes up through its C frames as
// std::bad_alloc, and the output it was building in them is given back.
TEST(InkpressMemoryDeathTest, RenderingThatRunsOutOfMemoryLeavesNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory cannot live under an address-space limit";
#endif
  EXPECT_EXIT(render_short_of_memory(std::size_t{1} << 20), ::testing::ExitedWithCode(0), "");
}

// The Markdown library's extensions are registered as a run starts, before any page is read: the
// library takes that memory from an allocator that ends the process when there is none, which in
// the middle of a run may have been used up. (A process of its own, where no earlier test has
// registered them.)
TEST(InkpressRunDeathTest, ExtensionsAreRegisteredBeforeAnyPageIsRead) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir empty;
  EXPECT_EXIT(
      {
        ink::InkpressConverter conv{support::Value()};
        conv.input_path = empty.str();
        conv.output_path = empty.str();
        const bool found_no_page = !conv.run().ok;
        std::_Exit(found_no_page && cmark_find_syntax_extension("table") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// Fenced code blocks as the Markdown parser's block pass finds them, so that code protection cuts
// out the blocks the reader will see: fences indented inside list items and block quotes, fences
// longer than three characters, fences with an info string after the language word.
//
// Only the block pass is run: the parser is fed the whole text and its tree is read before the
// parse is finished, which would go on to parse every paragraph's inline content for nothing.
// Every block that a closing fence ended is complete by then; a block still open at the end of
// the text is one that nothing closed.
#include <cmark-gfm.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "brivane/inkpress.hpp"
#include "support/text.hpp"

extern "C" {
#include <cmark-gfm/parser.h>
}

namespace brivane::inkpress {

namespace {

bool is_open(const cmark_node* n) { return (n->flags & CMARK_NODE__OPEN) != 0; }

// The text line by line as the parser numbers its lines (from 1; a line ends at LF, CR or CR LF),
// read forwards only.
class Lines {
 public:
  explicit Lines(std::string_view text)
      : t_(text), has_cr_(text.find('\r') != std::string_view::npos) {
    measure();
  }

  void go_to(int line) {
    while (number_ < line && start_ < t_.size()) {
      start_ = next_;
      ++number_;
      measure();
    }
  }
  std::size_t start() const { return start_; }
  std::string_view body() const { return t_.substr(start_, body_end_ - start_); }
  std::string_view line_end() const { return t_.substr(body_end_, next_ - body_end_); }

 private:
  void measure() {
    body_end_ = std::min(has_cr_ ? t_.find_first_of("\r\n", start_) : t_.find('\n', start_),
                         t_.size());
    next_ = body_end_;
    if (next_ < t_.size() && t_[next_++] == '\r' && next_ < t_.size() && t_[next_] == '\n') ++next_;
  }

  std::string_view t_;
  bool has_cr_;
  int number_ = 1;
  std::size_t start_ = 0, body_end_ = 0, next_ = 0;
};

// How much of the end of `line` the parser kept as `kept`, when `kept` is a tail of it; the parser
// reads a NUL byte as U+FFFD. Nothing when the parser changed the line otherwise (a tab of the
// indentation partly taken as the container's and partly kept as spaces).
std::optional<std::size_t> kept_tail(std::string_view line, std::string_view kept) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t i = line.size(), j = kept.size();
  while (j > 0) {
    if (i == 0) return std::nullopt;
    if (line[i - 1] == '\0' && j >= kReplacement.size() &&
        kept.compare(j - kReplacement.size(), kReplacement.size(), kReplacement) == 0) {
      --i;
      j -= kReplacement.size();
      continue;
    }
    if (line[i - 1] != kept[j - 1]) return std::nullopt;
    --i;
    --j;
  }
  return line.size() - i;
}

// The code of a closed block: each line as the parser kept it (container markers and the fence's
// indentation gone) but with the bytes and line ends of the text, the last line end left out.
std::string block_code(Lines& lines, int first, int count, std::string_view literal) {
  std::string code;
  code.reserve(literal.size());
  std::size_t at = 0;
  for (int k = 0; k < count; ++k) {
    lines.go_to(first + k);
    std::size_t nl = literal.find('\n', at);
    if (nl == std::string_view::npos) nl = literal.size();
    std::string_view kept = literal.substr(at, nl - at);
    at = nl + 1;
    std::string_view body = lines.body();
    if (auto n = kept_tail(body, kept)) {
      code += body.substr(body.size() - *n);
    } else {
      code += kept;
    }
    if (k + 1 < count) code += lines.line_end();
  }
  return code;
}

// The blocks of a parse of `text`, with their places in the whole text (`text` starts `offset`
// bytes into it), appended in document order.
void collect_blocks(cmark_node* root, std::string_view text, std::size_t offset,
                    std::vector<FencedBlock>& blocks) {
  Lines lines(text);
  // Blocks come in document order, so the lines are read forwards once.
  for (cmark_node* n = root; n;) {
    if (cmark_node_get_type(n) == CMARK_NODE_CODE_BLOCK) {
      int fence_length = 0, fence_offset = 0;
      char fence_char = 0;
      if (cmark_node_get_fenced(n, &fence_length, &fence_offset, &fence_char)) {
        FencedBlock b;
        b.fence = fence_char;
        const int first = cmark_node_get_start_line(n);
        lines.go_to(first);
        b.start = lines.start() + static_cast<std::size_t>(cmark_node_get_start_column(n) - 1);
        const cmark_node* parent = cmark_node_parent(n);
        if (is_open(n)) {
          // Nothing closed it: it runs to the end of the text.
          b.end = text.size();
        } else if (!is_open(parent) && parent->end_line < n->end_line) {
          // Its container ended first: it runs to the line that ended the container.
          lines.go_to(n->end_line);
          b.end = lines.start();
        } else {
          b.closed = true;
          const char* info = cmark_node_get_fence_info(n);
          std::string_view word = info ? info : "";
          b.lang = std::string(word.substr(0, word.find_first_of(" \t\n\v\f\r")));
          b.code = block_code(lines, first + 1, n->end_line - first - 1,
                              cmark_node_get_literal(n));
          lines.go_to(n->end_line);
          std::string_view closing = lines.body();
          std::size_t run_end = closing.find_last_not_of(" \t");
          b.end = lines.start() + (run_end == std::string_view::npos ? 0 : run_end + 1);
          if (run_end == std::string_view::npos || closing[run_end] != fence_char) b.closed = false;
        }
        if (b.start < text.size() && text[b.start] == fence_char) {
          b.start += offset;
          b.end += offset;
          blocks.push_back(std::move(b));
        }
      }
    }
    // Depth first, without a call frame per level.
    if (cmark_node* child = cmark_node_first_child(n)) {
      n = child;
      continue;
    }
    while (n && n != root && !cmark_node_next(n)) n = cmark_node_parent(n);
    n = (n && n != root) ? cmark_node_next(n) : nullptr;
  }
}

// Whether what is open in the parse is no more than lists and their items, which a line at the
// margin closes; no code block, raw HTML, table or paragraph goes on into the next line.
bool only_lists_open(const cmark_parser* parser) {
  for (const cmark_node* n = parser->root; n && is_open(n); n = n->last_child) {
    const auto t = n->type;
    if (t != CMARK_NODE_DOCUMENT && t != CMARK_NODE_LIST && t != CMARK_NODE_ITEM) return false;
  }
  return true;
}

// Whether a raw HTML block that no blank line ends (a comment, a processing instruction, a
// declaration, CDATA, or a script, pre, style or textarea element) could open in `text` and stay
// open after its end: the last of its openers has no end marker after it.
bool may_leave_html_open(std::string_view text) {
  auto lower_at = [&](std::size_t p, std::string_view word) {
    if (text.size() - p < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = text[p + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t comment = npos, pi = npos, cdata = npos, decl = npos, element = npos;
  for (std::size_t p = text.find('<'); p != npos; p = text.find('<', p + 1)) {
    if (lower_at(p, "<!--")) {
      comment = p;
    } else if (lower_at(p, "<?")) {
      pi = p;
    } else if (lower_at(p, "<![cdata[")) {
      cdata = p;
    } else if (p + 2 < text.size() && text[p + 1] == '!' &&
               ((text[p + 2] >= 'a' && text[p + 2] <= 'z') ||
                (text[p + 2] >= 'A' && text[p + 2] <= 'Z'))) {
      decl = p;
    } else if (lower_at(p, "<script") || lower_at(p, "<pre") || lower_at(p, "<style") ||
               lower_at(p, "<textarea")) {
      element = p;
    }
  }
  auto unended = [&](std::size_t opener, std::string_view end) {
    return opener != npos && support::find_text(text, end, opener) == npos;
  };
  if (unended(comment, "-->") || unended(pi, "?>") || unended(cdata, "]]>") ||
      unended(decl, ">"))
    return true;
  if (element != npos) {
    for (std::size_t p = text.find("</", element); p != npos; p = text.find("</", p + 1)) {
      if (lower_at(p, "</script>") || lower_at(p, "</pre>") || lower_at(p, "</style>") ||
          lower_at(p, "</textarea>"))
        return false;
    }
    return true;
  }
  return false;
}

// Whether a fence line of `text` may be taken in by raw HTML or a table, so that the parser pairs
// the fences after it otherwise than their plain reading: a line that begins with "<" (an HTML
// block opens only there, at most three spaces in) or a "|" anywhere, in a text with a fence.
bool fence_may_be_taken_in(std::string_view text) {
  if (text.find("```") == std::string_view::npos) return false;
  if (text.find('|') != std::string_view::npos) return true;
  for (std::size_t p = text.find('<'); p != std::string_view::npos; p = text.find('<', p + 1)) {
    std::size_t q = p;
    while (q > 0 && p - q < 4 && text[q - 1] == ' ') --q;
    if (p - q < 4 && (q == 0 || text[q - 1] == '\n')) return true;
  }
  return false;
}

}  // namespace

std::vector<FencedBlock> find_fenced_blocks(std::string_view md, PlainBlocks plain_blocks) {
  std::vector<FencedBlock> blocks;
  // Only a backtick fence can change what protection does.
  if (md.find("```") == std::string_view::npos) return blocks;

  // The text goes to the parser in stretches. A stretch starts at a line at the margin after a
  // blank line, where nothing but lists is open (and the line closes those), so it parses as it
  // would alone; one whose fences the caller reads as the parser would, with no raw HTML or
  // table that could take in a fence and nothing left open, is not parsed at all. Text with
  // carriage returns is parsed whole.
  const bool whole = md.find('\r') != std::string_view::npos;
  std::optional<CmarkArena> arena;
  cmark_parser* parser = nullptr;
  std::size_t parsed_from = 0, at = 0;
  auto finish = [&](std::size_t to) {
    if (!parser) return;
    std::string_view text = md.substr(parsed_from, to - parsed_from);
    // A last line without a line end is read only when the parse finishes; a line end lets the
    // block pass read it now, as the same line.
    if (!text.empty() && text.back() != '\n' && text.back() != '\r')
      cmark_parser_feed(parser, "\n", 1);
    collect_blocks(parser->root, text, parsed_from, blocks);
    // The parser and its tree are dropped with the arena, unfreed node by node.
    parser = nullptr;
    arena.reset();
  };
  while (at < md.size()) {
    std::size_t next = md.size();
    if (!whole) {
      // The next line at the margin after a blank line.
      for (std::size_t nl = md.find('\n', at); nl != std::string_view::npos;
           nl = md.find('\n', nl + 1)) {
        std::size_t q = nl + 1;
        while (q < md.size() && (md[q] == ' ' || md[q] == '\t')) ++q;
        if (q + 1 < md.size() && md[q] == '\n' && md[q + 1] > ' ' && md[q + 1] <= '~') {
          next = q + 1;
          break;
        }
      }
    }
    std::string_view stretch = md.substr(at, next - at);
    if (parser && only_lists_open(parser)) finish(at);
    if (!parser && !whole && !may_leave_html_open(stretch) && !fence_may_be_taken_in(stretch)) {
      const std::size_t before = blocks.size();
      if (plain_blocks(stretch, blocks)) {
        for (std::size_t i = before; i < blocks.size(); ++i) {
          blocks[i].start += at;
          blocks[i].end += at;
        }
        at = next;
        continue;
      }
    }
    if (!parser) {
      arena.emplace();
      // Tables are read as in the page's own parse: a table row can take in a line that would
      // otherwise open a fence.
      parser = arena->new_parser(CMARK_OPT_DEFAULT);
      parsed_from = at;
    }
    cmark_parser_feed(parser, stretch.data(), stretch.size());
    at = next;
  }
  finish(md.size());
  return blocks;
}

}  // namespace brivane::inkpress

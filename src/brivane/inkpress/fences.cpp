// Fenced code blocks as the Markdown parser's block pass finds them, so that code protection cuts
// out the blocks the reader will see: fences indented inside list items and block quotes, fences
// longer than three characters, fences with an info string after the language word.
//
// Only the block pass is run: the parser is fed the whole text and its tree is read before the
// parse is finished, which would go on to parse every paragraph's inline content for nothing.
// Every block that a closing fence ended is complete by then; a block still open at the end of
// the text is one that nothing closed.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brivane/inkpress.hpp"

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

}  // namespace

std::vector<FencedBlock> find_fenced_blocks(std::string_view md) {
  std::vector<FencedBlock> blocks;
  // Only a backtick fence can change what protection does.
  if (md.find("```") == std::string_view::npos) return blocks;

  static const bool registered = (cmark_gfm_core_extensions_ensure_registered(), true);
  (void)registered;
  // The parser and its tree are dropped with the arena, unfreed node by node.
  CmarkArena arena;
  cmark_parser* parser = cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, arena.mem());
  // The page's own parse reads tables, and a table row can take in a line that would otherwise
  // open a fence.
  if (cmark_syntax_extension* table = cmark_find_syntax_extension("table"))
    cmark_parser_attach_syntax_extension(parser, table);
  cmark_parser_feed(parser, md.data(), md.size());
  // A last line without a line end is read only when the parse finishes; a line end lets the
  // block pass read it now, as the same line.
  if (!md.empty() && md.back() != '\n' && md.back() != '\r') cmark_parser_feed(parser, "\n", 1);

  Lines lines(md);
  // Blocks come in document order, so the lines are read forwards once.
  cmark_node* root = parser->root;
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
          b.end = md.size();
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
        if (b.start < md.size() && md[b.start] == fence_char) blocks.push_back(std::move(b));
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
  return blocks;
}

}  // namespace brivane::inkpress

// inkpress: Markdown files (notably Notion exports) to stand-alone HTML pages, without the agent.
//
// The pipeline keeps code and formulas away from the Markdown converter: they are cut out into
// placeholder comments first, converted around, and put back afterwards, so that neither the
// converter's inline rules nor its escaping can touch them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"
#include "kelmtools/menus.hpp"
#include "support/regex.hpp"
#include "support/result.hpp"
#include "support/yaml.hpp"

struct cmark_mem;
struct cmark_parser;

namespace brivane::inkpress {

// The module logger, "Inkpress".
const kelmtools::Logger& log();

// Patterns are written with {S} where Python's \s stands outside a character class and {SC} where
// it stands inside one, so that the white-space set is exactly Python's.
std::string py_pattern(std::string pattern);
// The text with each match replaced by fn(match), in one pass.
std::string replace_matches(std::string_view text, const std::vector<support::Regex::Match>& ms,
                            const std::function<std::string(const support::Regex::Match&)>& fn);

// The n-th entry of a list stands for the comment "<!--CODE_PLACEHOLDER_<n>-->" or
// "<!--MATH_PLACEHOLDER_<n>-->" in the text.
struct CodePlaceholder {
  std::string html_code;  // finished, escaped HTML of the block or span
};

struct MathPlaceholder {
  std::string content;  // raw TeX without its dollar delimiters
  bool is_block = false;
};
// The entry that a placeholder's digits name, when they read exactly as the protection writes
// them (no leading zeros) and name one below `count`.
std::optional<std::size_t> placeholder_number(std::string_view digits, std::size_t count);

struct Protected {
  std::string text;
  std::vector<CodePlaceholder> code_placeholders;
  std::vector<MathPlaceholder> math_placeholders;
};

// A piece of a text that code protection cuts out: what the Markdown parser reads as code.
struct CodeRegion {
  enum class Kind : unsigned char {
    Fence,  // a backtick fence closed by a fence of its own
    Block,  // any other code block: a tilde fence, indented code, a fence that nothing closes
    Span,   // inline code
  };
  Kind kind = Kind::Span;
  std::size_t start = 0, end = 0;  // [start, end) of the text; a block starts at its fence or
                                   // its indentation, after its container's markers
  unsigned pad = 0;                // spaces owed before the placeholder (a tab half the block's)
  // The finished HTML the piece is put back as. A closed backtick fence: its language word as the
  // class and its lines (less their container markers and the fence's indentation, with their own
  // line ends but the last) escaped as written; another block: the parser's own HTML of it; a
  // span: its text as written between single backticks on one line, else as the parser reads it
  // (in a table row, each "\|" as the bar it stands for there).
  std::string html;
};
// How a text is read: the stretches that read the same line by line as the parser reads them are
// read line by line, unparsed; or every stretch is parsed (to hold the first way against).
enum class Reading : unsigned char { Shortcut, Parsed };
// What protection cuts out of the text, handed to `fn` left to right (which may take the piece's
// strings over): the regions the parser reads as code, spans read line by line where it reads no
// Markdown, and fences that the plain pattern reads where the parser sees none.
void for_each_code(std::string_view md, const std::function<void(CodeRegion&)>& fn,
                   Reading how = Reading::Shortcut);
// The same pieces, in a list.
std::vector<CodeRegion> find_code(std::string_view md, Reading how = Reading::Shortcut);
// Where the code is that may hold whole lines or line ends: what `find_code` cuts out, less the
// spans read within a single line.
std::vector<std::pair<std::size_t, std::size_t>> code_line_ranges(
    std::string_view md, Reading how = Reading::Shortcut);
// Where a list item's marker that starts at `i` of a line ends (a bullet, or one to nine digits
// then "." or ")"), or `i` when none starts there.
std::size_t list_marker_end(std::string_view line, std::size_t i);

// An allocator for the Markdown parser whose memory all goes when the arena does: the trees of one
// page are made and dropped together, so they are not freed node by node. Arenas are used one at a
// time per thread, the latest made first: the parser is handed `mem()` while its arena is the
// thread's latest.
class CmarkArena {
 public:
  // `text_bytes`: the size of the text whose tree the arena is to hold, when it is known; a large
  // text's tree starts on a block of huge pages.
  explicit CmarkArena(std::size_t text_bytes = 0);
  ~CmarkArena();
  CmarkArena(const CmarkArena&) = delete;
  CmarkArena& operator=(const CmarkArena&) = delete;

  // A block of this size is laid out on huge pages where the system offers them, so that touching
  // it costs one fault rather than one for each of its 4 KiB pages. A page's tree takes about
  // eight times its text (three to twelve on the Node.js documents): from this size of text on,
  // the tree is likely to fill a good part of such a block, and starts on one.
  static constexpr std::size_t kHugeBlock = 2 * 1024 * 1024, kHugeTreeText = 96 * 1024;

  cmark_mem* mem() const;
  // A parser in this arena's memory that reads tables, as every parse of a page does.
  cmark_parser* new_parser(int options) const;

  // Sixteen bytes before each allocation, as the C library's own allocator keeps eight: a large
  // tree is millions of small allocations.
  struct alignas(16) Header {
    std::size_t size;   // bytes asked for
    CmarkArena* arena;  // whose memory this is
  };

 private:
  struct Block;
  // Allocations larger than this are the C library's; blocks start at the smallest size (a huge
  // block for a large text) and double up to the biggest. Small allocations given back are kept
  // by size, for the next of the same size: the parser's scratch records of one paragraph serve
  // the next.
  // Under AddressSanitizer every allocation is the C library's, so that it checks the parser's
  // reads and writes one allocation at a time.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr std::size_t kLargest = 0;
#else
  static constexpr std::size_t kLargest = 64 * 1024;
#endif
  static constexpr std::size_t kSmallestBlock = 64 * 1024, kBiggestBlock = 4 * 1024 * 1024;
  static constexpr std::size_t kKeptSizes = 16, kSizeStep = 16;

  // `zeroed`: the memory is handed out holding zeros.
  void* take(std::size_t size, bool zeroed);
  void* resize(void* p, std::size_t size);
  void give_back(void* p);
  bool is_latest(const Header* h) const;
  static bool is_large(const Header* h);
  static void* calloc_in_current(std::size_t count, std::size_t size);
  static void* realloc_any(void* p, std::size_t size);
  static void free_any(void* p);

  CmarkArena* outer_;
  Block* last_ = nullptr;
  Header* kept_[kKeptSizes] = {};  // by size step; each links to the next through its memory
  std::size_t next_capacity_ = kSmallestBlock;
  std::unordered_set<void*> large_;
};

// The C library's memory for what the parser renders, which the caller frees with its `free`; a
// failed allocation throws std::bad_alloc rather than ending the process.
cmark_mem* c_library_mem();
// Registers the Markdown library's extensions, once. The library takes the memory for them from
// its own allocator, which ends the process when there is none: this is done before any page is
// read, not in the middle of a run that may have used the memory up.
void register_markdown_extensions();

// "&" then "<" then ">"; quotes are left alone.
std::string escape_html(std::string_view text);
// HTML character references (named and numeric) back to characters.
std::string html_unescape(std::string_view text);

// The steps below take their text over and hand it back, uncopied, when they find nothing to do.
Protected protect_markdown_code_and_math(std::string md_content);
std::string restore_markdown_code_and_math(std::string html_body,
                                           const std::vector<CodePlaceholder>& code_placeholders,
                                           const std::vector<MathPlaceholder>& math_placeholders);

std::string process_mermaid_charts(std::string html_body);
std::string process_wavedrom_charts(std::string html_body);

// Returns the data URI of an image, or nothing when it cannot be embedded.
using ImageEncoder = std::function<std::optional<std::string>(const std::string& img_path)>;
std::string embed_images_in_html(std::string html_body, const std::string& md_file,
                                 const ImageEncoder& encode_image_fn, bool is_debug = false);
// Percent-decoding of a URL path as UTF-8 (bad sequences become U+FFFD; "+" stays).
std::string percent_decode(std::string_view s);
std::string base64_encode(std::string_view bytes);
// MIME type from the path's extension: jpeg, gif, svg+xml, else png.
std::string image_mime_type(std::string_view path);
// Whether the extension or the first bytes show an image.
bool looks_like_image(std::string_view path, std::string_view head);

extern const char* const PAGE_TEMPLATE;
extern const char* const DEFAULT_YAML_CONTENT;
// What DEFAULT_YAML_CONTENT loads to, built directly.
support::Value default_config_record();
// The watermark text made safe for the SVG text element inside a CSS data URL.
std::string escape_watermark_text(std::string_view text);
std::string watermark_css(std::string_view watermark_text);
std::string generate_final_html(std::string_view md_name, std::string_view html_body,
                                 std::string_view watermark_text = "");

// Markdown to an HTML fragment: fenced code, tables (each in a <div class="table-scroll">, the box
// the page lets scroll sideways, as is a raw HTML block that is tables alone), table of contents
// at a "[TOC]" paragraph, Markdown inside HTML blocks marked markdown="1", sane lists and
// newline-to-break. Placeholder comments pass through as inline content (a placeholder of a fenced
// block or display formula alone on its line stays a block) and never end up inside an attribute
// value; the records give the plain text used where an attribute needs one.
std::string markdown_to_html(std::string md_text,
                             const std::vector<CodePlaceholder>& code_placeholders = {},
                             const std::vector<MathPlaceholder>& math_placeholders = {});
// Elements marked markdown="1" at the start of a line get their tags set apart by blank lines,
// so that the content between them is read as Markdown; the marker attribute goes.
std::string expand_md_in_html(std::string text);
// Heading id as the usual Markdown toc extension makes it (ASCII folding, "-" separator).
std::string slugify(std::string_view text);

// Where a page's text holds code that may hold whole lines or line ends, as the text steps before
// protection ask it: read when first needed, and handed on from one step to the next while a step
// changes nothing but text outside code that the parser reads the same after the change.
struct CodeLines {
  bool known = false;
  bool every_block = false;  // read by the parser throughout: indented code included
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
};

// The per-file text steps before protection. The steps that rewrite a text take it over and hand
// it back untouched, uncopied, when nothing in it matched. Lines inside code are left as they are.
std::string clean_notion_properties(std::string md, CodeLines* code = nullptr);
std::string collapse_blank_lines(std::string md, CodeLines* code = nullptr);
std::string insert_toc_marker(std::string md, CodeLines* code = nullptr);

// What a page is called: the version its text declares ("" when none), and its file name,
// "<stem>[_<version>][_<watermark>].html"; the stem comes from the file's real name.
std::string find_version(std::string_view md);
std::string output_file_name(std::string_view md_file, std::string_view version,
                             bool watermark_enable, std::string_view watermark_text);

class InkpressConverter {
 public:
  explicit InkpressConverter(const support::Value& config_dict);

  support::Map config;
  std::string input_path = "./";
  std::string output_path = "./";
  bool embed_images = true;
  bool watermark_enable = false;
  std::string watermark_text = "CONFIDENTIAL";
  bool is_debug = false;

  // Converts the chosen files, several at a time on a machine with several cores; the pages and
  // the log read exactly as converting them one after another would leave them.
  support::Result run(const std::optional<std::string>& target_file = std::nullopt);
  std::optional<std::string> encode_image_base64(const std::string& img_path) const;

  // One file's page, made but not yet saved.
  struct Page {
    std::optional<std::string> failure;  // why the file gets no page
    bool skipped = false;                // an empty file: no page, and no failure either
    std::string path;                    // where the page goes
    std::string html;
    std::vector<std::string> images;     // the image files the page asked for
    bool short_of_memory = false;        // the failure: memory ran out while it was made
  };
  // Every step of one file up to its saving; an error of a step is the page's failure.
  Page make_page(const std::string& md_file, const std::string& md_name) const;
  // The failure of saving the page, if any.
  std::optional<std::string> save_page(const Page& page) const;
};

}  // namespace brivane::inkpress

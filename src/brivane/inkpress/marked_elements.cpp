// Markdown inside HTML elements marked markdown="1": such an element's tags are set apart from
// its content, so that the Markdown parser reads the content as Markdown.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brivane/inkpress.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::inkpress {

namespace {

// Where every tag of one name (letter case aside) opens or closes, as the tag pattern
// `<(/?)name(?=[\s/>])[^>]*>` finds them scanning left to right, with each opening tag's partner.
// The text is read once for all names; a name's chain and partners are built the first time an
// element of that name asks, so finding the end of every marked element costs linear time in
// all, however deep they nest.
class TagIndex {
 public:
  explicit TagIndex(std::string_view text) : text_(text) { lex(); }

  // The closing tag (start, end) of an element whose opening tag ends at `from`, when it ends by
  // `limit`.
  std::optional<std::pair<std::size_t, std::size_t>> close_of(std::string_view name,
                                                              std::size_t from,
                                                              std::size_t limit) {
    Chain& c = chain(fold(name));
    auto it = std::lower_bound(c.tags.begin(), c.tags.end(), from,
                               [](const Tag& t, std::size_t pos) { return t.start < pos; });
    for (std::size_t j = static_cast<std::size_t>(it - c.tags.begin()); j < c.tags.size();) {
      const Tag& t = c.tags[j];
      if (t.end > limit) return std::nullopt;
      if (t.kind == Tag::Close) return std::pair{t.start, t.end};
      if (t.kind == Tag::SelfClosing) {
        ++j;
      } else if (c.partner[j] == kNone) {
        return std::nullopt;
      } else {
        j = c.partner[j] + 1;
      }
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Tag {
    enum Kind { Open, Close, SelfClosing };
    std::size_t start, end;
    Kind kind;
  };
  struct Chain {
    std::vector<Tag> tags;  // every place the pattern could match, overlaps included
    std::vector<std::size_t> partner;
    bool built = false;
  };

  // The long s and the Kelvin sign match "s" and "k" when letter case is ignored.
  static constexpr std::string_view kLongS = "\xC5\xBF";
  static constexpr std::string_view kKelvin = "\xE2\x84\xAA";

  static std::string fold(std::string_view name) {
    std::string key;
    for (char ch : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return key;
  }

  // Reads "/"? and a name at each "<"; a name followed by white space, "/" or ">" with a ">"
  // somewhere after it is a place where that name's pattern matches.
  void lex() {
    static const support::Regex after_name(R"([\s/>])");
    std::size_t gt = 0;  // the first ">" at or after the last position asked
    for (std::size_t p = text_.find('<'); p != std::string_view::npos; p = text_.find('<', p + 1)) {
      std::size_t q = p + 1;
      bool closing = q < text_.size() && text_[q] == '/';
      if (closing) ++q;
      std::string key;
      while (q < text_.size()) {
        auto ch = static_cast<unsigned char>(text_[q]);
        if (std::isalnum(ch) || ch == '-') {
          key += static_cast<char>(std::tolower(ch));
          ++q;
        } else if (text_.substr(q, kLongS.size()) == kLongS) {
          key += 's';
          q += kLongS.size();
        } else if (text_.substr(q, kKelvin.size()) == kKelvin) {
          key += 'k';
          q += kKelvin.size();
        } else {
          break;
        }
      }
      if (key.empty() || q >= text_.size()) continue;
      auto next = static_cast<unsigned char>(text_[q]);
      bool fits = next < 0x80 ? std::isspace(next) || next == '/' || next == '>'
                              : after_name.match(text_, q).has_value();
      if (!fits) continue;
      if (gt < q) gt = text_.find('>', q);
      if (gt == std::string_view::npos) break;  // no ">" from here on: no later tag either
      Tag t{p, gt + 1, closing ? Tag::Close : Tag::Open};
      if (!closing && text_[gt - 1] == '/') t.kind = Tag::SelfClosing;
      candidates_[key].push_back(t);
    }
  }

  Chain& chain(const std::string& key) {
    Chain& c = chains_[key];
    if (c.built) return c;
    c.built = true;
    // Left to right, each match starting where the one before ended.
    std::size_t pos = 0;
    for (const Tag& t : candidates_[key]) {
      if (t.start < pos) continue;
      c.tags.push_back(t);
      pos = t.end;
    }
    c.partner.assign(c.tags.size(), kNone);
    std::vector<std::size_t> open;
    for (std::size_t j = 0; j < c.tags.size(); ++j) {
      if (c.tags[j].kind == Tag::Open) {
        open.push_back(j);
      } else if (c.tags[j].kind == Tag::Close && !open.empty()) {
        c.partner[open.back()] = j;
        open.pop_back();
      }
    }
    return c;
  }

  std::string_view text_;
  std::unordered_map<std::string, std::vector<Tag>> candidates_;
  std::unordered_map<std::string, Chain> chains_;
};

// The opening tag of an element marked markdown="1" at the start of a line, as the pattern
// `^[ ]{0,3}<name(?=[\s/>])[^>]*?\smarkdown\s*=\s*(?:"1"|'1'|1)(?=[\s/>])[^>]*>` finds it. The
// pattern is tried only where a line starts with a tag, and on the text up to the first ">" after
// it, since no tag reaches past that. A tag whose name is well ended but that holds no marker
// also settles every line start before that ">": their tags would be tails of its text. The
// search then goes on after it, so each character is read a bounded number of times however
// many unfinished tags follow one another.
std::optional<support::Regex::Match> find_marked_open(std::string_view text) {
  static const support::Regex open_re(
      R"(^[ ]{0,3}<([A-Za-z][A-Za-z0-9-]*)(?=[\s/>])[^>]*?\smarkdown\s*=\s*(?:"1"|'1'|1)(?=[\s/>])[^>]*>)",
      support::Regex::Multiline);
  static const support::Regex name_re(R"([ ]{0,3}<[A-Za-z][A-Za-z0-9-]*(?=[\s/>]))");
  for (std::size_t line = 0; line < text.size();) {
    std::size_t p = line;
    while (p < text.size() && p - line < 3 && text[p] == ' ') ++p;
    std::size_t next_from = line;
    if (p + 1 < text.size() && text[p] == '<' &&
        std::isalpha(static_cast<unsigned char>(text[p + 1]))) {
      const std::size_t gt = text.find('>', p);
      if (gt == std::string_view::npos) return std::nullopt;
      const std::string_view tag_text = text.substr(0, gt + 1);
      if (auto m = open_re.match(tag_text, line)) return m;
      if (name_re.match(tag_text, line)) next_from = gt;
    }
    const std::size_t nl = text.find('\n', next_from);
    if (nl == std::string_view::npos) break;
    line = nl + 1;
  }
  return std::nullopt;
}

}  // namespace

// Elements marked markdown="1" at the start of a line: the opening and closing tags are set
// apart by blank lines so that the parser reads the content between them as Markdown. A marked
// element inside another is handled the same way, within its parent's content; a line start is
// also the start of that content and the place right after a closing tag.
namespace {

// Whether "markdown" stands somewhere with "=" after it past white space alone: a marker needs
// that, and most texts that hold the word hold it in prose. Any byte beyond ASCII counts as white
// space here, and so does every control character, so that no marker a pattern could read as one
// is passed over.
bool may_hold_marker(std::string_view text) {
  constexpr std::string_view kWord = "markdown";
  for (std::size_t p = support::find_text(text, kWord); p != std::string_view::npos;
       p = support::find_text(text, kWord, p + 1)) {
    std::size_t q = p + kWord.size();
    while (q < text.size() && (static_cast<unsigned char>(text[q]) <= ' ' ||
                               static_cast<unsigned char>(text[q]) >= 0x80))
      ++q;
    if (q < text.size() && text[q] == '=') return true;
  }
  return false;
}

}  // namespace

std::string expand_md_in_html(std::string source) {
  if (!may_hold_marker(source)) return source;
  // The marker goes with the white space before it; a match may start only where that white
  // space does, so a long run of blanks is not tried again from each of its characters.
  static const support::Regex attr_re(R"((?<!\s)\s+markdown\s*=\s*(?:"1"|'1'|1)(?=[\s/>]))");
  const std::string_view text = source;
  if (!find_marked_open(text)) return source;
  // An explicit stack of open elements instead of recursion, so depth costs no call stack; the
  // output is written once, front to back.
  struct Level {
    std::size_t cur;  // where the next search of this level's content starts
    std::size_t end;  // the end of this level's content
    std::size_t close_start, close_end;
  };
  TagIndex tags(text);
  std::string out;
  out.reserve(text.size() + 64);
  std::vector<Level> levels{{0, text.size(), text.size(), text.size()}};
  while (!levels.empty()) {
    Level& lv = levels.back();
    std::string_view view = text.substr(lv.cur, lv.end - lv.cur);
    auto m = find_marked_open(view);
    if (!m) {
      out.append(view);
      Level done = lv;
      levels.pop_back();
      if (levels.empty()) break;
      out += "\n\n";
      if (done.close_start < levels.back().end) {
        out.append(text.substr(done.close_start, done.close_end - done.close_start));
        out += "\n\n";
      }
      continue;
    }
    out.append(view.substr(0, m->start()));
    out += '\n';
    out += attr_re.sub(m->group_view(0), "", 1);
    out += "\n\n";
    std::size_t inner = lv.cur + m->end();
    auto close = tags.close_of(m->group_view(1), inner, lv.end);
    std::size_t cs = close ? close->first : lv.end;
    std::size_t ce = close ? close->second : lv.end;
    lv.cur = ce;
    levels.push_back({inner, cs, cs, ce});
  }
  return out;
}

}  // namespace brivane::inkpress

// Unified line diff with the alignment and hunk grouping of Python's difflib, so the diff the user
// sees is the one a reviewer running difflib on the same texts would see.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "brivane/agentbridge.hpp"
#include "support/console.hpp"
#include "support/text.hpp"

namespace brivane::agentbridge {
namespace {

using Lines = std::vector<std::string>;

struct Block {
  std::size_t a, b, size;
};

enum class Tag { Equal, Replace, Delete, Insert };

struct Opcode {
  Tag tag;
  std::size_t i1, i2, j1, j2;
};

// The matching stopped: it would have taken more than its work limit.
struct WorkLimitReached {};

// Ratcliff/Obershelp matching as difflib.SequenceMatcher(None, a, b) does it, popular-element
// heuristic included (b of 200 lines or more drops lines that occur in more than 1% + 1 of b).
// Lines are numbered by their text once, so that matching compares numbers, and the lengths of
// the runs ending on the previous line of a live in arrays over b instead of maps. The work is
// counted (one step per line of a looked at and per place in b tried) and the matching stops with
// WorkLimitReached past `work_limit`: texts of many short lines repeated in other orders can
// otherwise take minutes.
class Matcher {
 public:
  Matcher(const Lines& a, const Lines& b, std::size_t work_limit)
      : na_(a.size()), nb_(b.size()), work_left_(work_limit) {
    std::unordered_map<std::string_view, std::uint32_t> ids;
    ids.reserve(b.size());
    bid_.reserve(b.size());
    for (const auto& line : b) bid_.push_back(ids.emplace(line, ids.size()).first->second);
    aid_.reserve(a.size());
    for (const auto& line : a) {
      auto it = ids.find(line);
      aid_.push_back(it == ids.end() ? kAbsent : it->second);
    }
    b2j_.resize(ids.size());
    for (std::size_t j = 0; j < b.size(); ++j) b2j_[bid_[j]].push_back(j);
    const std::size_t n = b.size();
    if (n >= 200) {
      const std::size_t ntest = n / 100 + 1;
      for (auto& js : b2j_)
        if (js.size() > ntest) js.clear();
    }
    run_before_.assign(nb_ + 1, 0);
    run_here_.assign(nb_ + 1, 0);
  }

  std::vector<Opcode> opcodes() {
    std::vector<Opcode> out;
    std::size_t i = 0, j = 0;
    for (const auto& m : matching_blocks()) {
      Tag tag = Tag::Equal;
      bool change = true;
      if (i < m.a && j < m.b) tag = Tag::Replace;
      else if (i < m.a) tag = Tag::Delete;
      else if (j < m.b) tag = Tag::Insert;
      else change = false;
      if (change) out.push_back({tag, i, m.a, j, m.b});
      i = m.a + m.size;
      j = m.b + m.size;
      if (m.size) out.push_back({Tag::Equal, m.a, i, m.b, j});
    }
    return out;
  }

 private:
  static constexpr std::uint32_t kAbsent = UINT32_MAX;  // a line of a that b does not have

  void charge(std::size_t steps) {
    if (steps > work_left_) throw WorkLimitReached{};
    work_left_ -= steps;
  }

  bool same(std::size_t i, std::size_t j) const { return aid_[i] == bid_[j]; }

  Block longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    std::size_t besti = alo, bestj = blo, bestsize = 0;
    // run_before_[j + 1]: length of the matching run that ends at a[i - 1] and b[j]; 0 where the
    // previous line of a set nothing. Only the entries a line sets are cleared again.
    for (std::size_t i = alo; i < ahi; ++i) {
      charge(1);
      touched_here_.clear();
      if (aid_[i] != kAbsent) {
        const auto& js = b2j_[aid_[i]];
        for (auto it = std::lower_bound(js.begin(), js.end(), blo); it != js.end() && *it < bhi;
             ++it) {
          charge(1);
          const std::size_t j = *it;
          const std::size_t k = run_before_[j] + 1;
          run_here_[j + 1] = k;
          touched_here_.push_back(j + 1);
          if (k > bestsize) {
            besti = i - k + 1;
            bestj = j - k + 1;
            bestsize = k;
          }
        }
      }
      for (std::size_t t : touched_before_) run_before_[t] = 0;
      std::swap(run_before_, run_here_);
      std::swap(touched_before_, touched_here_);
    }
    for (std::size_t t : touched_before_) run_before_[t] = 0;
    touched_before_.clear();
    // No junk function is used, so the extension over equal neighbours (popular lines included)
    // is the only one that applies.
    while (besti > alo && bestj > blo && same(besti - 1, bestj - 1)) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && same(besti + bestsize, bestj + bestsize))
      ++bestsize;
    return {besti, bestj, bestsize};
  }

  std::vector<Block> matching_blocks() {
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> queue = {
        {0, na_, 0, nb_}};
    std::vector<Block> blocks;
    while (!queue.empty()) {
      auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      const Block m = longest_match(alo, ahi, blo, bhi);
      if (m.size) {
        blocks.push_back(m);
        if (alo < m.a && blo < m.b) queue.emplace_back(alo, m.a, blo, m.b);
        if (m.a + m.size < ahi && m.b + m.size < bhi)
          queue.emplace_back(m.a + m.size, ahi, m.b + m.size, bhi);
      }
    }
    std::sort(blocks.begin(), blocks.end(),
              [](const Block& x, const Block& y) { return std::tie(x.a, x.b, x.size) < std::tie(y.a, y.b, y.size); });
    std::vector<Block> merged;
    for (const auto& blk : blocks) {
      if (!merged.empty() && merged.back().a + merged.back().size == blk.a &&
          merged.back().b + merged.back().size == blk.b)
        merged.back().size += blk.size;
      else
        merged.push_back(blk);
    }
    merged.push_back({na_, nb_, 0});
    return merged;
  }

  std::size_t na_, nb_;
  std::size_t work_left_;
  std::vector<std::uint32_t> aid_, bid_;
  std::vector<std::vector<std::size_t>> b2j_;
  std::vector<std::size_t> run_before_, run_here_;
  std::vector<std::size_t> touched_before_, touched_here_;
};

std::vector<std::vector<Opcode>> grouped_opcodes(std::vector<Opcode> codes, std::size_t n) {
  if (codes.empty()) codes.push_back({Tag::Equal, 0, 1, 0, 1});
  if (codes.front().tag == Tag::Equal) {
    auto& c = codes.front();
    c.i1 = std::max(c.i1, c.i2 >= n ? c.i2 - n : 0);
    c.j1 = std::max(c.j1, c.j2 >= n ? c.j2 - n : 0);
  }
  if (codes.back().tag == Tag::Equal) {
    auto& c = codes.back();
    c.i2 = std::min(c.i2, c.i1 + n);
    c.j2 = std::min(c.j2, c.j1 + n);
  }
  const std::size_t nn = n + n;
  std::vector<std::vector<Opcode>> groups;
  std::vector<Opcode> group;
  for (auto c : codes) {
    if (c.tag == Tag::Equal && c.i2 - c.i1 > nn) {
      group.push_back({Tag::Equal, c.i1, std::min(c.i2, c.i1 + n), c.j1, std::min(c.j2, c.j1 + n)});
      groups.push_back(std::move(group));
      group.clear();
      c.i1 = std::max(c.i1, c.i2 - n);
      c.j1 = std::max(c.j1, c.j2 - n);
    }
    group.push_back(c);
  }
  if (!group.empty() && !(group.size() == 1 && group.front().tag == Tag::Equal))
    groups.push_back(std::move(group));
  return groups;
}

std::string format_range(std::size_t start, std::size_t stop) {
  std::size_t beginning = start + 1;
  const std::size_t length = stop - start;
  if (length == 1) return std::to_string(beginning);
  if (length == 0) --beginning;
  return std::to_string(beginning) + "," + std::to_string(length);
}

// Length of the line boundary that ends `line` (0 when there is none).
std::size_t line_end_length(std::string_view line) {
  if (line.empty()) return 0;
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") return 2;
  const unsigned char last = static_cast<unsigned char>(line.back());
  if (last == '\n' || last == '\r' || last == '\v' || last == '\f' || (last >= 0x1c && last <= 0x1e))
    return 1;
  // U+0085 is C2 85; U+2028 / U+2029 are E2 80 A8 / E2 80 A9.
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\xC2\x85") return 2;
  if (line.size() >= 3) {
    const std::string_view tail = line.substr(line.size() - 3);
    if (tail == "\xE2\x80\xA8" || tail == "\xE2\x80\xA9") return 3;
  }
  return 0;
}

// "1048576 bytes, 32768 lines" for the too-large notice.
std::string text_size(std::string_view text) {
  return std::to_string(text.size()) + " bytes, " +
         std::to_string(support::splitlines(text, false).size()) + " lines";
}

}  // namespace

std::optional<std::vector<std::string>> unified_diff_within(std::string_view old_content,
                                                            std::string_view new_content,
                                                            std::string_view from_file,
                                                            std::string_view to_file,
                                                            std::size_t work_limit) {
  const Lines a = support::splitlines(old_content, true);
  const Lines b = support::splitlines(new_content, true);
  std::vector<Opcode> codes;
  try {
    codes = Matcher(a, b, work_limit).opcodes();
  } catch (const WorkLimitReached&) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& group : grouped_opcodes(std::move(codes), 3)) {
    if (out.empty()) {
      out.push_back("--- " + std::string(from_file) + "\n");
      out.push_back("+++ " + std::string(to_file) + "\n");
    }
    out.push_back("@@ -" + format_range(group.front().i1, group.back().i2) + " +" +
                  format_range(group.front().j1, group.back().j2) + " @@\n");
    for (const auto& c : group) {
      if (c.tag == Tag::Equal) {
        for (std::size_t i = c.i1; i < c.i2; ++i) out.push_back(" " + a[i]);
        continue;
      }
      if (c.tag == Tag::Replace || c.tag == Tag::Delete)
        for (std::size_t i = c.i1; i < c.i2; ++i) out.push_back("-" + a[i]);
      if (c.tag == Tag::Replace || c.tag == Tag::Insert)
        for (std::size_t j = c.j1; j < c.j2; ++j) out.push_back("+" + b[j]);
    }
  }
  return out;
}

std::vector<std::string> unified_diff(std::string_view old_content, std::string_view new_content,
                                      std::string_view from_file, std::string_view to_file) {
  return *unified_diff_within(old_content, new_content, from_file, to_file, SIZE_MAX);
}

void display_content_diff(std::string_view old_content, std::string_view new_content,
                          std::string_view from_file, std::string_view to_file) {
  if (old_content.empty()) return;
  // Labels hold file names and diff lines the agent's text: both are shown with their control
  // characters made visible, so only the diff's own colours reach the terminal.
  const std::string from_shown = support::visible_controls(from_file);
  const std::string to_shown = support::visible_controls(to_file);
  const auto lines =
      unified_diff_within(old_content, new_content, from_file, to_file, kShownDiffWorkLimit);
  if (!lines) {
    support::console::echo("\n⚠️ 差異過大，不逐行顯示 (Diff too large to show: " + from_shown + " " +
                           text_size(old_content) + " -> " + to_shown + " " +
                           text_size(new_content) + ")");
    return;
  }
  if (lines->empty()) {
    support::console::echo("\n✅ 內容與原版本無異。");
    return;
  }
  support::console::echo("\n--- 🔍 變更差異比對 (Diff: " + from_shown + " -> " + to_shown + ") ---");
  for (const auto& line : *lines) {
    const std::string shown = support::visible_controls(
        std::string_view(line).substr(0, line.size() - line_end_length(line)));
    if (shown.starts_with("+") && !shown.starts_with("+++"))
      support::console::secho(shown, support::console::Color::Green);
    else if (shown.starts_with("-") && !shown.starts_with("---"))
      support::console::secho(shown, support::console::Color::Red);
    else
      support::console::echo(shown);
  }
}

}  // namespace brivane::agentbridge

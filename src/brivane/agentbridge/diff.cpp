// Unified line diff with the alignment and hunk grouping of Python's difflib, so the diff the user
// sees is the one a reviewer running difflib on the same texts would see.
#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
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

// Ratcliff/Obershelp matching as difflib.SequenceMatcher(None, a, b) does it, popular-element
// heuristic included (b of 200 lines or more drops lines that occur in more than 1% + 1 of b).
class Matcher {
 public:
  Matcher(const Lines& a, const Lines& b) : a_(a), b_(b) {
    for (std::size_t j = 0; j < b_.size(); ++j) b2j_[b_[j]].push_back(j);
    const std::size_t n = b_.size();
    if (n >= 200) {
      const std::size_t ntest = n / 100 + 1;
      for (auto it = b2j_.begin(); it != b2j_.end();) {
        if (it->second.size() > ntest) it = b2j_.erase(it);
        else ++it;
      }
    }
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
  Block longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) const {
    std::size_t besti = alo, bestj = blo, bestsize = 0;
    std::unordered_map<std::size_t, std::size_t> j2len, newj2len;
    for (std::size_t i = alo; i < ahi; ++i) {
      newj2len.clear();
      auto it = b2j_.find(a_[i]);
      if (it != b2j_.end()) {
        for (std::size_t j : it->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          std::size_t k = 1;
          if (j > 0) {
            auto prev = j2len.find(j - 1);
            if (prev != j2len.end()) k = prev->second + 1;
          }
          newj2len[j] = k;
          if (k > bestsize) {
            besti = i - k + 1;
            bestj = j - k + 1;
            bestsize = k;
          }
        }
      }
      std::swap(j2len, newj2len);
    }
    // No junk function is used, so the extension over equal neighbours (popular lines included)
    // is the only one that applies.
    while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi &&
           a_[besti + bestsize] == b_[bestj + bestsize])
      ++bestsize;
    return {besti, bestj, bestsize};
  }

  std::vector<Block> matching_blocks() const {
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> queue = {
        {0, a_.size(), 0, b_.size()}};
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
    merged.push_back({a_.size(), b_.size(), 0});
    return merged;
  }

  const Lines& a_;
  const Lines& b_;
  std::unordered_map<std::string, std::vector<std::size_t>> b2j_;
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

}  // namespace

std::vector<std::string> unified_diff(std::string_view old_content, std::string_view new_content,
                                      std::string_view from_file, std::string_view to_file) {
  const Lines a = support::splitlines(old_content, true);
  const Lines b = support::splitlines(new_content, true);
  std::vector<std::string> out;
  Matcher matcher(a, b);
  for (const auto& group : grouped_opcodes(matcher.opcodes(), 3)) {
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

void display_content_diff(std::string_view old_content, std::string_view new_content,
                          std::string_view from_file, std::string_view to_file) {
  if (old_content.empty()) return;
  const auto lines = unified_diff(old_content, new_content, from_file, to_file);
  if (lines.empty()) {
    support::console::echo("\n✅ 內容與原版本無異。");
    return;
  }
  support::console::echo("\n--- 🔍 變更差異比對 (Diff: " + std::string(from_file) + " -> " +
                         std::string(to_file) + ") ---");
  for (const auto& line : lines) {
    const std::string_view shown =
        std::string_view(line).substr(0, line.size() - line_end_length(line));
    if (shown.starts_with("+") && !shown.starts_with("+++"))
      support::console::secho(shown, support::console::Color::Green);
    else if (shown.starts_with("-") && !shown.starts_with("---"))
      support::console::secho(shown, support::console::Color::Red);
    else
      support::console::echo(shown);
  }
}

}  // namespace brivane::agentbridge

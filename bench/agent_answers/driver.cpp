// Times the two answer paths whose cost grows with the answer, in one process each:
//   driver diff reordered <bytes>  the coloured diff (printed to standard output) of two texts of
//                                  short lines: the old one going round n/100 + 1 texts, the new
//                                  one through the same texts in another order
//   driver diff edited <bytes>     the same for an ordinary refactor: distinct lines, one in 50
//                                  changed
//   driver unwrap <bytes>          mmd-gen's wrapper clean-up of an answer in nested wrappers
// Each prints the seconds taken on standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brivane/agentbridge.hpp"
#include "brivane/chartweave.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int usage() {
  std::fprintf(stderr, "usage: driver diff reordered|edited <bytes> | driver unwrap <bytes>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "diff" && argc == 4) {
    const std::string shape = argv[2];
    const std::size_t bytes = std::strtoull(argv[3], nullptr, 10);
    std::string a, b;
    if (shape == "reordered") {
      const std::size_t n = bytes / 6, texts = n / 100 + 1;
      for (std::size_t i = 0; a.size() < bytes; ++i) a += "x" + std::to_string(i % texts) + "\n";
      for (std::size_t i = 0; b.size() < bytes; ++i)
        b += "x" + std::to_string(i * 7 % texts) + "\n";
    } else if (shape == "edited") {
      for (std::size_t i = 0; a.size() < bytes; ++i) {
        const std::string line = "echo \"step " + std::to_string(i) + "\" >> \"$LOG\"\n";
        a += line;
        b += i % 50 == 25 ? "  " + line : line;
      }
    } else {
      return usage();
    }
    const auto start = Clock::now();
    brivane::agentbridge::display_content_diff(a, b, "old.sh (Original)", "old.sh (Refactored)");
    std::fflush(stdout);
    std::fprintf(stderr, "%.3f\n", seconds_since(start));
    return 0;
  }
  if (mode == "unwrap" && argc == 3) {
    namespace cw = brivane::chartweave;
    const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
    const std::size_t depth = bytes / (cw::PREFIX_DIV.size() + cw::SUFFIX_DIV.size() + 2);
    std::string answer;
    for (std::size_t i = 0; i < depth; ++i) answer.append(cw::PREFIX_DIV).append("\n");
    answer += "```mermaid\nflowchart TB\n  A --> B\n```";
    for (std::size_t i = 0; i < depth; ++i) answer.append("\n").append(cw::SUFFIX_DIV);
    const auto start = Clock::now();
    const std::string saved = cw::normalize_wrapper(answer);
    const double took = seconds_since(start);
    if (saved.find(cw::PREFIX_DIV, 1) != std::string::npos) return 1;  // more than one wrapper
    std::fprintf(stderr, "%.3f\n", took);
    return 0;
  }
  return usage();
}

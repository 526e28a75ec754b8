// Stages of html-index on a prepared folder (see run.sh), as processes of their own:
//   driver load <config> <runs>   the fastest of <runs> configuration loads, in ms, on stdout
//   driver pack <folder> <config> one packing process: load, scan and pack, as the command does
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brivane/pagetrove.hpp"
#include "kelmtools/yaml_files.hpp"

namespace pt = brivane::pagetrove;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "load" && argc == 4) {
    double best = 1e300;
    for (int i = 0, n = std::atoi(argv[3]); i < n; ++i) {
      auto t = Clock::now();
      auto cfg = kelmtools::load_yaml_config(argv[2]);
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
      if (!cfg) return 2;
      if (ms < best) best = ms;
    }
    std::printf("%.2f\n", best);
    return 0;
  }
#ifndef LOAD_ONLY  // an earlier checkout's objects are linked for the load alone
  if (mode == "pack" && argc == 4 && chdir(argv[2]) == 0) {
    auto cfg = kelmtools::load_yaml_config(argv[3]);
    if (!cfg || !cfg->is_map()) return 2;
    auto scanned = pt::extract_docs_and_find_actual_files(cfg->as_map());
    return pt::zip_latest_version_files(scanned.actual_files, "package.zip") ? 0 : 1;
  }
#endif
  std::fprintf(stderr, "usage: driver load <config> <runs> | driver pack <folder> <config>\n");
  return 2;
}

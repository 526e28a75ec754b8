// Times the stages of one html-index run on a prepared folder (see run.sh), with logging off.
// Prints on standard error: "<scan+match ms> <pack ms> <run ms>", where run is the whole application run
// (scan, package, matching, offer, synchronisation, write-back, page).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "brivane/pagetrove.hpp"
#include "kelmtools/file_io.hpp"

namespace pt = brivane::pagetrove;
using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int main(int argc, char** argv) {
  if (argc != 3 || chdir(argv[1]) != 0) {
    std::fprintf(stderr, "usage: driver <folder> <config>\n");
    return 2;
  }
  kelmtools::set_log_sink([](kelmtools::Level, const std::string&, const std::string&) {});
  auto cfg = kelmtools::load_yaml_config(argv[2]);
  if (!cfg || !cfg->is_map()) return 2;

  auto t = Clock::now();
  auto scanned = pt::extract_docs_and_find_actual_files(cfg->as_map());
  auto files = scanned.actual_files;
  files.push_back("package.zip");
  pt::update_docs_to_latest_versions(scanned.docs, files);
  double match_ms = ms_since(t);

  t = Clock::now();
  pt::zip_latest_version_files(scanned.actual_files, "package.zip");
  double pack_ms = ms_since(t);

  auto fresh = kelmtools::load_yaml_config(argv[2]);
  t = Clock::now();
  pt::HtmlIndexApp(fresh->as_map(), std::string(argv[2])).run();
  double run_ms = ms_since(t);
  std::fprintf(stderr, "%.1f %.1f %.1f\n", match_ms, pack_ms, run_ms);
  return 0;
}

// Version parsing and ordering on arbitrary text: the next release and candidate are well
// formed, and the document version order is a consistent order on any three names.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brivane/pagetrove.hpp"
#include "brivane/quillmark.hpp"

namespace {

bool digits_and_dots(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  namespace qm = brivane::quillmark;
  (void)qm::parse_version(input);
  const auto [release, candidate] = qm::get_next_versions(input);
  if (!digits_and_dots(release)) std::abort();
  if (candidate.rfind(release + "rc", 0) != 0) std::abort();

  // Three names separated by newlines; their version keys must order consistently.
  namespace pt = brivane::pagetrove;
  std::string names[3];
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = input.find('\n', start);
    names[i] = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? input.size() : end + 1;
  }
  (void)pt::clean_version(names[0]);
  const pt::VersionKey k[3] = {pt::get_version_key(names[0]), pt::get_version_key(names[1]),
                               pt::get_version_key(names[2])};
  auto cmp = [&](int a, int b) { return pt::compare_version_keys(k[a], k[b]); };
  for (int a = 0; a < 3; ++a) {
    if (cmp(a, a) != 0) std::abort();
    for (int b = 0; b < 3; ++b) {
      const int ab = cmp(a, b);
      if ((ab < 0) != (cmp(b, a) > 0)) std::abort();
      for (int c = 0; c < 3; ++c)
        if (ab <= 0 && cmp(b, c) <= 0 && cmp(a, c) > 0) std::abort();
    }
  }
  return 0;
}

// Load, write, load: a configuration that loads must either be written so that it loads back as
// the identical value, or be refused by the writer. Any other outcome (a crash, a hang, a written
// text that does not load or loads as something else) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "support/yaml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  support::Value loaded;
  try {
    loaded = support::yaml_parse(text);
  } catch (const support::YamlError&) {
    return 0;
  }
  std::string written;
  try {
    written = support::yaml_dump(loaded);
  } catch (const support::YamlError&) {
    return 0;  // refused: a text that is not UTF-8
  }
  support::Value again;
  try {
    again = support::yaml_parse(written);
  } catch (const support::YamlError& e) {
    std::fprintf(stderr, "written text does not load: %s\n---\n%s\n", e.what(), written.c_str());
    std::abort();
  }
  if (!support::identical(loaded, again)) {
    std::fprintf(stderr, "written text loads as another value\n---\n%s\n", written.c_str());
    std::abort();
  }
  if (support::yaml_dump(again) != written) {
    std::fprintf(stderr, "writing is not stable\n---\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}

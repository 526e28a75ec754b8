// README field lines and setup.py readers on arbitrary text: no crash, no hang, and the setup.py
// version finder and rewriter agree on which assignments there are.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "brivane/hearthkit/fields.hpp"
#include "brivane/quillmark.hpp"
#include "kelmtools/package_info.hpp"
#include "support/paths.hpp"

namespace {

// One scratch file for the whole run, removed at exit: the replay runs under ctest on every build.
struct ScratchFile {
  std::string path;
  ScratchFile() {
    char tmpl[] = "/tmp/brivane-fuzz-fields-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    path = tmpl;
  }
  ~ScratchFile() { ::unlink(path.c_str()); }
};

const std::string& scratch_file() {
  static const ScratchFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string& path = scratch_file();
  if (!support::paths::write_atomic(path, text)) return 0;

  (void)brivane::hearthkit::parse_readme_info(path);
  (void)kelmtools::get_package_name_version(path);
  (void)kelmtools::get_cli_name(path, "default-cli");

  namespace qm = brivane::quillmark;
  if (qm::find_setup_version(text)) {
    // Whatever assignment the finder reads, the rewriter replaces.
    const std::string rewritten = qm::rewrite_setup_version(text, "9.9.9");
    if (qm::find_setup_version(rewritten) != std::optional<std::string>("9.9.9")) std::abort();
  }
  return 0;
}

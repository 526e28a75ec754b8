// A Python project's package facts (setup.py is read as text, never run).
#pragma once

#include <string>
#include <string_view>

namespace kelmtools {

struct PackageInfo {
  std::string name = "unknown";
  std::string version = "unknown";
  std::string author = "unknown";
};
PackageInfo get_package_name_version(const std::string& setup_path = "setup.py");
std::string get_cli_name(const std::string& setup_path, std::string_view default_name);

}  // namespace kelmtools

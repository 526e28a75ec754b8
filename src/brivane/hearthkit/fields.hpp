// README field lines: the author, project name and version a README states.
#pragma once

#include <optional>
#include <string>

#include "kelmtools/app_logging.hpp"

namespace brivane::hearthkit {

struct ReadmeInfo {
  std::optional<std::string> author;
  std::optional<std::string> project_name;
  std::optional<std::string> version;
};

// 從現有的 README.md 內容中解析出 Author, ProjectName, Version。
// 若讀取或解析失敗，對應欄位回傳 None。
ReadmeInfo parse_readme_info(const std::string& readme_path,
                             const kelmtools::Logger* logger = nullptr);

}  // namespace brivane::hearthkit

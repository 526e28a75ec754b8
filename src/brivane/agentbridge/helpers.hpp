// The bridge's project text helpers and its Gemini client set-up: part of what the bridge offers,
// though no agent run needs them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelmtools/app_logging.hpp"

namespace brivane::agentbridge {

// ---- project text helpers ----
// The first "def cmd_..." entry function named in a Python source file; "" when the file is
// missing or names none. A file that cannot be read throws; bytes that are not UTF-8 are
// passed over.
std::string extract_function_name(const std::string& file_path);
// The files of (path, display name) pairs as one Markdown text, a fenced block under a header
// line each; unreadable and empty files are left out, and none at all gives "".
std::string combine_files_content(const std::vector<std::pair<std::string, std::string>>& file_info_list,
                                  const kelmtools::Logger* logger = nullptr);

// ---- Gemini client ----
// A minimal Gemini API client: holds the key and the service address; does no network work when
// created. The key is never logged, shown or returned.
class GeminiClient {
 public:
  explicit GeminiClient(std::string api_key);
  const std::string& base_url() const { return base_url_; }
  bool has_key() const { return !api_key_.empty(); }

 private:
  std::string api_key_;
  std::string base_url_;
};
// (client, error): the given client back, or a new one from GEMINI_API_KEY (also read from a
// .env file found upward from the working folder; variables already set are not replaced).
std::pair<std::shared_ptr<GeminiClient>, std::optional<std::string>> init_ai_service(
    std::shared_ptr<GeminiClient> existing_client = nullptr);

}  // namespace brivane::agentbridge

// The bridge's project text helpers and its Gemini client set-up.
#include "brivane/agentbridge/helpers.hpp"

#include <cstdlib>
#include <stdexcept>

#include "brivane/agentbridge.hpp"
#include "kelmtools/files.hpp"
#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::agentbridge {

// The path is normalised first, so a missing file returns "" before any read is tried; a file that
// exists but cannot be read throws with the reader's error and the path.
std::string extract_function_name(const std::string& path_text) {
  const std::string file_path = support::paths::normpath(path_text);
  if (!support::paths::exists(file_path)) return "";
  std::string err;
  auto bytes = support::paths::read_bytes(file_path, &err);
  if (!bytes) throw std::runtime_error(err + ": '" + file_path + "'");
  // Searched as it stands: a byte that is not UTF-8 (the agent's own, in a module saved as it
  // wrote it) matches nothing and ends no run.
  static const support::Regex re(std::string("def[") + support::PY_SPACE_CLASS +
                                 "]+(cmd_\\w+)");
  // The search runs over the raw bytes, so the first match anywhere in the file wins, even one
  // inside a string or a comment. Group 1 is the name alone: "def  cmd_build(" gives "cmd_build".
  auto m = re.search(*bytes);
  return m ? m->group(1) : std::string();
}

std::string combine_files_content(
    const std::vector<std::pair<std::string, std::string>>& file_info_list,
    const kelmtools::Logger* logger) {
  std::vector<std::string> blocks;
  for (const auto& [path, display] : file_info_list) {
    // The suffix is lowered only to pick the fence language, so "A.PY" gets "python" and any other
    // suffix gets an unlabelled fence. The header keeps the suffix as written.
    const std::string ext = support::lower(support::paths::suffix(path));
    const char* lang = ext == ".py" ? "python" : ext == ".md" ? "markdown" : "";
    const std::string text =
        kelmtools::load_local_file_content(path, "檔案 " + display + ext, logger);
    // The loader's empty result (an empty or unreadable file) leaves the file out with no
    // placeholder.
    if (text.empty()) continue;
    blocks.push_back("--- 檔案名稱: " + display + ext + " ---\n```" + lang + "\n" + text +
                     "\n```");
  }
  if (blocks.empty()) return "";
  // Blocks are split by a blank line, and the text ends with two newlines so more text can follow
  // at once; no blocks gives "".
  return support::join(blocks, "\n\n") + "\n\n";
}

// ---------------------------------------------------------------------------------------------
// Gemini client

GeminiClient::GeminiClient(std::string api_key)
    : api_key_(std::move(api_key)),
      base_url_("https://generativelanguage.googleapis.com/v1beta") {}

namespace {

// One value of a .env line: quotes removed (escapes read inside double quotes), an unquoted
// value ends before " #".
std::string dotenv_value(std::string_view raw) {
  // As an example, "abc # note" gives "abc", and a quoted value returns at its closing quote, so
  // anything after it is dropped.
  std::string v = support::strip(raw);
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'')) {
    const char q = v[0];
    std::string out;
    std::size_t i = 1;
    for (; i < v.size() && v[i] != q; ++i) {
      // Only double quotes read escapes. Letters other than n, t and r stand for themselves, so \"
      // puts a quote in the value without closing it. A trailing lone backslash is kept.
      if (q == '"' && v[i] == '\\' && i + 1 < v.size()) {
        const char n = v[++i];
        out.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n);
      } else {
        out.push_back(v[i]);
      }
    }
    // An unclosed quote falls through, so the value keeps its opening quote and is cut at " #"
    // like an unquoted one.
    if (i < v.size()) return out;  // closed quote
  }
  const auto hash = v.find(" #");
  if (hash != std::string::npos) v = support::rstrip(std::string_view(v).substr(0, hash));
  return v;
}

// The nearest .env from the working folder upward; "" when there is none.
std::string find_dotenv() {
  std::string dir = support::paths::cwd();
  while (true) {
    // The root folder gives "/.env" rather than "//.env".
    const std::string candidate = dir == "/" ? "/.env" : dir + "/.env";
    if (support::paths::is_file(candidate)) return candidate;
    const std::string up = support::paths::parent(dir);
    // The root's parent is itself, which ends the climb.
    if (up == dir) return "";
    dir = up;
  }
}

// Sets the file's variables that the process does not have yet.
void load_dotenv(const std::string& path) {
  std::string err;
  auto bytes = support::paths::read_bytes(path, &err);
  if (!bytes) throw std::runtime_error("cannot read " + path + ": " + err);
  // Strict decoding rejects the whole file on any bad byte, before any variable is set.
  auto text = support::decode_utf8(*bytes, support::Utf8Errors::Strict);
  if (!text) throw std::runtime_error(path + " is not UTF-8 text");
  for (const auto& raw : support::splitlines(*text)) {
    std::string line = support::strip(raw);
    if (line.empty() || line[0] == '#') continue;
    // Taking seven characters skips the "export " prefix, so "export KEY=v" reads as "KEY=v".
    if (line.rfind("export ", 0) == 0) line = support::lstrip(std::string_view(line).substr(7));
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = support::strip(std::string_view(line).substr(0, eq));
    if (key.empty()) continue;
    // A variable already set wins even when empty. Within the file, a repeated key keeps its first
    // value, since the first setenv makes it present.
    if (std::getenv(key.c_str()) != nullptr) continue;
    const std::string value = dotenv_value(std::string_view(line).substr(eq + 1));
    ::setenv(key.c_str(), value.c_str(), 0);
  }
}

}  // namespace

std::pair<std::shared_ptr<GeminiClient>, std::optional<std::string>> init_ai_service(
    std::shared_ptr<GeminiClient> existing_client) {
  log().info("🤖 正在初始化 Gemini API ...");
  // A client that is passed in comes back untouched, and no .env is read.
  if (existing_client) return {existing_client, std::nullopt};
  try {
    const std::string env_file = find_dotenv();
    if (!env_file.empty()) load_dotenv(env_file);
    const char* key = std::getenv("GEMINI_API_KEY");
    if (key == nullptr || *key == '\0')
      return {nullptr, "❌ 找不到 GEMINI_API_KEY，請確認環境變數或 .env 檔案是否設定正確。"};
    return {std::make_shared<GeminiClient>(key), std::nullopt};
  } catch (const std::exception& e) {
    return {nullptr, std::string(e.what())};
  }
}

}  // namespace brivane::agentbridge

// Fetching goal, skill and template files from the project's repository (or a local checkout of
// it). Only a complete successful body ever reaches the destination path.
#include "kelmtools/download.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <string>

#include "kelmtools/detail.hpp"
#include "kelmtools/files.hpp"
#include "kelmtools/output_paths.hpp"
#include "support/dynlib.hpp"
#include "support/console.hpp"
#include "support/paths.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace kelmtools {

using detail::log_to;

namespace {

// These defaults are used when BRIVANE_REPO_URL or BRIVANE_LIB_REPO_URL is unset or empty.
constexpr const char* kDefaultRepo = "https://github.com/brivane/bri-vane";
constexpr const char* kDefaultLibRepo = "https://github.com/brivane/kelmtools";
// This marker both builds repository addresses and locates the path inside a local checkout.
constexpr std::string_view kBlobMaster = "/blob/master/";
// Goal and template files are small; a body beyond this is not what we asked for.
constexpr std::size_t kMaxBody = 64u * 1024u * 1024u;

// A variable that is set but empty counts as unset and yields the fallback.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

std::string trim_slashes(std::string_view s, bool leading, bool trailing) {
  while (leading && !s.empty() && s.front() == '/') s.remove_prefix(1);
  while (trailing && !s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// A scheme needs "://", so "C:/x" and "/home/x" do not count as addresses.
bool has_scheme(std::string_view s) {
  static const support::Regex scheme("^[A-Za-z][A-Za-z0-9+.-]*://");
  return scheme.search(s).has_value();
}

struct Source {
  bool local = false;
  std::string where;
};

Source classify(std::string_view url) {
  std::string resolved = resolve_download_source(url);
  Source s;
  s.local = !has_scheme(resolved);
  s.where = std::move(resolved);
  return s;
}

size_t collect(char* data, size_t size, size_t nmemb, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * nmemb;
  // Checking before the append keeps the body at or under kMaxBody. Returning a count other than n
  // makes curl abort the transfer.
  if (body->size() + n > kMaxBody) return 0;  // makes curl stop with a write error
  body->append(data, n);
  return n;
}

// libcurl and its TLS and protocol libraries are loaded only when a download actually happens:
// linking them up front cost every start of the program (even --help) tens of milliseconds in
// the dynamic loader.
struct CurlApi {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  std::string load_error;
};

// The loader runs once, on first use, as a function-local static. curl_global_init is called only
// when all seven symbols were bound.
const CurlApi& curl_api() {
  static const CurlApi api = [] {
    CurlApi a;
    void* lib = support::open_library("libcurl.so.4", &a.load_error);
    if (lib == nullptr) return a;
    std::string& e = a.load_error;
    bool ok = support::bind_symbol(lib, "curl_global_init", a.global_init, &e) &&
              support::bind_symbol(lib, "curl_easy_init", a.easy_init, &e) &&
              support::bind_symbol(lib, "curl_easy_setopt", a.easy_setopt, &e) &&
              support::bind_symbol(lib, "curl_easy_perform", a.easy_perform, &e) &&
              support::bind_symbol(lib, "curl_easy_getinfo", a.easy_getinfo, &e) &&
              support::bind_symbol(lib, "curl_easy_cleanup", a.easy_cleanup, &e) &&
              support::bind_symbol(lib, "curl_easy_strerror", a.easy_strerror, &e);
    if (ok) a.global_init(CURL_GLOBAL_DEFAULT);
    return a;
  }();
  return api;
}

bool fetch_http(const std::string& url, std::string& body, std::string& err) {
  const CurlApi& api = curl_api();
  // Every caller checks load_error before using any function pointer, which stays null when
  // loading failed.
  if (!api.load_error.empty()) {
    err = api.load_error;
    return false;
  }
  CURL* curl = api.easy_init();
  if (curl == nullptr) {
    err = "cannot start the HTTP client";
    return false;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  auto set = api.easy_setopt;
  set(curl, CURLOPT_URL, url.c_str());
  // Only web addresses, also after a redirect: a redirect must not turn into a local file read.
  set(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(curl, CURLOPT_FOLLOWLOCATION, 1L);
  set(curl, CURLOPT_MAXREDIRS, 10L);
  set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  set(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  set(curl, CURLOPT_TIMEOUT, 60L);
  set(curl, CURLOPT_NOSIGNAL, 1L);
  set(curl, CURLOPT_USERAGENT, "bri-vane");
  set(curl, CURLOPT_ERRORBUFFER, errbuf);
  set(curl, CURLOPT_WRITEFUNCTION, collect);
  set(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = api.easy_perform(curl);
  long code = 0;
  // The status is read before easy_cleanup, because the handle is gone afterwards.
  api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  api.easy_cleanup(curl);
  if (rc != CURLE_OK) {
    // Curl's own detailed message is preferred; the generic text for the code is the fallback.
    err = errbuf[0] != '\0' ? std::string(errbuf) : std::string(api.easy_strerror(rc));
    if (std::string hint = certificate_hint(rc); !hint.empty()) err += " (" + hint + ")";
    return false;
  }
  // The status is checked after redirects were followed. For example, a final 404 gives "HTTP
  // status 404" even though the transfer succeeded.
  if (code < 200 || code > 299) {
    err = "HTTP status " + std::to_string(code);
    return false;
  }
  return true;
}

// The file name an address points at, without query or fragment.
std::string file_name_of(std::string_view url) {
  auto cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  auto slash = url.rfind('/');
  std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
  return support::percent_decode_bytes(last);
}

}  // namespace

// Only these two codes get a hint. Any other code gives "", and fetch_http then appends nothing.
std::string certificate_hint(long curl_code) {
  switch (curl_code) {
    case CURLE_SSL_CACERT_BADFILE:
      return "這台機器沒有可用的憑證授權中心 (CA) 憑證，無法驗證 HTTPS 下載：請安裝 ca-certificates，"
             "例如 sudo apt-get install ca-certificates";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "無法驗證伺服器的憑證；若這台機器沒有安裝憑證授權中心 (CA) 憑證，請安裝 ca-certificates，"
             "例如 sudo apt-get install ca-certificates";
    default:
      return "";
  }
}

std::string repo_location() { return env_or("BRIVANE_REPO_URL", kDefaultRepo); }
std::string lib_repo_location() { return env_or("BRIVANE_LIB_REPO_URL", kDefaultLibRepo); }

std::string repo_file_url(std::string_view location, std::string_view folder,
                          std::string_view file) {
  std::string url = trim_slashes(location, false, true);
  url += kBlobMaster;
  std::string f = trim_slashes(folder, true, true);
  if (!f.empty()) url += f + "/";
  url += trim_slashes(file, true, false);
  return url;
}

std::string resolve_download_source(std::string_view url) {
  static const support::Regex github(
      "^https?://(?:www\\.)?github\\.com/([^/]+)/([^/]+)/blob/(.+)$");
  if (auto m = github.match(url)) {
    return "https://raw.githubusercontent.com/" + m->group(1) + "/" + m->group(2) + "/" +
           m->group(3);
  }
  std::string_view rest = url;
  bool file_scheme = false;
  if (rest.substr(0, 7) == "file://") {
    rest.remove_prefix(7);
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    file_scheme = true;
  }
  // Other schemes pass through unchanged. They then count as remote, and curl only accepts http
  // and https.
  if (!file_scheme && has_scheme(rest)) return std::string(url);
  // A local checkout: the file lies at the same place below the folder as below the branch.
  auto at = rest.rfind(kBlobMaster);
  if (at == std::string_view::npos) return std::string(rest);
  std::string location(rest.substr(0, at));
  std::string tail(rest.substr(at + kBlobMaster.size()));
  // An empty location keeps the result absolute: "/blob/master/x" gives "/x".
  return location.empty() ? "/" + tail : location + "/" + tail;
}

// The whole body is read or fetched before anything is written. A failed read therefore leaves the
// destination untouched.
bool download_file(const std::string& url, const std::string& dest, std::string* err,
                   const BeforeWrite& before_write) {
  std::string why;
  auto fail = [&](std::string reason) {
    if (err) *err = std::move(reason);
    return false;
  };
  Source src = classify(url);
  std::string body;
  if (src.local) {
    auto bytes = support::paths::read_bytes(src.where, &why);
    if (!bytes) return fail(src.where + ": " + why);
    body = std::move(*bytes);
  } else if (!fetch_http(src.where, body, why)) {
    return fail(src.where + ": " + why);
  }
  // The hook runs only once a body is in hand, right before the folder is made and the write
  // happens.
  if (before_write) before_write();
  if (!support::paths::make_dirs(support::paths::parent(dest), &why)) return fail(why);
  if (!support::paths::write_atomic(dest, body, &why)) return fail(dest + ": " + why);
  return true;
}

std::string load_or_download_content(const std::string& local_path, const std::string& url,
                                     std::string_view label, const Logger* logger,
                                     const BeforeWrite& before_write) {
  std::string what = detail::with_label(label, "檔案");
  // An empty path returns "" at once, without logging or downloading.
  if (local_path.empty()) return "";
  // lexists means any existing entry, even a dangling link, is read as it is and never downloaded
  // over.
  if (!support::paths::lexists(local_path)) {
    // A local checkout is read at its own path, which is what the line names; a web address is
    // named as given.
    const Source src = classify(url);
    log_to(logger, Level::Info, "⬇️ 下載 " + what + ": " + (src.local ? src.where : url));
    std::string err;
    if (!download_file(url, local_path, &err, before_write)) {
      // A failed download returns "", just like an empty path, after the warning.
      log_to(logger, Level::Warning, "⚠️ 無法下載 " + what + ": " + err);
      return "";
    }
  }
  return load_local_file_content(local_path, label, logger);
}

std::vector<std::string> download_and_save_from_registry(const Value& registry,
                                                         const std::string& output_dir,
                                                         std::string_view title,
                                                         std::string_view label_prefix) {
  const Logger& log = lazy_logger("kelmtools");
  std::vector<std::string> displays, urls;
  // Only map entries with a non-empty string "url" are kept; all others are skipped silently.
  // displays and urls stay parallel, so one menu index selects both.
  if (registry.is_list()) {
    for (const Value& entry : registry.as_list()) {
      if (!entry.is_map()) continue;
      const Value* url = entry.as_map().find("url");
      if (url == nullptr || !url->is_str() || url->as_str().empty()) continue;
      const Value* display = entry.as_map().find_given("display");
      urls.push_back(url->as_str());
      displays.push_back(display != nullptr ? display->py_str() : url->as_str());
    }
  }
  if (urls.empty()) {
    log.warning("⚠️ 沒有可下載的項目");
    return {};
  }
  support::console::echo("");
  if (!title.empty()) support::console::echo(title);
  detail::print_menu(displays);
  // Picks come back in the order typed, with repeats dropped. Enter alone picks nothing, so
  // nothing is saved.
  auto picked = detail::ask_numbers(
      urls.size(), true, "請選擇要下載的編號（可多選，以逗號或空白分隔；直接按 Enter 略過）: ");
  std::vector<std::string> saved;
  for (std::size_t i : picked) {
    std::string what = std::string(label_prefix) + displays[i];
    std::string name = file_name_of(urls[i]);
    // The name comes from configuration: it must not lead the write out of the output folder.
    if (!is_safe_file_name(name)) {
      log.error("❌ 無效的檔名，略過 " + what + ": " + urls[i]);
      continue;
    }
    std::string dest = detail::join_path(setup_output_dir(output_dir), name);
    std::string err;
    // A failed item is logged and the loop goes on. Only the paths actually written are returned.
    if (download_file(urls[i], dest, &err)) {
      log.info("✅ 已下載 " + what + ": " + dest);
      saved.push_back(dest);
    } else {
      log.error("❌ 下載失敗 " + what + ": " + err);
    }
  }
  return saved;
}

}  // namespace kelmtools

// Release version arithmetic and the source diff since the last release.
#include <string>

#include "brivane/quillmark.hpp"
#include "support/process.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::quillmark {

namespace {

// Tags come from users and CI; only ASCII digits are taken as version numbers.
const support::Regex& version_pattern() {
  static const support::Regex re("^([0-9]+\\.[0-9]+\\.[0-9]+)(?:rc([0-9]+))?$");
  return re;
}

std::string strip_leading_zeros(std::string_view digits) {
  auto pos = digits.find_first_not_of('0');
  if (pos == std::string_view::npos) return "0";
  return std::string(digits.substr(pos));
}

// git output as text: bad bytes dropped, every CR (alone or before LF) made one LF.
std::string git_text(const std::string& raw) {
  return support::universal_newlines(
      support::decode_utf8(raw, support::Utf8Errors::Ignore).value_or(""));
}

}  // namespace

std::string increment_decimal(std::string_view digits) {
  std::string n = strip_leading_zeros(digits);
  for (std::size_t i = n.size(); i-- > 0;) {
    if (n[i] != '9') {
      ++n[i];
      return n;
    }
    n[i] = '0';
  }
  return "1" + n;
}

ParsedVersion parse_version(const std::optional<std::string>& version_str) {
  if (!version_str || version_str->empty()) return {};
  std::string_view s = *version_str;
  if (s.starts_with("CICD-v")) {
    s.remove_prefix(6);
  } else if (s.starts_with("v")) {
    s.remove_prefix(1);
  }
  auto m = version_pattern().match(s);
  if (!m) return {};
  ParsedVersion out;
  out.base_version = m->group(1);
  if (m->matched(2)) out.rc_num = strip_leading_zeros(m->group_view(2));
  return out;
}

std::pair<std::string, std::string> get_next_versions(
    const std::optional<std::string>& current_version) {
  const std::pair<std::string, std::string> fallback{"0.0.1", "0.0.1rc0"};
  ParsedVersion parsed = parse_version(current_version);
  if (!parsed.base_version) return fallback;
  const std::string& base = *parsed.base_version;
  if (parsed.rc_num) return {base, base + "rc" + increment_decimal(*parsed.rc_num)};

  auto parts = support::split(base, ".");
  std::string major = strip_leading_zeros(parts.at(0));
  std::string minor = strip_leading_zeros(parts.at(1));
  std::string patch = strip_leading_zeros(parts.at(2));
  // Only an exact 9 rolls over; 10 and above simply grow.
  if (patch == "9") {
    patch = "0";
    if (minor == "9") {
      minor = "0";
      major = increment_decimal(major);
    } else {
      minor = increment_decimal(minor);
    }
  } else {
    patch = increment_decimal(patch);
  }
  std::string next_release = major + "." + minor + "." + patch;
  return {next_release, next_release + "rc0"};
}

std::pair<std::string, std::optional<std::string>> get_git_diff_since_last_tag(
    const std::string& source_dir) {
  std::optional<std::string> reference;

  // A git that cannot start at all is not caught: the caller must hear of it.
  auto describe = support::run_capture({"git", "describe", "--tags", "--abbrev=0"});
  if (describe.status == 0) {
    reference = support::strip(git_text(describe.out));
  } else {
    try {
      auto roots = support::run_capture({"git", "rev-list", "--max-parents=0", "HEAD"});
      if (roots.status == 0) {
        std::string all = support::strip(git_text(roots.out));
        auto lines = support::splitlines(all);
        reference = lines.empty() ? std::string() : lines.front();
      }
    } catch (const support::ProcessError&) {
    }
  }

  if (reference && !reference->empty()) {
    // A tag comes from whoever made it. git diff looks for some options (--no-index) before it
    // honours --end-of-options, so the tag is first turned into a commit id and only that is
    // handed to the diff.
    const std::vector<std::string> resolve{"git",  "rev-parse", "--verify", "--quiet",
                                           "--end-of-options", *reference + "^{commit}"};
    const std::string commit = support::strip(git_text(support::run_capture_checked(resolve).out));
    std::vector<std::string> argv{"git", "diff", "--end-of-options", commit, "--", source_dir};
    return {git_text(support::run_capture_checked(argv).out), reference};
  }

  try {
    auto diff = support::run_capture({"git", "diff", "HEAD~1", "--", source_dir});
    if (diff.status == 0) return {git_text(diff.out), std::string("HEAD~1")};
  } catch (const support::ProcessError&) {
  }
  return {"", std::nullopt};
}

}  // namespace brivane::quillmark

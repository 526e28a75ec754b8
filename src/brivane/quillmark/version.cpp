// Release version arithmetic and the source diff since the last release.
#include <string>

#include "brivane/quillmark.hpp"
#include "support/git.hpp"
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

// The version a tag names: without its "CICD-v" or "v" prefix (one, exact case).
std::string_view without_tag_prefix(std::string_view tag) {
  if (tag.starts_with("CICD-v")) {
    tag.remove_prefix(6);
  } else if (tag.starts_with("v")) {
    tag.remove_prefix(1);
  }
  return tag;
}

std::string strip_leading_zeros(std::string_view digits) {
  auto pos = digits.find_first_not_of('0');
  if (pos == std::string_view::npos) return "0";
  return std::string(digits.substr(pos));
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
  auto m = version_pattern().match(without_tag_prefix(*version_str));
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

std::vector<std::string> list_git_tags() {
  try {
    const support::ProcResult r = support::git::run({"tag", "--list"});
    if (r.status != 0) return {};
    return support::splitlines(support::git::text(r.out));
  } catch (const support::ProcessError&) {
    return {};
  }
}

std::optional<std::string> tag_of_version(std::string_view version,
                                          const std::vector<std::string>& tags) {
  for (const std::string& tag : tags) {
    if (tag == version || without_tag_prefix(tag) == version) return tag;
  }
  return std::nullopt;
}

FreeVersion next_free_version(const std::string& version, const std::vector<std::string>& tags) {
  FreeVersion out{version, std::nullopt};
  // Each step passes a version that a tag of its own stands for, so the tags bound the walk.
  for (std::size_t step = 0; step <= tags.size(); ++step) {
    const ParsedVersion parsed = parse_version(out.version);
    std::optional<std::string> taken = tag_of_version(out.version, tags);
    std::optional<std::string> released;
    if (parsed.rc_num) released = tag_of_version(*parsed.base_version, tags);
    if (!taken && !released) break;
    if (!out.taken_by) out.taken_by = taken ? taken : released;
    if (released) {
      out.version = get_next_versions(*parsed.base_version).first + "rc0";
    } else if (parsed.rc_num) {
      out.version = get_next_versions(out.version).second;
    } else {
      out.version = get_next_versions(out.version).first;
    }
  }
  return out;
}

std::pair<std::string, std::optional<std::string>> get_git_diff_since_last_tag(
    const std::string& source_dir) {
  std::optional<std::string> reference;

  // A git that cannot start at all is not caught: the caller must hear of it.
  auto describe = support::git::run({"describe", "--tags", "--abbrev=0"});
  if (describe.status == 0) {
    reference = support::strip(support::git::text(describe.out));
  } else {
    try {
      auto roots = support::git::run({"rev-list", "--max-parents=0", "HEAD"});
      if (roots.status == 0) {
        std::string all = support::strip(support::git::text(roots.out));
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
    const std::string commit = support::strip(support::git::output(
        {"rev-parse", "--verify", "--quiet", "--end-of-options", *reference + "^{commit}"}));
    return {support::git::output({"diff", "--end-of-options", commit, "--", source_dir}),
            reference};
  }

  try {
    auto diff = support::git::run({"diff", "HEAD~1", "--", source_dir});
    if (diff.status == 0) return {support::git::text(diff.out), std::string("HEAD~1")};
  } catch (const support::ProcessError&) {
  }
  return {"", std::nullopt};
}

}  // namespace brivane::quillmark

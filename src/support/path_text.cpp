/*
 * Pure text work on path strings with normpath as the common step: name, stem, suffix, parent,
 * join and abspath each normalise first and then cut or join the text, while cwd, abspath and the
 * exists/is_* checks ask the system, following links except in lexists and is_symlink.
 */
#include "support/path_text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace support::paths {

std::string normpath(std::string_view p) {
  if (p.empty()) return ".";
  std::string root;
  std::size_t i = 0;
  // Every leading slash is skipped here, so the parts loop never sees an empty first part; root
  // alone records which root form to keep.
  if (p[0] == '/') {
    // POSIX keeps exactly two leading slashes as their own root; three or more mean "/".
    root = (p.size() >= 2 && p[1] == '/' && (p.size() == 2 || p[2] != '/')) ? "//" : "/";
    while (i < p.size() && p[i] == '/') ++i;
  }
  std::string out = root;
  bool first = true;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view part = p.substr(i, j - i);
    // Empty parts from repeated or trailing slashes and "." parts are dropped; ".." is kept as
    // text, so "a/../b" stays as it is.
    if (!part.empty() && part != ".") {
      if (!first) out.push_back('/');
      out.append(part);
      first = false;
    }
    i = j + 1;
  }
  // Only a relative path made wholly of "." and slashes ends empty here, e.g. "./." gives ".".
  if (out.empty()) return ".";
  return out;
}

std::string cwd() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
    // Any failure other than a buffer too small (such as a removed working folder) falls back to
    // "."; the buffer doubles from 4096 until the path fits.
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
}

std::string abspath(std::string_view p) {
  if (!p.empty() && p[0] == '/') return normpath(p);
  const std::string n = normpath(p);
  const std::string base = cwd();
  if (n == ".") return base;
  return normpath(base + "/" + n);
}

std::string name(std::string_view p) {
  const std::string n = normpath(p);
  if (n == "." || n == "/" || n == "//") return "";
  const std::size_t slash = n.rfind('/');
  return slash == std::string::npos ? n : n.substr(slash + 1);
}

std::string suffix(std::string_view p) {
  const std::string nm = name(p);
  const std::size_t dot = nm.rfind('.');
  // A leading or a final dot means no suffix: ".bashrc" and "a." give "", while "a.tar.gz" gives
  // ".gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == nm.size()) return "";
  return nm.substr(dot);
}

std::string stem(std::string_view p) {
  const std::string nm = name(p);
  const std::size_t dot = nm.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == nm.size()) return nm;
  return nm.substr(0, dot);
}

std::string parent(std::string_view p) {
  const std::string n = normpath(p);
  if (n == "/" || n == "//" || n == ".") return n;
  const std::size_t slash = n.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  // Keeps the POSIX "//" root: "//a" has parent "//" while "/a" has "/".
  if (slash == 1 && n[0] == '/' && n[1] == '/') return "//";
  return n.substr(0, slash);
}

std::string join(std::string_view a, std::string_view b) {
  if (!b.empty() && b[0] == '/') return normpath(b);
  if (a.empty()) return normpath(b);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return normpath(s);
}

std::string forward_slashes(std::string_view p) {
  std::string out(p);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string abspath_slashes(std::string_view p) { return forward_slashes(abspath(p)); }

std::string file_ref(std::string_view p) { return "@[" + abspath_slashes(p) + "]"; }

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool lexists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_symlink(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace support::paths

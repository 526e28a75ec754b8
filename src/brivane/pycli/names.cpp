// Names of a generated command-line project: what a subcommand name turns into, and which typed
// or configured names may name a file or folder at all.
#include <string>
#include <string_view>

#include "brivane/pycli.hpp"
#include "support/text.hpp"

namespace brivane::pycli {

std::string subcommand_class_name(std::string_view sub_cli_name) {
  std::string out;
  for (const auto& piece : support::split(sub_cli_name, "-")) out += support::capitalize(piece);
  return out;
}

std::string subcommand_stem(std::string_view sub_cli_name) {
  return support::replace_all(sub_cli_name, "-", "_");
}

std::string name_problem(std::string_view label, std::string_view name, std::string_view refused,
                         bool blanks_ok) {
  auto problem = [&](const std::string& why) {
    return std::string(label) + " " + support::py_repr(name) + " " + why;
  };
  if (!support::is_valid_utf8(name)) return problem("含有無效的 UTF-8 位元組");
  if (name == "." || name == "..") return problem("不可為「.」或「..」");
  for (char32_t c : support::to_u32(name)) {
    // C0, DEL and C1: a name holding one could hide or forge text in a terminal or a file name.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return problem("不可包含控制字元");
    if (c == '/' || c == '\\') return problem("不可包含「" + std::string(1, char(c)) + "」");
    if (!blanks_ok && support::is_py_space(c)) return problem("不可包含空白");
    std::string as_text;
    support::append_utf8(as_text, c);
    if (refused.find(as_text) != std::string_view::npos) return problem("不可包含「" + as_text + "」");
  }
  return "";
}

}  // namespace brivane::pycli

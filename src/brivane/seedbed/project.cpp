// The starter template turned into a new project: names, clone, clean-up, renames, setup.py.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brivane/pycli.hpp"
#include "brivane/seedbed.hpp"
#include "kelmtools/files.hpp"
#include "support/console.hpp"
#include "support/git.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/regex.hpp"
#include "support/text.hpp"

namespace brivane::seedbed {

namespace {

namespace fs = std::filesystem;
namespace paths = support::paths;

const char* const TEMPLATE_FOLDER = "Wrenfold";
const char* const TEMPLATE_PACKAGE = "wrenfold";
const char* const CLONE_FAILED = "❌ Git clone 失敗，請確認網路連線或 Git 設定。";

// A hidden folder in the working folder that holds the clone while it is made into the project,
// so that the final move is a rename on one file system. Removed on every way out.
class CloneArea {
 public:
  CloneArea() {
    std::string tmpl = ".seedbed-clone-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~CloneArea() {
    if (!path_.empty()) kelmtools::remove_directory(path_);
  }
  CloneArea(const CloneArea&) = delete;
  CloneArea& operator=(const CloneArea&) = delete;
  const std::string& path() const { return path_; }
  // Where git puts the template inside the area.
  std::string clone() const { return path_ + "/" + TEMPLATE_FOLDER; }

 private:
  std::string path_;
};

// Asks before each folder in the way is removed; the folders the user agreed to, or nullopt
// (with the refused folder in *declined) when the user said no.
std::optional<std::vector<std::string>> folders_to_replace(const std::vector<std::string>& folders,
                                                           std::string* declined) {
  std::vector<std::string> agreed;
  for (const auto& folder : folders) {
    if (!paths::lexists(folder)) continue;
    bool same_as_asked = false;
    for (const auto& done : agreed) {
      std::error_code ec;
      if (done == folder || fs::equivalent(done, folder, ec)) same_as_asked = true;
    }
    if (same_as_asked) continue;
    if (!support::console::confirm("💬 資料夾 " + folder + " 已存在，是否刪除並重新建立？", false)) {
      *declined = folder;
      return std::nullopt;
    }
    agreed.push_back(folder);
  }
  return agreed;
}

// Moves `from` to `to` inside the clone unless something holds `to`; a path onto itself is left
// alone. Messages name paths as they stand in the template ("Wrenfold/...").
std::optional<std::string> move_in_clone(const std::string& area, const std::string& from,
                                         const std::string& to) {
  if (from == to) return std::nullopt;
  auto shown = [&](const std::string& p) { return p.substr(area.size() + 1); };
  std::string err;
  bool exists = false;
  if (paths::rename_noreplace(from, to, &err, &exists)) return std::nullopt;
  if (exists)
    return "❌ 無法將 " + shown(from) + " 重新命名為 " + shown(to) + "：目的地已存在";
  return "❌ 無法將 " + shown(from) + " 重新命名為 " + shown(to) + ": " + err;
}

void remove_workspace_files(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (it->is_directory(ec2) && !it->is_symlink(ec2)) continue;
    if (it->path().filename().string().ends_with(".code-workspace"))
      found.push_back(it->path().string());
  }
  for (const auto& f : found) kelmtools::remove_file(f);
}

}  // namespace

// ---- names ----

ProjectNames derive_names(std::string project, std::string command, std::string subcommand) {
  ProjectNames n;
  n.class_name = pycli::subcommand_class_name(subcommand);
  n.file_name = pycli::subcommand_stem(subcommand) + ".py";
  n.pkg_name = support::lower(project);
  n.project = std::move(project);
  n.command = std::move(command);
  n.subcommand = std::move(subcommand);
  return n;
}

std::string check_names(std::string_view project, std::string_view command,
                        std::string_view module) {
  for (const std::string& problem :
       {pycli::name_problem("專案名稱", project, "\"'"),
        pycli::name_problem("指令名稱", command, "\"'="),
        pycli::name_problem("子指令名稱", module)}) {
    if (!problem.empty()) return problem;
  }
  return "";
}

std::string base_name_of(std::string_view file_name) {
  return support::replace_all(file_name, ".py", "");
}

std::string rewrite_setup_py(std::string_view text, std::string_view pkg_name,
                             std::string_view prj_name, std::string_view cli_name) {
  static const support::Regex name_re("name=[\"\\']wrenfold[\"\\']");
  static const support::Regex desc_re("description=[\"\\']Wrenfold CLI Application[\"\\']");
  static const support::Regex entry_re("['\\\"]wren-cli=wrenfold\\.cli:main['\\\"]");
  std::string out = name_re.sub(text, "name=\"" + std::string(pkg_name) + "\"");
  out = desc_re.sub(out, "description=\"" + std::string(prj_name) + " CLI Application\"");
  return entry_re.sub(out, "'" + std::string(cli_name) + "=" + std::string(pkg_name) + ".cli:main'");
}

std::string clone_folder_name(std::string_view repo) {
  std::string s(repo);
  auto drop_slashes = [&] {
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  };
  drop_slashes();
  if (s.ends_with("/.git")) s.resize(s.size() - 5);
  drop_slashes();
  if (s.ends_with(".git")) s.resize(s.size() - 4);
  const auto cut = s.find_last_of("/\\:");
  return cut == std::string::npos ? s : s.substr(cut + 1);
}

std::string mask_credentials(std::string_view text) {
  static const support::Regex userinfo("([A-Za-z][A-Za-z0-9+.\\-]*://)[^/@\\s]*@");
  return userinfo.sub(text, [](const support::Regex::Match& m) { return m.group(1) + "***@"; });
}

// ---- instantiation ----

namespace {

// Logs where the template comes from. A repository that git would clone under another folder name
// is refused before anything is cloned.
Result check_template_repo(const std::string& template_repo) {
  log().info("✅ 正在從 " + mask_credentials(template_repo) + " 下載專案範本...");
  if (clone_folder_name(template_repo) != TEMPLATE_FOLDER)
    return {false, "❌ 範本儲存庫 " + mask_credentials(template_repo) +
                       " 的資料夾名稱不是 Wrenfold，無法建立專案。"};
  return {true, ""};
}

// git's own explanation of a failed clone is logged, with the credentials hidden; the failure
// itself only says that the clone failed.
Result clone_template(const std::string& template_repo, const CloneArea& area) {
  if (area.path().empty()) return {false, "❌ 無法在目前目錄建立暫存資料夾以下載專案範本。"};
  support::ProcResult git = support::git::run({"clone", "--", template_repo, area.clone()});
  if (git.status != 0) {
    log().error("❌ git clone 失敗: " + mask_credentials(support::git::explanation(git)));
    return {false, CLONE_FAILED};
  }
  return {true, ""};
}

// The clone loses the template's repository, workspace files and configuration; its core module,
// data folder and web-UI module are named after the subcommand.
Result clean_and_rename(const CloneArea& area, const std::string& base_name) {
  log().info("✅ 開始執行專案初始化與檔案重新命名...");
  const std::string clone = area.clone();
  const std::string package = clone + "/" + TEMPLATE_PACKAGE;
  if (!kelmtools::remove_directory(clone + "/.git"))
    return {false, "❌ 無法移除範本的 .git 資料夾。"};
  remove_workspace_files(clone);
  kelmtools::remove_file(clone + "/config_wrenfold_template.yaml");

  const std::vector<std::pair<std::string, std::string>> rename_map = {
      {package + "/wren_fold.py", package + "/" + base_name + ".py"},
      {clone + "/data_wrenfold", clone + "/data_" + base_name},
      {package + "/web_ui/ui_wrenfold.py", package + "/web_ui/ui_" + base_name + ".py"},
  };
  for (const auto& [from, to] : rename_map) {
    if (!paths::lexists(from)) continue;
    if (auto problem = move_in_clone(area.path(), from, to)) return {false, *problem};
  }
  return {true, ""};
}

// setup.py gets the package name, the project's description and its console command.
Result edit_setup_py(const CloneArea& area, const std::string& pkg_name,
                     const std::string& prj_name, const std::string& cli_name) {
  auto& lg = log();
  const std::string setup_py = area.clone() + "/setup.py";
  if (!paths::lexists(setup_py)) {
    lg.warning("⚠️ 範本中沒有 setup.py，未修改套件名稱與進入點。");
    return {true, ""};
  }
  const std::string text = kelmtools::load_local_file_content(setup_py, "setup.py", &lg);
  if (text.empty()) return {false, "❌ 範本的 setup.py 無法讀取或內容為空，已停止建立專案。"};
  auto [saved, msg] = kelmtools::save_local_file_content(
      setup_py, rewrite_setup_py(text, pkg_name, prj_name, cli_name), "setup.py", &lg);
  if (!saved) {
    lg.error("❌ 無法儲存修改後的 setup.py: " + msg);
    return {false, "❌ 無法儲存修改後的 setup.py: " + msg};
  }
  return {true, ""};
}

Result rename_package(const CloneArea& area, const std::string& pkg_name) {
  const std::string package = area.clone() + "/" + TEMPLATE_PACKAGE;
  if (!paths::lexists(package)) return {true, ""};
  if (auto problem = move_in_clone(area.path(), package, area.clone() + "/" + pkg_name))
    return {false, *problem};
  return {true, ""};
}

// Only now is anything in the working folder replaced. The folders in the way are renamed aside,
// the project renamed in, and only then are the old folders deleted, so that no stop or failure
// leaves one half-deleted.
Result publish(const CloneArea& area, const std::string& prj_name,
               const std::vector<std::string>& to_replace) {
  auto& lg = log();
  support::check_interrupt();
  paths::FolderSwap swap;
  auto put_back = [&](std::string why) -> Result {
    for (const auto& [place, hidden] : swap.put_back())
      lg.error("❌ 無法將資料夾移回 " + place + "，原本的內容保留在 " + hidden);
    return {false, std::move(why)};
  };
  std::string err;
  for (const auto& folder : to_replace) {
    if (!swap.move_aside(folder, &err)) return put_back("❌ 無法移開資料夾 " + folder + ": " + err);
  }
  bool exists = false;
  if (!swap.swap_in(area.clone(), prj_name, &err, &exists)) {
    return put_back("❌ 無法建立專案資料夾 " + prj_name + "：" +
                    (exists ? std::string("已有同名的檔案或資料夾") : err));
  }
  for (const auto& left : swap.remove_old())
    lg.warning("⚠️ 無法完整刪除被取代的舊資料夾，剩餘內容在 " + left);
  return {true, "專案「" + prj_name + "」初始化已順利完成！路徑: " + paths::join(paths::cwd(), prj_name)};
}

}  // namespace

Result ZeredAduVuzaderApp::generate_project(const std::string& prj_name,
                                            const std::string& cli_name,
                                            const std::string& file_name) {
  // A stop signal only sets the flag while the working folder changes; it is raised at the
  // checks and at the end, once the clone area is gone and the folders in the way are either
  // untouched or replaced whole.
  support::InterruptCheckpoint defer_stop;
  Result result = instantiate(prj_name, cli_name, file_name);
  support::check_interrupt();
  return result;
}

Result ZeredAduVuzaderApp::instantiate(const std::string& prj_name, const std::string& cli_name,
                                       const std::string& file_name) {
  if (std::string problem = check_names(prj_name, cli_name, file_name); !problem.empty())
    return {false, problem};
  const std::string pkg_name = support::lower(prj_name);
  std::string declined;
  const auto to_replace = folders_to_replace({TEMPLATE_FOLDER, prj_name}, &declined);
  if (!to_replace)
    return {false, "資料夾 " + declined + " 已存在且未同意刪除，已停止建立專案。"};
  if (Result usable = check_template_repo(template_repo); !usable.ok) return usable;
  CloneArea area;
  if (Result cloned = clone_template(template_repo, area); !cloned.ok) return cloned;
  if (Result cleaned = clean_and_rename(area, base_name_of(file_name)); !cleaned.ok)
    return cleaned;
  if (Result edited = edit_setup_py(area, pkg_name, prj_name, cli_name); !edited.ok)
    return edited;
  if (Result renamed = rename_package(area, pkg_name); !renamed.ok) return renamed;
  return publish(area, prj_name, *to_replace);
}

}  // namespace brivane::seedbed

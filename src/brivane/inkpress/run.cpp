// The conversion run: the choice of files, then each file's page made and saved. Files are
// independent, so on a machine with several cores their pages are made on worker threads; the
// saving, and the writing of each file's log lines, stays on the calling thread in the files'
// order, so that pages and log read exactly as a run one file after another leaves them.
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <set>
#include <unordered_map>
#include <utility>

#include "brivane/inkpress.hpp"
#include "kelmtools/file_scan.hpp"
#include "kelmtools/output_paths.hpp"
#include "support/ordered_pool.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::inkpress {

namespace {

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// A page made on a worker, with the log lines it wrote meanwhile.
struct Made {
  InkpressConverter::Page page;
  std::vector<kelmtools::LogRecord> log;
  std::exception_ptr error;  // not a failure of the file: raised again when its turn comes
};

// Makes a file's page on a worker, holding back the log lines it writes meanwhile.
Made make_ahead(const InkpressConverter& conv, const std::string& md_file,
                const std::string& md_name) {
  Made m;
  kelmtools::HeldLog held;
  try {
    m.page = conv.make_page(md_file, md_name);
  } catch (...) {
    m.error = std::current_exception();
  }
  m.log = held.take();
  return m;
}

// The pages written so far in this run, by path, with the input each was made from. Two inputs
// whose pages share a name would otherwise leave only the later page, with nothing said; the
// later input gets no page and fails, naming the earlier one. A page left by an earlier run is
// not in this list and is replaced as usual.
class WrittenPages {
 public:
  // Why the page may not be written, when it may not.
  std::optional<std::string> clash(const InkpressConverter::Page& page) const {
    auto it = by_path_.find(page.path);
    if (it == by_path_.end()) return std::nullopt;
    return "輸出檔 " + page.path + " 已由本次轉換的 " + it->second + " 寫入，不予覆蓋";
  }
  void add(const InkpressConverter::Page& page, const std::string& md_file) {
    by_path_.emplace(page.path, md_file);
  }

 private:
  std::unordered_map<std::string, std::string> by_path_;
};

// What a run has done so far: the pages it wrote, and the files that failed.
struct Progress {
  WrittenPages written;
  std::vector<std::string> failed;
};

// Saves a made page unless it failed, was skipped or would replace a page of this run; a failure
// is logged and the file noted.
void save_in_turn(const InkpressConverter& conv, const std::string& md_file,
                  InkpressConverter::Page& page, Progress& progress) {
  if (!page.failure && !page.skipped) {
    page.failure = progress.written.clash(page);
    if (!page.failure) page.failure = conv.save_page(page);
    if (!page.failure) progress.written.add(page, md_file);
  }
  if (!page.failure) return;
  log().error("❌ 處理 " + md_file + " 失敗: " + *page.failure);
  progress.failed.push_back(md_file);
}

// The files one after another on the calling thread.
void convert_in_order(const InkpressConverter& conv, const kelmtools::Selection& files,
                      Progress& progress) {
  for (const auto& [md_file, md_name] : files) {
    InkpressConverter::Page page = conv.make_page(md_file, md_name);
    save_in_turn(conv, md_file, page, progress);
  }
}

void convert_in_parallel(const InkpressConverter& conv, const kelmtools::Selection& files,
                         unsigned workers, Progress& progress) {
  // A page saved earlier in the run that a later page embeds as an image: made ahead of time,
  // the later page may have seen the file before it was saved, so it is made again in turn.
  std::set<FileId> saved;
  auto saw_a_saved_page = [&](const InkpressConverter::Page& page) {
    return !saved.empty() && std::any_of(page.images.begin(), page.images.end(),
                                         [&](const std::string& p) {
                                           auto id = file_id(p);
                                           return id && saved.count(*id);
                                         });
  };
  support::PoolPlan plan;
  plan.workers = workers;
  plan.held_budget = workers;  // pages made ahead and waiting for their turn
  auto made_on_worker = [&] {
    return [&](std::size_t i) { return make_ahead(conv, files[i].first, files[i].second); };
  };
  auto in_turn = [&](std::size_t i, Made& made) {
    const auto& [md_file, md_name] = files[i];
    if (!made.error && saw_a_saved_page(made.page)) made = make_ahead(conv, md_file, md_name);
    kelmtools::write_records(made.log);
    if (made.error) std::rethrow_exception(made.error);
    InkpressConverter::Page& page = made.page;
    save_in_turn(conv, md_file, page, progress);
    if (!page.failure && !page.skipped) {
      if (auto id = file_id(page.path)) saved.insert(*id);
    }
  };
  // A page whose memory ran out while others were made may have had it taken by them: it is made
  // again with the workers stopped, and so is every page after it.
  auto again_alone = [](const Made& made) { return !made.error && made.page.short_of_memory; };
  support::run_in_list_order(
      files.size(), plan, made_on_worker, [](const Made&) { return std::uint64_t{1}; }, in_turn,
      again_alone);
}

// The memory a page may take while it is made, from the size of the largest file: a page's tree
// and its copies of the text have come to some sixty times the text (tables, formulas and code
// spans close together), besides what every page needs.
std::uint64_t page_room(const kelmtools::Selection& files) {
  std::uint64_t largest = 0;
  for (const auto& [md_file, md_name] : files) {
    struct stat st {};
    if (::stat(md_file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      largest = std::max<std::uint64_t>(largest, static_cast<std::uint64_t>(st.st_size));
  }
  return 64 * largest + (std::uint64_t{8} << 20);
}

}  // namespace

support::Result InkpressConverter::run(const std::optional<std::string>& target_file) {
  register_markdown_extensions();
  log().info("✅ 開始 Inkpress 轉換程序。輸入路徑：" + input_path);
  kelmtools::setup_output_dir(output_path, &log());

  kelmtools::Selection files;
  if (target_file && !target_file->empty()) {
    files.emplace_back(support::paths::abspath(*target_file),
                       support::paths::name(*target_file));
    log().info("✅ 已手動指定處理單一檔案：" + *target_file);
  } else {
    files = kelmtools::scan_and_select_files(
        input_path, {".md"}, {},
        {".venv", "build", "dist", "__pycache__", ".agents", kelmtools::SCRATCH_FOLDER},
        "Markdown 檔案", &log(), true);
  }
  if (files.empty()) {
    log().error("❌ 使用者未選擇任何 Markdown 檔案，或該路徑下無檔案。");
    return {false, "使用者取消或未找到檔案"};
  }
  if (is_debug) {
    log().debug("偵錯模式已開啟。找到並選擇了 " + std::to_string(files.size()) +
                " 個 Markdown 檔案。");
  }

  // Debug mode writes a dump of each file while making its page: it stays one file at a time.
  // Under an address-space limit, only as many workers start as leave room for their pages.
  const unsigned workers =
      is_debug ? 1
               : support::workers_within_address_space(
                     static_cast<unsigned>(
                         std::min<std::size_t>(support::available_cores(), files.size())),
                     page_room(files));
  Progress progress;
  if (workers > 1)
    convert_in_parallel(*this, files, workers, progress);
  else
    convert_in_order(*this, files, progress);
  const std::vector<std::string>& failed = progress.failed;
  if (!failed.empty()) {
    return {false, "以下檔案轉換失敗：" + support::join(failed, ", ")};
  }
  return {true, "inkpress 執行成功。"};
}

}  // namespace brivane::inkpress

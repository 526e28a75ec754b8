// A run's scratch files: written where their folder is held, removed from that folder on every
// way out of the run, and an answer that could not be saved kept beside them.
#include <algorithm>
#include <optional>
#include <string>

#include "brivane/agentbridge.hpp"
#include "brivane/agentbridge/rule.hpp"
#include "support/held_folder.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace brivane::agentbridge {

using namespace detail;

namespace {

namespace held = support::held;

// Whether the folder takes a new file from the run: one is made there and removed again.
std::optional<std::string> refusing_files(const held::Folder& folder) {
  support::paths::HeldTemp probe;
  std::string err;
  if (probe.create_in(folder, ".brivane.tmp.", &err)) return std::nullopt;
  return "無法在資料夾 " + support::visible_name(folder.shown()) + " 中建立檔案 (" + err + ")";
}

// Writes `text` as the file the place names: whatever held the name goes first (a folder would
// block the rename); what is put there meanwhile, a hard link to another file included, is
// replaced by the rename, never written into. A failure names the folder when it takes no file
// at all, else the file.
Result write_at(const held::Place& place, std::string_view text) {
  std::string err;
  if (held::remove(place.folder, place.name, &err) &&
      support::paths::write_in(place.folder, place.name, text,
                               0666 & ~support::paths::current_umask(),
                               support::paths::Durability::Regenerable, &err))
    return {true, ""};
  if (auto refusing = refusing_files(place.folder)) return {false, *refusing};
  return {false, err + ": " + support::visible_name(place.shown())};
}

}  // namespace

namespace detail {

std::optional<std::string> folder_refusing_files(const std::string& path) {
  return under_rule([&]() -> std::optional<std::string> {
    const auto place = held::open_place(path, held::Last::AsIs);
    return place ? refusing_files(place->folder) : std::nullopt;
  });
}

}  // namespace detail

ScratchFiles::ScratchFiles(std::vector<std::string> paths) {
  for (auto& p : paths) add(std::move(p));
}

ScratchFiles::~ScratchFiles() { remove_all(); }

void ScratchFiles::add(std::string path) {
  Entry entry;
  try {
    // Held from now on: whatever becomes of the folder's name, the file goes from the folder it
    // is made in, and a stop removes it from there too.
    if (auto place = held::open_place(path, held::Last::AsIs); place && place->fenced())
      entry.place = std::move(place);
  } catch (const held::Blocked&) {
    // Nothing is removed through a link: such a name is the later looks' to refuse.
  }
  if (entry.place) entry.on_abort = support::RemoveOnAbort(entry.place->folder.fd(), entry.place->name);
  entry.path = std::move(path);
  entries_.push_back(std::move(entry));
}

Result ScratchFiles::write(const std::string& path, std::string_view text) {
  return under_rule([&]() -> Result {
    auto entry = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& e) { return e.path == path && e.place; });
    if (entry == entries_.end()) {
      held::Failure why;
      auto place = held::open_place(path, held::Last::AsIs, held::Missing::Make, &why);
      if (!place) return {false, why.text()};
      keep(path);
      Entry made;
      made.path = path;
      made.on_abort = support::RemoveOnAbort(place->folder.fd(), place->name);
      made.place = std::move(place);
      entries_.push_back(std::move(made));
      entry = std::prev(entries_.end());
    }
    return write_at(*entry->place, text);
  });
}

void ScratchFiles::keep(const std::string& path) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.path == path; }),
                 entries_.end());
}

namespace {

// The name an answer `name` of `folder` is kept under: its stem, "-kept-", the time and its
// suffix, "-2", "-3"... added while that is taken.
std::string kept_name(const held::Folder& folder, const std::string& name) {
  namespace paths = support::paths;
  const std::string base = paths::stem(name) + "-kept-" + support::local_time_text("%Y%m%d-%H%M%S");
  const std::string ext = paths::suffix(name);
  std::string candidate = base + ext;
  // The rename still refuses a name taken after this look.
  for (int n = 2; held::look(folder, candidate).kind != held::Kind::Missing; ++n)
    candidate = base + "-" + std::to_string(n) + ext;
  return candidate;
}

}  // namespace

std::string ScratchFiles::keep_answer(const std::string& path) {
  std::optional<held::Place> place;
  for (auto& e : entries_)
    if (e.path == path && e.place) place = std::move(e.place);
  keep(path);
  if (!place) return support::paths::abspath_slashes(path);
  // Renamed within the folder the answer was made in, whatever its name leads to now.
  const std::string kept = kept_name(place->folder, place->name);
  std::string err;
  const auto where = place->folder.where_now();
  if (!held::rename_noreplace(place->folder, place->name, place->folder, kept, &err)) {
    log().debug("無法移動保留的 AI 產出 " + path + ": " + err);
    return where ? support::paths::forward_slashes(support::paths::join(*where, place->name))
                 : support::paths::abspath_slashes(path);
  }
  return where ? support::paths::forward_slashes(support::paths::join(*where, kept))
               : support::paths::abspath_slashes(support::paths::join(folder_of(path), kept));
}

void ScratchFiles::remove_all() {
  for (const auto& e : entries_) {
    if (!e.place) {
      clear_scratch(e.path);
      continue;
    }
    // From the folder it was made in, never by its path again.
    std::string err;
    if (!held::remove(e.place->folder, e.place->name, &err)) warn_not_removed(e.path, err);
  }
  entries_.clear();
}

}  // namespace brivane::agentbridge

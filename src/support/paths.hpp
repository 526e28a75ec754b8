// Files reached by their paths, above the held folders (held_folder.hpp): whole reads, writes
// through a temporary and a rename, the writers' temporaries and their clean-up, a file's
// original kept while it is replaced, and a folder swapped in by renames. The path texts these
// take are support/path_text.hpp, which comes with this header.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/held_folder.hpp"
#include "support/path_text.hpp"
#include "support/process.hpp"

namespace support::paths {

// Whole regular file as bytes; nullopt with *err set (strerror text, "Is a directory" or "not a
// regular file") on failure. FIFOs and devices are refused without blocking. Below the tool's
// folders the file is reached without following a link (see held_folder.hpp): a link there
// throws held::Blocked.
std::optional<std::string> read_bytes(const std::string& p, std::string* err = nullptr);

// The name template (for mkstemp) of a temporary file written beside `p` and then renamed over
// it: hidden, and of the same short length whatever the target's name, so any name that fits in
// the folder can be written and a temporary left behind is never taken for a document.
std::string temp_template(const std::string& p);
// Whether a name (no folder) is one a writer's temporary takes: ".brivane.tmp." or
// ".brivane.new." and the six characters mkstemp puts in.
bool is_temporary_name(std::string_view name);

// A temporary file a writer fills beside its target and then publishes under the target's name.
// From its creation until it is published or dropped, the writer holds a lock on it, so that a
// temporary nobody holds is known to be left by a writer that is gone (a run killed outright):
// see remove_stale_temporaries. The first temporary a process makes in a folder first clears
// that folder of such leftovers. A stop signal that ends the process removes it, and so does
// destruction unless it was published.
class HeldTemp {
 public:
  HeldTemp() = default;
  ~HeldTemp();
  HeldTemp(HeldTemp&& other) noexcept;
  HeldTemp& operator=(HeldTemp&& other) noexcept;
  HeldTemp(const HeldTemp&) = delete;
  HeldTemp& operator=(const HeldTemp&) = delete;

  // Makes a new temporary from the mkstemp template `tmpl` (in the target's folder), open for
  // writing; false with *err when it cannot.
  bool create(std::string tmpl, std::string* err = nullptr);
  // The same in a held folder, named `prefix` and six letters or digits: made there exclusively,
  // so whatever stands at a name is never written into.
  bool create_in(const held::Folder& folder, std::string_view prefix, std::string* err = nullptr);
  const std::string& path() const { return path_; }
  // The descriptor to write through, until finish_writing.
  int fd() const { return fd_; }
  // Closes the descriptor written through, reporting a write error the close brings; the lock
  // is held on until the temporary is published or dropped.
  bool finish_writing(std::string* err = nullptr);
  // Publishes by renaming it, within its folder, over the name `target` (replacing what is there).
  bool rename_as(std::string_view target, std::string* err = nullptr);
  // The same for `target`, a path to a file beside it.
  bool rename_to(const std::string& target, std::string* err = nullptr);
  // Publishes by a hard link at the name `target` of its folder, which never replaces anything:
  // when something holds the name, false with *exists set (and no error text). The temporary
  // name goes either way.
  bool link_as(std::string_view target, std::string* err = nullptr, bool* exists = nullptr);

  // The path of a companion: a file named after the temporary (its name, ".", `suffix`) that
  // belongs to it, for what another program writes beside it while it is held, and may replace
  // at will (git writes an index file through a rename, which a lock on that file itself would
  // not outlive). Made by the caller; removed with the temporary, when a stop signal ends the
  // process at once, and by remove_stale_temporaries once the temporary is stale.
  std::string companion(std::string_view suffix);

 private:
  void drop();
  held::Folder folder_;
  std::string name_;
  std::string path_;
  int fd_ = -1;       // written through
  int lock_fd_ = -1;  // holds the lock
  RemoveOnAbort on_abort_;
  std::vector<std::string> companions_;  // names in the folder
  std::vector<RemoveOnAbort> companions_on_abort_;
};

// Removes from `folder` the temporaries (is_temporary_name) of writers that are gone, with their
// companions: regular files, met without following a link, that no writer holds a lock on. One a
// live writer is filling stays; so does anything on a file system without locks. The folder is
// the one `folder` leads to, through links too: a writer clears the folder it writes into,
// wherever its caller placed it. Returns how many temporaries it removed.
std::size_t remove_stale_temporaries(const std::string& folder);
std::size_t remove_stale_temporaries(const held::Folder& folder);
// Removes from `folder` the regular files, met without following a link, named `prefix` and the
// six letters or digits mkstemp puts in, and that name with `suffix` after it: what writers that
// took no lock on their files left there. Only for names no live writer uses any more. Returns
// how many it removed.
std::size_t remove_unheld_leftovers(const std::string& folder, std::string_view prefix,
                                    std::string_view suffix = "");

// The process umask, read without changing it.
unsigned current_umask();

// Whether a write waits until the data are on the disk. A file made again from its sources (a
// generated page) needs only to be whole, never half-written; a file the user authored also has
// to survive a crash.
enum class Durability { Synced, Regenerable };
// Writes through a temporary file in the same folder and a rename; an existing file keeps its
// mode, a symbolic link at the path is refused, and so is an existing file that this process
// may not write (a rename would replace it where a plain write is refused). The folder must
// exist; below the tool's folders it is reached without following a link (a link on the way
// throws held::Blocked). Synced, the data and the rename are flushed to the disk before it returns.
bool write_atomic(const std::string& p, std::string_view data, std::string* err = nullptr,
                  Durability durability = Durability::Synced);
// Writes `data` (with `mode`) as the file `name` of a held folder: a new file made exclusively
// under a temporary name beside it, then renamed over the name, so whatever stands there (a file,
// a hard link to another file, a symbolic link, put there meanwhile too) is replaced, never
// written into.
bool write_in(const held::Folder& folder, std::string_view name, std::string_view data,
              unsigned mode, Durability durability = Durability::Synced,
              std::string* err = nullptr);
// Publishes `data` at `p` only when nothing is there yet: a temporary file in the same folder
// gets `mode` and is then linked to `p`, so an entry that appeared meanwhile (a file, a folder,
// a dangling link) is never replaced. When something already holds the name, returns false with
// *exists set (and no error text).
bool write_new(const std::string& p, std::string_view data, unsigned mode,
               std::string* err = nullptr, bool* exists = nullptr);
// Writes in place, refusing to follow a symbolic link at the final component (O_NOFOLLOW), for
// a file that another program then replaces at will. Creates missing parent folders when asked.
bool write_nofollow(const std::string& p, std::string_view data, std::string* err = nullptr,
                    bool make_parents = true);
// mkdir -p; true when the folder exists afterwards. Below the tool's folders each level is made
// and opened without following a link (held::open_folder): a link there throws held::Blocked.
// *err names the level that failed.
bool make_dirs(const std::string& p, std::string* err = nullptr);
// Renames a file or folder only when nothing holds the new name (renameat2 RENAME_NOREPLACE), so
// an existing file, folder or link there is never replaced. When something does, returns false
// with *exists set (and no error text).
bool rename_noreplace(const std::string& from, const std::string& to, std::string* err = nullptr,
                      bool* exists = nullptr);

// A file's present content kept under a hidden name in its own folder while the file is being
// replaced, so that the replacement can be undone by one rename, which needs no free space.
// The hidden name is a second hard link where the file system has them (no space; the original's
// mode and owner come back with it), else a copy made before anything changes. The file must
// then be replaced through a rename (write_atomic), never rewritten in place, which would change
// the kept link too. Until the replacement is accepted or the original restored, destruction
// puts the original back. The hidden name carries the file's own (".cli.py.kept-XXXXXX"), or is
// ".kept-XXXXXX" where that would be too long, so that a copy a killed run left behind can be
// told apart (left_kept_copies).
class KeptOriginal {
 public:
  KeptOriginal() = default;
  ~KeptOriginal();
  KeptOriginal(const KeptOriginal&) = delete;
  KeptOriginal& operator=(const KeptOriginal&) = delete;

  // Keeps the regular file at `p` (a symbolic link is refused); false with *err, nothing changed,
  // when it cannot.
  bool keep(const std::string& p, std::string* err = nullptr);
  bool held() const { return !kept_.empty(); }
  // Where the original is while it is held.
  const std::string& kept_path() const { return kept_; }
  // Renames the original back over whatever the path holds now. On failure (*err) it stays
  // held under kept_path().
  bool restore(std::string* err = nullptr);
  // The replacement stays; the hidden name is removed.
  void accept();

 private:
  std::string path_;
  std::string kept_;
};

// The hidden copies a KeptOriginal of `p` left beside it when its run was killed outright, which
// hold what `p` held before that run replaced it. A copy that is still `p` itself (the run was
// killed before it replaced anything) is removed instead, as nothing was lost.
std::vector<std::string> left_kept_copies(const std::string& p);

// Puts a new folder in the place of existing entries by renames alone, so that an interruption
// leaves either the old entries or the new folder whole, never a mix: each entry in the way is
// first moved to a hidden name beside it, then the new folder is renamed into place, and only
// then are the old entries deleted. Until the new folder is in place, destruction moves the old
// entries back; after it, destruction deletes them.
class FolderSwap {
 public:
  FolderSwap() = default;
  ~FolderSwap();
  FolderSwap(const FolderSwap&) = delete;
  FolderSwap& operator=(const FolderSwap&) = delete;

  // Moves the entry at `p` (a folder, file or link) to a hidden name in the same folder; false
  // with *err, nothing moved, when it cannot.
  bool move_aside(const std::string& p, std::string* err = nullptr);
  // Renames `from` to `to` without replacing anything there (as rename_noreplace). The entries
  // moved aside stay aside from now on.
  bool swap_in(const std::string& from, const std::string& to, std::string* err = nullptr,
               bool* exists = nullptr);
  // Before swap_in: moves the entries back; those that cannot go back (something took their
  // place) keep their hidden names and are listed as (place, hidden name).
  std::vector<std::pair<std::string, std::string>> put_back();
  // After swap_in: deletes the old entries; those that cannot be deleted whole are listed by
  // their hidden names.
  std::vector<std::string> remove_old();

 private:
  std::vector<std::pair<std::string, std::string>> moved_;  // (place, hidden name)
  bool swapped_ = false;
};

}  // namespace support::paths

#include "support/paths.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace fs = std::filesystem;
using namespace support;

namespace {

TEST(SupportPaths, NormalForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},          {".", "."},          {"./", "."},        {"a/./b/", "a/b"},
      {"./x", "x"},       {"a//b", "a/b"},     {"/../a", "/../a"}, {"a/../b", "a/../b"},
      {"/", "/"},         {"///a//", "/a"},    {"//a", "//a"},     {"../", ".."},
      {"a/b/.", "a/b"},   {"a\\b", "a\\b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(paths::normpath(in), out) << in;
}

TEST(SupportPaths, NameStemSuffixParent) {
  struct C {
    std::string p, name, stem, suffix, parent;
  };
  const std::vector<C> cases = {
      {"dir/file.tar.gz", "file.tar.gz", "file.tar", ".gz", "dir"},
      {"README", "README", "README", "", "."},
      {".bashrc", ".bashrc", ".bashrc", "", "."},
      {"name.", "name.", "name.", "", "."},
      {"/a", "a", "a", "", "/"},
      {"/", "", "", "", "/"},
      {".", "", "", "", "."},
      {"a/b/", "b", "b", "", "a"},
      {"..", "..", "..", "", "."},
      {"a/..", "..", "..", "", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::name(c.p), c.name) << c.p;
    EXPECT_EQ(paths::stem(c.p), c.stem) << c.p;
    EXPECT_EQ(paths::suffix(c.p), c.suffix) << c.p;
    EXPECT_EQ(paths::parent(c.p), c.parent) << c.p;
  }
}

TEST(SupportPaths, JoinAbsoluteAndFileRef) {
  EXPECT_EQ(paths::join("a/", "./b"), "a/b");
  EXPECT_EQ(paths::join("a", "/etc/x"), "/etc/x");
  EXPECT_EQ(paths::join("", "b"), "b");
  EXPECT_EQ(paths::join("a", ".."), "a/..");
  EXPECT_EQ(paths::forward_slashes("a\\b\\c"), "a/b/c");

  const std::string here = paths::cwd();
  EXPECT_EQ(paths::abspath("."), here);
  EXPECT_EQ(paths::abspath("x/./y/"), here + "/x/y");
  EXPECT_EQ(paths::abspath("../z"), here + "/../z");  // ".." is not resolved
  EXPECT_EQ(paths::abspath("/tmp//q/"), "/tmp/q");
  EXPECT_EQ(paths::file_ref("sub\\f.md"), "@[" + here + "/sub/f.md]");
}

class SupportPathsFs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/support_paths_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // Without links on the way, so that a path traced from it stays as written.
    dir_ = fs::canonical(tmpl).string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static mode_t mode_of(const std::string& p) {
    struct stat st;
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  std::string dir_;
};

TEST_F(SupportPathsFs, WriteAtomicKeepsModeAndLeavesNoTemp) {
  const std::string f = dir_ + "/out.txt";
  std::string err;
  ASSERT_TRUE(paths::write_atomic(f, "first", &err)) << err;
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(mode_of(f), 0666 & ~mask);

  ::chmod(f.c_str(), 0751);
  ASSERT_TRUE(paths::write_atomic(f, std::string("second\0x", 8), &err)) << err;
  EXPECT_EQ(slurp(f), std::string("second\0x", 8));
  EXPECT_EQ(mode_of(f), 0751u);
  // only the target is left in the folder
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The hidden temporary has a short name of its own, so a target whose name is as long as the
// file system allows is written like any other.
TEST_F(SupportPathsFs, LongestFileNamesCanBeWritten) {
  const std::string longest = dir_ + "/" + std::string(NAME_MAX - 3, 'n') + ".sh";
  std::string err;
  ASSERT_TRUE(paths::write_new(longest, "new", 0755, &err)) << err;
  EXPECT_EQ(mode_of(longest), 0755u);
  ASSERT_TRUE(paths::write_atomic(longest, "replaced", &err)) << err;
  EXPECT_EQ(slurp(longest), "replaced");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A save past the file-size limit fails like any failed write: the original is untouched and
// no temporary is left (the signal the limit raises would otherwise end the process mid-save).
TEST_F(SupportPathsFs, SavePastTheFileSizeLimitFailsCleanly) {
  const std::string f = dir_ + "/big.txt";
  { std::ofstream(f) << "original"; }
  const auto save_under_limit = [&] {
    support::install_interrupt_handling();
    struct rlimit limit {};
    limit.rlim_cur = 4096;
    limit.rlim_max = RLIM_INFINITY;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string err;
    const bool replaced = paths::write_atomic(f, std::string(8192, 'x'), &err);
    const bool created = paths::write_new(dir_ + "/new.txt", std::string(8192, 'x'), 0644);
    std::fprintf(stderr, "%s\n", err.c_str());
    std::_Exit(replaced || created ? 1 : 0);
  };
  EXPECT_EXIT(save_under_limit(), ::testing::ExitedWithCode(0), "File too large");
  EXPECT_EQ(slurp(f), "original");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A file this process may not write is not replaced through the rename either. Root may write
// any file, so the check runs as an unprivileged user where the test has root's rights.
TEST_F(SupportPathsFs, ReadOnlyFileIsNotReplaced) {
  const std::string f = dir_ + "/locked.txt";
  { std::ofstream(f) << "mine"; }
  ::chmod(f.c_str(), 0444);
  // Anyone may create and rename entries in the folder: only the file's own mode protects it.
  ::chmod(dir_.c_str(), 0777);
  const auto replace_as_user = [&] {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
         ::setresuid(65534, 65534, 65534) != 0))
      std::_Exit(2);
    std::string err;
    const bool written = paths::write_atomic(f, "replaced", &err);
    std::fprintf(stderr, "%s\n", err.c_str());
    std::_Exit(written ? 1 : 0);
  };
  EXPECT_EXIT(replace_as_user(), ::testing::ExitedWithCode(0), "Permission denied: .*locked.txt");
  EXPECT_EQ(slurp(f), "mine");
  EXPECT_EQ(mode_of(f), 0444u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(SupportPathsFs, WritersRefuseSymbolicLinks) {
  const std::string target = dir_ + "/target";
  const std::string link = dir_ + "/link";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, link);
  std::string err;
  // in the language of the log the refusal is shown in
  EXPECT_FALSE(paths::write_atomic(link, "evil", &err));
  EXPECT_EQ(err, "拒絕經由符號連結寫入：" + link);
  err.clear();
  EXPECT_FALSE(paths::write_nofollow(link, "evil", &err));
  EXPECT_EQ(err, "拒絕經由符號連結寫入：" + link);
  EXPECT_EQ(slurp(target), "keep");
  EXPECT_TRUE(paths::is_symlink(link));

  // a dangling link is refused too, and nothing is created at its target
  const std::string dangling = dir_ + "/dangling";
  fs::create_symlink(dir_ + "/nowhere", dangling);
  EXPECT_FALSE(paths::write_nofollow(dangling, "x", &err));
  EXPECT_FALSE(paths::exists(dir_ + "/nowhere"));
  EXPECT_TRUE(paths::lexists(dangling));
  EXPECT_FALSE(paths::exists(dangling));
}

TEST_F(SupportPathsFs, WriteNofollowCreatesParentsAndTruncates) {
  const std::string f = dir_ + "/a/b/c.txt";
  std::string err;
  ASSERT_TRUE(paths::write_nofollow(f, "long content", &err)) << err;
  ASSERT_TRUE(paths::write_nofollow(f, "short", &err)) << err;
  EXPECT_EQ(slurp(f), "short");
  EXPECT_FALSE(paths::write_nofollow(dir_ + "/x/y.txt", "z", &err, /*make_parents=*/false));
  EXPECT_TRUE(paths::is_dir(dir_ + "/a/b"));
  EXPECT_TRUE(paths::is_file(f));
}

TEST_F(SupportPathsFs, ReadBytesAndMakeDirs) {
  std::string err;
  EXPECT_FALSE(paths::read_bytes(dir_ + "/missing", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(paths::read_bytes(dir_, &err));
  EXPECT_EQ(err, "Is a directory");
  { std::ofstream(dir_ + "/f", std::ios::binary) << std::string("\xff\0z", 3); }
  EXPECT_EQ(paths::read_bytes(dir_ + "/f"), std::string("\xff\0z", 3));
  // Neither a FIFO without a writer nor an endless device may hold the program.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(paths::read_bytes(dir_ + "/fifo", &err));
  EXPECT_EQ(err, "not a regular file");
  EXPECT_FALSE(paths::read_bytes("/dev/zero", &err));
  EXPECT_EQ(err, "not a regular file");

  EXPECT_TRUE(paths::make_dirs(dir_ + "/p/q/r/", &err)) << err;
  EXPECT_TRUE(paths::make_dirs(dir_ + "/p/q/r"));
  EXPECT_FALSE(paths::make_dirs(dir_ + "/f/sub", &err));  // a file is in the way
  EXPECT_FALSE(paths::make_dirs(dir_ + "/f", &err));
  EXPECT_FALSE(paths::write_atomic(dir_ + "/p", "x", &err));  // a folder is not replaced
  EXPECT_TRUE(paths::is_dir(dir_ + "/p"));
}

TEST_F(SupportPathsFs, RenameNoreplaceNeverReplaces) {
  std::string err;
  bool exists = true;
  { std::ofstream(dir_ + "/a") << "a"; }
  ASSERT_TRUE(paths::rename_noreplace(dir_ + "/a", dir_ + "/b", &err, &exists)) << err;
  EXPECT_FALSE(exists);
  EXPECT_EQ(slurp(dir_ + "/b"), "a");

  // a file, a folder and a dangling link at the new name all stay as they were
  { std::ofstream(dir_ + "/src") << "new"; }
  { std::ofstream(dir_ + "/file") << "old"; }
  fs::create_directory(dir_ + "/folder");
  fs::create_symlink(dir_ + "/nowhere", dir_ + "/dangling");
  for (const char* taken : {"/file", "/folder", "/dangling"}) {
    exists = false;
    err.clear();
    EXPECT_FALSE(paths::rename_noreplace(dir_ + "/src", dir_ + taken, &err, &exists)) << taken;
    EXPECT_TRUE(exists) << taken;
    EXPECT_TRUE(err.empty()) << err;
  }
  EXPECT_EQ(slurp(dir_ + "/src"), "new");
  EXPECT_EQ(slurp(dir_ + "/file"), "old");
  EXPECT_TRUE(paths::is_dir(dir_ + "/folder"));
  EXPECT_TRUE(paths::is_symlink(dir_ + "/dangling"));

  // a folder moves whole; a missing source is an error, not a collision
  fs::create_directories(dir_ + "/tree/inner");
  ASSERT_TRUE(paths::rename_noreplace(dir_ + "/tree", dir_ + "/moved", &err)) << err;
  EXPECT_TRUE(paths::is_dir(dir_ + "/moved/inner"));
  exists = true;
  EXPECT_FALSE(paths::rename_noreplace(dir_ + "/gone", dir_ + "/x", &err, &exists));
  EXPECT_FALSE(exists);
  EXPECT_FALSE(err.empty());
}

// The names in the folder, sorted.
std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A run killed outright leaves its temporary behind; the next write into that folder removes
// it, and only it: never a temporary a live writer holds, never a link, folder or FIFO that bears
// such a name, never a name of another pattern.
TEST_F(SupportPathsFs, StaleTemporariesGoAndHeldOnesStay) {
  // Companions (another program's files named after a temporary) go with a stale one.
  const std::vector<std::string> stale = {".brivane.tmp.Ab3xYz", ".brivane.tmp.Ab3xYz.index",
                                          ".brivane.tmp.Ab3xYz.index.lock", ".brivane.new.000000"};
  for (const auto& n : stale) std::ofstream(dir_ + "/" + n) << "half a page";
  std::ofstream(dir_ + "/.brivane.tmp.heldby") << "being written";
  std::ofstream(dir_ + "/.brivane.tmp.heldby.index") << "in use";
  const int held = ::open((dir_ + "/.brivane.tmp.heldby").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::string outside = dir_ + "/../" + paths::name(dir_) + "-outside";
  std::ofstream(outside) << "not ours";
  fs::create_symlink(outside, dir_ + "/.brivane.tmp.linked");
  fs::create_symlink(outside, dir_ + "/.brivane.tmp.Ab3xYz.linked");
  fs::create_directory(dir_ + "/.brivane.tmp.folder");
  ASSERT_EQ(::mkfifo((dir_ + "/.brivane.tmp.fifo00").c_str(), 0600), 0);
  const std::vector<std::string> other = {".brivane.tmp.short", ".brivane.tmp.toolong",
                                          ".brivane.tmp.a-b_cd", "x.brivane.tmp.Ab3xYz",
                                          ".kept-Ab3xYz", "page.html.brivane.tmp.Ab3xYz"};
  for (const auto& n : other) std::ofstream(dir_ + "/" + n) << "someone's";

  std::string err;
  ASSERT_TRUE(paths::write_atomic(dir_ + "/page.html", "page", &err)) << err;
  std::vector<std::string> want = {".brivane.tmp.Ab3xYz.linked", ".brivane.tmp.fifo00",
                                   ".brivane.tmp.folder",        ".brivane.tmp.heldby",
                                   ".brivane.tmp.heldby.index",  ".brivane.tmp.linked",
                                   "page.html"};
  want.insert(want.end(), other.begin(), other.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listing(dir_), want);
  EXPECT_EQ(slurp(outside), "not ours");

  // The writer's own temporary is held while it lives, its companions with it; dropped, they
  // are gone.
  {
    paths::HeldTemp tmp;
    ASSERT_TRUE(tmp.create(paths::temp_template(dir_ + "/next.html"), &err)) << err;
    EXPECT_TRUE(paths::is_temporary_name(paths::name(tmp.path()))) << tmp.path();
    const std::string companion = tmp.companion("index");
    EXPECT_EQ(companion, tmp.path() + ".index");
    std::ofstream(companion) << "in use";
    EXPECT_EQ(paths::remove_stale_temporaries(dir_), 0u);
    EXPECT_TRUE(paths::exists(tmp.path()));
    EXPECT_TRUE(paths::exists(companion));
  }
  EXPECT_EQ(listing(dir_), want);

  // Once its holder is gone, the held one goes too.
  ::close(held);
  EXPECT_EQ(paths::remove_stale_temporaries(dir_), 1u);
  EXPECT_FALSE(paths::lexists(dir_ + "/.brivane.tmp.heldby"));
  EXPECT_FALSE(paths::lexists(dir_ + "/.brivane.tmp.heldby.index"));
  fs::remove(outside);
}

// A folder is cleared wherever the path its writer was given leads, through links too: the
// write goes there, and so do the temporaries a killed writer left there.
TEST_F(SupportPathsFs, AFolderReachedThroughALinkIsClearedLikeAnyOther) {
  const std::string real = dir_ + "/real";
  fs::create_directory(real);
  const std::vector<std::string> stale = {".brivane.new.000000", ".brivane.tmp.Ab3xYz"};
  const auto leave_stale = [&] {
    for (const auto& n : stale) std::ofstream(real + "/" + n) << "left by a killed run";
  };
  fs::create_directory_symlink(real, dir_ + "/link");
  fs::create_directories(dir_ + "/plain/inner");
  fs::create_directory_symlink(real, dir_ + "/plain/inner/deeper");
  fs::create_directory_symlink("../real", dir_ + "/plain/up");
  for (const std::string via : {"/link", "/link/", "/link/.", "/plain/inner/deeper",
                                "/plain/../link", "/plain/up", "/plain/../real"}) {
    leave_stale();
    EXPECT_EQ(paths::remove_stale_temporaries(dir_ + via), 2u) << via;
    EXPECT_TRUE(fs::is_empty(real)) << via;
  }
  // The first write through a link clears the folder it lands in.
  leave_stale();
  std::string err;
  ASSERT_TRUE(paths::write_atomic(dir_ + "/plain/inner/deeper/page.html", "page", &err)) << err;
  EXPECT_EQ(listing(real), std::vector<std::string>{"page.html"});
}

// What writers that took no lock left: the names made from the prefix, with or without the
// suffix, go when they are regular files; anything else stays.
TEST_F(SupportPathsFs, UnheldLeftoversGoByTheirExactNames) {
  for (const char* n : {"index.brivane-Ab3xYz", "index.brivane-Ab3xYz.lock",
                        "index.brivane-000000", "index.brivane-short", "index.brivane-Ab3xYz.old",
                        "index", "index.lock", "xindex.brivane-Ab3xYz"})
    std::ofstream(dir_ + "/" + n) << "x";
  { std::ofstream(dir_ + "/target") << "not ours"; }
  fs::create_symlink(dir_ + "/target", dir_ + "/index.brivane-Lnk000");
  fs::create_directory(dir_ + "/index.brivane-Dir000");
  EXPECT_EQ(paths::remove_unheld_leftovers(dir_, "index.brivane-", ".lock"), 3u);
  EXPECT_EQ(listing(dir_),
            (std::vector<std::string>{"index", "index.brivane-Ab3xYz.old", "index.brivane-Dir000",
                                      "index.brivane-Lnk000", "index.brivane-short", "index.lock",
                                      "target", "xindex.brivane-Ab3xYz"}));
  EXPECT_EQ(slurp(dir_ + "/target"), "not ours");
}

TEST_F(SupportPathsFs, KeptOriginalComesBackByRenameOrGoesWhenAccepted) {
  // a long name: the hidden name beside it stays short
  const std::string f = dir_ + "/" + std::string(240, 'm') + ".py";
  { std::ofstream(f) << "original"; }
  ::chmod(f.c_str(), 0640);
  std::string err;

  // restored explicitly, and by destruction (a stop on the way out)
  for (bool explicit_restore : {true, false}) {
    SCOPED_TRACE(explicit_restore);
    {
      paths::KeptOriginal kept;
      ASSERT_TRUE(kept.keep(f, &err)) << err;
      EXPECT_EQ(paths::name(kept.kept_path()).size(), std::string(".kept-XXXXXX").size());
      ASSERT_TRUE(paths::write_atomic(f, "template", &err)) << err;
      EXPECT_EQ(slurp(kept.kept_path()), "original");
      if (explicit_restore) {
        ASSERT_TRUE(kept.restore(&err)) << err;
        EXPECT_FALSE(kept.held());
      }
    }
    EXPECT_EQ(slurp(f), "original");
    EXPECT_EQ(mode_of(f), 0640u);
    EXPECT_EQ(listing(dir_).size(), 1u);
  }

  // never replaced after all: one name is left
  {
    paths::KeptOriginal kept;
    ASSERT_TRUE(kept.keep(f, &err)) << err;
  }
  EXPECT_EQ(slurp(f), "original");
  EXPECT_EQ(listing(dir_).size(), 1u);

  {
    paths::KeptOriginal kept;
    ASSERT_TRUE(kept.keep(f, &err)) << err;
    ASSERT_TRUE(paths::write_atomic(f, "the new module", &err)) << err;
    kept.accept();
  }
  EXPECT_EQ(slurp(f), "the new module");
  EXPECT_EQ(mode_of(f), 0640u);
  EXPECT_EQ(listing(dir_).size(), 1u);
}

// A run killed outright leaves the original under the hidden name; the next run finds it by the
// module's name. A name too long to carry leaves the short form, found for any such module.
TEST_F(SupportPathsFs, KeptCopiesLeftBehindAreFoundByTheirFilesName) {
  const std::string f = dir_ + "/mod.py";
  std::string err;
  {
    std::ofstream(f) << "original";
    paths::KeptOriginal kept;
    ASSERT_TRUE(kept.keep(f, &err)) << err;
    EXPECT_TRUE(paths::name(kept.kept_path()).starts_with(".mod.py.kept-")) << kept.kept_path();
  }
  const std::string left = dir_ + "/.mod.py.kept-Ab3xYz";
  fs::rename(f, left);
  std::ofstream(f) << "template";
  ASSERT_EQ(::link(f.c_str(), (dir_ + "/.mod.py.kept-Zz9999").c_str()), 0);  // never replaced
  for (const char* other : {"/.other.py.kept-Ab3xYz", "/.mod.py.kept-short", "/.kept-Ab3xYz",
                            "/mod.py.kept-Ab3xYz"})
    std::ofstream(dir_ + other) << "someone's";
  fs::create_symlink(left, dir_ + "/.mod.py.kept-linked");
  EXPECT_EQ(paths::left_kept_copies(f), std::vector<std::string>{left});
  EXPECT_FALSE(paths::lexists(dir_ + "/.mod.py.kept-Zz9999"));
  EXPECT_EQ(slurp(left), "original");

  const std::string long_name = dir_ + "/" + std::string(250, 'm') + ".py";
  std::ofstream(long_name) << "long";
  EXPECT_EQ(paths::left_kept_copies(long_name), std::vector<std::string>{dir_ + "/.kept-Ab3xYz"});
}

TEST_F(SupportPathsFs, KeptOriginalRefusesWhatIsNotARegularFile) {
  fs::create_symlink(dir_ + "/nowhere", dir_ + "/link");
  fs::create_directory(dir_ + "/folder");
  for (const char* what : {"/link", "/folder", "/missing"}) {
    paths::KeptOriginal kept;
    std::string err;
    EXPECT_FALSE(kept.keep(dir_ + what, &err)) << what;
    EXPECT_FALSE(err.empty()) << what;
    EXPECT_FALSE(kept.held()) << what;
  }
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"folder", "link"}));
}

class FolderSwapFs : public SupportPathsFs {
 protected:
  void SetUp() override {
    SupportPathsFs::SetUp();
    fs::create_directories(dir_ + "/Project/tree");
    for (int i = 0; i < 50; ++i) std::ofstream(dir_ + "/Project/tree/" + std::to_string(i)) << i;
    { std::ofstream(dir_ + "/Template") << "a file in the way"; }
    fs::create_directories(dir_ + "/area/new/pkg");
    { std::ofstream(dir_ + "/area/new/setup.py") << "new"; }
  }
  bool old_whole() const {
    return slurp(dir_ + "/Template") == "a file in the way" &&
           std::distance(fs::directory_iterator(dir_ + "/Project/tree"),
                         fs::directory_iterator()) == 50;
  }
};

TEST_F(FolderSwapFs, SwappedInTheOldEntriesGoOnlyAfterwards) {
  std::string err;
  {
    paths::FolderSwap swap;
    ASSERT_TRUE(swap.move_aside(dir_ + "/Project", &err)) << err;
    ASSERT_TRUE(swap.move_aside(dir_ + "/Template", &err)) << err;
    EXPECT_FALSE(paths::lexists(dir_ + "/Project"));
    ASSERT_TRUE(swap.swap_in(dir_ + "/area/new", dir_ + "/Project", &err)) << err;
    // the old entries are still there, hidden, until they are removed
    EXPECT_EQ(listing(dir_).size(), 4u);
    EXPECT_TRUE(swap.remove_old().empty());
  }
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"Project", "area"}));
  EXPECT_EQ(slurp(dir_ + "/Project/setup.py"), "new");
  EXPECT_TRUE(paths::is_dir(dir_ + "/Project/pkg"));
}

TEST_F(FolderSwapFs, StoppedOrRefusedBeforeTheSwapTheOldEntriesComeBackWhole) {
  // a stop between the moves aside and the swap unwinds through the destructor
  try {
    paths::FolderSwap swap;
    ASSERT_TRUE(swap.move_aside(dir_ + "/Project"));
    ASSERT_TRUE(swap.move_aside(dir_ + "/Template"));
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(old_whole());
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"Project", "Template", "area"}));

  // the new folder's place taken meanwhile: nothing there is replaced and the old entries return
  {
    paths::FolderSwap swap;
    ASSERT_TRUE(swap.move_aside(dir_ + "/Project"));
    fs::create_directory(dir_ + "/Project");
    std::string err;
    bool exists = false;
    EXPECT_FALSE(swap.swap_in(dir_ + "/area/new", dir_ + "/Project", &err, &exists));
    EXPECT_TRUE(exists);
    // ... and the old folder cannot go back either: it keeps its hidden name, never deleted
    const auto stranded = swap.put_back();
    ASSERT_EQ(stranded.size(), 1u);
    EXPECT_EQ(stranded[0].first, dir_ + "/Project");
    EXPECT_EQ(std::distance(fs::directory_iterator(stranded[0].second + "/tree"),
                            fs::directory_iterator()),
              50);
  }
  EXPECT_EQ(slurp(dir_ + "/area/new/setup.py"), "new");
}

}  // namespace

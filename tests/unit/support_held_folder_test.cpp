#include "support/held_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/paths.hpp"

namespace fs = std::filesystem;
namespace held = support::held;

namespace {

// A project (the working folder while a test runs) beside a folder outside it.
class HeldFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/held_folder_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = fs::canonical(tmpl).string();
    proj_ = dir_ + "/proj";
    outside_ = dir_ + "/outside";
    fs::create_directories(proj_);
    fs::create_directories(outside_);
    write(outside_ + "/f", "not yours");
    cwd_ = fs::current_path();
    fs::current_path(proj_);
  }
  void TearDown() override {
    fs::current_path(cwd_);
    fs::remove_all(dir_);
  }
  static void write(const std::string& p, const std::string& text) {
    if (fs::path(p).has_parent_path()) fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The outside folder as the test made it: one file, "not yours".
  bool outside_untouched() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outside_)) names.push_back(e.path().filename());
    return names == std::vector<std::string>{"f"} && read(outside_ + "/f") == "not yours";
  }
  // The level a walk stopped at, or "" when it went through.
  static std::string stopped_at(const std::function<void()>& walk) {
    try {
      walk();
    } catch (const held::Blocked& blocked) {
      EXPECT_EQ(blocked.stop().kind, held::Stop::Kind::Link);
      return blocked.stop().level;
    }
    return "";
  }
  std::string dir_, proj_, outside_;
  fs::path cwd_;
};

// Where a path leads, part by part as the system follows it, and named relative to the project
// once it is in it, however it got there; at and below the tool's folders no link is followed,
// but the first one met is named.
TEST_F(HeldFolderTest, FollowsAsTheSystemDoesButNoLinkBelowTheToolFolders) {
  fs::create_directories("a/b");
  fs::create_directories("_agy/goal");
  fs::create_directories("template/sub");
  fs::create_directory_symlink("b", "a/l");
  fs::create_directory_symlink("a", "top");
  fs::create_directory_symlink(proj_ + "/a", "abs");
  fs::create_directory_symlink("a/b", "deep");
  fs::create_directory_symlink("_agy/goal", "mine");
  fs::create_directory_symlink("../../a", "_agy/goal/up");
  fs::create_directory_symlink(outside_, "template/sub/out");
  fs::create_symlink("loop", "loop");
  fs::create_directory_symlink(dir_, dir_ + "/via");
  const std::string v = dir_ + "/via/proj";
  struct Case {
    std::string path;
    std::string shown;  // where it leads, or the link it stops at
    bool stops = false;
    bool fenced = false;
  };
  const std::vector<Case> cases = {
      {"", "."},
      {".", "."},
      {"./a/./b/", "a/b"},
      {"a/l", "a/b"},
      {"top/l", "a/b"},
      {"a/../top/b/../l", "a/b"},
      {"deep/..", "a"},
      {"abs/b", "a/b"},
      {proj_ + "/top/./b", "a/b"},
      {"../proj/top/b", "a/b"},
      {v + "/_agy/goal", "_agy/goal", false, true},
      {"mine", "_agy/goal", false, true},
      {"_agy/goal/../../a", "a"},
      {"template/sub/..", "template", false, true},
      {outside_, outside_},
      {"_agy/goal/up", "_agy/goal/up", true},
      {"_agy/goal/up/b", "_agy/goal/up", true},
      {"mine/up", "_agy/goal/up", true},
      {"template/sub/out/x", "template/sub/out", true},
      {v + "/template/sub/out", "template/sub/out", true},
  };
  for (const auto& c : cases) {
    std::optional<held::Folder> folder;
    const std::string stop = stopped_at([&] { folder = held::open_folder(c.path); });
    if (c.stops) {
      EXPECT_EQ(stop, c.shown) << c.path;
      continue;
    }
    ASSERT_TRUE(folder) << c.path;
    EXPECT_EQ(folder->shown(), c.shown) << c.path;
    EXPECT_EQ(folder->fenced(), c.fenced) << c.path;
  }
  // A tool folder's name is under the rule in the project's root only.
  EXPECT_TRUE(held::open_folder(".")->fenced("_agy"));
  EXPECT_FALSE(held::open_folder("a")->fenced("_agy"));
  // What cannot be walked is no refusal: nothing is there to go through.
  held::Failure why;
  EXPECT_FALSE(held::open_folder("loop/x", held::Missing::Fail, &why));
  EXPECT_EQ(why.error, ELOOP);
  EXPECT_FALSE(held::open_folder("a/missing/x", held::Missing::Fail, &why));
  EXPECT_EQ(why.text(), "No such file or directory: a/missing");

  // The tool folder itself a link: refused however the path reaches it.
  fs::rename("_agy", "agy-real");
  fs::create_directory_symlink(outside_, "_agy");
  for (const std::string& path : {std::string("_agy"), std::string("_agy/goal/x"),
                                  std::string("mine"), proj_ + "/_agy", v + "/_agy/goal"})
    EXPECT_EQ(stopped_at([&] { held::open_folder(path); }), "_agy") << path;
  EXPECT_EQ(stopped_at([&] { held::open_place("_agy/goal/g.yaml"); }), "_agy");
  EXPECT_TRUE(outside_untouched());
}

// Each level is made, then opened again without following a link, before the next one is made
// in it: nothing is made through a link there, one put in place meanwhile included. A folder of
// the user's elsewhere is made wherever it leads.
TEST_F(HeldFolderTest, MakesEachLevelAndNothingThroughALink) {
  const auto make = [](const std::string& path, held::Failure* why = nullptr) {
    return held::open_folder(path, held::Missing::Make, why).has_value();
  };
  EXPECT_TRUE(make("_agy/x/y/z"));
  EXPECT_TRUE(fs::is_directory("_agy/x/y/z"));
  EXPECT_TRUE(make(proj_ + "/_agy/x//y/"));
  fs::create_directory_symlink(outside_, "_agy/x/l");
  for (const std::string path : {"_agy/x/l", "_agy/x/l/new", "_agy/x/l/new/deeper"})
    EXPECT_EQ(stopped_at([&] { make(path); }), "_agy/x/l") << path;
  EXPECT_TRUE(outside_untouched());

  write("template/file", "");
  write("gen", "");
  held::Failure why;
  EXPECT_FALSE(make("template/file/sub", &why));
  EXPECT_EQ(why.text(), "Not a directory: template/file");
  EXPECT_FALSE(make("gen", &why));
  EXPECT_EQ(why.text(), "File exists: gen");

  fs::create_directory_symlink(outside_, "out");
  EXPECT_TRUE(make("out/new"));
  EXPECT_TRUE(fs::is_directory(outside_ + "/new"));
}

// Once held, a folder is worked in through its handle: a link put in its place afterwards is
// never gone through, and what is made, read or removed is in the folder held, wherever it has
// been moved. Where it is now is told by the system.
TEST_F(HeldFolderTest, ASwapBetweenOpenAndUseActsInTheFolderHeld) {
  fs::create_directories("_agy");
  const auto agy = held::open_folder("_agy");
  ASSERT_TRUE(agy);
  EXPECT_EQ(agy->where_now(), proj_ + "/_agy");
  fs::rename("_agy", "agy-moved");
  fs::create_directory_symlink(outside_, "_agy");
  std::string err;
  ASSERT_TRUE(support::paths::write_in(*agy, "f", "diff", 0600,
                                       support::paths::Durability::Regenerable, &err))
      << err;
  EXPECT_EQ(read("agy-moved/f"), "diff");
  EXPECT_EQ(held::read_file(*agy, "f"), "diff");
  bool exists = false;
  EXPECT_TRUE(held::rename_noreplace(*agy, "f", *agy, "kept", &err, &exists));
  EXPECT_TRUE(held::remove(*agy, "kept", &err)) << err;
  EXPECT_FALSE(fs::exists("agy-moved/kept"));
  EXPECT_TRUE(outside_untouched());
  EXPECT_EQ(agy->where_now(), proj_ + "/agy-moved");
  EXPECT_EQ(stopped_at([] { held::open_folder("_agy"); }), "_agy");
}

// What may stand at a name: a FIFO or a folder is never read (and a FIFO never waited on), a
// link is read only where the rule does not hold, a folder is removed whole without following a
// link in it, and a hard link to another file is replaced by a write, never written into.
TEST_F(HeldFolderTest, WhatStandsAtANameIsNeverGoneThrough) {
  fs::create_directories("_agy/d/inner");
  fs::create_directory_symlink(outside_, "_agy/d/inner/out");
  ASSERT_EQ(::mkfifo("_agy/fifo", 0600), 0);
  fs::create_symlink(outside_ + "/f", "_agy/l");
  ASSERT_EQ(::link((outside_ + "/f").c_str(), "_agy/h"), 0);
  fs::create_symlink(outside_ + "/f", "mine.txt");
  const auto agy = held::open_folder("_agy");
  ASSERT_TRUE(agy);

  std::string err;
  EXPECT_EQ(held::read_file(*agy, "fifo", &err), std::nullopt);
  EXPECT_EQ(err, "not a regular file");
  EXPECT_EQ(held::read_file(*agy, "d", &err), std::nullopt);
  EXPECT_EQ(err, "Is a directory");
  EXPECT_EQ(held::look(*agy, "l").kind, held::Kind::Link);
  try {
    held::read_file(*agy, "l");
    ADD_FAILURE() << "a link below the tool's folders was read";
  } catch (const held::Blocked& blocked) {
    EXPECT_EQ(blocked.stop(), (held::Stop{held::Stop::Kind::Link, "_agy/l", 0, true}));
  }
  // The user's own link elsewhere is followed.
  const auto mine = held::open_place("mine.txt");
  ASSERT_TRUE(mine);
  EXPECT_EQ(held::read_file(mine->folder, mine->name), "not yours");

  ASSERT_TRUE(support::paths::write_in(*agy, "h", "the project's diff", 0600,
                                       support::paths::Durability::Regenerable, &err))
      << err;
  EXPECT_EQ(read("_agy/h"), "the project's diff");
  EXPECT_EQ(fs::hard_link_count(outside_ + "/f"), 1u);

  for (const char* name : {"d", "l", "fifo", "h", "never-there"})
    EXPECT_TRUE(held::remove(*agy, name, &err)) << name << ": " << err;
  EXPECT_TRUE(fs::is_empty("_agy"));
  EXPECT_TRUE(outside_untouched());
}

// A project whose path is longer than the system's limit is walked like any other: from the
// working folder, a level at a time, in absolute form too. Its links are refused all the same.
TEST_F(HeldFolderTest, APathLongerThanTheSystemLimit) {
  const std::string level(200, 'd');
  std::string deep = proj_;
  while (deep.size() <= PATH_MAX + 200) {
    ASSERT_EQ(::mkdir(level.c_str(), 0755), 0);
    ASSERT_EQ(::chdir(level.c_str()), 0);
    deep += "/" + level;
  }
  struct stat st;
  ASSERT_NE(::stat(deep.c_str(), &st), 0);
  EXPECT_EQ(errno, ENAMETOOLONG);

  const auto goal = held::open_folder("_agy/goal", held::Missing::Make);
  ASSERT_TRUE(goal);
  std::string err;
  ASSERT_TRUE(support::paths::write_in(*goal, "g.yaml", "goal", 0644,
                                       support::paths::Durability::Regenerable, &err))
      << err;
  const auto again = held::open_place(deep + "/_agy/goal/g.yaml");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->shown(), "_agy/goal/g.yaml");
  EXPECT_EQ(held::read_file(again->folder, again->name), "goal");

  ASSERT_EQ(::rename("_agy", "agy-real"), 0);
  ASSERT_EQ(::symlink(outside_.c_str(), "_agy"), 0);
  for (const std::string& path : {std::string("_agy/goal"), deep + "/_agy/goal"})
    EXPECT_EQ(stopped_at([&] { held::open_folder(path, held::Missing::Make); }), "_agy");
  EXPECT_TRUE(outside_untouched());
  fs::current_path(proj_);
}

// A level of the tool's folders that cannot be looked at is refused, naming the folder that
// cannot be entered, whether or not the name looked for is in it; one elsewhere in the project
// is an ordinary failure naming it. The project reached from its working folder under a parent
// that cannot be entered is walked as usual, and through that parent nothing is reached at all.
// Run by a user the permissions hold for.
TEST_F(HeldFolderTest, WhatCannotBeLookedAtIsRefusedNeverTakenForNothing) {
  const std::string locked = dir_ + "/locked";
  const std::string project = locked + "/proj";
  fs::create_directories(project + "/template/sec/inner");
  fs::create_directories(project + "/secret");
  fs::create_directory_symlink(outside_, project + "/_agy");
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(project, fs::perms::all);
  fs::permissions(project + "/template", fs::perms::all);
  fs::permissions(outside_, fs::perms::all);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    const auto check = [&](bool ok, int bit) {
      if (!ok) code |= bit;
    };
    if (::chdir(project.c_str()) != 0 || ::chmod(locked.c_str(), 0) != 0 ||
        ::chmod((project + "/template/sec").c_str(), 0) != 0 ||
        ::chmod((project + "/secret").c_str(), 0) != 0)
      ::_exit(100);
    // The owner of the folders is held to their permissions only once it is someone else.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(101);
    try {
      held::open_folder("_agy/goal", held::Missing::Make);
      check(false, 1);
    } catch (const held::Blocked& blocked) {
      check(blocked.stop() == held::Stop{held::Stop::Kind::Link, "_agy", 0, false}, 1);
    }
    for (const char* below : {"template/sec/inner", "template/sec/none", "template/sec/a/b"}) {
      try {
        held::open_folder(below);
        check(false, 2);
      } catch (const held::Blocked& blocked) {
        check(blocked.stop() ==
                  held::Stop{held::Stop::Kind::Unreadable, "template/sec", EACCES, false},
              2);
      }
    }
    held::Failure why;
    check(!held::open_folder(project + "/_agy", held::Missing::Make, &why) &&
              why.error == EACCES,
          4);
    try {
      check(!held::open_folder("secret/out", held::Missing::Make, &why) &&
                why.error == EACCES && why.level == "secret",
            8);
    } catch (const held::Blocked&) {
      check(false, 8);
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  fs::permissions(locked, fs::perms::owner_all);
  fs::permissions(project + "/template/sec", fs::perms::owner_all);
  fs::permissions(project + "/secret", fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);
  EXPECT_TRUE(outside_untouched());
}

}  // namespace

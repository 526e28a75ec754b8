/*
 * Checks pagetrove, which builds an HTML index of a folder's documents and an offline zip of their
 * newest versions. File names reduce to a cleaned name and a version key. documentN_*
 * configuration keys become a DocTable, and update_docs_to_latest_versions moves each entry to the
 * newest scanned file with the same cleaned name. zip_latest_version_files packs one newest file
 * per cleaned name, build_cards and build_page render the table, and HtmlIndexApp runs the chain
 * on a caller's mapping. Tests run in scratch folders and check logs, files and unzip output.
 */
#include "brivane/pagetrove.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "kelmtools/yaml_files.hpp"
#include "support/text.hpp"
#include "test_support.hpp"

namespace pt = brivane::pagetrove;
namespace fs = std::filesystem;
using support::Map;
using support::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using testsupport::LogCapture;

// A fresh working folder for one test; the previous one is restored afterwards.
struct Workdir : testsupport::ScratchDir {
  // Entering the scratch folder makes it the working folder, which the folder scan, the zip writer
  // and the link rule all read.
  Workdir() : ScratchDir("pagetrove-test", Cwd::Enter) {}
  const fs::path& root() const { return path(); }
};

// Content rarely matters here, so files default to a single character.
void write(const fs::path& p, const std::string& text = "x") { testsupport::write_file(p, text); }

std::string read(const fs::path& p) { return testsupport::read_file(p); }

// An empty zip archive: its end-of-central-directory record alone.
const std::string kEmptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');

// Renders a key as "(1, 2)" so expected keys can be written as text.
std::string key_text(const pt::VersionKey& k) { return "(" + support::join(k, ", ") + ")"; }

// Lists entries as key=file in table order, with "-" for an entry without a file field; py_str
// shows a non-text value such as 7 as plain text.
std::vector<std::string> table_files(const pt::DocTable& docs) {
  std::vector<std::string> out;
  for (const auto& e : docs.entries()) {
    const Value* f = e.fields.find("file");
    out.push_back(e.key + "=" + (f ? f->py_str() : "-"));
  }
  return out;
}

// One file field per key, added in the order given, which is the order the table keeps.
pt::DocTable table_of(std::initializer_list<std::pair<std::string, std::string>> files) {
  pt::DocTable t;
  for (const auto& [k, f] : files) t.get_or_add(k).set("file", f);
  return t;
}

// Member names of a zip archive, through unzip so that the archive is checked by another tool.
std::vector<std::string> zip_members(const fs::path& zip) {
  // -Z1 prints one member name per line; errors are discarded, so an archive unzip cannot read
  // yields an empty list and fails the comparison.
  std::string cmd = "unzip -Z1 '" + zip.string() + "' 2>/dev/null";
  std::vector<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) out.push_back(support::rstrip(buf));
  pclose(p);
  return out;
}

}  // namespace

// ---- names and versions ----

TEST(PagetroveVersion, CleanedNamesAndKeys) {
  struct Case {
    const char* name;
    const char* cleaned;
    const char* key;
  };
  // The key comes from the first marker anywhere in the path: '-' or '_', then 'v' or 'V', then
  // dot-separated digit groups, or (0) if there is none. The cleaned name is the lower-cased base
  // name with every marker removed from the part before its last dot. So "notes-v1.2" cleans to
  // "notes.2", since ".2" counts as the extension, yet its key is (1, 2); likewise "data-v3.7z"
  // gives "data.7z" and (3, 7).
  const Case cases[] = {
      {"guide-v1.2.html", "guide.html", "(1, 2)"},
      {"Guide_V1.10.html", "guide.html", "(1, 10)"},
      {"guide.html", "guide.html", "(0)"},
      {"guide-v0.html", "guide.html", "(0)"},
      {"guide-v0.0.html", "guide.html", "(0, 0)"},
      {"guide-v1.2.0.html", "guide.html", "(1, 2, 0)"},
      {"guide-v01.02.html", "guide.html", "(1, 2)"},
      {"GUIDE-V1.2.HTML", "guide.html", "(1, 2)"},
      {"Guide-V3.PDF", "guide.pdf", "(3)"},
      {"guide-v1-v2.html", "guide.html", "(1)"},
      {"my_v1_notes-v3.html", "my_notes.html", "(1)"},
      {"guide-v1.2-v3.0.html", "guide.html", "(1, 2)"},
      {"guide-v2-en.html", "guide-en.html", "(2)"},
      {"guide-v2beta.html", "guidebeta.html", "(2)"},
      {"guide-v1.x.html", "guide.x.html", "(1)"},
      {"guidev2.html", "guidev2.html", "(0)"},
      {"guide v2.html", "guide v2.html", "(0)"},
      {"guide.v2.html", "guide.v2.html", "(0)"},
      {"v1.2.html", "v1.2.html", "(0)"},
      {"guide-v.html", "guide-v.html", "(0)"},
      {"guide-vv1.html", "guide-vv1.html", "(0)"},
      {"guide\u2013v2.html", "guide\u2013v2.html", "(0)"},
      {"user-video.html", "user-video.html", "(0)"},
      {"user-video-v3.html", "user-video.html", "(3)"},
      {"notes-v2", "notes", "(2)"},
      {"notes-v1.2", "notes.2", "(1, 2)"},
      {"notes-v1.3", "notes.3", "(1, 3)"},
      {"guide-v1.2.tar.gz", "guide.tar.gz", "(1, 2)"},
      {"guide.final-v2.html", "guide.final.html", "(2)"},
      {"guide-v2.en.html", "guide.en.html", "(2)"},
      {"notes.md_v2", "notes.md_v2", "(2)"},
      {"data-v3.7z", "data.7z", "(3, 7)"},
      {"data-v3.1.7z", "data.7z", "(3, 1, 7)"},
      {"guide-v1.31.pdf", "guide.pdf", "(1, 31)"},
      {".guide-v1.html", ".guide.html", "(1)"},
      {"guide-v1.", "guide.", "(1)"},
      {"guide-v1.2.", "guide.", "(1, 2)"},
      {"guide--v1.html", "guide-.html", "(1)"},
      {"-v1.html", ".html", "(1)"},
      {"_v2", "", "(2)"},
      {"", "", "(0)"},
      {"docs/guide-v1.2.html", "guide.html", "(1, 2)"},
      {"docs_v9/guide-v1.2.html", "guide.html", "(9)"},
      {"\u00c4nderung-v2.html", "\u00e4nderung.html", "(2)"},
      // Full-width and Arabic-Indic digits count by their digit values.
      {"guide-v\uff11\uff12.html", "guide.html", "(12)"},
      {"guide-v\u0663.\u0660\u0665.pdf", "guide.pdf", "(3, 5)"},
      // Full lower-casing beyond A-Z, and numbers beyond any machine word.
      {"\u0130STANBUL-v2.PDF", "i\u0307stanbul.pdf", "(2)"},
      {"big-v123456789012345678901234567890.1.txt", "big.txt", "(123456789012345678901234567890, 1)"},
  };
  // A marker needs a separator right before the 'v' and a digit right after it, so "guidev2",
  // "guide v2", "user-video" and "guide-v.html" keep key (0).
  for (const auto& c : cases) {
    EXPECT_EQ(pt::clean_version(c.name), c.cleaned) << c.name;
    EXPECT_EQ(key_text(pt::get_version_key(c.name)), c.key) << c.name;
  }
}

// Keys compare group by group as numbers, and a key that is a prefix of another is older. So (1,
// 2) < (1, 2, 0), (0) < (0, 0), and (3, 1, 7) < (3, 7) because 1 < 7. Leading zeros don't count:
// 0009 is 9, before 10.
TEST(PagetroveVersion, KeyOrder) {
  struct Case {
    const char* older;
    const char* newer;
  };
  const Case cases[] = {
      {"guide-v1.2.html", "Guide_V1.10.html"},
      {"guide.html", "guide-v0.0.html"},
      {"guide-v1.2.html", "guide-v1.2.0.html"},
      {"guide-v1.99.html", "guide-v2.html"},
      {"data-v3.1.7z", "data-v3.7z"},
      {"x-v99999999999999999999.txt", "x-v100000000000000000000.txt"},
      {"x-v0009.txt", "x-v10.txt"},
  };
  for (const auto& c : cases) {
    auto a = pt::get_version_key(c.older), b = pt::get_version_key(c.newer);
    // Both directions are checked so the sign is seen to flip with the arguments.
    EXPECT_LT(pt::compare_version_keys(a, b), 0) << c.older << " < " << c.newer;
    EXPECT_GT(pt::compare_version_keys(b, a), 0) << c.newer << " > " << c.older;
  }
  EXPECT_EQ(pt::compare_version_keys(pt::get_version_key("guide-v01.02.html"),
                                     pt::get_version_key("guide-v1.2.html")),
            0);
  EXPECT_EQ(pt::compare_version_keys(pt::get_version_key("guide.html"),
                                     pt::get_version_key("guide-v0.html")),
            0);
}

// A document key needs a lower-case "document" at the very start, a number, then title, file or
// description; file_old reads as file. The number comes back in plain decimal: "01" and a
// full-width one both give "1", and a number wider than a machine word is kept whole.
TEST(PagetroveDocs, DocumentKeys) {
  struct Case {
    const char* key;
    const char* parsed;  // "N field", or "" for no document key
  };
  const Case cases[] = {
      {"document1_title", "1 title"},
      {"document01_title", "1 title"},
      {"document3_file_old", "3 file"},
      {"document0_title", "0 title"},
      {"document\uff11_file", "1 file"},
      {"document12345678901234567890_description", "12345678901234567890 description"},
      {"Document3_file", ""},
      {"document2_name", ""},
      {"document_2_file", ""},
      {"document_title", ""},
      {"document_description", ""},
      {"xdocument1_title", ""},
  };
  for (const auto& c : cases) {
    auto k = pt::parse_document_key(c.key);
    EXPECT_EQ(k ? k->first + " " + k->second : "", c.parsed) << c.key;
  }
}

// Entries appear in the order their number is first met. document3_title makes "3" first, then
// "1", where document01_title merges into the same entry and its "B" overwrites "A". Unparsed keys
// are skipped, and a null description stays a present null field.
TEST(PagetroveDocs, TableFromConfiguration) {
  Workdir wd;
  Map cfg{{"document_title", "T"},
          {"document3_title", "three"},
          {"document1_title", "A"},
          {"document3_file", "c.md"},
          {"document01_title", "B"},
          {"document2_file_old", "old.md"},
          {"Document9_file", "no.md"},
          {"document7_description", Value()},
          {"other", 5}};
  // The empty scratch folder is readable, so scan_failed stays false.
  auto r = pt::extract_docs_and_find_actual_files(cfg);
  ASSERT_EQ(r.docs.size(), 4u);
  const auto& e = r.docs.entries();
  EXPECT_EQ(e[0].key, "3");
  EXPECT_EQ(e[0].fields, (Map{{"title", "three"}, {"file", "c.md"}}));
  EXPECT_EQ(e[1].key, "1");
  EXPECT_EQ(e[1].fields, (Map{{"title", "B"}}));
  EXPECT_EQ(e[2].fields, (Map{{"file", "old.md"}}));
  EXPECT_EQ(e[3].key, "7");
  ASSERT_NE(e[3].fields.find("description"), nullptr);
  EXPECT_TRUE(e[3].fields.find("description")->is_null());
  EXPECT_FALSE(r.scan_failed);
}

// download_link is added as the last entry only when its value is truthy: empty text, null, false
// and 0 add nothing, "#" does, and the entry's file is the configured value unchanged.
TEST(PagetroveDocs, DownloadLinkEntry) {
  Workdir wd;
  struct Case {
    Value link;
    bool present;
  };
  const Case cases[] = {{Value(""), false}, {Value(), false}, {Value(false), false},
                        {Value(0), false},  {Value("#"), true}, {Value("pkg.zip"), true}};
  for (const auto& c : cases) {
    Map cfg{{"download_link", c.link}, {"document1_file", "a.md"}};
    auto r = pt::extract_docs_and_find_actual_files(cfg);
    const auto& last = r.docs.entries().back();
    EXPECT_EQ(last.key == "download_link", c.present) << c.link.py_repr();
    if (c.present) EXPECT_EQ(last.fields, (Map{{"file", c.link}}));
  }
  EXPECT_EQ(pt::extract_docs_and_find_actual_files(Map{}).docs.size(), 0u);
}

// The built-in configuration is pinned by its key and line counts; its documents keep their
// numbers and the download link comes last.
TEST(PagetroveDocs, BuiltInConfiguration) {
  auto v = kelmtools::load_yaml_string(pt::DEFAULT_YAML_CONTENT, "預設設定");
  ASSERT_TRUE(v && v->is_map());
  EXPECT_EQ(v->as_map().size(), 18u);
  EXPECT_EQ(support::splitlines(pt::DEFAULT_YAML_CONTENT).size(), 23u);
  Workdir wd;
  auto r = pt::extract_docs_and_find_actual_files(v->as_map());
  EXPECT_THAT(table_files(r.docs),
              ElementsAre("1=template_doc.html", "2=template_flow_chart.html", "3=log.txt",
                          "4=log.zip", "5=download/hello.txt", "download_link=package.zip"));
}

TEST(PagetroveDocs, FolderScanKeepsOnlyTheFolderOwnDocuments) {
  Workdir wd;
  for (const char* f : {"index.html", "config_index.yaml", "notes.YML", "guide_v1.2.html",
                        "archive.yaml.bak", "sub/old.html", ".env", ".yaml", "inner.txt"})
    write(f);
  // The outside target sits next to the scratch folder and is removed right after the scan so it
  // does not outlive the test.
  fs::path outside = wd.root().parent_path() / (wd.root().filename().string() + "-outside.txt");
  write(outside, "secret");
  fs::create_symlink(outside, "leak.txt");
  fs::create_symlink("inner.txt", "alias.txt");
  fs::create_symlink("gone.txt", "dangling.txt");
  auto r = pt::extract_docs_and_find_actual_files(Map{});
  fs::remove(outside);
  std::vector<std::string> names;
  for (const auto& p : r.actual_files) names.push_back(pt::base_name(p));
  EXPECT_THAT(names, ElementsAre("alias.txt", "archive.yaml.bak", "guide_v1.2.html", "inner.txt"));
  // Every listed path must exist, which also shows the dangling link was not listed.
  for (const auto& p : r.actual_files) EXPECT_TRUE(fs::exists(p)) << p;
}

// ---- latest-version update ----

TEST(PagetroveUpdate, EntriesMoveToTheNewestFile) {
  // An entry moves to the newest actual file with its cleaned name, even an older one (v5 becomes
  // v3), and equal keys keep the first file listed. The entry's folder stays: "//" and "/./"
  // collapse and "./" is dropped. "#", empty text and https links are untouched. An unmatched
  // entry is removed without renumbering the rest, and actual files whose cleaned name no entry
  // shares are returned, duplicates included, in list order.
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> actual;
    std::vector<std::string> expected;  // "key=file"
    std::vector<std::string> unlisted;
  };
  const std::vector<Case> cases = {
      {{"guide_v1.pdf", "guide_v2.pdf"},
       {"guide_v1.pdf", "guide_v2.pdf", "guide_v3.pdf"},
       {"1=guide_v3.pdf", "2=guide_v3.pdf"},
       {}},
      {{"readme.pdf"}, {"readme.pdf", "readme_v2.pdf"}, {"1=readme_v2.pdf"}, {}},
      {{"guide_v5.pdf"}, {"guide_v3.pdf"}, {"1=guide_v3.pdf"}, {}},
      {{"guide_v0.pdf"}, {"guide.pdf", "guide_v0.pdf"}, {"1=guide.pdf"}, {}},
      {{"guide_v0.pdf"}, {"guide_v0.pdf", "guide.pdf"}, {"1=guide_v0.pdf"}, {}},
      {{"guide_v1.pdf"}, {"guide_v1.pdf", "guide_v1.0.pdf"}, {"1=guide_v1.0.pdf"}, {}},
      {{"Guide_V1.PDF"}, {"guide_v2.pdf"}, {"1=guide_v2.pdf"}, {}},
      {{"./guide_v2.pdf"}, {"./guide_v2.pdf"}, {"1=guide_v2.pdf"}, {}},
      {{"docs/guide_v1.pdf"}, {"./guide_v2.pdf"}, {"1=docs/guide_v2.pdf"}, {}},
      {{"docs//guide_v1.pdf", "docs/./guide_v1.pdf", "../guide_v1.pdf", "/srv/guide_v1.pdf"},
       {"./guide_v3.pdf"},
       {"1=docs/guide_v3.pdf", "2=docs/guide_v3.pdf", "3=../guide_v3.pdf", "4=/srv/guide_v3.pdf"},
       {}},
      {{"#", "", "https://host/guide_v1.pdf"},
       {"guide_v4.pdf", "x.md"},
       {"1=#", "2=", "3=https://host/guide_v1.pdf"},
       {"x.md"}},
      {{"HTTPS://host/guide_v1.pdf"}, {"guide_v4.pdf"}, {"1=HTTPS:/host/guide_v4.pdf"}, {}},
      {{"gone.md", "a.md"}, {"a.md", "b_v1.md", "b_v2.md", "b_v2.md"}, {"2=a.md"},
       {"b_v1.md", "b_v2.md", "b_v2.md"}},
      {{}, {"a.md", "b.md"}, {}, {"a.md", "b.md"}},
      {{"a.md", "https://x/y"}, {}, {"2=https://x/y"}, {}},
  };
  for (const auto& c : cases) {
    pt::DocTable docs;
    int n = 1;
    // Entries are keyed "1", "2" and so on in list order, so the expected strings can name them.
    for (const auto& f : c.entries) docs.get_or_add(std::to_string(n++)).set("file", f);
    auto unlisted = pt::update_docs_to_latest_versions(docs, c.actual);
    EXPECT_EQ(table_files(docs), c.expected) << support::join(c.entries, ",");
    EXPECT_EQ(unlisted, c.unlisted) << support::join(c.entries, ",");
  }
}

// A missing file's entry is removed with a warning, a download link moving to a newer file is
// reported as info, and entries without a text file, like 3 and 4, stay as they are. Insertion
// order is kept throughout.
TEST(PagetroveUpdate, MessagesAndDownloadLink) {
  LogCapture logs;
  auto docs = table_of({{"1", "guide_v2.pdf"}, {"2", "gone.md"}, {"download_link", "docs_v1.zip"}});
  docs.get_or_add("3").set("title", "no file");
  docs.get_or_add("4").set("file", 7);  // not a text: left alone
  auto unlisted = pt::update_docs_to_latest_versions(docs, {"guide_v2.pdf", "docs_v2.zip"});
  EXPECT_THAT(table_files(docs),
              ElementsAre("1=guide_v2.pdf", "download_link=docs_v2.zip", "3=-", "4=7"));
  EXPECT_THAT(unlisted, IsEmpty());
  EXPECT_THAT(logs.leveled(),
              ElementsAre("WARNING ⚠️ 找不到與 gone.md 匹配的實體檔案，將其自索引中移除。",
                          "INFO ✅ 自動匹配下載檔案：將 docs_v1.zip 更新為最新版本 docs_v2.zip"));

  // A download link with no matching file is removed like any other entry, leaving the table
  // empty.
  logs.clear();
  auto only_link = table_of({{"download_link", "package.zip"}});
  pt::update_docs_to_latest_versions(only_link, {});
  EXPECT_EQ(only_link.size(), 0u);
  EXPECT_THAT(logs.leveled(), ElementsAre(HasSubstr("package.zip 匹配")));
}

// ---- offline package ----

TEST(PagetroveZip, ChoosesTheNewestFileOfEachDocument) {
  // The newest file per cleaned name is packed under its base name; equal keys keep the first
  // listed, so "./doc.md" beats "sub/doc.md". Other extensions are other documents, and a repeated
  // path is packed once. A chosen file named like the package, in any case, is dropped, so
  // "docs_v1.zip" is packed into "docs_v2.zip" unless "docs_v2.zip" is its newer version.
  struct Case {
    std::vector<std::string> files;
    std::string zip_name;
    std::vector<std::string> members;
  };
  const std::vector<Case> cases = {
      {{"guide_v1.10.md", "guide.md", "guide_v1.2.md"}, "package.zip", {"guide_v1.10.md"}},
      {{"Guide_v2.md", "guide_v2.md"}, "package.zip", {"Guide_v2.md"}},
      {{"./doc.md", "sub/doc.md"}, "package.zip", {"doc.md"}},
      {{"./doc.md", "sub/doc_v3.md"}, "package.zip", {"doc_v3.md"}},
      {{"report.pdf", "report.md", "report.pdf"}, "package.zip", {"report.pdf", "report.md"}},
      {{"package.zip", "a.md"}, "package.zip", {"a.md"}},
      {{"PACKAGE.ZIP", "a.md"}, "package.zip", {"a.md"}},
      {{"docs_v1.zip", "a.md"}, "docs_v2.zip", {"docs_v1.zip", "a.md"}},
      {{"docs_v1.zip", "docs_v2.zip", "a.md"}, "docs_v2.zip", {"a.md"}},
      {{"pkg.zip", "a.md"}, "dist/pkg.zip", {"a.md"}},
      {{"\u6587\u4ef6-v\uff12.md", "\u6587\u4ef6-v1.md"}, "package.zip", {"\u6587\u4ef6-v\uff12.md"}},
      // A name that is not UTF-8 is packed as it stands instead of failing the package.
      {{"bad\xff_v1.md", "bad\xff_v2.md", "ok.md"}, "package.zip", {"bad\xff_v2.md", "ok.md"}},
  };
  for (const auto& c : cases) {
    Workdir wd;
    // Files ending in .zip hold a valid empty archive, so when one has the package's name the
    // writer finds a zip there and may replace it, unlike the non-zip file it refuses later.
    for (const auto& f : c.files) write(f, f.ends_with(".zip") || f.ends_with(".ZIP") ? kEmptyZip : "content of " + f);
    LogCapture logs;
    auto out = pt::zip_latest_version_files(c.files, c.zip_name);
    // Only the base name of zip_name is used, so "dist/pkg.zip" is written and returned as
    // "pkg.zip" in the working folder.
    std::string zip = pt::base_name(c.zip_name);
    ASSERT_EQ(out, std::optional<std::string>(zip)) << support::join(c.files, ",");
    EXPECT_EQ(zip_members(zip), c.members) << support::join(c.files, ",");
    // unzip -tq tests every member's data, not only the directory.
    EXPECT_EQ(std::system(("unzip -tq '" + zip + "' >/dev/null").c_str()), 0);
    // The closing log line counts the files packed.
    EXPECT_EQ(logs.leveled().back(),
              "INFO 🎉 成功建立壓縮包，共打包 " + std::to_string(c.members.size()) + " 個檔案！");
  }
}

// Log lines name each file as given, while members are stored by base name. "./" as the output
// folder returns the bare name; "out/sub" is created and prefixed to the returned path.
TEST(PagetroveZip, LogLinesAndOutputFolder) {
  Workdir wd;
  write("a_v2.md");
  write("b.pdf");
  LogCapture logs;
  EXPECT_EQ(pt::zip_latest_version_files({"./a_v2.md", "./b.pdf"}, "package.zip", "./"),
            "package.zip");
  EXPECT_THAT(logs.leveled(), ElementsAre("INFO 📦 正在打包最新檔案至壓縮檔：package.zip ...",
                                      "INFO ✅ 已加入壓縮包: ./a_v2.md",
                                      "INFO ✅ 已加入壓縮包: ./b.pdf",
                                      "INFO 🎉 成功建立壓縮包，共打包 2 個檔案！"));
  EXPECT_EQ(pt::zip_latest_version_files({"./b.pdf"}, "package.zip", "out/sub"),
            "out/sub/package.zip");
  EXPECT_THAT(zip_members("out/sub/package.zip"), ElementsAre("b.pdf"));
}

// An empty list, or one holding only the package, is reported with a warning and returns nullopt
// before anything is created: no output folder, and the earlier package keeps its bytes.
TEST(PagetroveZip, NothingToPackWritesNothing) {
  Workdir wd;
  write("package.zip", "earlier");
  for (const auto& files : std::vector<std::vector<std::string>>{{}, {"package.zip"}}) {
    LogCapture logs;
    EXPECT_EQ(pt::zip_latest_version_files(files, "package.zip", "new/dir"), std::nullopt);
    EXPECT_THAT(logs.leveled(), ElementsAre("WARNING ⚠️ 沒有任何需要打包的檔案。"));
  }
  EXPECT_FALSE(fs::exists("new"));
  EXPECT_EQ(read("package.zip"), "earlier");
}

// A failed packing keeps the earlier package whole and leaves no partial archive behind; a
// document that bears the package's name is never overwritten.
TEST(PagetroveZip, FailuresLeaveEarlierFilesIntact) {
  Workdir wd;
  write("a.md", "a");
  write("b.md", "b");
  ASSERT_EQ(pt::zip_latest_version_files({"a.md"}, "package.zip"), "package.zip");
  // A mode other than the usual default lets the final check tell a kept mode from a freshly
  // created file.
  ASSERT_EQ(chmod("package.zip", 0640), 0);
  std::string earlier = read("package.zip");

  {
    LogCapture logs;
    EXPECT_EQ(pt::zip_latest_version_files({"a.md", "vanished.md", "b.md"}, "package.zip"),
              std::nullopt);
    // Files before the failure are still logged as added, and the error quotes the missing path.
    EXPECT_THAT(logs.leveled(), ElementsAre(HasSubstr("📦"), "INFO ✅ 已加入壓縮包: a.md",
                                        "ERROR ❌ 打包壓縮檔失敗: No such file or directory: "
                                        "'vanished.md'"));
    EXPECT_EQ(read("package.zip"), earlier);
  }
  {
    write("notes.txt", "my notes");
    LogCapture logs;
    // An existing file that is not a zip archive is refused rather than replaced.
    EXPECT_EQ(pt::zip_latest_version_files({"a.md"}, "notes.txt"), std::nullopt);
    EXPECT_THAT(logs.leveled().back(), HasSubstr("❌ 打包壓縮檔失敗: 'notes.txt' exists and is not a zip"));
    EXPECT_EQ(read("notes.txt"), "my notes");
  }
  {
    // A folder with the package's name, and below an empty package name, both fail by returning
    // nullopt instead of throwing.
    fs::create_directory("folder.zip");
    LogCapture logs;
    EXPECT_EQ(pt::zip_latest_version_files({"a.md"}, "folder.zip"), std::nullopt);
    EXPECT_THAT(logs.leveled().back(), HasSubstr("❌ 打包壓縮檔失敗: "));
    EXPECT_EQ(pt::zip_latest_version_files({"a.md"}, ""), std::nullopt);
  }
  // Listing the folder after the failures shows that no partial or temporary archive was left
  // behind.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(".")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ElementsAre("a.md", "b.md", "folder.zip", "notes.txt", "package.zip"));

  // A successful rewrite keeps the package's mode.
  ASSERT_EQ(pt::zip_latest_version_files({"a.md", "b.md"}, "package.zip"), "package.zip");
  struct stat st{};
  ASSERT_EQ(stat("package.zip", &st), 0);
  // Only the permission bits are compared, against the 0640 set before the failures.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_THAT(zip_members("package.zip"), ElementsAre("a.md", "b.md"));
}

// The package is the same bytes for the same folder as it has always been: a fixture archive
// written by the earlier zip writer from files with fixed contents, modes and times.
TEST(PagetroveZip, PackageBytesAreStable) {
  // The fixture is looked for under BRIVANE_SOURCE_DIR, then the parent of the working folder,
  // then the working folder, taking the first that has it.
  const char* src = std::getenv("BRIVANE_SOURCE_DIR");
  std::string golden;
  for (const fs::path base : {fs::path(src ? src : ""), fs::current_path().parent_path(),
                              fs::current_path()}) {
    if (fs::exists(base / "tests/fixtures/html_index/golden_package.zip")) {
      golden = read(base / "tests/fixtures/html_index/golden_package.zip");
      break;
    }
  }
  if (golden.empty()) GTEST_SKIP() << "source tree not found";
  testsupport::EnvGuard env;
  // Zip entries record local date and time, so the zone is fixed to UTC and tzset applies it
  // before any time is converted.
  env.set("TZ", "UTC");
  ::tzset();
  Workdir wd;
  std::string rand;
  unsigned long x = 12345;
  // A fixed linear congruential sequence gives rand.bin the same bytes each run, data that
  // compresses poorly next to the repetitive big.txt.
  for (int i = 0; i < 3000; ++i) {
    x = (x * 1103515245 + 12345) % 2147483648ul;
    rand += static_cast<char>((x >> 16) & 0xFF);
  }
  std::string big;
  for (int n = 1; n <= 2000; ++n) big += "line " + std::to_string(n) + "\n";
  struct File {
    std::string name, text;
    mode_t mode;
    time_t mtime;
  };
  // Modes and modification times vary, and names include an invalid UTF-8 byte and accented UTF-8,
  // so the fixture pins how each is recorded; doc_v1.md is not packed, being older than doc_v2.md.
  const std::vector<File> files = {
      {"a.md", "hello world\n", 0644, 1700000000},      {"bad\xff.txt", "y", 0644, 1700000000},
      {"big.txt", big, 0644, 1700000000},                {"doc_v1.md", "v1", 0644, 1700000000},
      {"doc_v2.md", "v2", 0644, 1700000000},             {"empty.txt", "", 0644, 1700000000},
      {"future.txt", "f", 0600, 5700000000},             {"old.txt", "o", 0644, 86400},
      {"rand.bin", rand, 0644, 1700000000},              {"run.sh", "#!/bin/sh\n", 0755, 1700000000},
      {"\xC3\xA9t\xC3\xA9.txt", "x", 0644, 1700000000},
  };
  std::vector<std::string> paths;
  for (const auto& f : files) {
    write(f.name, f.text);
    ASSERT_EQ(::chmod(f.name.c_str(), f.mode), 0);
    // With flags 0, utimensat sets both access and modification times, following links.
    const struct timespec times[2] = {{f.mtime, 0}, {f.mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.name.c_str(), times, 0), 0);
    paths.push_back("./" + f.name);
  }
  ASSERT_EQ(pt::zip_latest_version_files(paths, "package.zip"), "package.zip");
  // The bytes are compared before TZ is cleared and tzset rerun, so later tests see the zone they
  // started with.
  const bool same = read("package.zip") == golden;
  env.set("TZ", std::nullopt);
  ::tzset();
  EXPECT_TRUE(same);
}

// Files are compressed side by side but written and logged in list order; the first failure in
// that order ends the packing with nothing after it.
TEST(PagetroveZip, ManyFilesKeepListOrderAndStopAtTheFirstFailure) {
  // Names count down from f1000, so list order differs from name order; sizes grow by 37 bytes per
  // file from an empty first one.
  Workdir wd;
  std::vector<std::string> files;
  for (int i = 0; i < 200; ++i) {
    files.push_back("f" + std::to_string(1000 - i) + ".txt");
    write(files.back(), std::string(static_cast<std::size_t>(i) * 37, 'a' + i % 26));
  }
  {
    LogCapture logs;
    ASSERT_EQ(pt::zip_latest_version_files(files, "package.zip"), "package.zip");
    EXPECT_EQ(zip_members("package.zip"), files);
    EXPECT_EQ(std::system("unzip -tq package.zip >/dev/null"), 0);
    // 202 lines are the opening line, one line per file and the closing count.
    ASSERT_EQ(logs.leveled().size(), 202u);
    for (std::size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(logs.leveled()[i + 1], "INFO ✅ 已加入壓縮包: " + files[i]);
  }
  const std::string earlier = read("package.zip");
  fs::remove(files[150]);
  LogCapture logs;
  std::string failure;
  // The fourth argument receives the failure text that the error log line also carries.
  EXPECT_EQ(pt::zip_latest_version_files(files, "package.zip", "./", &failure), std::nullopt);
  EXPECT_EQ(failure, "No such file or directory: '" + files[150] + "'");
  ASSERT_EQ(logs.leveled().size(), 152u);
  EXPECT_EQ(logs.leveled()[150], "INFO ✅ 已加入壓縮包: " + files[149]);
  EXPECT_EQ(logs.leveled()[151], "ERROR ❌ 打包壓縮檔失敗: " + failure);
  EXPECT_EQ(read("package.zip"), earlier);
}

// A regular file named "out" blocks creating "out/sub"; unlike the packing failures, which return
// nullopt, this throws.
TEST(PagetroveZip, OutputFolderThatCannotBeCreatedIsAnError) {
  Workdir wd;
  write("a.md");
  write("out", "a file where the folder should be");
  EXPECT_THROW(pt::zip_latest_version_files({"a.md"}, "package.zip", "out/sub"),
               std::exception);
}

// ---- the page ----

TEST(PagetrovePage, Icons) {
  // The icon comes from the whole combined text: "log" anywhere, even in "catalog", wins over
  // "zip"; "flow_chart" and "flowchart" both give the chart icon, and other text the default. The
  // readme icon carries a trailing space.
  struct Case {
    const char* combined;
    const char* icon;
  };
  const Case cases[] = {{"release changelog  x.md", "📟"}, {"  readme.zip", "📦"},
                        {"  flow_chart.html", "🔀"},      {"  readme.md", "📜 "},
                        {"user manual  guide.html", "📄"}, {"a flowchart b", "🔀"},
                        {"catalog zip", "📟"}};
  for (const auto& c : cases) EXPECT_EQ(pt::icon_for(c.combined), c.icon) << c.combined;
}

// Links and "#" pass through, with an https scheme in any case. Other paths are joined to the
// working folder when relative and normalised. If one has a "kelmdoc" folder, matched in any case,
// the part after the last such folder is appended to DOC_SITE_BASE_URL:
// "/srv/kelmdoc/x/kelmdoc/y.html" becomes the site plus "/y.html". Names without one, like
// "guide.html" here, come back as given.
TEST(PagetrovePage, LinkRule) {
  Workdir wd;
  const std::string site = pt::DOC_SITE_BASE_URL;
  struct Case {
    std::string file;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"#", "#"},
      {"https://x/kelmdoc/a.html", "https://x/kelmdoc/a.html"},
      {"HTTPS://x/a.html", "HTTPS://x/a.html"},
      {"docs/kelmdoc/guide/a.html", site + "/guide/a.html"},
      {"docs/KelmDoc/guide/a.html", site + "/guide/a.html"},
      {"/srv/kelmdoc/x/kelmdoc/y.html", site + "/y.html"},
      {"/srv/kelmdocs/a.html", site + "s/a.html"},
      {"/srv/mykelmdoc/a.html", "/srv/mykelmdoc/a.html"},
      {"docs/../kelmdoc/a.html", site + "/a.html"},
      {"guide.html", "guide.html"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pt::resolve_file_url(c.file), c.url) << c.file;

  // Inside kelmdoc/sub, relative names resolve too: the empty name is the folder itself, the site
  // plus "/sub".
  fs::create_directories("kelmdoc/sub");
  fs::current_path("kelmdoc/sub");
  EXPECT_EQ(pt::resolve_file_url(""), site + "/sub");
  EXPECT_EQ(pt::resolve_file_url("a.html"), site + "/sub/a.html");
}

// Values from file names are escaped and cannot smuggle in another URL scheme; titles and
// descriptions are the owner's markup and stay raw.
TEST(PagetrovePage, FileNamesAreEscapedOwnerTextIsNot) {
  struct Case {
    const char* link;
    const char* href;
  };
  // safe_href HTML-escapes &, <, >, double quotes and apostrophes, and puts "./" before
  // "javascript:" in any case, even with a leading space and a tab inside, and before "data:",
  // making them relative paths; "a.html", "#" and https links get no prefix.
  const Case cases[] = {
      {"a.html", "a.html"},
      {"#", "#"},
      {"https://x/?a=1&b=2", "https://x/?a=1&amp;b=2"},
      {"javascript:alert(1)", "./javascript:alert(1)"},
      {"JavaScript:alert(1)", "./JavaScript:alert(1)"},
      {" java\tscript:alert(1)", "./ java\tscript:alert(1)"},
      {"data:text/html,x", "./data:text/html,x"},
      {"x\" onmouseover=\"y.html", "x&quot; onmouseover=&quot;y.html"},
      {"<b>&'.md", "&lt;b&gt;&amp;&#x27;.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(pt::safe_href(c.link), c.href) << c.link;

  Workdir wd;
  auto docs = table_of({{"1", "javascript:alert(1)"}, {"2", "<img src=x>.md"}});
  docs.find("1")->set("title", "<b>Bold & {braces}</b>");
  docs.find("1")->set("description", "<i>it</i>");
  // The card link and file tag are escaped, while card titles, descriptions and the page title go
  // in as written, braces included; the download link is escaped and prefixed like a card link.
  std::string page = pt::build_page(docs, Map{{"document_title", "<em>T</em>"},
                                              {"download_link", "javascript:void(0)\">"}});
  EXPECT_THAT(page, HasSubstr("<a href=\"./javascript:alert(1)\" class=\"card\">"));
  EXPECT_THAT(page, HasSubstr("<span class=\"file-tag\">@javascript:alert(1)</span>"));
  EXPECT_THAT(page, HasSubstr("<h2>📄 <b>Bold & {braces}</b></h2>\n"
                              "                    <p><i>it</i></p>"));
  EXPECT_THAT(page, HasSubstr("@&lt;img src=x&gt;.md</span>"));
  EXPECT_THAT(page, HasSubstr("<title><em>T</em></title>"));
  EXPECT_THAT(page, HasSubstr("<a href=\"./javascript:void(0)&quot;&gt;\" class=\"download-btn\""));
}

// Cards follow the numeric value of their keys, 2, 3, 7, 10, not insertion or text order. A
// missing title becomes "Document N" but an empty one stays empty. A missing file becomes "#", a
// missing description an empty paragraph, and the number 42 shows as "42".
TEST(PagetrovePage, CardsOrderAndDefaults) {
  Workdir wd;
  pt::DocTable docs;
  docs.get_or_add("10").set("file", "ten.md");
  docs.get_or_add("7").set("description", "seven");
  docs.get_or_add("2").set("title", "");
  docs.find("2")->set("file", "two.md");
  docs.get_or_add("3").set("file", 42);
  LogCapture logs;
  std::string cards = pt::build_cards(docs);
  EXPECT_EQ(cards,
            "            <!-- Document Card -->\n"
            "            <a href=\"two.md\" class=\"card\">\n"
            "                <span class=\"file-tag\">@two.md</span>\n"
            "                <div class=\"card-content\">\n"
            "                    <h2>📄 </h2>\n"
            "                    <p></p>\n"
            "                </div>\n"
            "            </a>\n"
            "            <!-- Document Card -->\n"
            "            <a href=\"42\" class=\"card\">\n"
            "                <span class=\"file-tag\">@42</span>\n"
            "                <div class=\"card-content\">\n"
            "                    <h2>📄 Document 3</h2>\n"
            "                    <p></p>\n"
            "                </div>\n"
            "            </a>\n"
            "            <!-- Document Card -->\n"
            "            <a href=\"#\" class=\"card\">\n"
            "                <span class=\"file-tag\">@#</span>\n"
            "                <div class=\"card-content\">\n"
            "                    <h2>📄 Document 7</h2>\n"
            "                    <p>seven</p>\n"
            "                </div>\n"
            "            </a>\n"
            "            <!-- Document Card -->\n"
            "            <a href=\"ten.md\" class=\"card\">\n"
            "                <span class=\"file-tag\">@ten.md</span>\n"
            "                <div class=\"card-content\">\n"
            "                    <h2>📄 Document 10</h2>\n"
            "                    <p></p>\n"
            "                </div>\n"
            "            </a>\n");
  // Each card logs its icon choice. 42 also makes the link rule fail, logged as a warning after
  // its icon line, and the raw value is used.
  EXPECT_THAT(logs.leveled(), ElementsAre("INFO 💬 判斷圖示使📄: two.md", "INFO 💬 判斷圖示使📄: 42",
                                      HasSubstr("WARNING ⚠️ 自動偵測 file_url 發生錯誤: "),
                                      "INFO 💬 判斷圖示使📄: #", "INFO 💬 判斷圖示使📄: ten.md"));
  EXPECT_THAT(logs.leveled()[2], HasSubstr("，將使用原始路徑。"));
}

// A key with nothing after its colon (null) is present: like an empty text, it shows empty and
// never takes the default of a missing key.
TEST(PagetrovePage, EmptyValuesStayEmpty) {
  Workdir wd;
  // Null and empty text render alike, with one icon log line and no warning from the link rule for
  // the empty file.
  for (const Value& empty : {Value(), Value("")}) {
    SCOPED_TRACE(empty.py_repr());
    pt::DocTable docs;
    docs.get_or_add("5").set("title", empty);
    docs.find("5")->set("description", empty);
    docs.find("5")->set("file", empty);
    LogCapture logs;
    const std::string page =
        pt::build_page(docs, Map{{"document_title", empty}, {"document_description", empty}});
    EXPECT_THAT(page, HasSubstr("    <title></title>\n"));
    EXPECT_THAT(page, HasSubstr("<h1></h1>\n                <p></p>\n"));
    EXPECT_THAT(page, HasSubstr("<a href=\"\" class=\"card\">\n"
                                "                <span class=\"file-tag\">@</span>"));
    EXPECT_THAT(page, HasSubstr("<h2>📄 </h2>\n                    <p></p>"));
    EXPECT_THAT(logs.leveled(), ElementsAre("INFO 💬 判斷圖示使📄: "));
  }
}

// The page starts with the doctype, ends with "</html>" and a newline, uses no tabs and leaves no
// "{{" unfilled. Without configuration the title is "Documentation" and the home button points at
// DOC_SITE_BASE_URL plus "/".
TEST(PagetrovePage, PageFrame) {
  Workdir wd;
  std::string page = pt::build_page(pt::DocTable{}, Map{});
  auto lines = support::splitlines(page);
  EXPECT_EQ(lines.front(), "<!DOCTYPE html>");
  EXPECT_EQ(lines.back(), "</html>");
  EXPECT_EQ(page.back(), '\n');
  EXPECT_EQ(page.find('\t'), std::string::npos);
  // A phone lays the page out at its own width only when the head declares the viewport.
  EXPECT_THAT(page, HasSubstr("<head>\n"
                              "    <meta charset=\"UTF-8\">\n"
                              "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                              "    <title>Documentation</title>\n"
                              "    <style>\n"));
  EXPECT_THAT(page, HasSubstr("                <h1>Documentation</h1>\n"
                              "                <p></p>\n"));
  EXPECT_THAT(page, HasSubstr("            <a href=\"" + pt::DOC_SITE_BASE_URL +
                              "/\" class=\"home-btn\">🏠 Home</a>\n"));
  // No cards: the container closes on the next line; no download block: its line is empty.
  EXPECT_THAT(page, HasSubstr("        <div class=\"card-container\">\n        </div>\n"
                              "        \n\n        \n        <footer>\n"));
  EXPECT_THAT(page, HasSubstr("        body {\n            font-family: 'Segoe UI'"));
  EXPECT_THAT(page, HasSubstr("        }\n        \n        /* Header */\n        header {\n"));
  EXPECT_EQ(page.find("{{"), std::string::npos);

  // Falsy download links leave the download line empty, just as a missing one does; "#" counts as
  // set and produces the download section.
  for (const Value& unset : {Value(), Value(""), Value(false), Value(0)})
    EXPECT_THAT(pt::build_page(pt::DocTable{}, Map{{"download_link", unset}}),
                HasSubstr("        </div>\n        \n\n        \n")) << unset.py_repr();
  EXPECT_THAT(pt::build_page(pt::DocTable{}, Map{{"download_link", "#"}}),
              HasSubstr("        \n"
                        "        <div class=\"download-section\">\n"
                        "            <a href=\"#\" class=\"download-btn\" download>📥 Download "
                        "Offline Package (.zip)</a>\n"
                        "        </div>\n"
                        "        \n"));
}

// ---- the run ----

TEST(PagetroveRun, ChangesTheCallersMappingInPlace) {
  // run changes the caller's own map: document1_file now names the newest version and the entry
  // whose file is gone has lost its key. With no config_path nothing is written to disk, not even
  // a template configuration.
  Workdir wd;
  write("a_v2.md");
  Map cfg{{"download_link", "package.zip"}, {"document1_file", "a_v1.md"},
          {"document2_file", "gone.md"}};
  pt::HtmlIndexApp app(cfg);
  EXPECT_EQ(app.config_path, std::nullopt);
  auto [ok, msg] = app.run();
  EXPECT_TRUE(ok);
  EXPECT_EQ(msg, "Successfully generated HTML index at: ./index.html");
  EXPECT_EQ(cfg, (Map{{"download_link", "package.zip"}, {"document1_file", "a_v2.md"}}));
  EXPECT_FALSE(fs::exists("config_pagetrove_template.yaml"));
}

// With the folder unreadable every local entry would look missing: the configuration keeps its
// keys and is not written back.
TEST(PagetroveRun, FailedScanKeepsTheConfiguration) {
  // The configuration sits in the first scratch folder under an absolute path, so it stays
  // reachable after the second scratch folder, the working folder, is deleted and the folder scan
  // fails.
  Workdir keep;
  write("config_docs.yaml", "document1_file: a.md\ndocument1_title: A\n");
  const std::string config_path = (keep.root() / "config_docs.yaml").string();
  const std::string before = read(config_path);
  Workdir gone;
  fs::remove_all(gone.root());
  Map cfg{{"document1_file", "a.md"}, {"document1_title", "A"}};
  LogCapture logs;
  auto [ok, msg] = pt::HtmlIndexApp(cfg, config_path).run();
  EXPECT_FALSE(ok);
  EXPECT_THAT(msg, HasSubstr("Failed to generate index file: "));
  // A failed scan is logged and the run fails instead of treating every entry as missing; the
  // title key survives and the file on disk keeps its bytes.
  EXPECT_THAT(logs.leveled(), testing::Contains(HasSubstr("WARNING ⚠️ 尋找實體檔案失敗: ")));
  EXPECT_TRUE(cfg.contains("document1_title"));
  EXPECT_EQ(read(config_path), before);
}

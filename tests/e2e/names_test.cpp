// File names on both hosts, run on the real binary: names in any script are
// stored as UTF-8, come out under the same names on Linux and Windows, and
// travel between the two through one archive. Names that a narrow Windows
// program stored in its code page still come out on Windows; on Linux every
// name stays the bytes it is.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/writer_support.h"
#include "fixtures/archive_builder.h"

namespace quarlix::e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::BuildArchive;
using fixtures::FixtureArchive;

using Names = std::set<std::string>;

// A tree with Latin, CJK and emoji names, and a folder with a non-ASCII name.
const std::map<std::string, std::string> kTree = {
    {"caf\xc3\xa9 cr\xc3\xa8me.txt", "Latin"},
    {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt", "CJK"},
    {"smile \xf0\x9f\x98\x80.txt", "emoji"},
    {"\xce\xa9mega/inner.txt", "in a folder"},
};

class NamesTest : public E2eTest {
 protected:
  void WriteTree(const std::string& top) {
    for (const auto& [name, content] : kTree) WriteFile(top + "/" + name, content);
  }

  Names Listed(const std::string& archive) {
    const RunResult listed = Run({"-l", archive});
    EXPECT_EQ(listed.exitCode, 0) << listed.out;
    const auto names = ListedNames(listed.out);
    return Names(names.begin(), names.end());
  }

  static Names Stored(const std::string& prefix) {
    Names names;
    for (const auto& [name, content] : kTree) names.insert(prefix + name);
    return names;
  }
};

TEST_F(NamesTest, NamesInEveryScriptAreStoredAsUtf8AndComeBack) {
  WriteTree("data");
  const RunResult created = Run({"-c", "out.qlx", "data"});
  ASSERT_EQ(created.exitCode, 0) << created.out;
  // Rows print the stored bytes when the output is not a console.
  for (const std::string& name : Stored("data/")) {
    EXPECT_NE(created.out.find(name), std::string::npos) << name << "\n" << created.out;
  }
  EXPECT_EQ(Listed("out.qlx"), Stored("data/"));
  EXPECT_TRUE(fs::is_directory(WorkDir() / "data" / "\xce\xa9mega"));

  fs::rename(WorkDir() / "data", WorkDir() / "original");
  const RunResult extracted = Run({"-d", "out.qlx"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(FirstTreeDifference(WorkDir() / "data", WorkDir() / "original"), "");
  EXPECT_TRUE(fs::is_directory(WorkDir() / "data" / "\xce\xa9mega"));

  // Packing the dropped folder by its non-ASCII name.
  const RunResult packed = Run({"original/\xce\xa9mega"});
  ASSERT_EQ(packed.exitCode, 0) << packed.out;
  EXPECT_EQ(Listed("original/\xce\xa9mega.qlx"), Names{"inner.txt"});
}

// Under a launcher the tool is the Windows build and RunNative the Linux one:
// an archive made on either host extracts on the other under the same names.
TEST_F(NamesTest, NamesTravelBetweenHostsThroughOneArchive) {
  WriteTree("data");
  ASSERT_EQ(RunNative({"-c", "native.qlx", "data"}).exitCode, 0);
  ASSERT_EQ(Run({"-c", "tool.qlx", "data"}).exitCode, 0);
  EXPECT_EQ(Listed("native.qlx"), Stored("data/"));
  EXPECT_EQ(Listed("tool.qlx"), Stored("data/"));

  fs::rename(WorkDir() / "data", WorkDir() / "original");
  const RunResult toTool = Run({"-d", "native.qlx"});
  EXPECT_EQ(toTool.exitCode, 0) << toTool.out;
  EXPECT_EQ(FirstTreeDifference(WorkDir() / "data", WorkDir() / "original"), "");
  fs::remove_all(WorkDir() / "data");
  const RunResult toNative = RunNative({"-d", "tool.qlx"});
  EXPECT_EQ(toNative.exitCode, 0) << toNative.out;
  EXPECT_EQ(FirstTreeDifference(WorkDir() / "data", WorkDir() / "original"), "");
}

// "caf\xe9.txt": a name in the Windows-1252 code page, as a narrow Windows
// program stores it. Windows decodes it in the ANSI code page (1252 in the
// test prefix), each part of a name on its own, so a UTF-8 folder keeps its
// name; Linux keeps the bytes. Either way the rows print the stored names, and
// an archive made anew from the files stores their names as UTF-8.
TEST_F(NamesTest, ACodePageNameComesOutUnderItsOldName) {
  const std::string stored = "caf\xe9.txt";
  const std::string mixed = "\xc3\xa9t\xc3\xa9/caf\xe9.txt";
  FixtureArchive archive;
  archive.entries = {{.name = stored, .content = "E"}, {.name = mixed, .content = "M"}};
  const auto built = BuildArchive(archive);
  WriteFile("a.qlx", built.bytes);
  const RunResult extracted = Run({"-d", "a.qlx"});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(extracted.out, std::string(kBanner) + TypeLine(2) + CountLine(2) +
                               std::string(kListHeader) + Row(stored, built.cSizes[0], 1) +
                               Row(mixed, built.cSizes[1], 1) + std::string(kExtractedClosing));
  const std::string cafe = UnderLauncher() ? "caf\xc3\xa9.txt" : stored;
  const std::string inFolder = "\xc3\xa9t\xc3\xa9/" + cafe;
  EXPECT_EQ(ListFiles(), (std::vector<std::string>{"a.qlx", cafe, inFolder}));
  EXPECT_EQ(ReadFile(cafe), "E");
  EXPECT_EQ(ReadFile(inFolder), "M");

  if (!UnderLauncher()) return;
  fs::remove(WorkDir() / "a.qlx");
  const RunResult created = Run({"-c", "b.qlx", "."});
  ASSERT_EQ(created.exitCode, 0) << created.out;
  EXPECT_EQ(Listed("b.qlx"), (Names{cafe, inFolder}));
}

// On Linux every name is stored as the bytes the file system gives: a
// backslash, or bytes that are not UTF-8, stay as they are.
TEST_F(NamesTest, LinuxNamesAreStoredAsTheirBytes) {
  if (UnderLauncher()) GTEST_SKIP() << "a backslash separates on Windows";
  WriteFile("data/a\\b.txt", "B");
  WriteFile("data/caf\xe9.txt", "E");
  ASSERT_EQ(Run({"-c", "out.qlx", "data"}).exitCode, 0);
  EXPECT_EQ(Listed("out.qlx"), (Names{"data/a\\b.txt", "data/caf\xe9.txt"}));
}

// Windows sees names that differ only in case, or by a trailing dot or space,
// as one name: of two such entries the later one stays, as of two entries of
// one name, and every row is printed. On Linux they are files of their own.
TEST_F(NamesTest, NamesThatWindowsFoldsTogether) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"A.txt", "a.txt"}, {"x", "x."}, {"y", "y "}};
  FixtureArchive archive;
  for (const auto& [earlier, later] : pairs) {
    archive.entries.push_back({.name = earlier, .content = "earlier " + earlier});
    archive.entries.push_back({.name = later, .content = "later " + later});
  }
  const auto built = BuildArchive(archive);
  WriteFile("a.qlx", built.bytes);
  const RunResult extracted = Run({"-d", "a.qlx"});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
  std::string rows;
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    rows += Row(archive.entries[i].name, built.cSizes[i], archive.entries[i].content.size());
  }
  EXPECT_EQ(extracted.out, std::string(kBanner) + TypeLine(2) + CountLine(6) +
                               std::string(kListHeader) + rows + std::string(kExtractedClosing));
  for (const auto& [earlier, later] : pairs) {
    SCOPED_TRACE(later);
    if (UnderLauncher()) {
      // One file, under either name.
      EXPECT_EQ(ReadFile(Exists(earlier) ? earlier : later), "later " + later);
    } else {
      EXPECT_EQ(ReadFile(earlier), "earlier " + earlier);
      EXPECT_EQ(ReadFile(later), "later " + later);
    }
  }
  EXPECT_EQ(ListFiles().size(), UnderLauncher() ? 4u : 7u);
}

// Paths longer than the classic 260 characters of Windows, on both hosts.
TEST_F(NamesTest, LongPaths) {
  std::string folder = "data";
  for (int level = 0; level < 7; ++level)
    folder += "/" + std::string(48, static_cast<char>('a' + level));
  const std::string name = folder + "/\xe6\x97\xa5\xe6\x9c\xac.txt";
  ASSERT_GT(name.size(), 300u);
  WriteFile(name, "deep");
  const RunResult created = Run({"-c", "out.qlx", "data"});
  ASSERT_EQ(created.exitCode, 0) << created.out;
  EXPECT_EQ(Listed("out.qlx"), Names{name});
  fs::remove_all(WorkDir() / "data");
  const RunResult extracted = Run({"-d", "out.qlx"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(ReadFile(name), "deep");
}

// Windows lets a program stand in a folder whose full path has up to 258
// characters, and counts the limit of 260 on full paths: below such a folder
// every short name is long.
TEST_F(NamesTest, ShortNamesBelowADeepCurrentFolder) {
  // 250 characters as Windows sees the folder, a drive letter and ':' first.
  constexpr size_t kDepth = 250 - 2;
  fs::path deep = WorkDir();
  while (deep.string().size() + 1 + 40 < kDepth) deep /= std::string(40, 'd');
  deep /= std::string(kDepth - deep.string().size() - 1, 'e');
  ASSERT_EQ(deep.string().size(), kDepth);
  const std::string name = "data/sub/file.txt";
  WriteFile(deep / name, "deep");

  const RunResult created = Run({"-c", "out.qlx", "data"}, deep);
  ASSERT_EQ(created.exitCode, 0) << created.out;
  fs::remove_all(deep / "data");
  const RunResult extracted = Run({"-d", "out.qlx"}, deep);
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(ReadFile(deep / name), "deep");
  const RunResult packed = Run({"data"}, deep);
  ASSERT_EQ(packed.exitCode, 0) << packed.out;
  EXPECT_TRUE(Exists(deep / "data.qlx"));
}

}  // namespace
}  // namespace quarlix::e2e

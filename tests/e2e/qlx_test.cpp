// qlx run as a user runs it: arguments, working folder, the exact bytes of
// both streams and the exit code.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "fixtures/archive_builder.h"

namespace quarlix::e2e {
namespace {

namespace fs = std::filesystem;
using fixtures::BuildArchive;
using fixtures::BuiltArchive;
using fixtures::FixtureArchive;
using fixtures::FixtureEntry;
using Files = std::vector<std::string>;
using Args = std::vector<std::string>;

class QlxTest : public E2eTest {
 protected:
  BuiltArchive PutArchive(const FixtureArchive& archive, const std::string& path = "a.qlx") {
    BuiltArchive built = BuildArchive(archive);
    WriteFile(path, built.bytes);
    return built;
  }

  // The files below folder (relative to WorkDir()), sorted, with '/'.
  Files FilesBelow(const std::string& folder) {
    Files found;
    for (const std::string& file : ListFiles()) {
      if (file.starts_with(folder + "/")) found.push_back(file.substr(folder.size() + 1));
    }
    return found;
  }

  void ExpectNothingOutside() { EXPECT_EQ(ListOutsideWork(), Files{}); }
};

FixtureArchive Tree() {
  return {.entries = {{.name = "a.txt", .content = "A"},
                      {.name = "docs/readme.md", .content = "R"},
                      {.name = "docs/img/logo.png", .content = "L"},
                      {.name = "src/main.c", .content = "M"},
                      {.name = "src/util.c", .content = "U"},
                      {.name = "srcx/other.c", .content = "O"}}};
}

// A name chooses its entry, or every entry below it when it names a folder;
// shell patterns match across '/'. list and extract choose alike.
TEST_F(QlxTest, PatternsAndFolderNamesChooseEntries) {
  const struct {
    Args patterns;
    Files chosen;  // in directory order
  } cases[] = {
      {{},
       {"a.txt", "docs/readme.md", "docs/img/logo.png", "src/main.c", "src/util.c",
        "srcx/other.c"}},
      {{"docs"}, {"docs/readme.md", "docs/img/logo.png"}},
      {{"src"}, {"src/main.c", "src/util.c"}},  // not srcx
      {{"src/"}, {"src/main.c", "src/util.c"}},
      {{"./a.txt"}, {"a.txt"}},
      {{"*.c"}, {"src/main.c", "src/util.c", "srcx/other.c"}},
      {{"s?c/*"}, {"src/main.c", "src/util.c"}},
      {{"docs/img", "a.txt"}, {"a.txt", "docs/img/logo.png"}},
      {{"[ad]*"}, {"a.txt", "docs/readme.md", "docs/img/logo.png"}},
  };
  for (const auto& c : cases) {
    std::string named;
    for (const auto& pattern : c.patterns) named += " " + pattern;
    SCOPED_TRACE("patterns:" + named);
    PutArchive(Tree());
    Args list = {"list", "a.qlx"};
    list.insert(list.end(), c.patterns.begin(), c.patterns.end());
    const RunResult listed = RunQlx(list);
    std::string lines;
    for (const auto& name : c.chosen) lines += name + "\n";
    EXPECT_EQ(listed.out, lines);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.exitCode, 0);

    Args extract = {"extract", "a.qlx"};
    extract.insert(extract.end(), c.patterns.begin(), c.patterns.end());
    const RunResult extracted = RunQlx(extract);
    EXPECT_EQ(extracted.out, "");
    EXPECT_EQ(extracted.err, "");
    EXPECT_EQ(extracted.exitCode, 0);
    Files expected = c.chosen;
    expected.push_back("a.qlx");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListFiles(), expected);
    ClearWorkDir();
  }
}

// A pattern that chooses nothing is a failure, said on standard error; the
// entries the other patterns chose are extracted all the same.
TEST_F(QlxTest, APatternThatChoosesNothingFails) {
  PutArchive(Tree());
  const RunResult run = RunQlx({"extract", "a.qlx", "a.txt", "nope", "docs/readme"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "qlx: 'nope' is not in the archive\n"
            "qlx: 'docs/readme' is not in the archive\n");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(ListFiles(), (Files{"a.qlx", "a.txt"}));

  const RunResult listed = RunQlx({"list", "a.qlx", "nope"});
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err, "qlx: 'nope' is not in the archive\n");
  EXPECT_EQ(listed.exitCode, 2);
}

// Names that would climb out of the folder stop the extraction before any
// file is written, through -C as without it; a name that no pattern chooses
// is never written and does not stop the others.
TEST_F(QlxTest, UnsafeNamesStopExtractionIntoAFolder) {
  const std::vector<std::string> unsafeNames = {
      "..", "../evil.txt", "x/../../evil.txt", "/../evil.txt", "..\\evil.txt", "C:../evil.txt",
  };
  for (const auto& name : unsafeNames) {
    SCOPED_TRACE(name);
    fs::create_directories(WorkDir() / "out");
    PutArchive({.entries = {{.name = "a.txt", .content = "AAAA"},
                            {.name = "b/b.txt", .content = "BBBB"},
                            {.name = name, .content = "evil"}}});
    const RunResult all = RunQlx({"extract", "-C", "out", "a.qlx"});
    EXPECT_EQ(all.out, "");
    EXPECT_EQ(all.err, "qlx: Unsafe file name '" + name + "' in archive! Nothing was extracted.\n");
    EXPECT_EQ(all.exitCode, 2);
    EXPECT_EQ(ListFiles(), Files{"a.qlx"});
    ExpectNothingOutside();

    const RunResult chosen = RunQlx({"extract", "a.qlx", "b", "-C", "out"});
    EXPECT_EQ(chosen.err, "");
    EXPECT_EQ(chosen.exitCode, 0);
    EXPECT_EQ(ListFiles(), (Files{"a.qlx", "out/b/b.txt"}));
    ExpectNothingOutside();
    ClearWorkDir();
  }
}

// Into a folder that holds links and files: a link that leads outside is
// never written through, a link inside is followed, a link or file standing
// at an entry's name is replaced, and --keep-old keeps what stands.
TEST_F(QlxTest, ExtractionIntoAFolderWithLinksAndFiles) {
  if (UnderLauncher()) GTEST_SKIP() << "symbolic links are a POSIX test";
  const struct {
    std::string name;  // of the entry after "first.txt"
    bool keepOld;
    int exitCode;
    std::string message;  // on standard error
    std::string landsAt;  // below out/, where "payload" is found afterwards
  } cases[] = {
      {"ldir/x.txt", false, 2,
       "qlx: File 'ldir/x.txt' would be written through a link that leads outside the current "
       "directory! It was not extracted.\n",
       ""},
      {"sub/up/x.txt", false, 2,
       "qlx: File 'sub/up/x.txt' would be written through a link that leads outside the "
       "current directory! It was not extracted.\n",
       ""},
      {"inside/y.txt", false, 0, "", "real/y.txt"},
      {"link.txt", false, 0, "", "link.txt"},  // the link replaced, its target untouched
      {"old.txt", false, 0, "", "old.txt"},
      {"old.txt", true, 0, "", ""},
      {"link.txt", true, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.keepOld ? " --keep-old" : ""));
    fs::create_directories(Root() / "outside");
    fs::create_directories(WorkDir() / "out" / "real");
    fs::create_directories(WorkDir() / "out" / "sub");
    fs::create_directory_symlink(Root() / "outside", WorkDir() / "out" / "ldir");
    fs::create_directory_symlink("../../../../../outside", WorkDir() / "out" / "sub" / "up");
    fs::create_directory_symlink("real", WorkDir() / "out" / "inside");
    { std::ofstream(Root() / "outside" / "target.txt") << "target"; }
    fs::create_symlink(Root() / "outside" / "target.txt", WorkDir() / "out" / "link.txt");
    WriteFile("out/old.txt", "old");
    PutArchive({.entries = {{.name = "first.txt", .content = "1"},
                            {.name = c.name, .content = "payload"},
                            {.name = "last.txt", .content = "3"}}});
    Args args = {"extract", "a.qlx", "-C", "out"};
    if (c.keepOld) args.push_back("--keep-old");
    const RunResult run = RunQlx(args);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(ReadFile("out/first.txt"), "1");  // entries before it stay
    EXPECT_EQ(Exists("out/last.txt"), c.exitCode == 0);
    if (!c.landsAt.empty()) {
      EXPECT_EQ(ReadFile("out/" + c.landsAt), "payload");
      EXPECT_FALSE(fs::is_symlink(WorkDir() / "out" / c.landsAt));
    }
    if (c.keepOld) {
      EXPECT_EQ(ReadFile("out/old.txt"), "old");
      EXPECT_TRUE(fs::is_symlink(WorkDir() / "out" / "link.txt"));
    }
    // Nothing outside changed: the folder the links lead to holds its file.
    std::ifstream target(Root() / "outside" / "target.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "target");
    EXPECT_EQ(ListOutsideWork(), (Files{"outside", "outside/target.txt"}));
    ClearWorkDir();
  }
}

// --keep-old keeps a file that stood before the run, and of two entries of
// one name the first; without it the later entry's file replaces both.
TEST_F(QlxTest, KeepOldKeepsExistingFilesAndTheFirstOfTwoEntries) {
  const FixtureArchive archive = {.entries = {{.name = "x.txt", .content = "first"},
                                              {.name = "stood.txt", .content = "new"},
                                              {.name = "x.txt", .content = "second"}}};
  const struct {
    Args options;
    std::string x;
    std::string stood;
  } cases[] = {
      {{}, "second", "new"},
      {{"--keep-old"}, "first", "before"},
      {{"-k"}, "first", "before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "replace" : c.options[0]);
    PutArchive(archive);
    WriteFile("stood.txt", "before");
    Args args = {"extract", "a.qlx"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = RunQlx(args);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadFile("x.txt"), c.x);
    EXPECT_EQ(ReadFile("stood.txt"), c.stood);
    ClearWorkDir();
  }
}

// What is left of a name once its first folders are stripped is checked as a
// stored name is, before any file is written: "C:.." climbs out once it
// stands first and its drive is dropped.
TEST_F(QlxTest, StrippedNamesAreCheckedBeforeAnythingIsWritten) {
  PutArchive({.entries = {{.name = "a/ok.txt", .content = "ok"},
                          {.name = "x/C:../evil.txt", .content = "evil"}}});
  const RunResult run = RunQlx({"extract", "a.qlx", "--strip-components", "1"});
  EXPECT_EQ(run.out, "");
  // Windows refuses the ':' of the whole name already.
  EXPECT_EQ(run.err, UnderLauncher() ? "qlx: File name 'x/C:../evil.txt' in archive holds a ':', "
                                       "which Windows does not allow in names! Nothing was "
                                       "extracted.\n"
                                     : "qlx: Unsafe file name 'x/C:../evil.txt' in archive! "
                                       "Nothing was extracted.\n");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(ListFiles(), Files{"a.qlx"});
  ExpectNothingOutside();
}

TEST_F(QlxTest, StripComponentsLeavesOutLeadingFolders) {
  PutArchive({.entries = {{.name = "top.txt", .content = "T"},
                          {.name = "pkg/a.txt", .content = "A"},
                          {.name = "pkg/lib/b.txt", .content = "B"}}});
  fs::create_directories(WorkDir() / "out");
  const RunResult run = RunQlx({"extract", "--strip-components=1", "a.qlx", "-C", "out", "-v"});
  // -v names each file as it is written.
  EXPECT_EQ(run.out, "a.txt\nlib/b.txt\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(FilesBelow("out"), (Files{"a.txt", "lib/b.txt"}));
}

TEST_F(QlxTest, CatWritesTheEntriesBytes) {
  const std::string binary("line\r\nzero\0byte\n", 16);
  PutArchive({.entries = {{.name = "bin.dat", .content = binary},
                          {.name = "t.txt", .content = "old"},
                          {.name = "t.txt", .content = "text\n"}}});
  const RunResult run = RunQlxBytes({"cat", "a.qlx", "t.txt", "bin.dat"});
  EXPECT_EQ(run.out, "text\n" + binary);  // the later of two entries of a name
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);

  const RunResult missing = RunQlxBytes({"cat", "a.qlx", "gone", "t.txt"});
  EXPECT_EQ(missing.out, "text\n");
  EXPECT_EQ(missing.err.find("qlx: 'gone' is not in the archive"), 0u) << missing.err;
  EXPECT_EQ(missing.exitCode, 2);
}

// diff says what extracting would change: files only in the archive, only in
// the folder, and files whose bytes differ; exit 1 when there is any.
TEST_F(QlxTest, DiffAgainstAChangedFolder) {
  PutArchive({.entries = {{.name = "same.txt", .content = "same"},
                          {.name = "dir/changed.txt", .content = "before"},
                          {.name = "dir/longer.txt", .content = "abc"},
                          {.name = "gone.txt", .content = "gone"},
                          {.name = "replaced.txt", .content = "old"},
                          {.name = "replaced.txt", .content = "new"}}});
  fs::create_directories(WorkDir() / "tree");
  const RunResult extracted = RunQlx({"extract", "a.qlx", "-C", "tree"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  const RunResult same = RunQlx({"diff", "a.qlx", "tree"});
  EXPECT_EQ(same.out, "");
  EXPECT_EQ(same.err, "");
  EXPECT_EQ(same.exitCode, 0);

  WriteFile("tree/dir/changed.txt", "after!");
  WriteFile("tree/dir/longer.txt", "abcd");
  fs::remove(WorkDir() / "tree" / "gone.txt");
  WriteFile("tree/new/extra.txt", "extra");
  const RunResult changed = RunQlx({"diff", "a.qlx", "tree"});
  EXPECT_EQ(changed.out,
            "Files differ: dir/changed.txt\n"
            "Files differ: dir/longer.txt\n"
            "Only in archive: gone.txt\n"
            "Only in folder: new/extra.txt\n");
  EXPECT_EQ(changed.err, "");
  EXPECT_EQ(changed.exitCode, 1);
}

// The names of a listing as a script reads them: quotes, backslashes,
// control characters and bytes that are not UTF-8 come out escaped, valid
// UTF-8 as it is.
TEST_F(QlxTest, JsonListingIsValidJson) {
  PutArchive({.entries = {{.name = "plain.txt", .content = "12345"},
                          {.name = "q\"b\\s.txt", .content = ""},
                          {.name = "tab\there.txt", .content = "x"},
                          {.name = "caf\xC3\xA9.txt", .content = "x"},
                          {.name = "latin\xE9.txt", .content = "x"},
                          {.name = "plain.txt", .content = "x"}}});
  const RunResult run = RunQlx({"list", "--json", "a.qlx"});
  EXPECT_EQ(
      run.out,
      "[\n"
      "{\"name\":\"plain.txt\",\"size\":5,\"stored\":13,\"offset\":40,\"hidden\":true},\n"
      "{\"name\":\"q\\\"b\\\\s.txt\",\"size\":0,\"stored\":8,\"offset\":56,\"hidden\":false},\n"
      "{\"name\":\"tab\\u0009here.txt\",\"size\":1,\"stored\":9,\"offset\":64,\"hidden\":false},\n"
      "{\"name\":\"caf\xC3\xA9.txt\",\"size\":1,\"stored\":9,\"offset\":80,\"hidden\":false},\n"
      "{\"name\":\"latin\\u00e9.txt\",\"size\":1,\"stored\":9,\"offset\":96,\"hidden\":false},\n"
      "{\"name\":\"plain.txt\",\"size\":1,\"stored\":9,\"offset\":112,\"hidden\":false}\n"
      "]\n");
  EXPECT_EQ(run.exitCode, 0);
  const RunResult none = RunQlx({"list", "a.qlx", "--json", "nothing*"});
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_EQ(none.exitCode, 2);
}

// test decodes every entry and names each damaged one on standard error,
// going on after it; exit 1 when there is one, nothing written.
TEST_F(QlxTest, TestNamesEachDamagedEntry) {
  FixtureArchive archive = {.entries = {{.name = "a.txt", .content = std::string(500, 'a')},
                                        {.name = "b.txt", .content = std::string(700, 'b')},
                                        {.name = "c.txt", .content = "c"},
                                        {.name = "d.txt", .content = std::string(900, 'd')}}};
  PutArchive(archive);
  const RunResult good = RunQlx({"test", "a.qlx", "-v"});
  EXPECT_EQ(good.out, "a.txt: ok\nb.txt: ok\nc.txt: ok\nd.txt: ok\n");
  EXPECT_EQ(good.err, "");
  EXPECT_EQ(good.exitCode, 0);

  // One entry's stored bytes flipped, one cut short (its CSize past the
  // bytes its stream holds is still inside the archive).
  BuiltArchive built = BuildArchive(archive);
  built.bytes[built.dataOffsets[1] + 3] ^= 0x40;
  built.bytes[built.dataOffsets[3]] ^= 0x01;
  WriteFile("a.qlx", built.bytes);
  const RunResult damaged = RunQlx({"test", "a.qlx"});
  EXPECT_EQ(damaged.out, "");
  EXPECT_EQ(damaged.err,
            "qlx: Error uncompressing file 'b.txt'! The archive is damaged or the key is wrong.\n"
            "qlx: Error uncompressing file 'd.txt'! The archive is damaged or the key is wrong.\n"
            "qlx: 2 of 4 entries are damaged\n");
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_EQ(ListFiles(), Files{"a.qlx"});

  // Under the wrong key every entry is damaged.
  PutArchive(archive);
  const RunResult wrongKey = RunQlx({"test", "--demo-key", "a.qlx"});
  EXPECT_TRUE(wrongKey.err.ends_with("qlx: 4 of 4 entries are damaged\n")) << wrongKey.err;
  EXPECT_EQ(wrongKey.exitCode, 1);
}

// delete removes the entries chosen as extract chooses them; the archive
// keeps the others, byte for byte readable, and a pattern that chooses
// nothing is a failure.
TEST_F(QlxTest, DeleteRemovesChosenEntries) {
  PutArchive(Tree());
  const RunResult run = RunQlx({"delete", "a.qlx", "docs", "*.c", "-v"});
  EXPECT_EQ(run.out, "docs/readme.md\ndocs/img/logo.png\nsrc/main.c\nsrc/util.c\nsrcx/other.c\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(RunQlx({"list", "a.qlx"}).out, "a.txt\n");
  EXPECT_EQ(RunQlxBytes({"cat", "a.qlx", "a.txt"}).out, "A");

  PutArchive(Tree());
  const RunResult missing = RunQlx({"delete", "a.qlx", "a.txt", "nope"});
  EXPECT_EQ(missing.err, "qlx: 'nope' is not in the archive\n");
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(RunQlx({"list", "a.qlx", "a.txt"}).exitCode, 2);  // a.txt went all the same
}

// compact drops the entries a later one hides and the bytes no entry uses;
// what extraction gives stays the same.
TEST_F(QlxTest, CompactDropsHiddenEntriesAndUnusedBytes) {
  const BuiltArchive built =
      PutArchive({.entries = {{.name = "a.txt", .content = std::string(4000, 'a')},
                              {.name = "b.txt", .content = "b"},
                              {.name = "a.txt", .content = "newer"}},
                  .trailing = std::string(1000, 'x')});
  const RunResult run = RunQlx({"compact", "a.qlx"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(RunQlx({"list", "a.qlx"}).out, "b.txt\na.txt\n");
  EXPECT_EQ(RunQlxBytes({"cat", "a.qlx", "a.txt", "b.txt"}).out, "newerb");
  const std::string info = RunQlx({"info", "a.qlx"}).out;
  EXPECT_NE(info.find("Hidden names:  0\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Unused bytes:  0\n"), std::string::npos) << info;
  EXPECT_LT(ReadFile("a.qlx").size(), built.bytes.size());
}

TEST_F(QlxTest, InfoSumsUpTheArchive) {
  FixtureArchive archive = {.key = &DemoKey,
                            .entries = {{.name = "a.txt", .content = std::string(1000, 'a')},
                                        {.name = "b.txt", .content = "b"},
                                        {.name = "a.txt", .content = "again"}},
                            .trailing = "12345"};
  const BuiltArchive built = PutArchive(archive);
  uint64_t stored = 0;
  for (const uint32_t cSize : built.cSizes) stored += cSize;
  const RunResult run = RunQlx({"info", "a.qlx"});
  EXPECT_EQ(
      run.out,
      "Type:          2 (compressed and enciphered)\n"
      "Entries:       3\n"
      "Stored bytes:  " +
          std::to_string(stored) +
          "\n"
          "File bytes:    1006\n"
          "Ratio:         " +
          [&] {
            char text[16];
            std::snprintf(text, sizeof text, "%.1f%%", 100.0 * (1 - stored / 1006.0));
            return std::string(text);
          }() +
          "\n"
          "Archive bytes: " +
          std::to_string(built.bytes.size()) +
          "\n"
          "Hidden names:  1\n"
          "Unused bytes:  5\n"
          "Key:           demo\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
}

// Options stand anywhere; the command line's failures end with exit code 2
// and one line on standard error.
TEST_F(QlxTest, CommandLine) {
  PutArchive(Tree());
  const struct {
    Args args;
    int exitCode;
    std::string out;
    std::string err;
  } cases[] = {
      {{"list", "a.qlx", "-l", "a.txt"},
       0,
       "    Size    Stored   Ratio  Type   Name\n"
       "       1         9 -800.0%  zlib   a.txt\n",
       ""},
      {{"-l", "list", "a.qlx", "a.txt"},
       0,
       "    Size    Stored   Ratio  Type   Name\n"
       "       1         9 -800.0%  zlib   a.txt\n",
       ""},
      {{"list", "--", "a.qlx", "-l"}, 2, "", "qlx: '-l' is not in the archive\n"},
      {{}, 2, "", "qlx: a command is needed (see qlx --help)\n"},
      {{"unpack", "a.qlx"}, 2, "", "qlx: unknown command 'unpack' (see qlx --help)\n"},
      {{"list"}, 2, "", "qlx: an ARCHIVE is needed (see --help)\n"},
      {{"list", "a.qlx", "--bogus"}, 2, "", "qlx: unknown option '--bogus' (see --help)\n"},
      {{"extract", "a.qlx", "-l"},
       2,
       "",
       "qlx: option '-l' does not go with this command (see --help)\n"},
      {{"extract", "a.qlx", "-C"}, 2, "", "qlx: option '-C' needs a value (see --help)\n"},
      {{"list", "a.qlx", "--key", "00112233"},
       2,
       "",
       "qlx: the key must be 16 hex digits, not '00112233'\n"},
      {{"list", "a.qlx", "--key=0011223344556677", "--demo-key"},
       2,
       "",
       "qlx: --demo-key and --key cannot be used together\n"},
      {{"extract", "a.qlx", "--strip-components", "x"},
       2,
       "",
       "qlx: a number from 0 to 4294967295 is needed, not 'x'\n"},
      {{"create", "b.qlx", "a.txt", "--sort=size"},
       2,
       "",
       "qlx: --sort takes 'name' or 'none', not 'size'\n"},
      {{"info", "a.qlx", "more"}, 2, "", "qlx: unexpected argument 'more' (see --help)\n"},
      {{"extract", "a.qlx", "-C", "missing"}, 2, "", "qlx: 'missing' is not a folder\n"},
      {{"list", "missing.qlx"}, 2, "", "qlx: Could not open file 'missing.qlx'\n"},
      {{"--version"}, 0, "qlx 1.0.0\n", ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += " " + arg;
    SCOPED_TRACE("qlx" + shown);
    const RunResult run = RunQlx(c.args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exitCode, c.exitCode);
  }
  ExpectNothingOutside();
}

// Every command has its --help, on standard output, wherever it stands.
TEST_F(QlxTest, EveryCommandHasItsHelp) {
  for (const std::string verb :
       {"list", "extract", "cat", "test", "info", "diff", "create", "add", "delete", "compact"}) {
    const RunResult run = RunQlx({verb, "--help", "whatever"});
    EXPECT_TRUE(run.out.starts_with("usage: qlx " + verb + " ")) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
  }
  const RunResult general = RunQlx({"--help"});
  EXPECT_TRUE(general.out.starts_with("usage: qlx COMMAND ")) << general.out;
  EXPECT_EQ(general.exitCode, 0);
}

// A folder is stored as quarlix -c stores it: the same archive, byte for byte.
TEST_F(QlxTest, CreateStoresAFolderAsQuarlixDoes) {
  WriteFile("data/a.txt", "alpha");
  WriteFile("data/sub/b.txt", std::string(3000, 'b'));
  const RunResult fixed = Run({"-c", "fixed.qlx", "data"});
  ASSERT_EQ(fixed.exitCode, 0);
  const RunResult run = RunQlx({"create", "new.qlx", "data"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadFile("new.qlx"), ReadFile("fixed.qlx"));
}

// Several paths, files among them, from another folder, some left out; then
// more added in place.
TEST_F(QlxTest, CreateAndAddSeveralPaths) {
  WriteFile("src/tree/a.txt", "a");
  WriteFile("src/tree/a.bak", "backup");
  WriteFile("src/tree/.git/config", "hidden");
  WriteFile("src/tree/sub/c.txt", "c");
  WriteFile("src/notes.txt", "notes");
  WriteFile("src/other/d.txt", "d");
  const RunResult created = RunQlx(
      {"create", "a.qlx", "-C", "src", "tree", "notes.txt", "--exclude", "*.bak", "--sort=name"});
  EXPECT_EQ(created.err, "");
  EXPECT_EQ(created.exitCode, 0);
  EXPECT_EQ(RunQlx({"list", "a.qlx"}).out, "notes.txt\ntree/a.txt\ntree/sub/c.txt\n");

  const RunResult added = RunQlx({"add", "a.qlx", "src/other", "-v"});
  EXPECT_EQ(added.out, "src/other/d.txt\n");
  EXPECT_EQ(added.err, "");
  EXPECT_EQ(added.exitCode, 0);
  EXPECT_EQ(RunQlx({"list", "a.qlx"}).out,
            "notes.txt\ntree/a.txt\ntree/sub/c.txt\nsrc/other/d.txt\n");
  EXPECT_EQ(RunQlxBytes({"cat", "a.qlx", "src/other/d.txt", "notes.txt"}).out, "dnotes");

  const RunResult missing = RunQlx({"create", "b.qlx", "nothing-here"});
  EXPECT_EQ(missing.err, "qlx: Could not open file 'nothing-here'\n");
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_FALSE(Exists("b.qlx"));
}

// --sort=name gives the same archive whatever order the files were made in
// (and so whatever order the host lists them in), and its entries in the
// order of their names.
TEST_F(QlxTest, SortByNameGivesTheSameArchiveFromTwoListingOrders) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%d.txt", i * 7919 % 1000);
    names.emplace_back(name);
  }
  names.push_back("sub/z.txt");
  names.push_back("sub/a.txt");
  for (const auto& name : names) WriteFile("one/" + name, "content of " + name);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    WriteFile("two/" + *it, "content of " + *it);
  }
  ASSERT_EQ(RunQlx({"create", "one.qlx", "-C", "one", ".", "--sort=name"}).exitCode, 0);
  ASSERT_EQ(RunQlx({"create", "--sort", "name", "two.qlx", ".", "-C", "two"}).exitCode, 0);
  EXPECT_EQ(ReadFile("one.qlx"), ReadFile("two.qlx"));
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::string lines;
  for (const auto& name : sorted) lines += name + "\n";
  EXPECT_EQ(RunQlx({"list", "one.qlx"}).out, lines);
}

}  // namespace
}  // namespace quarlix::e2e

// The two scanning passes on real trees.
#include "fs/directory_scanner.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh tree under the system temporary directory, named after the run's random
// seed and the test's name, and removed again in TearDown.
class DirectoryScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::temp_directory_path() /
           ("quarlix-scan-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier run that never reached TearDown left under the same name, so each
    // test starts on an empty tree.
    fs::remove_all(top_);
    fs::create_directories(top_);
  }
  void TearDown() override { fs::remove_all(top_); }

  // Parent directories are made first; the file holds size bytes of 'x', so the default size of 0
  // gives an empty file. The unnamed stream closes at the end of the statement, before any scan.
  void MakeFile(const std::string& relative, size_t size = 0) {
    const fs::path path = top_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }

  // Runs the two passes in order: CountFiles sizes the vector, and CollectFiles must then report
  // that same count. A mismatch is recorded as a failure, but the records are still returned.
  std::vector<ScanRecord> Scan() {
    const uint32_t count = CountFiles(top_.string());
    std::vector<ScanRecord> records(count);
    EXPECT_EQ(CollectFiles(top_.string(), records, count, 0), count);
    return records;
  }

  // Strips the top directory and one host separator, so top_/a.txt gives "a.txt" and a nested file
  // keeps the host separator between its parts.
  std::string Relative(const ScanRecord& record) {
    const std::string prefix = top_.string() + platform::HostSeparator();
    EXPECT_EQ(record.FileName.compare(0, prefix.size(), prefix), 0) << record.FileName;
    return record.FileName.substr(prefix.size());
  }

  fs::path top_;
};

TEST_F(DirectoryScannerTest, DotNamesAndEmptyDirectoriesAddNothing) {
  MakeFile(".keep");
  MakeFile(".cache/inside.txt");
  fs::create_directories(top_ / "empty" / "deeper");
  // Neither the dot-named file, nor the file inside the dot-named directory, nor the two empty
  // directories is counted, so the total is zero.
  EXPECT_EQ(CountFiles(top_.string()), 0u);
}

TEST_F(DirectoryScannerTest, DepthFirstInListingOrderWithSizes) {
  MakeFile("a.txt", 5);
  MakeFile("sub/b.txt", 3);
  MakeFile("sub/deep/c.txt", 0);
  MakeFile("z.bin", 70000);
  const auto records = Scan();
  ASSERT_EQ(records.size(), 4u);

  // Both passes and the host's listing agree on the order: each directory's
  // files stand together, where the directory stands among its siblings.
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(Relative(record));
  const std::string sep(1, platform::HostSeparator());
  // Index of a name in the scan's order; a name that is absent gives names.size().
  const auto position = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  // Whichever of b.txt and deep/ the host lists first.
  EXPECT_EQ(
      std::abs(position("sub" + sep + "deep" + sep + "c.txt") - position("sub" + sep + "b.txt")), 1)
      << "files of sub/ are contiguous";
  for (const auto& record : records) {
    const std::string name = Relative(record);
    // Expected sizes by name: 5 for a.txt, 70000 for z.bin, 3 for sub/b.txt, and 0 for
    // sub/deep/c.txt, the only other record.
    const uint64_t expected = name == "a.txt"                           ? 5
                              : name == "z.bin"                         ? 70000
                              : name.find("b.txt") != std::string::npos ? 3
                                                                        : 0;
    EXPECT_EQ(record.FileSize, expected) << name;
  }
}

TEST_F(DirectoryScannerTest, MissingTopDirectoryFails) {
  const std::string missing = (top_ / "missing").string();
  try {
    CountFiles(missing);
    FAIL();
  } catch (const FatalError& error) {
    EXPECT_EQ(error.Text(), "Couldn't open directory '" + missing + "'");
  }
  MakeFile("plain.txt");
  EXPECT_THROW(CountFiles((top_ / "plain.txt").string()), FatalError);
}

#ifndef _WIN32  // FIFOs and symbolic links are made with POSIX calls
TEST_F(DirectoryScannerTest, LinksLoopsAndSpecialFiles) {
  MakeFile("real/file.txt", 4);
  // The link leads back to the top, so a scan that followed it would revisit the tree; exactly two
  // records show it is not followed.
  fs::create_directory_symlink(top_, top_ / "real" / "loop");  // back to the top
  fs::create_symlink(top_ / "nowhere", top_ / "dangling");     // status unreadable
  ASSERT_EQ(::mkfifo((top_ / "pipe").c_str(), 0600), 0);       // would hang if opened
  const auto records = Scan();
  // Of the regular file, the loop link, the dangling link and the FIFO, only the regular file and
  // the dangling link are reported.
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    const std::string name = Relative(record);
    if (name == "dangling") {
      EXPECT_EQ(record.FileSize, 0u);
      EXPECT_FALSE(record.ReadableByAll);  // so it is opened, and fails there
    } else {
      EXPECT_EQ(name, "real/file.txt");
    }
  }
}

// Only a file that its owner, its group and all others may read is reported
// readable by all: an empty one is then stored without being opened.
TEST_F(DirectoryScannerTest, ReadableByAllOnlyWithEveryReadPermission) {
  // Each case pairs permission bits with the expected flag; only the two cases that grant read to
  // owner, group and others expect true.
  const std::vector<std::pair<fs::perms, bool>> cases = {
      {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, true},
      {fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, true},
      {fs::perms::owner_read | fs::perms::group_read, false},
      {fs::perms::owner_read | fs::perms::others_read, false},
      {fs::perms::group_read | fs::perms::others_read, false},
      {fs::perms::none, false},
  };
  for (size_t index = 0; index < cases.size(); ++index) {
    const std::string name = "file" + std::to_string(index);
    MakeFile(name);
    fs::permissions(top_ / name, cases[index].first);
  }
  for (const ScanRecord& record : Scan()) {
    // Names are "file" plus the case index, so dropping the first four characters leaves the
    // index.
    const size_t index = std::stoul(Relative(record).substr(4));
    EXPECT_EQ(record.ReadableByAll, cases[index].second) << Relative(record);
  }
}

#endif

TEST_F(DirectoryScannerTest, ATreeThatChangedBetweenThePassesIsRefused) {
  MakeFile("a.txt");
  MakeFile("b.txt");
  std::vector<ScanRecord> tooFew(1);
  // The tree holds two files: a count of 1 and a count of 3 must both throw, and the second also
  // checks the message.
  EXPECT_THROW(CollectFiles(top_.string(), tooFew, 1, 0), FatalError);
  std::vector<ScanRecord> tooMany(3);
  try {
    CollectFiles(top_.string(), tooMany, 3, 0);
    FAIL();
  } catch (const FatalError& error) {
    EXPECT_EQ(error.Text(), "Files under '" + top_.string() + "' changed during the scan!");
  }
}

TEST_F(DirectoryScannerTest, PathsLongerThan255Bytes) {
  std::string deep;
  // Twelve levels of 30 letters plus a separator make 372 bytes before f.txt, well past 255.
  for (int level = 0; level < 12; ++level) deep += std::string(30, char('a' + level)) + "/";
  MakeFile(deep + "f.txt", 1);
  const auto records = Scan();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_GT(records[0].FileName.size(), 255u);
}

}  // namespace
}  // namespace quarlix

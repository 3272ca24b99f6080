// Which entries a later one hides, and the bytes no entry uses.
#include "ops/archive_usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlix {
namespace {

DirectoryEntry Entry(std::string name, uint32_t dataOffset = 0, uint32_t cSize = 0) {
  return DirectoryEntry{std::move(name), EntryFields{cSize, 0, dataOffset, 1}};
}

TEST(ArchiveUsageTest, HidingKeys) {
  const struct {
    std::string name;
    std::string key;
  } cases[] = {
      {"a.txt", "a.txt"},   {"./a.txt", "a.txt"},
      {"/a.txt", "a.txt"},  {"\\a.txt", "a.txt"},
      {"C:/d/a", "d/a"},    {"d//./a/", "d/a"},
      {"d\\a", "d\\a"},     {"A.TXT", "A.TXT"},
      {"a.txt.", "a.txt."}, {std::string("a\0b", 3), "a"},
      {"n:x", "n:x"},       {"../a", "../a"},
  };
  for (const auto& c : cases) EXPECT_EQ(HidingKey(c.name), c.key) << c.name;
}

TEST(ArchiveUsageTest, OnlyALaterEntryHides) {
  const std::vector<DirectoryEntry> entries = {Entry("a"), Entry("b"), Entry("./a"),
                                               Entry("B"), Entry("a"), Entry("b/")};
  EXPECT_EQ(HiddenEntries(entries), (std::vector<bool>{true, true, true, false, false, false}));
}

TEST(ArchiveUsageTest, UnusedBytes) {
  // A data area from 40 to 200, the directory ending at 260 of 270 bytes.
  const struct {
    const char* what;
    std::vector<DirectoryEntry> entries;
    uint64_t unused;
  } cases[] = {
      {"contiguous", {Entry("a", 40, 80), Entry("b", 120, 80)}, 10},
      {"a gap between", {Entry("a", 40, 16), Entry("b", 120, 80)}, 64 + 10},
      {"shared and overlapping data counted once",
       {Entry("a", 40, 80), Entry("b", 40, 80), Entry("c", 80, 120)},
       10},
      {"a CSize rounded up to 8", {Entry("a", 40, 153)}, 10},
      {"no entry's data", {Entry("a", 40, 0)}, 160 + 10},
  };
  for (const auto& c : cases) EXPECT_EQ(UnusedBytes(c.entries, 200, 260, 270), c.unused) << c.what;
}

}  // namespace
}  // namespace quarlix

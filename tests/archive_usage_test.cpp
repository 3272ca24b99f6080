// Which entries a later one hides on every host.
#include "ops/archive_usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlix {
namespace {

// Fields left zero; the hiding rules look only at names.
DirectoryEntry Entry(std::string name) { return DirectoryEntry{std::move(name), EntryFields{}}; }

// Keys lose a leading "./", a root of either slash, a drive before a separator, doubled
// separators, "." parts, a trailing slash and all after a zero byte; inner backslashes, case, a
// trailing dot and ".." stay.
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

// Each entry is hidden only by a later one with the same key: "a" and "./a" by the last "a", "b"
// by "b/"; "B" keeps its case.
TEST(ArchiveUsageTest, OnlyALaterEntryHides) {
  const std::vector<DirectoryEntry> entries = {Entry("a"), Entry("b"), Entry("./a"),
                                               Entry("B"), Entry("a"), Entry("b/")};
  EXPECT_EQ(HiddenOnEveryHost(entries), (std::vector<bool>{true, true, true, false, false, false}));
}

}  // namespace
}  // namespace quarlix

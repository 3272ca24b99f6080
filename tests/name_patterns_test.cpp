// Choosing entries by name: patterns as tar matches them, the leading folders
// extraction strips, and the names create leaves out.
#include "ops/name_patterns.h"

#include <gtest/gtest.h>

#include "ops/paths_to_store.h"
#include "ops/read_archive.h"

namespace quarlix {
namespace {

struct PatternCase {
  const char* pattern;
  const char* name;
  bool selects;
};

TEST(NamePatternsTest, SelectsAsTarDoes) {
  const PatternCase cases[] = {
      {"a.txt", "a.txt", true},
      {"a.txt", "b/a.txt", false},   // a plain name is anchored at the start
      {"dir", "dir/x/y.txt", true},  // a folder's name takes everything below it
      {"dir/", "dir/x.txt", true},
      {"di", "dir/x.txt", false},  // only whole components
      {"dir/x", "dir/x.txt", false},
      {"*.txt", "a/b/c.txt", true},  // '*' crosses '/'
      {"*.txt", "a/b/c.txt.bak", false},
      {"a/*/c", "a/b/c/d", true},
      {"?.txt", "ab.txt", false},
      {"?.txt", "a.txt", true},
      {"[ab].txt", "b.txt", true},
      {"[!ab].txt", "b.txt", false},
      {"[^ab].txt", "c.txt", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[]]", "]", true},
      {"[ab", "[ab", true},  // no closing ']': a plain '['
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"./a.txt", "a.txt", true},
      {"/a.txt", "a.txt", true},
      {"a.txt", "/a.txt", true},
      {"*", "anything/at/all", true},
      {"", "a", false},
  };
  for (const PatternCase& c : cases) {
    EXPECT_EQ(PatternSelects(c.pattern, c.name), c.selects)
        << "pattern '" << c.pattern << "', name '" << c.name << "'";
  }
}

TEST(NamePatternsTest, ManyStarsOnALongNameStayFast) {
  const std::string name(20000, 'a');
  EXPECT_FALSE(PatternSelects("*a*a*a*a*a*a*a*a*b", name));
}

TEST(NamePatternsTest, RemembersPatternsThatSelectedNothing) {
  NamePatterns patterns({"a", "b*", "c"});
  EXPECT_TRUE(patterns.Selects("a/x"));
  EXPECT_TRUE(patterns.Selects("bee"));
  EXPECT_FALSE(patterns.Selects("d"));
  EXPECT_EQ(patterns.Unused(), std::vector<std::string>{"c"});
}

TEST(StrippedNameTest, LeavesOutLeadingFolders) {
  const struct {
    const char* name;
    uint32_t strip;
    const char* stripped;
  } cases[] = {
      {"a/b/c.txt", 0, "a/b/c.txt"}, {"a/b/c.txt", 1, "b/c.txt"},
      {"a/b/c.txt", 2, "c.txt"},     {"a/b/c.txt", 3, ""},  // nothing of the file's name may go
      {"/a/b.txt", 1, "b.txt"},      {"./a/b.txt", 1, "b.txt"},  // "." is no folder
      {"a//b/c.txt", 1, "b/c.txt"},  {"c.txt", 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrippedName(c.name, c.strip), c.stripped) << c.name << " less " << c.strip;
  }
}

TEST(ExcludedNameTest, MatchesNamesAndComponents) {
  const std::vector<std::string> patterns = {"*.bak", ".git", "build/out"};
  EXPECT_TRUE(ExcludedName(patterns, "a/b.bak"));
  EXPECT_TRUE(ExcludedName(patterns, "src/.git/config"));
  EXPECT_TRUE(ExcludedName(patterns, "build/out/x"));
  EXPECT_FALSE(ExcludedName(patterns, "src/build/out/x"));  // a pattern with '/' is anchored
  EXPECT_FALSE(ExcludedName(patterns, "a/b.bakery"));
}

}  // namespace
}  // namespace quarlix

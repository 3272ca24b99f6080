// The library's writer refuses at once, as its header promises, a stored name
// that extraction on this host would refuse: on Windows a ':' or a device's
// name as a file or folder name.
#include <gtest/gtest.h>

#include <string>

#include "quarlix/quarlix.h"

namespace {

TEST(WriterNamesTest, NamesThatExtractionHereRefusesAreRefusedAtOnce) {
#ifdef _WIN32
  const bool windows = true;
#else
  const bool windows = false;
#endif
  struct Case {
    const char* name;
    bool refusedOnWindows;
  };
  const Case cases[] = {
      {"a/CON", true},      {"a/b:c.txt", true},    {"nul.txt", true},    {"con/x.txt", true},
      {"x/Aux .d/y", true}, {"a\\LPT1", true},      {"a/CONSOLE", false}, {"com10.txt", false},
      {"a/b.txt", false},   {"x.con/y.nul", false},
  };
  quarlix_writer* writer = nullptr;
  // Nothing is written before a commit, and this writer is never committed.
  ASSERT_EQ(quarlix_writer_create("never-written.qlx", quarlix_demo_key(), &writer), QUARLIX_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool refused = windows && c.refusedOnWindows;
    EXPECT_EQ(quarlix_writer_add_bytes(writer, "x", 1, c.name),
              refused ? QUARLIX_ERROR_ARGUMENT : QUARLIX_OK);
    if (refused) {
      EXPECT_EQ(std::string(quarlix_writer_error(writer)),
                "File name '" + std::string(c.name) +
                    "' cannot be extracted on this host! Windows allows no ':' in names and no "
                    "device name such as CON, NUL or COM1.");
    }
  }
  quarlix_writer_free(writer);
}

}  // namespace

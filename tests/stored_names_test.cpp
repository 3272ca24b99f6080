/*
 * Checks StoredFolderName: a typed folder loses its leading '.' and '..' components and doubled
 * slashes and ends in one slash, while a '..' that remains after a real component makes it throw
 * FatalError with a fixed message.
 */
#include "ops/stored_names.h"

#include <gtest/gtest.h>

#include "base/messages.h"

namespace quarlix {
namespace {

TEST(StoredNamesTest, ATypedFolderIsStoredWithoutWhereTheScanStarted) {
  const std::pair<const char*, const char*> cases[] = {
      {"data", "data/"},
      {"data/", "data/"},
      {"data//sub//", "data/sub/"},
      {"./data", "data/"},
      {"../data", "data/"},
      {"./../.././data/./x", "data/./x/"},  // only leading ones go
      {".", ""},
      {"..", ""},
      {"/abs/data", "/abs/data/"},
      {"//../abs", "/abs/"},
      {"/", "/"},
  };
  for (const auto& [typed, stored] : cases) EXPECT_EQ(StoredFolderName(typed), stored) << typed;
}

TEST(StoredNamesTest, AFolderThatStillClimbsIsRefused) {
  // Each name still holds a '..' after an ordinary component, which stripping only the leading
  // ones cannot remove.
  for (const char* typed : {"data/../x", "a/..", "../a/../b"}) {
    SCOPED_TRACE(typed);
    try {
      StoredFolderName(typed);
      ADD_FAILURE() << "not refused";
    } catch (const FatalError& error) {
      EXPECT_EQ(error.Text(), std::string("Unsafe file name '") + typed +
                                  "'! Stored names must not be empty or hold a '..' component.");
    }
  }
}

}  // namespace
}  // namespace quarlix

/*
 * Tests the checks that extraction applies to stored names: finding '..' components under either
 * separator, dropping roots and drive prefixes, refusing names that climb out, hold a colon or
 * name a Windows device, finding the parent folder, and building the keys under which names that
 * land on one file compare equal. Cases that depend on the host read it from the platform queries
 * or from _WIN32, so each one holds on every host. A refusal arrives as a FatalError carrying its
 * MessageId and the whole name as its Argument.
 */
#include "ops/extraction_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "base/messages.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

// Only a whole component that is exactly '..' counts, with '/' or '\\' as separator; 'a/..b',
// 'b..' and '...' pass, and so does 'C:..\\x', whose first component is 'C:..'.
TEST(ExtractionPathTest, ParentComponents) {
  const std::pair<const char*, bool> cases[] = {
      {"a/b.txt", false}, {"..", true},      {"../x", true},     {"a/../b", true},
      {"a/..", true},     {"..\\x", true},   {"a\\..\\b", true}, {"a/..b", false},
      {"a/b..", false},   {"...", false},    {".", false},       {"./a", false},
      {"", false},        {"/../etc", true}, {"C:..\\x", false},
  };
  for (const auto& [name, unsafe] : cases) EXPECT_EQ(HasParentComponent(name), unsafe) << name;
}

// Leading separators go, then a letter and colon when a separator follows them, then the
// separators after that: '/C:/x' becomes 'x', while '1:x' keeps its digit prefix.
TEST(ExtractionPathTest, RootsAndDrivesAreDropped) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b", "a/b"},
      {"/etc/x", "etc/x"},
      {"//server/share", "server/share"},
      {"\\x", "x"},
      {"C:/x", "x"},
      {"c:\\x", "x"},
      {"/", ""},
      {"1:x", "1:x"},
      {"/C:/x", "x"},
      // A drive prefix is one only when a separator follows it.
      {"C:x", "C:x"},
      {"a:b/c", "a:b/c"},
      {"n:notes.txt", "n:notes.txt"},
      {"C:", "C:"},
      {"/z:\\y", "y"},
  };
  for (const auto& [name, stripped] : cases) EXPECT_EQ(StripRoot(name), stripped) << name;
}

// Each case's expected refusal is worked out first: kUnsafeEntryName where path is null, and
// kColonInEntryName where the host treats ':' specially and the case is marked. A name that passes
// must strip to path; a thrown error must match the expected refusal, so an error thrown where
// none was expected also fails.
TEST(ExtractionPathTest, NamesThatClimbOutOrNameAStreamAreRefused) {
  struct Case {
    const char* name;
    const char* path;  // nullptr: refused as unsafe on every host
    bool refusedOnWindows;
  };
  const Case cases[] = {
      {"a/b.txt", "a/b.txt", false}, {"/etc/x", "etc/x", false}, {"C:/x", "x", false},
      {"../x", nullptr, true},       {"C:../x", nullptr, true},  {"/C:..\\x", nullptr, true},
      {"C:x", "C:x", true},          {"a:b", "a:b", true},       {"dir/a:b", "dir/a:b", true},
  };
  const bool windows = !platform::ColonIsAPlainCharacter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<MessageId> refusal;
    if (c.path == nullptr) {
      refusal = MessageId::kUnsafeEntryName;
    } else if (windows && c.refusedOnWindows) {
      refusal = MessageId::kColonInEntryName;
    }
    try {
      CheckExtractionName(c.name);
      EXPECT_EQ(StripRoot(c.name), c.path == nullptr ? "" : c.path);
      EXPECT_FALSE(refusal);
    } catch (const FatalError& error) {
      EXPECT_EQ(error.Id, refusal);
      EXPECT_EQ(error.Argument, c.name);
    }
  }
}

// What Windows takes for a device, and names that only look like one.
TEST(ExtractionPathTest, DeviceNames) {
  // Checked one component at a time: a reserved stem, alone or followed by spaces, dots or any
  // extension, is a device; COM and LPT count only with 1 to 9 or superscript 1 to 3. A leading
  // space, extra letters on the stem, COM0 and COM10 are not devices.
  const std::pair<const char*, bool> cases[] = {
      {"CON", true},
      {"con", true},
      {"Nul", true},
      {"PRN", true},
      {"aux.txt", true},
      {"LPT1.log", true},
      {"nul ", true},
      {"nul.", true},
      {"con .txt", true},
      {"nul.tar.gz", true},
      {"nul.d", true},
      {"com1", true},
      {"COM9", true},
      {"lpt5 . .", true},
      {"CONIN$", true},
      {"conout$.x", true},
      {"COM\xC2\xB9", true},  // COM and a superscript one, in UTF-8
      {"lpt\xC2\xB3.txt", true},
      {"COM\xB2", true},  // the superscript two of code page 1252
      {"CONSOLE", false},
      {"com10", false},
      {"com0", false},
      {"lpt", false},
      {"COM", false},
      {"con_", false},
      {"xcon", false},
      {" con", false},
      {"c.on", false},
      {"auxiliary.txt", false},
      {"nul_.txt", false},
      {"conin", false},
      {"con$", false},
      {"clock$", false},
      {"COM\xE2\x81\xB4", false},  // a superscript four
      {"COM\xC2\xB4", false},      // an acute accent
      {"", false},
      {".", false},
  };
  for (const auto& [component, device] : cases) {
    EXPECT_EQ(NamesADevice(component), device) << component;
  }

  // Extraction refuses a device's name as a file or folder, where the host has them.
  const bool refused = platform::ReservesDeviceNames();
  for (const char* name :
       {"CON", "a/CON", "con/x.txt", "a\\nul.d\\x.txt", "/aux.txt", "C:/x/LPT1.log", "a/nul /b"}) {
    SCOPED_TRACE(name);
    try {
      CheckExtractionName(name);
      EXPECT_FALSE(refused);
    } catch (const FatalError& error) {
      EXPECT_TRUE(refused);
      EXPECT_EQ(error.Id, MessageId::kDeviceNameInEntryName);
      EXPECT_EQ(error.Argument, name);
    }
  }
  // These only look like devices; any refusal must be for some other reason.
  for (const char* name : {"CONSOLE/com10.txt", "a/nul_/b", "x.con/y", "a.nul"}) {
    SCOPED_TRACE(name);
    try {
      CheckExtractionName(name);
    } catch (const FatalError& error) {
      EXPECT_NE(error.Id, MessageId::kDeviceNameInEntryName);
    }
  }
}

TEST(ExtractionPathTest, BackslashSeparatesOnWindowsOnly) {
#ifdef _WIN32
  const bool backslashSeparates = true;
#else
  const bool backslashSeparates = false;
#endif
  EXPECT_EQ(ParentFolder("a/b/c.txt"), "a/b");
  EXPECT_EQ(ParentFolder("c.txt"), "");
  // On other hosts a backslash is a plain character, so 'a\\b.txt' has no parent folder.
  EXPECT_EQ(ParentFolder("a\\b.txt"), backslashSeparates ? "a" : "");
  EXPECT_EQ(ParentFolder("a/b\\c.txt"), backslashSeparates ? "a/b" : "a");
}

// Names that extraction writes to one file have one key; folded, also those
// that differ in ASCII case and trailing dots and spaces (as Windows takes them).
TEST(ExtractionPathTest, KeysOfNamesThatLandOnOneFile) {
  // Both keys drop '.' components and repeated or trailing slashes; only the folded key lowers
  // ASCII case and trims trailing dots and spaces from each component.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      // name, key, folded key
      {"a/b.txt", "a/b.txt", "a/b.txt"},  {"./a/b.txt", "a/b.txt", "a/b.txt"},
      {"a//b.txt", "a/b.txt", "a/b.txt"}, {"a/./b.txt/", "a/b.txt", "a/b.txt"},
      {"A/B.TXT", "A/B.TXT", "a/b.txt"},  {"a. /b.txt. .", "a. /b.txt. .", "a/b.txt"},
      {"a/..b", "a/..b", "a/..b"},        {"", "", ""},
  };
  for (const auto& [name, key, folded] : cases) {
    EXPECT_EQ(ExtractionKey(name, false), key) << name;
    EXPECT_EQ(ExtractionKey(name, true), folded) << name;
  }
  EXPECT_EQ(ExtractedFileKey("/a//b.txt"), ExtractedFileKey("a/b.txt"));
  // Whether names differing only in case share a key follows the host's FoldsNames.
  EXPECT_EQ(ExtractedFileKey("A/b.txt") == ExtractedFileKey("a/b.txt"), platform::FoldsNames());
}

}  // namespace
}  // namespace quarlix

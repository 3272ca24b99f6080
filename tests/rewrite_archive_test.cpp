// Delete and compact: the kept entries' stored bytes are copied unchanged, the
// new archive is laid out as a new one is, and a refused edit leaves the old
// archive's bytes.
#include "ops/rewrite_archive.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "archive/byte_source.h"
#include "archive/entry_codec.h"
#include "archive/little_endian.h"
#include "base/messages.h"
#include "fixtures/archive_builder.h"
#include "ops/operation_events.h"

namespace quarlix {
namespace {

namespace fs = std::filesystem;
using fixtures::FixtureArchive;
using fixtures::FixtureEntry;

// Reads the whole file in binary mode, so the bytes compared against an archive are exactly those
// on disk.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates before writing, so a shorter archive written over a longer one leaves none of the old
// bytes behind.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An archive as read back: each entry's name, stored bytes and decoded file.
struct ReadBack {
  uint32_t type = 0;
  uint32_t directoryOffset = 0;
  std::vector<DirectoryEntry> entries;
  std::vector<std::string> stored;
  std::vector<std::string> files;
};

// Parses the catalogue, then for each directory record slices out its raw stored bytes and decodes
// them with key, so a test can compare an archive before and after an edit both byte for byte and
// as decoded files.
ReadBack Read(const std::string& bytes, const ArchiveKey& key = FullKey) {
  MemorySource source(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ReadBack back;
  Catalogue catalogue = ReadCatalogue(source, "a.qlx");
  // A catalogue that could not be read throws its recorded failure, so the test stops there
  // instead of comparing a partial list of entries.
  if (catalogue.records.failure) throw *catalogue.records.failure;
  back.type = catalogue.header.ArchiveType;
  back.directoryOffset = catalogue.header.DirectoryOffset;
  back.entries = std::move(catalogue.records.entries);
  const KeyedCipher cipher(key.data(), kArchiveKeyLength);
  EntryDecoder decoder(cipher);
  for (const DirectoryEntry& entry : back.entries) {
    // The entry's fields are checked against the archive's size before the slice below is taken
    // from DataOffset.
    CheckEntryData(entry.Fields, back.type, bytes.size(), entry.Name);
    // These are the raw stored bytes, not the decoded file, so equality across a rewrite shows the
    // data was copied unchanged rather than encoded again.
    back.stored.push_back(bytes.substr(entry.Fields.DataOffset, StoredLength(entry.Fields.CSize)));
    std::string file;
    // The decoder hands the content out in chunks that are appended in order, so file ends up
    // holding the entry's whole content.
    decoder.Decode(source, back.type, entry.Fields, entry.Name,
                   [&](const uint8_t* data, size_t size) {
                     file.append(reinterpret_cast<const char*>(data), size);
                   });
    back.files.push_back(file);
  }
  return back;
}

// Records the entries the rewrite reports as removed.
class RemovedEntries final : public OperationEvents {
 public:
  // Only the index is kept; the test compares how many there are against the summary's
  // RemovedEntries.
  void EntryRemoved(uint32_t index, std::string_view) override { indices.push_back(index); }
  std::vector<uint32_t> indices;
};

// Each test gets its own fresh temporary folder holding a.qlx, and TearDown removes it all, so a
// test can count the folder's files and expect the archive alone.
class RewriteArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sandbox = (fs::temp_directory_path() / "quarlix-rewrite-XXXXXX").string();
    ASSERT_NE(::mkdtemp(sandbox.data()), nullptr);
    folder_ = sandbox;
    path_ = (folder_ / "a.qlx").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  std::string path_;
};

// What the edit does to an archive.
enum class Edit { kDeleteNames, kCompact };

struct EditCase {
  const char* what;
  FixtureArchive archive;
  Edit edit;
  std::vector<std::string> names;  // to delete
  // kept maps new positions to old ones: kept[i] is the old index of the entry that must end up at
  // position i.
  std::vector<size_t> kept;        // indices of the old entries that stay, in order
  bool sharesData = false;         // the first two kept entries keep one copy of their data
};

std::vector<EditCase> EditCases() {
  const auto entry = [](std::string name, std::string content) {
    return FixtureEntry{.name = std::move(name), .content = std::move(content)};
  };
  // Contents long enough that a wrong offset reads another entry's bytes.
  const std::string a(3000, 'a'), b = "bravo bravo bravo", c(40000, 'c');
  std::string noise;
  // Varied bytes, so that data copied from the wrong offset differs from this content.
  for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919) >> 3);
  // 24 bytes that no entry uses before the second entry's data, and more
  // after the directory.
  FixtureArchive gaps{.entries = {entry("one", a), entry("two", b), entry("three", c)},
                      .trailing = "trailing junk"};
  // The second entry's stored bytes begin with 24 filler bytes that belong to no entry's data.
  gaps.entries[1].stored = std::string(24, 'j') + fixtures::CodeContent(2, FullKey, b).stored;
  // A first build finds where the second entry's data would start, and its record is pointed 24
  // bytes further on, past the filler, at its real stored bytes.
  gaps.entries[1].dataOffset = fixtures::BuildArchive(gaps).dataOffsets[1] + 24;
  // The second entry's directory record names the first one's data; its own
  // copy is used by nothing.
  FixtureArchive shared{.entries = {entry("x", a), entry("y", a)}};
  // kHeaderSize is where the first entry's data starts, so both records name the same stored
  // bytes.
  shared.entries[1].dataOffset = kHeaderSize;
  // In the compact cases, the last entry of each name stays and kept order is preserved: "a.txt"
  // at 0, 2 and 4 keeps only 4, giving {1, 3, 4}.
  return {
      {"delete the middle entry: the last one moves down",
       {.entries = {entry("one", a), entry("two", noise), entry("three", c)}},
       Edit::kDeleteNames,
       {"two"},
       {0, 2}},
      {"delete the first entry",
       {.entries = {entry("one", noise), entry("two", b), entry("three", c)}},
       Edit::kDeleteNames,
       {"one"},
       {1, 2}},
      {"delete every entry of a repeated name, and another",
       {.entries = {entry("d/x", a), entry("e", b), entry("d/x", noise), entry("f", c)}},
       Edit::kDeleteNames,
       {"d/x", "f"},
       {1}},
      {"delete from a plain archive",
       {.type = 0, .entries = {entry("one", a), entry("two", noise), entry("three", b)}},
       Edit::kDeleteNames,
       {"one"},
       {1, 2}},
      {"delete from an enciphered archive",
       {.type = 1, .entries = {entry("one", "12345"), entry("two", noise), entry("three", b)}},
       Edit::kDeleteNames,
       {"one"},
       {1, 2}},
      {"compact: only the last of a name repeated three times stays",
       {.entries = {entry("a.txt", a), entry("b", b), entry("a.txt", noise), entry("c", c),
                    entry("a.txt", "last")}},
       Edit::kCompact,
       {},
       {1, 3, 4}},
      {"compact: a root, '.' and empty components name the same file",
       {.entries = {entry("d/a.txt", a), entry("./d/a.txt", b), entry("/d//a.txt", noise),
                    entry("d/b", c), entry("d/./b/", "later b")}},
       Edit::kCompact,
       {},
       {2, 4}},
      {"compact: case, '\\' and a longer name are other names",
       {.entries = {entry("A.txt", a), entry("a.txt", b), entry("d\\e", noise), entry("d/e", c),
                    entry("a.txt.bak", "bak")}},
       Edit::kCompact,
       {},
       {0, 1, 2, 3, 4}},
      {"compact: bytes between and after the entries' data go",
       gaps,
       Edit::kCompact,
       {},
       {0, 1, 2}},
      {"compact: entries that share stored bytes keep sharing them",
       shared,
       Edit::kCompact,
       {},
       {0, 1},
       /*sharesData=*/true},
  };
}

TEST_F(RewriteArchiveTest, KeepsTheStoredBytesOfTheEntriesThatStay) {
  for (EditCase& edit : EditCases()) {
    SCOPED_TRACE(edit.what);
    const fixtures::BuiltArchive built = fixtures::BuildArchive(edit.archive);
    WriteFile(path_, built.bytes);
    const ReadBack before = Read(built.bytes);

    RemovedEntries events;
    // The same checks below apply to both edits; only the operation differs.
    const RewriteSummary summary = edit.edit == Edit::kCompact
                                       ? CompactArchive(path_, events)
                                       : DeleteNamedEntries(path_, edit.names, events);
    const std::string bytes = ReadFile(path_);
    const ReadBack after = Read(bytes);

    ASSERT_EQ(after.entries.size(), edit.kept.size());
    EXPECT_EQ(after.type, before.type);
    EXPECT_EQ(summary.KeptEntries, edit.kept.size());
    // Every old entry is either kept or removed, so the two counts must add up to the old total.
    EXPECT_EQ(summary.RemovedEntries + edit.kept.size(), before.entries.size());
    EXPECT_EQ(events.indices.size(), summary.RemovedEntries);
    // NewSize must match what was actually written to disk.
    EXPECT_EQ(summary.NewSize, bytes.size());
    for (size_t at = 0; at < edit.kept.size(); ++at) {
      const size_t old = edit.kept[at];
      EXPECT_EQ(after.entries[at].Name, before.entries[old].Name) << at;
      EXPECT_EQ(after.entries[at].Fields.CSize, before.entries[old].Fields.CSize) << at;
      EXPECT_EQ(after.entries[at].Fields.USize, before.entries[old].Fields.USize) << at;
      EXPECT_EQ(after.stored[at], before.stored[old]) << "stored bytes of " << at;
      EXPECT_EQ(after.files[at], before.files[old]) << "file of " << at;
    }
    if (edit.sharesData) {
      EXPECT_EQ(after.entries[0].Fields.DataOffset, after.entries[1].Fields.DataOffset);
    }
    // Laid out as a new archive: data from the header on, each entry's (or
    // a shared one's) right behind the one before, the directory behind the
    // data and the file ending with it.
    uint64_t next = kHeaderSize;
    for (size_t at = 0; at < after.entries.size(); ++at) {
      const EntryFields& fields = after.entries[at].Fields;
      // An entry whose data offset equals the previous entry's shares its bytes, so it is skipped
      // and the shared data is counted once. In the shared case, both records are at kHeaderSize
      // and next ends at kHeaderSize plus StoredLength of the first entry's CSize.
      if (at > 0 && fields.DataOffset == after.entries[at - 1].Fields.DataOffset) continue;
      EXPECT_EQ(fields.DataOffset, next) << at;
      next += StoredLength(fields.CSize);
    }
    // The directory must begin right after the last entry's data, with no gap; this rules out the
    // gaps case's 24 filler bytes.
    EXPECT_EQ(after.directoryOffset, next);
    // Directory size is the file-count field, plus the tail, plus per-entry overhead and name
    // length; for names "x" and "y" that is kFileCountSize + kDirectoryTailSize + 2 ×
    // (kEntryOverhead + 1).
    uint64_t directorySize = kFileCountSize + kDirectoryTailSize;
    for (const DirectoryEntry& entry : after.entries) {
      directorySize += kEntryOverhead + entry.Name.size();
    }
    // The file must end with the directory, so bytes that trailed the old directory must be gone.
    EXPECT_EQ(bytes.size(), next + directorySize);
  }
}

TEST_F(RewriteArchiveTest, RefusedEditsLeaveTheArchiveAsItWas) {
  const auto entry = [](std::string name, std::string content) {
    return FixtureEntry{.name = std::move(name), .content = std::move(content)};
  };
  FixtureArchive outside{.entries = {entry("one", "1"), entry("two", "2")}};
  // The first entry's data is placed at 1 MiB, past the end of this small archive.
  outside.entries[0].dataOffset = 1 << 20;
  struct Refusal {
    const char* what;
    FixtureArchive archive;
    Edit edit;
    std::vector<std::string> names;
    MessageId expected;
  };
  const Refusal refusals[] = {
      {"deleting every entry",
       {.entries = {entry("a", "1"), entry("b", "2")}},
       Edit::kDeleteNames,
       {"a", "b"},
       MessageId::kCannotRemoveEveryEntry},
      {"a name that no entry has, beside one that is there",
       {.entries = {entry("a", "1"), entry("b", "2")}},
       Edit::kDeleteNames,
       {"a", "c"},
       MessageId::kNoSuchEntry},
      {"a name that is a folder of an entry",
       {.entries = {entry("d/a", "1"), entry("b", "2")}},
       Edit::kDeleteNames,
       {"d"},
       MessageId::kNoSuchEntry},
      {"an entry whose data lies outside the archive",
       outside,
       Edit::kCompact,
       {},
       MessageId::kEntryDataOutsideArchive},
      {"no entries",
       {.entries = {entry("a", "1")}, .fileCount = 0},
       Edit::kCompact,
       {},
       MessageId::kNoFilesInArchive},
      {"not an archive",
       {.entries = {entry("a", "1")}, .magicField = std::string(32, 'x')},
       Edit::kCompact,
       {},
       MessageId::kNotValidArchive},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    const std::string bytes = fixtures::BuildArchive(refusal.archive).bytes;
    WriteFile(path_, bytes);
    OperationEvents quiet;
    try {
      if (refusal.edit == Edit::kCompact) {
        CompactArchive(path_, quiet);
      } else {
        DeleteNamedEntries(path_, refusal.names, quiet);
      }
      // Reached only when the edit returned instead of throwing.
      ADD_FAILURE() << "not refused";
    } catch (const FatalError& error) {
      EXPECT_EQ(error.Id, refusal.expected) << error.Text();
    }
    // A refusal must leave the archive's bytes exactly as they were written.
    EXPECT_EQ(ReadFile(path_), bytes);
    // Exactly one file in the folder means no temporary or partial file was left next to the
    // archive.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
        << "a file was left beside the archive";
  }
}

// The two entries have distinct names, so compact has nothing to drop, and the predicate below
// selects nothing to delete.
TEST_F(RewriteArchiveTest, AnArchiveWithNothingToDropIsNotWritten) {
  const std::string bytes =
      fixtures::BuildArchive({.entries = {{.name = "a", .content = "1"}, {.name = "b"}}}).bytes;
  WriteFile(path_, bytes);
  ::chmod(path_.c_str(), 0400);  // a write would fail
  OperationEvents quiet;
  const RewriteSummary compacted = CompactArchive(path_, quiet);
  EXPECT_FALSE(compacted.Rewritten);
  const RewriteSummary deleted = DeleteEntries(
      path_, [](uint32_t, std::string_view) { return false; }, quiet);
  EXPECT_FALSE(deleted.Rewritten);
  // Even without a rewrite, the summary still reports both entries as kept.
  EXPECT_EQ(deleted.KeptEntries, 2u);
  EXPECT_EQ(ReadFile(path_), bytes);
}

// Compacting through a symbolic link must rewrite the file it points to and leave the link in
// place.
TEST_F(RewriteArchiveTest, ReplacesTheArchiveBehindALinkAndKeepsItsPermissions) {
  const std::string bytes = fixtures::BuildArchive({.entries = {{.name = "a", .content = "1"},
                                                                {.name = "a", .content = "2"}}})
                                .bytes;
  const fs::path real = folder_ / "real.qlx";
  WriteFile(real, bytes);
  ::chmod(real.c_str(), 0640);
  // The link target is relative, so it resolves inside folder_ to real.qlx.
  fs::create_symlink("real.qlx", path_);
  OperationEvents quiet;
  EXPECT_TRUE(CompactArchive(path_, quiet).Rewritten);
  EXPECT_TRUE(fs::is_symlink(path_));
  // Of the two entries named "a", compacting keeps only the last one, whose content is "2".
  EXPECT_EQ(Read(ReadFile(real)).files, std::vector<std::string>{"2"});
  struct stat status {};
  ASSERT_EQ(::stat(real.c_str(), &status), 0);
  // Masking with 0777 compares only the permission bits, setting aside the file-type bits in
  // st_mode.
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace quarlix

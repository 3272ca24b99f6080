// The header and directory reading rules, on archives held in memory.
#include "archive/archive_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/little_endian.h"
#include "base/messages.h"

namespace quarlix {
namespace {

// Fills every header field through EncodeHeader, so each case below changes only the bytes it is
// about; the vector is kHeaderSize long, 40 bytes, as the empty catalogue that ends at 48 shows
// (header 40, FileCount 4, DirectoryTail 4).
std::vector<uint8_t> Header(uint32_t directoryOffset, uint32_t type) {
  std::vector<uint8_t> bytes(kHeaderSize);
  EncodeHeader(bytes.data(), directoryOffset, type);
  return bytes;
}

// Appends value in the four-byte encoding EncodeFixed32 gives, the form FileCount and
// DirectoryTail take in these archives.
void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
  uint8_t encoded[4];
  EncodeFixed32(encoded, value);
  bytes.insert(bytes.end(), encoded, encoded + 4);
}

// The message a header gives, or "" when it is accepted.
std::string HeaderOutcome(const std::vector<uint8_t>& bytes) {
  // The source holds exactly these bytes, so source.Size() is what the directory offset is judged
  // against.
  MemorySource source(bytes);
  try {
    // The header is checked before the offset, so a bad magic or type is reported even when the
    // offset would also fail.
    const ArchiveHeader header = ReadArchiveHeader(source, "x.qlx");
    CheckDirectoryOffset(header, source.Size());
    return "";
  } catch (const FatalError& error) {
    // Any FatalError becomes its text, so a table can give the expected message, or an empty one,
    // beside each case.
    return error.Text();
  }
}

TEST(ArchiveHeaderTest, MalformedHeaders) {
  const std::string notValid = "'x.qlx' is not a valid Refractor2 FinkelArchive 1.0 file.";
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    std::string expected;
  };
  std::vector<Case> cases;
  // At 35 bytes the DirectoryOffset field (bytes 32 to 35) is cut and the file is refused as not
  // an archive; from 36 to 39 bytes only the type at 36 is cut, which reads as a truncation
  // instead.
  auto short35 = Header(36, 2);
  short35.resize(35);
  cases.push_back({"35 bytes", short35, notValid});
  for (size_t size = 36; size < 40; ++size) {
    auto bytes = Header(0, 2);
    bytes.resize(size);
    cases.push_back({std::to_string(size) + " bytes", bytes, "Unexpected end of file!"});
  }
  auto noZero = Header(36, 2);
  // The 28-byte magic text must be followed by a zero byte at 28.
  noZero[28] = ' ';
  cases.push_back({"byte 28 not zero", noZero, notValid});
  auto otherText = Header(36, 2);
  otherText[0] = 'r';
  cases.push_back({"wrong magic", otherText, notValid});
  auto tail = Header(36, 2);
  // Bytes 29 to 31 lie between that zero and the offset field and are accepted whatever they hold.
  tail[29] = 'a', tail[30] = 'b', tail[31] = 'c';
  cases.push_back({"bytes 29 to 31 ignored", tail, ""});
  cases.push_back(
      {"type 3", Header(36, 3), "Unknown archive type in file 'x.qlx'! Type must be 0, 1 or 2."});
  cases.push_back({"type 0", Header(36, 0), ""});
  cases.push_back({"type 1", Header(36, 1), ""});
  // A 40-byte header with DirectoryOffset 36 leaves exactly the 4 bytes of FileCount, the largest
  // offset allowed; 37 leaves 3 and is refused.
  cases.push_back({"offset at size - 4", Header(36, 2), ""});
  cases.push_back({"offset one past", Header(37, 2), "Offset exceeds file size!"});
  // 0xFFFFFFFC + 4 would wrap to 0 in 32 bits; its refusal shows the check does not wrap.
  cases.push_back({"offset wraps", Header(0xFFFFFFFC, 2), "Offset exceeds file size!"});
  cases.push_back({"offset all ones", Header(0xFFFFFFFF, 2), "Offset exceeds file size!"});

  for (const Case& c : cases) {
    EXPECT_EQ(HeaderOutcome(c.bytes), c.expected) << c.what;
  }
}

TEST(CatalogueCursorTest, ReadsEntriesAndSkipsTails) {
  // The catalogue starts right after the 40-byte header: FileCount 2, then two records.
  std::vector<uint8_t> bytes = Header(40, 2);
  Put32(bytes, 2);
  std::string directory;
  AppendDirectoryEntry(directory, "data/a.txt", EntryFields{13, 5, 40, 1});
  AppendDirectoryEntry(directory, "b", EntryFields{16, 9, 56, 7});
  bytes.insert(bytes.end(), directory.begin(), directory.end());
  // 40 + FileCount 4 + NameLength 4 + the 10-byte name + 16 bytes of fields is the first byte of
  // the first record's EntryTail; garbage there must change nothing that is read.
  bytes[40 + 4 + 4 + 10 + 16] = 0xEE;  // EntryTail is never read
  // DirectoryTail: four zero bytes after the last record.
  Put32(bytes, 0);

  MemorySource source(bytes);
  CatalogueCursor cursor(source, 40);
  ASSERT_EQ(cursor.ReadFileCount(), 2u);
  DirectoryEntry entry;
  cursor.ReadEntry(entry);
  EXPECT_EQ(entry.Name, "data/a.txt");
  EXPECT_EQ(entry.Fields.CSize, 13u);
  EXPECT_EQ(entry.Fields.USize, 5u);
  EXPECT_EQ(entry.Fields.DataOffset, 40u);
  cursor.ReadEntry(entry);
  EXPECT_EQ(entry.Name, "b");
  EXPECT_EQ(entry.Fields.EntryReserved, 7u);
  // ReadEntry moves past each EntryTail without reading it, so after two records the cursor stands
  // at the start of DirectoryTail, which it does not consume.
  EXPECT_EQ(cursor.Position(), bytes.size() - kDirectoryTailSize);
}

TEST(CatalogueCursorTest, BrokenRecordsEndAtTheEndOfTheFile) {
  struct Case {
    std::string what;
    uint32_t nameLength;
    size_t keep;  // bytes of the record that are present
  };
  const Case cases[] = {
      {"name length cut", 3, 2},
      {"name beyond the file", 100, 40},
      {"name length all ones", 0xFFFFFFFF, 40},
      {"fields cut", 3, 4 + 3 + 10},
      // One byte short of each part.
      {"name length one byte short", 3, 3},
      {"name one byte short", 3, 4 + 2},
      {"fields one byte short", 3, 4 + 3 + 15},
  };
  // Each record is NameLength followed by 'n' filler, padded to 40 bytes and then cut to keep, so
  // keep chooses the part that ends early: 4 + 3 + 15 leaves the 3-byte name whole and the 16
  // bytes of fields one short.
  for (const Case& c : cases) {
    std::vector<uint8_t> record;
    Put32(record, c.nameLength);
    record.resize(40, 'n');
    record.resize(c.keep);
    MemorySource source(record);
    // The record starts at offset 0; ReadEntry needs no header before it.
    CatalogueCursor cursor(source, 0);
    DirectoryEntry entry;
    try {
      cursor.ReadEntry(entry);
      // Reaching this line means the cut record was accepted.
      ADD_FAILURE() << c.what << ": read";
    } catch (const FatalError& error) {
      // Every kind of cut, a NameLength of 0xFFFFFFFF included, must end in the same truncation
      // message.
      EXPECT_EQ(error.Text(), "Unexpected end of file!") << c.what;
    }
  }
}

// An archive of the given type whose catalogue lies right after the header:
// FileCount, the records and DirectoryTail.
std::vector<uint8_t> ArchiveWith(uint32_t fileCount, const std::vector<std::string>& names,
                                 uint32_t type = EncryptedCompressed) {
  // DirectoryOffset is kHeaderSize, so FileCount sits at 40 and the first record at 44.
  std::vector<uint8_t> bytes = Header(kHeaderSize, type);
  // fileCount is written as given, whatever names holds, so a catalogue can claim more records
  // than it has.
  Put32(bytes, fileCount);
  std::string records;
  // Zeroed fields: only the names and the count matter to these cases.
  for (const std::string& name : names) AppendDirectoryEntry(records, name, EntryFields{});
  bytes.insert(bytes.end(), records.begin(), records.end());
  Put32(bytes, 0);
  return bytes;
}

// What the one reader makes of an archive: the failure it throws, or the
// records it read, the failure kept after them and where the catalogue ends.
std::string CatalogueOutcome(const std::vector<uint8_t>& bytes, const CatalogueSteps& steps) {
  MemorySource source(bytes);
  try {
    // steps decides which problems throw at once and which are kept in catalogue.records after the
    // records read before them.
    const Catalogue catalogue = ReadCatalogue(source, "x.qlx", steps);
    std::string outcome = std::to_string(catalogue.records.entries.size()) + " of " +
                          std::to_string(catalogue.fileCount);
    // A kept failure is reported after the count of records read; only without one is
    // catalogue.end set against the file size.
    if (catalogue.records.failure) return outcome + ", then " + catalogue.records.failure->Text();
    return outcome + ", ends at " + std::to_string(catalogue.end) + " of " +
           std::to_string(bytes.size());
  } catch (const FatalError& error) {
    return "thrown: " + error.Text();
  }
}

TEST(CatalogueTest, HostileCatalogues) {
  CatalogueSteps plain;
  // With countMustFit a count the remaining bytes cannot hold throws instead of reading records;
  // refuseEmpty throws on a count of 0.
  CatalogueSteps mustFit;
  mustFit.countMustFit = true;
  CatalogueSteps refuseEmpty;
  refuseEmpty.refuseEmpty = true;
  const std::string cut = "Unexpected end of file!";
  // 40 + 4 + records of 29 bytes ("a") and 30 ("bc") + 4 = 107; catalogue.end then equals the file
  // size, DirectoryTail included.
  const auto sound = ArchiveWith(2, {"a", "bc"});
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    const CatalogueSteps& steps;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"sound", sound, plain,
       "2 of 2, ends at " + std::to_string(sound.size()) + " of " + std::to_string(sound.size())},
      {"empty", ArchiveWith(0, {}), plain, "0 of 0, ends at 48 of 48"},
      {"empty refused", ArchiveWith(0, {}), refuseEmpty, "thrown: No files in archive!"},
      {"count past the file, read", ArchiveWith(0xFFFFFFFF, {"a"}), plain,
       "1 of 4294967295, then " + cut},
      {"count past the file, must fit", ArchiveWith(0xFFFFFFFF, {"a"}), mustFit, "thrown: " + cut},
      // One record of 29 bytes fits in the 33 that follow FileCount; two do not.
      {"count one past what fits", ArchiveWith(2, {"a"}), mustFit, "thrown: " + cut},
      {"count one past what fits, read", ArchiveWith(2, {"a"}), plain, "1 of 2, then " + cut},
      {"type 3", Header(40, 3), plain,
       "thrown: Unknown archive type in file 'x.qlx'! Type must be 0, 1 or 2."},
      {"offset past the end", Header(41, 2), plain, "thrown: Offset exceeds file size!"},
  };
  // The second record's NameLength reaches past the end of the file.
  auto longName = ArchiveWith(2, {"a", "b"});
  // 44 + 29 is where the second record's NameLength starts: header 40, FileCount 4, then the
  // 29-byte record for "a".
  EncodeFixed32(longName.data() + 44 + 29, 0xFFFFFFF0);
  cases.push_back({"name past the end", longName, plain, "1 of 2, then " + cut});
  // DirectoryOffset 0: FileCount is the magic field's first bytes.
  auto atZero = ArchiveWith(1, {"a"});
  // kDirectoryOffsetAt is the header's DirectoryOffset field; with countMustFit the count taken
  // from the magic's bytes is refused before any record is read.
  EncodeFixed32(atZero.data() + kDirectoryOffsetAt, 0);
  cases.push_back({"catalogue in the header", atZero, mustFit, "thrown: " + cut});
  // The last record's fields and DirectoryTail cut off.
  auto fieldsCut = ArchiveWith(1, {"name"});
  // Drops DirectoryTail (4), the whole EntryTail and one of the 16 field bytes, so the only record
  // cannot be read: 0 of 1.
  fieldsCut.resize(fieldsCut.size() - 4 - kEntryTailSize - 1);
  cases.push_back({"fields cut", fieldsCut, plain, "0 of 1, then " + cut});
  // Without DirectoryTail the records are whole: the end lies past the file.
  auto noTail = ArchiveWith(1, {"a"});
  noTail.resize(noTail.size() - kDirectoryTailSize);
  // 77 = 40 + FileCount 4 + record 29 + DirectoryTail 4: the end follows from the sizes read, not
  // from the 73 bytes present.
  cases.push_back({"no tail", noTail, plain, "1 of 1, ends at 77 of 73"});

  for (const Case& c : cases) EXPECT_EQ(CatalogueOutcome(c.bytes, c.steps), c.expected) << c.what;
}

// The header's fields as add judges them: what the file holds, however short.
// The magic text ended by the end of the file counts as the magic.
TEST(CatalogueTest, HeaderFieldsOfHeadersCutShort) {
  // 0x11223344 tells the offset apart from zero and from the 0xAA padding, which lies past the
  // header whenever the file is longer than 40 bytes.
  const auto whole = Header(0x11223344, 2);
  struct Case {
    size_t size;
    bool hasMagic;
    uint32_t directoryOffset;
    uint32_t archiveType;
  };
  const Case cases[] = {
      {0, false, 0, 0},          {27, false, 0, 0},          {28, true, 0, 0},
      {35, true, 0, 0},          {36, true, 0x11223344, 0},  {39, true, 0x11223344, 0},
      {40, true, 0x11223344, 2}, {100, true, 0x11223344, 2},
  };
  for (const Case& c : cases) {
    auto bytes = whole;
    bytes.resize(c.size, 0xAA);
    MemorySource source(bytes);
    const HeaderFields fields = ReadHeaderFields(source);
    // A field cut by the end of the file reads as 0: DirectoryOffset needs bytes 32 to 35 and the
    // type 36 to 39, while got counts the bytes read, at most kHeaderSize.
    EXPECT_EQ(fields.got, std::min(c.size, kHeaderSize)) << c.size;
    EXPECT_EQ(fields.hasMagic, c.hasMagic) << c.size;
    EXPECT_EQ(fields.directoryOffset, c.directoryOffset) << c.size;
    EXPECT_EQ(fields.archiveType, c.archiveType) << c.size;
  }
}

// Stored data takes whole 8-byte blocks, so 13 rounds up to 16; the result is 64-bit, so
// 0xFFFFFFF9 and 0xFFFFFFFF reach 0x100000000 instead of wrapping to 0.
TEST(ArchiveFormatTest, StoredLengthRoundsUpWithoutWrapping) {
  const std::pair<uint32_t, uint64_t> cases[] = {{0, 0},
                                                 {1, 8},
                                                 {8, 8},
                                                 {13, 16},
                                                 {16, 16},
                                                 {0xFFFFFFF9, 0x100000000},
                                                 {0xFFFFFFFF, 0x100000000}};
  for (const auto& [cSize, stored] : cases) EXPECT_EQ(StoredLength(cSize), stored) << cSize;
}

TEST(ArchiveFormatTest, NameAsTextEndsAtTheFirstZeroByte) {
  // A five-byte string with a zero at index 3: the length constructor keeps the bytes after it,
  // which NameAsText must drop.
  EXPECT_EQ(NameAsText(std::string("a/b\0c", 5)), "a/b");
  EXPECT_EQ(NameAsText("plain"), "plain");
}

}  // namespace
}  // namespace quarlix

// Reading an archive's header and its catalogue (the directory of entry
// records at DirectoryOffset), with the checks that keep a damaged or hostile
// archive from reaching outside the file or its buffers. Every reader of an
// archive - listing, extraction, test, the catalogue of qlx and the library,
// delete, compact and add - reads it here. Failures are thrown as FatalError
// with the reader's messages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_format.h"
#include "archive/byte_source.h"
#include "base/messages.h"

namespace quarlix {

struct ArchiveHeader {
  uint32_t DirectoryOffset = 0;
  uint32_t ArchiveType = 0;
};

// The header's fields as far as the file holds them; nothing else is judged.
struct HeaderFields {
  size_t got = 0;                // header bytes read, at most kHeaderSize
  bool hasMagic = false;         // the magic text and a zero byte, however short the rest
  uint32_t directoryOffset = 0;  // 0 unless its 4 bytes were read
  uint32_t archiveType = 0;      // 0 unless its 4 bytes were read
};
HeaderFields ReadHeaderFields(ByteSource& source);

// Checks, in this order: the file holds at least 36 bytes and the magic field,
// DirectoryOffset and ArchiveType can be read, and the type is 0, 1 or 2.
// archivePath names the archive in the messages.
ArchiveHeader ReadArchiveHeader(ByteSource& source, std::string_view archivePath);

// "Offset exceeds file size!" unless DirectoryOffset + 4 lies within the file.
void CheckDirectoryOffset(const ArchiveHeader& header, uint64_t archiveSize);

// Reads the catalogue's records in order, buffered, from a given position.
class CatalogueCursor {
 public:
  CatalogueCursor(ByteSource& source, uint64_t position);

  uint32_t ReadFileCount();
  // Reads NameLength, the name and the four fields, then skips EntryTail. A
  // NameLength beyond the end of the file fails without allocating it.
  void ReadEntry(DirectoryEntry& entry);
  uint64_t Position() const { return position_; }
  // Whether what follows could hold count records: each takes at least its
  // fixed bytes.
  bool CanHold(uint32_t count) const;

 private:
  void Read(uint8_t* out, size_t size);
  void Fill(size_t wanted);

  ByteSource& source_;
  uint64_t position_;            // of the next byte to hand out
  std::vector<uint8_t> buffer_;  // bytes from bufferStart_
  uint64_t bufferStart_ = 0;
};

// A catalogue's records, read once. Reading stops at the first record that
// cannot be read; its failure is kept, to be reported in its place after the
// records before it.
struct CatalogueRecords {
  std::vector<DirectoryEntry> entries;
  std::optional<FatalError> failure;
};

// Reads count records from the cursor. keep, if given, sees each record as it
// is read and says whether to keep it (the others are not stored); it may
// throw to stop at once. Room is made ahead only for a count that the rest of
// the file can hold.
CatalogueRecords ReadCatalogueRecords(
    CatalogueCursor& cursor, uint32_t count,
    const std::function<bool(const DirectoryEntry&)>& keep = nullptr);

// What a reader of the catalogue is told on the way, and what it refuses
// besides the checks every reader makes. Each step may throw to stop.
struct CatalogueSteps {
  std::function<void(uint32_t archiveType)> typeFound;  // once the header is sound
  std::function<void(uint32_t fileCount)> countFound;
  bool refuseEmpty = false;  // "No files in archive!" for a FileCount of 0
  // "Unexpected end of file!" at once for a FileCount that the rest of the
  // file cannot hold, before any record is read.
  bool countMustFit = false;
  std::function<void()> readingEntries;  // before the first record
  // Each record as it is read: whether to keep it (ReadCatalogueRecords).
  std::function<bool(const DirectoryEntry&)> keep;
};

// An archive's catalogue as read.
struct Catalogue {
  ArchiveHeader header;
  uint32_t fileCount = 0;
  CatalogueRecords records;
  // Where the catalogue ends, the byte after its DirectoryTail (which may lie
  // past the end of the file); meaningful when every record was read.
  uint64_t end = 0;
};

// Reads the catalogue at DirectoryOffset of a header already read and
// judged (the offset itself too): FileCount and the records, with the steps
// from countFound on.
Catalogue ReadCatalogueAt(ByteSource& source, const ArchiveHeader& header,
                          const CatalogueSteps& steps = {});

// Reads the header (ReadArchiveHeader), tells steps.typeFound, checks the
// offset (CheckDirectoryOffset), then reads the catalogue (ReadCatalogueAt).
Catalogue ReadCatalogue(ByteSource& source, std::string_view archivePath,
                        const CatalogueSteps& steps = {});

}  // namespace quarlix

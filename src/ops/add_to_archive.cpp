// Adding files to an existing archive, in place.
//
// Old entry data is never read or moved: the new data goes where the old
// directory began, and a new directory (old entries first) follows it. The
// header's DirectoryOffset is the only commit point, and at every moment it
// points at a complete directory:
//   1. Every new file is read, compressed and enciphered into a staging file
//      beside the archive, without a name where the host allows (a file that
//      cannot be read fails here, with the archive untouched), together with
//      the old bytes that step 3 overwrites.
//   2. A copy of the old directory is written past the end of everything the
//      add writes, flushed, and the header pointed at it.
//   3. The new data and the new directory are written from the old
//      DirectoryOffset (or from the end of the old data, over what an add
//      killed in these steps left: see FreeSpaceStart), flushed, and the
//      header pointed at the new directory.
//   4. The copy of step 2 is cut off. Whatever followed the old directory
//      and lies past the new one stays: the file keeps its old length when
//      the new directory ends before it.
// A kill at any write leaves either the old entries or all entries readable. A
// reported failure puts the old bytes, the old DirectoryOffset and the old
// length back, so the archive is as it was. The archive stays locked against
// other runs from its first read to the commit (ops/archive_lock.h).
#include <algorithm>
#include <optional>

#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "archive/little_endian.h"
#include "base/messages.h"
#include "ops/archive_lock.h"
#include "ops/entry_storer.h"
#include "ops/operations.h"
#include "ops/temporary_file.h"
#include "platform/file.h"

namespace quarlix {
namespace {

constexpr size_t kCopyPieceSize = 1 << 20;

struct OldArchive {
  // Open, and locked against other runs, from the first read to the last write.
  std::optional<platform::File> locked;
  uint64_t size = 0;
  uint32_t directoryOffset = 0;
  // Where the new data goes: the old DirectoryOffset, or the end of the old
  // entries' data when an add killed while it committed left its tail
  // between the two (see FreeSpaceStart).
  uint32_t writeFrom = 0;
  std::vector<EntryToStore> records;  // the old entries, then room for the new files
};

// Where the space that an add may write over begins. An add killed while it
// committed leaves its header on a copy of the old directory at the end of
// the file, and before it the old directory and part of its own new data,
// which no entry uses: the next add writes over them from the end of the old
// entries' data. Only where the directory ends the file and lies past the
// end of the data; otherwise, as always, from the old DirectoryOffset.
uint32_t FreeSpaceStart(const OldArchive& old, size_t oldCount, uint64_t directoryEnd) {
  if (directoryEnd != old.size) return old.directoryOffset;
  uint64_t dataEnd = kHeaderSize;
  for (size_t index = 0; index < oldCount; ++index) {
    const EntryFields& fields = old.records[index].Fields;
    dataEnd = std::max(dataEnd, uint64_t{fields.DataOffset} + StoredLength(fields.CSize));
  }
  return static_cast<uint32_t>(std::min<uint64_t>(dataEnd, old.directoryOffset));
}

// Reads the old header and directory as adding needs them. Prints the two
// "got here" that scripts may match on.
OldArchive ReadOldArchive(const std::string& archivePath, OperationEvents& events,
                          uint32_t addCount) {
  auto file = OpenLockedArchive(archivePath, platform::File::LockKind::kExclusive,
                                [&] { events.WaitingForArchive(archivePath); });
  if (!file) Fail(MessageId::kCouldNotOpenFile, archivePath);
  const auto size = file->Size();
  if (!size) Fail(MessageId::kErrorReadingFile);
  FileSource source(*file, *size);

  const HeaderFields header = ReadHeaderFields(source);
  if (!header.hasMagic) Fail(MessageId::kNotValidArchive, archivePath);
  events.OldArchiveChecked();
  // A header cut short is a read error, not an early end: that is how runs of
  // this tool have always reported it, and scripts may tell the two apart.
  if (header.got < kMinimumArchiveSize) Fail(MessageId::kErrorReadingFile);
  OldArchive old;
  old.size = *size;
  old.directoryOffset = header.directoryOffset;
  if (uint64_t{old.directoryOffset} + kFileCountSize > old.size) FailRead(source);
  if (header.got < kHeaderSize || header.archiveType != EncryptedCompressed) {
    Fail(MessageId::kAddNeedsCompressedArchive, archivePath);
  }
  // New data is written from DirectoryOffset on: it must not reach into the header.
  if (old.directoryOffset < kHeaderSize) Fail(MessageId::kNotValidArchive, archivePath);

  // A count the rest of the file cannot hold ends as its reading would,
  // without allocating for it.
  CatalogueSteps steps;
  steps.countFound = [&](uint32_t) { events.OldArchiveChecked(); };
  steps.countMustFit = true;
  Catalogue catalogue = ReadCatalogueAt(source, {old.directoryOffset, header.archiveType}, steps);
  const uint32_t oldCount = catalogue.fileCount;
  if (uint64_t{oldCount} + addCount >= kFormatLimit) {
    Fail(MessageId::kArchiveTooLarge, archivePath);
  }
  if (catalogue.records.failure) throw *catalogue.records.failure;
  old.records.resize(uint64_t{oldCount} + addCount);
  for (uint32_t index = 0; index < oldCount; ++index) {
    DirectoryEntry& entry = catalogue.records.entries[index];
    EntryToStore& record = old.records[index];
    record.Name = std::move(entry.Name);
    record.Fields = entry.Fields;
  }
  old.writeFrom = FreeSpaceStart(old, oldCount, catalogue.end);
  old.locked = std::move(file);
  return old;
}

// Copies size bytes from one file to another, in pieces.
bool CopyBytes(platform::File& from, uint64_t fromOffset, platform::File& to, uint64_t toOffset,
               uint64_t size, std::vector<uint8_t>& buffer) {
  buffer.resize(kCopyPieceSize);
  for (uint64_t done = 0; done < size;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(kCopyPieceSize, size - done));
    if (from.ReadAt(fromOffset + done, buffer.data(), piece) != piece) return false;
    if (!to.WriteAt(toOffset + done, buffer.data(), piece)) return false;
    done += piece;
  }
  return true;
}

std::string EncodeDirectory(const std::vector<EntryToStore>& records) {
  std::string directory;
  WriteDirectory(records, 0, [&](const uint8_t* data, size_t size) {
    directory.append(reinterpret_cast<const char*>(data), size);
  });
  return directory;
}

bool PointHeaderAt(platform::File& archive, uint64_t directoryOffset) {
  uint8_t offset[4];
  EncodeFixed32(offset, static_cast<uint32_t>(directoryOffset));
  return archive.WriteAt(kDirectoryOffsetAt, offset, sizeof offset) && archive.Sync();
}

// Puts back what CommitAdd changed: the overwritten old bytes (saved at
// savedAt in staging), the old DirectoryOffset and the old length.
void RestoreOldArchive(platform::File& archive, const OldArchive& old, platform::File& staging,
                       uint64_t savedAt, uint64_t savedSize, std::vector<uint8_t>& buffer) {
  CopyBytes(staging, savedAt, archive, old.writeFrom, savedSize, buffer);
  PointHeaderAt(archive, old.directoryOffset);
  archive.Truncate(old.size);
  archive.Sync();
}

// Steps 2 to 4 of the protocol above. The new entries' stored bytes lie at the
// start of staging (stagedSize bytes). Returns false after putting the archive
// back as it was.
bool CommitAdd(platform::File& archive, const OldArchive& old, size_t oldCount,
               const std::vector<EntryToStore>& records, platform::File& staging,
               uint64_t stagedSize) {
  const std::string oldDirectory = EncodeDirectory(std::vector<EntryToStore>(
      records.begin(), records.begin() + static_cast<ptrdiff_t>(oldCount)));
  const std::string newDirectory = EncodeDirectory(records);
  const uint64_t newDirectoryOffset = old.writeFrom + stagedSize;
  const uint64_t newEnd = newDirectoryOffset + newDirectory.size();
  const uint64_t copyOffset = std::max(old.size, newEnd);
  // What followed the old directory stays; what a killed add left does not.
  const uint64_t keptLength = old.writeFrom < old.directoryOffset ? newEnd : copyOffset;
  if (copyOffset >= kFormatLimit) return false;

  // Save the old bytes that the new data and directory will cover.
  std::vector<uint8_t> buffer;
  const uint64_t savedSize = std::min(old.size, newEnd) - old.writeFrom;
  if (!CopyBytes(archive, old.writeFrom, staging, stagedSize, savedSize, buffer)) {
    return false;
  }

  // The copy of the old directory, past everything the add writes.
  const auto* copy = reinterpret_cast<const uint8_t*>(oldDirectory.data());
  if (!archive.WriteAt(copyOffset, copy, oldDirectory.size()) || !archive.Sync() ||
      !PointHeaderAt(archive, copyOffset)) {
    RestoreOldArchive(archive, old, staging, stagedSize, 0, buffer);
    return false;
  }

  // The new data and directory over the old directory, then the commit.
  const auto* directory = reinterpret_cast<const uint8_t*>(newDirectory.data());
  if (!CopyBytes(staging, 0, archive, old.writeFrom, stagedSize, buffer) ||
      !archive.WriteAt(newDirectoryOffset, directory, newDirectory.size()) || !archive.Sync() ||
      !PointHeaderAt(archive, newDirectoryOffset) || !archive.Truncate(keptLength) ||
      !archive.Sync()) {
    RestoreOldArchive(archive, old, staging, stagedSize, savedSize, buffer);
    return false;
  }
  return true;
}

}  // namespace

void AddFilesToArchive(const std::string& archivePath, const ArchiveKey& key,
                       const FilesToStore& files, OperationEvents& events) {
  const uint32_t addCount = files.Count;
  if (addCount == 0) Fail(MessageId::kNoFilesFound);
  OldArchive old = ReadOldArchive(archivePath, events, addCount);
  const size_t oldCount = old.records.size() - addCount;

  events.ArchiveTypeFound(EncryptedCompressed);
  events.AddCountFound(addCount);
  EntryStorer storer(files, old.records, oldCount, key, events, archivePath);

  auto archive = platform::File::OpenForUpdate(archivePath);
  // Holding the lock, nothing else is writing beside the archive: what is
  // left there of an earlier run was left by one that died.
  if (archive) RemoveAbandonedTemporariesBeside(archivePath);
  auto staging = CreateScratchFile(archivePath);
  if (!staging) archive.reset();
  events.StoringEntries();

  // Step 1: the new entries' stored bytes go to the staging file; their
  // offsets are those they will have in the archive.
  uint64_t stagedSize = 0;
  storer.StoreFiles(0, old.writeFrom, [&](const uint8_t* data, size_t size) {
    if (!archive || !staging->Write(data, size)) {
      Fail(MessageId::kUnableToWriteToFile, archivePath);
    }
    stagedSize += size;
  });

  if (!CommitAdd(*archive, old, oldCount, old.records, *staging, stagedSize)) {
    Fail(MessageId::kUnableToWriteToFile, archivePath);
  }
  events.OperationDone(OperationEvents::Outcome::kAdded);
}

void AddToArchive(const std::string& archivePath, const ArchiveKey& key, const std::string& folder,
                  OperationEvents& events) {
  AddFilesToArchive(archivePath, key, FilesUnder(folder, archivePath, /*storesFolderName=*/true),
                    events);
}

}  // namespace quarlix

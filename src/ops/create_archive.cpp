// Creating an archive from a directory (c), and packing a dropped directory.
//
// The new archive is written to a temporary file beside ArchivePath and moved
// over it only when complete and flushed to the device, so a run that fails at
// any point leaves an older archive at ArchivePath untouched and no temporary
// file behind. An older archive stays locked against other runs until the new
// one has replaced it (ops/archive_lock.h).
#include <cstring>
#include <optional>

#include "archive/archive_format.h"
#include "archive/little_endian.h"
#include "base/messages.h"
#include "fs/directory_scanner.h"
#include "ops/archive_lock.h"
#include "ops/entry_storer.h"
#include "ops/entry_to_store.h"
#include "ops/operations.h"
#include "ops/stored_names.h"
#include "ops/temporary_file.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

// Opens the temporary file for the new archive, after making sure that an
// archive already at ArchivePath could be written at all, and locks that
// archive against other runs until the new one has replaced it (the lock
// returned). An archive reached through a symbolic link is replaced where it
// is; the link stays.
std::optional<platform::File> OpenNewArchive(const std::string& archivePath, TemporaryFile& output,
                                             OperationEvents& events) {
  const std::string target = platform::ResolveLinks(archivePath);
  const bool replacing = platform::PathExists(target);
  std::optional<platform::File> locked;
  if (replacing) {
    locked = OpenLockedArchive(target, platform::File::LockKind::kExclusive,
                               [&] { events.WaitingForArchive(archivePath); });
  }
  if (replacing && !platform::File::OpenForUpdate(target)) {
    Fail(MessageId::kCouldNotOpenFile, archivePath);
  }
  RemoveAbandonedTemporariesBeside(target);
  if (!output.Create(target)) Fail(MessageId::kCouldNotOpenFile, archivePath);
  if (replacing) output.file().CopyPermissionsFrom(target);
  return locked;
}

// How much of the new archive is written between two starts of the device's
// writes.
constexpr uint64_t kWritebackStep = 8 << 20;

}  // namespace

// prefixLength: the bytes left out at the front of every stored name (the
// dropped directory and its separator), 0 when creating.
void WriteNewArchive(const std::string& archiveName, const ArchiveKey& key,
                     const FilesToStore& files, size_t prefixLength, OperationEvents& events,
                     const ArchiveOutput& output) {
  const uint32_t fileCount = files.Count;
  if (fileCount == 0) Fail(MessageId::kNoFilesFound);
  events.ArchiveTypeFound(EncryptedCompressed);
  events.EntryCountFound(fileCount);

  std::vector<EntryToStore> records(fileCount);
  EntryStorer storer(files, records, 0, key, events, archiveName);

  uint8_t header[kHeaderSize];
  EncodeHeader(header, 0, EncryptedCompressed);
  output.Write(header, sizeof header);
  events.StoringEntries();

  const uint64_t directoryOffset = storer.StoreFiles(prefixLength, kHeaderSize, output.Write);
  WriteDirectory(records, prefixLength, output.Write);

  uint8_t offset[4];
  EncodeFixed32(offset, static_cast<uint32_t>(directoryOffset));
  output.WriteAt(kDirectoryOffsetAt, offset, sizeof offset);
}

void StoreNewArchive(const std::string& archivePath, const ArchiveKey& key,
                     const FilesToStore& files, size_t prefixLength, OperationEvents& events) {
  TemporaryFile output;
  std::optional<platform::File> locked;
  platform::File* archive = nullptr;
  // The archive is flushed to the device before it replaces the old one;
  // starting the device's writes as the archive grows leaves that flush
  // little to wait for.
  uint64_t written = 0;
  uint64_t writebackStarted = 0;
  const ArchiveOutput toFile{[&](const uint8_t* data, size_t size) {
                               // Opened once the files are collected, as before the first byte.
                               if (archive == nullptr) {
                                 locked = OpenNewArchive(archivePath, output, events);
                                 archive = &output.file();
                               }
                               if (!archive->Write(data, size))
                                 Fail(MessageId::kUnableToWriteToFile, archivePath);
                               written += size;
                               if (written - writebackStarted >= kWritebackStep) {
                                 archive->StartWriteback(writebackStarted,
                                                         written - writebackStarted);
                                 writebackStarted = written;
                               }
                             },
                             [&](uint64_t at, const uint8_t* data, size_t size) {
                               if (!archive->WriteAt(at, data, size))
                                 Fail(MessageId::kUnableToWriteToFile, archivePath);
                             }};
  WriteNewArchive(archivePath, key, files, prefixLength, events, toFile);
  if (locked) locked->ReleaseWhereReplacingNeedsIt();
  if (!output.Commit(/*durable=*/true)) {
    Fail(MessageId::kUnableToWriteToFile, archivePath);
  }
  events.OperationDone(OperationEvents::Outcome::kCreated);
}

FilesToStore FilesUnder(const std::string& directory, const std::string& archivePath,
                        bool storesFolderName) {
  const std::optional<std::string> storedFolder =
      storesFolderName ? std::optional(StoredFolderName(directory)) : std::nullopt;
  // Temporary files of a run begin with a dot, so no scan meets them; only
  // the archive itself can be met.
  LeftOutFiles leftOut;
  leftOut.Add(archivePath);
  const uint32_t count = CountFiles(directory, leftOut);
  return FilesToStore{
      count,
      [&directory, leftOut, storedFolder](std::vector<EntryToStore>& records, uint32_t first,
                                          const EntriesFilled& filled) {
        // Every scanned path begins with the directory and one separator.
        const size_t scannedPrefix = directory.size() + 1;
        CollectEntries(directory, records, first, static_cast<uint32_t>(records.size()), leftOut,
                       [&](uint32_t end) {
                         EntryToStore& record = records[end - 1];
                         if (storedFolder) {
                           NameScannedFile(record, scannedPrefix, *storedFolder);
                         } else {
                           CheckScannedFile(record, scannedPrefix);
                         }
                         if (filled) filled(end);
                       });
      },
      /*CollectsAhead=*/true};
}

void CreateArchive(const std::string& archivePath, const ArchiveKey& key, const std::string& folder,
                   OperationEvents& events) {
  StoreNewArchive(archivePath, key, FilesUnder(folder, archivePath, /*storesFolderName=*/true), 0,
                  events);
}

void PackFolder(const std::string& folder, const std::string& archivePath, const ArchiveKey& key,
                OperationEvents& events) {
  // Every scanned path begins with the folder and one separator.
  StoreNewArchive(archivePath, key, FilesUnder(folder, archivePath, /*storesFolderName=*/false),
                  folder.size() + 1, events);
}

}  // namespace quarlix

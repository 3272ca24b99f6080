// Listing or extracting an archive in a file, locked against writers.
#include "base/messages.h"
#include "ops/archive_lock.h"
#include "ops/operations.h"
#include "ops/read_archive.h"
#include "platform/file.h"

namespace quarlix {
namespace {

void ReadLockedArchive(const std::string& archivePath, const ArchiveKey& key, ReadMode mode,
                       OperationEvents& events, std::string_view destination,
                       const ExtractionChoice& choice) {
  // Held until the end: a run that writes the archive waits meanwhile.
  LockedArchive archive = OpenArchiveLocked(archivePath, platform::File::LockKind::kShared,
                                            [&] { events.WaitingForArchive(archivePath); });
  FileSource source(archive.file, archive.size);
  ReadArchive(source, archivePath, key, mode, events, destination, choice);
}

}  // namespace

void ListOrExtractArchive(const std::string& archivePath, const ArchiveKey& key, ReadMode mode,
                          OperationEvents& events) {
  ReadLockedArchive(archivePath, key, mode, events, {}, {});
}

void ExtractArchive(const std::string& archivePath, const ArchiveKey& key,
                    std::string_view destination, const ExtractionChoice& choice,
                    OperationEvents& events) {
  ReadLockedArchive(archivePath, key, ReadMode::kExtract, events, destination, choice);
}

}  // namespace quarlix

// Reading an archive for listing and extraction.
//
// Extraction writes only below the current directory: before any file is
// written every readable entry name is checked, and one with a ".." component
// stops the run; a leading root or drive is dropped. Folders are reached
// without passing through a link that leads outside. Each file is decoded into
// a file beside its destination that has no name yet (or a temporary one) and
// put in place only when whole, so a damaged entry leaves no file and a
// symbolic link at the destination is replaced, never written through. Files
// are decoded on every core and put in place in directory order
// (ops/parallel_extractor.h).
#include "ops/read_archive.h"

#include <optional>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/entry_codec.h"
#include "base/messages.h"
#include "ops/extraction_path.h"
#include "ops/parallel_extractor.h"

namespace quarlix {
namespace {

// Decodes entries in directory order: in the extracting mode into their files
// on every core (each reported once it is in place), otherwise only to check
// them (each reported once it is decoded).
class Extractor {
 public:
  Extractor(ByteSource& source, uint32_t archiveType, const ArchiveKey& key, ReadMode mode,
            OperationEvents& events, std::string_view destination)
      : source_(source),
        archiveType_(archiveType),
        cipher_(key.data(), kArchiveKeyLength),
        decoder_(cipher_),
        events_(events) {
    if (mode == ReadMode::kExtract)
      parallel_.emplace(source, archiveType, cipher_, events, destination);
  }

  void Handle(const EntryFields& fields, std::string_view name) {
    if (parallel_) {
      parallel_->Add(fields, name);
      return;
    }
    CheckEntryData(fields, archiveType_, source_.Size(), name);
    const uint32_t produced =
        decoder_.Decode(source_, archiveType_, fields, name, [](const uint8_t*, size_t) {});
    events_.EntryListed(name, fields.CSize, produced);
  }

  // Waits until every entry handed over is done.
  void Finish() {
    if (parallel_) parallel_->Finish();
  }

 private:
  ByteSource& source_;
  uint32_t archiveType_;
  KeyedCipher cipher_;
  EntryDecoder decoder_;
  OperationEvents& events_;
  std::optional<ParallelExtractor> parallel_;
};

}  // namespace

void ReadArchive(ByteSource& source, std::string_view archivePath, const ArchiveKey& key,
                 ReadMode mode, OperationEvents& events, std::string_view destination) {
  const ArchiveHeader header = ReadArchiveHeader(source, archivePath);
  events.ArchiveTypeFound(header.ArchiveType);
  CheckDirectoryOffset(header, source.Size());
  DirectoryCursor cursor(source, header.DirectoryOffset);
  const uint32_t fileCount = cursor.ReadFileCount();
  events.EntryCountFound(fileCount);
  if (fileCount == 0) Fail(MessageId::kNoFilesInArchive);
  events.ReadingEntries();

  const bool extracting = mode != ReadMode::kList;
  // Extraction reads the directory once: it checks every name before anything
  // is written and then extracts from the very bytes it checked, so an
  // archive that changes meanwhile cannot slip an unchecked name in.
  std::optional<DirectoryRecords> checked;
  if (mode == ReadMode::kExtract) {
    checked = ReadDirectoryRecords(cursor, fileCount, [](const DirectoryEntry& entry) {
      CheckExtractionName(NameAsText(entry.Name));
    });
  }
  Extractor extractor(source, header.ArchiveType, key, mode, events, destination);

  DirectoryEntry entry;
  try {
    for (uint32_t index = 0; index < fileCount; ++index) {
      if (!checked) {
        cursor.ReadEntry(entry);
      } else if (index < checked->entries.size()) {
        entry = std::move(checked->entries[index]);
      } else {
        throw *checked->failure;
      }
      const std::string_view name = NameAsText(entry.Name);
      if (extracting) {
        extractor.Handle(entry.Fields, name);
      } else {
        events.EntryListed(name, entry.Fields.CSize, entry.Fields.USize);
      }
    }
    extractor.Finish();
  } catch (...) {
    // The entries before the failing one come first: their files and rows,
    // or the failure of one of them, which then stands in its place.
    extractor.Finish();
    throw;
  }
  events.OperationDone(extracting ? OperationEvents::Outcome::kExtracted
                                  : OperationEvents::Outcome::kListed);
}

}  // namespace quarlix

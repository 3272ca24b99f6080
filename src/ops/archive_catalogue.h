// An archive opened for reading by entry: its header and its whole catalogue,
// read once, and each entry's bytes decoded on request. The archive stays
// locked against writing runs while it is open (ops/archive_lock.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_keys.h"
#include "archive/byte_source.h"
#include "archive/entry_codec.h"
#include "ops/operation_events.h"
#include "platform/file.h"

namespace quarlix {

class ArchiveCatalogue {
 public:
  // Opens path, waiting for a run that writes it (events.WaitingForArchive),
  // and reads its header and catalogue with the checks of listing. An
  // archive without entries is opened; it has none. Throws FatalError.
  static std::unique_ptr<ArchiveCatalogue> Open(const std::string& path, OperationEvents& events);
  ArchiveCatalogue(const ArchiveCatalogue&) = delete;
  ArchiveCatalogue& operator=(const ArchiveCatalogue&) = delete;

  const std::string& Path() const { return path_; }
  uint64_t Size() const { return size_; }
  uint32_t ArchiveType() const { return archiveType_; }
  uint32_t DirectoryOffset() const { return directoryOffset_; }
  // Where the catalogue ends: the byte after its DirectoryTail.
  uint64_t CatalogueEnd() const { return catalogueEnd_; }
  const std::vector<DirectoryEntry>& Entries() const { return entries_; }
  ByteSource& Source() { return *source_; }

  // Decodes the entry at index with key, handing its bytes to sink in order;
  // returns how many it produced. Fails, naming the entry, where its data
  // lies outside the archive or does not decode.
  uint32_t Decode(uint32_t index, const ArchiveKey& key, const ByteSink& sink);

 private:
  ArchiveCatalogue() = default;

  std::string path_;
  std::unique_ptr<platform::File> file_;
  std::unique_ptr<ByteSource> source_;
  uint64_t size_ = 0;
  uint32_t archiveType_ = 0;
  uint32_t directoryOffset_ = 0;
  uint64_t catalogueEnd_ = 0;
  std::vector<DirectoryEntry> entries_;
};

// For each entry, whether a later entry is extracted to the same file and so
// replaces it (ExtractedFileKey): the name it had is hidden.
std::vector<bool> HiddenEntries(const std::vector<DirectoryEntry>& entries);

// The bytes of an archive that neither the header, an entry's stored data
// nor the catalogue covers.
uint64_t UnusedBytes(const ArchiveCatalogue& archive);

}  // namespace quarlix

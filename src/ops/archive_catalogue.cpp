/*
 * Opens an archive under a shared lock, reads its header and catalogue once and keeps the file
 * open, so that Decode can later read any entry through the stored byte source. HiddenEntries and
 * UnusedBytes work on a catalogue already read: one flags entries that a later one replaces on
 * extraction, the other counts the bytes no known range covers.
 */
#include "ops/archive_catalogue.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "archive/archive_reader.h"
#include "archive/blowfish.h"
#include "base/messages.h"
#include "ops/archive_lock.h"
#include "ops/extraction_path.h"

namespace quarlix {

std::unique_ptr<ArchiveCatalogue> ArchiveCatalogue::Open(const std::string& path,
                                                         OperationEvents& events) {
  std::unique_ptr<ArchiveCatalogue> archive(new ArchiveCatalogue);
  archive->path_ = path;
  LockedArchive locked = OpenArchiveLocked(path, platform::File::LockKind::kShared,
                                           [&] { events.WaitingForArchive(path); });
  const uint64_t size = locked.size;
  // The file is moved into place before the source is built over it; being declared before the
  // source, it is also destroyed after it.
  archive->file_ = std::make_unique<platform::File>(std::move(locked.file));
  archive->size_ = size;
  archive->source_ = std::make_unique<FileSource>(*archive->file_, size);

  ByteSource& source = *archive->source_;
  // A count that the rest of the file cannot hold fails as reading its
  // records would, without allocating for it.
  CatalogueSteps steps;
  steps.countMustFit = true;
  Catalogue catalogue = ReadCatalogue(source, path, steps);
  // A record that failed to read makes Open throw that failure instead of returning a partial
  // catalogue.
  if (catalogue.records.failure) throw *catalogue.records.failure;
  archive->archiveType_ = catalogue.header.ArchiveType;
  archive->directoryOffset_ = catalogue.header.DirectoryOffset;
  archive->entries_ = std::move(catalogue.records.entries);
  // Clamped to the file size so that the catalogue's range in UnusedBytes never reaches past the
  // file.
  archive->catalogueEnd_ = std::min(catalogue.end, size);
  return archive;
}

uint32_t ArchiveCatalogue::Decode(uint32_t index, const ArchiveKey& key, const ByteSink& sink) {
  // at() throws std::out_of_range for an index past the entries.
  const DirectoryEntry& entry = entries_.at(index);
  const std::string_view name = NameAsText(entry.Name);
  CheckEntryData(entry.Fields, archiveType_, size_, name);
  const KeyedCipher cipher(key.data(), kArchiveKeyLength);
  EntryDecoder decoder(cipher);
  return decoder.Decode(*source_, archiveType_, entry.Fields, name, sink);
}

std::vector<bool> HiddenEntries(const std::vector<DirectoryEntry>& entries) {
  std::vector<bool> hidden(entries.size(), false);
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const DirectoryEntry& entry : entries)
    keys.push_back(ExtractedFileKey(NameAsText(entry.Name)));
  std::unordered_set<std::string_view> later;
  later.reserve(entries.size());
  // Walks backwards so each key's last entry is inserted first, and earlier entries with that key
  // fail to insert: keys a, b, a give hidden true, false, false.
  for (size_t index = entries.size(); index-- > 0;) {
    if (!later.insert(keys[index]).second) hidden[index] = true;
  }
  return hidden;
}

uint64_t UnusedBytes(const ArchiveCatalogue& archive) {
  std::vector<std::pair<uint64_t, uint64_t>> used;
  used.reserve(archive.Entries().size() + 2);
  used.emplace_back(0, std::min<uint64_t>(kHeaderSize, archive.Size()));
  used.emplace_back(archive.DirectoryOffset(), archive.CatalogueEnd());
  for (const DirectoryEntry& entry : archive.Entries()) {
    const uint64_t start = std::min<uint64_t>(entry.Fields.DataOffset, archive.Size());
    used.emplace_back(start, std::min(start + StoredLength(entry.Fields.CSize), archive.Size()));
  }
  std::sort(used.begin(), used.end());
  uint64_t covered = 0;
  uint64_t reached = 0;
  // Ranges are swept by start, each adding only what lies past the furthest end seen: [0,16),
  // [10,30), [50,60) cover 16+14+10 = 40 bytes, so a 100-byte file has 60 unused. Every end is at
  // most Size(), so covered never exceeds it.
  for (const auto& [start, end] : used) {
    const uint64_t from = std::max(start, reached);
    if (end > from) covered += end - from;
    reached = std::max(reached, end);
  }
  return archive.Size() - covered;
}

}  // namespace quarlix

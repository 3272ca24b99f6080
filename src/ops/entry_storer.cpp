#include "ops/entry_storer.h"

#include <algorithm>

#include "archive/archive_format.h"
#include "archive/little_endian.h"
#include "base/messages.h"
#include "ops/prepared_entries.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

constexpr size_t kDirectoryPieceSize = 1 << 20;
// Stored bytes of small entries are gathered into writes of about this size.
constexpr size_t kGatheredWriteSize = 64 << 10;

}  // namespace

// The row of one entry: the name and USize once the file has been read, the
// CSize once it has been written.
struct EntryStorer::Row {
  OperationEvents& events;
  EntryToStore& record;
  size_t prefixLength;
  bool started = false;

  void Start() {
    if (started) return;
    // Stored names separate with '/'. Only the host's own separator is one:
    // a backslash in a POSIX name is a character of that name.
    if (platform::HostSeparator() != '/') {
      std::replace(record.Name.begin(), record.Name.end(), platform::HostSeparator(), '/');
    }
    events.EntryStoring(std::string_view(record.Name).substr(prefixLength), record.Fields.USize);
    started = true;
  }
  void Finish() {
    events.EntryStored(std::string_view(record.Name).substr(prefixLength), record.Fields.USize,
                       record.Fields.CSize);
  }
};

EntryStorer::EntryStorer(const ArchiveKey& key, OperationEvents& events, std::string archivePath,
                         ByteSink write)
    : key_(key),
      cipher_(key.data(), kArchiveKeyLength),
      encoder_(cipher_),
      events_(events),
      archivePath_(std::move(archivePath)),
      write_(std::move(write)) {}

void EntryStorer::Write(const uint8_t* data, size_t size) {
  if (position_ + size >= kFormatLimit) Fail(MessageId::kArchiveTooLarge, archivePath_);
  position_ += size;
  // The first bytes go out at once, so that an output that cannot be written
  // at all fails at the first entry, as without gathering.
  if (!wroteOnce_ || size >= kGatheredWriteSize) {
    FlushGathered();
    wroteOnce_ = true;
    write_(data, size);
    return;
  }
  if (gathered_.size() + size > kGatheredWriteSize) FlushGathered();
  gathered_.insert(gathered_.end(), data, data + size);
}

void EntryStorer::FlushGathered() {
  if (gathered_.empty()) return;
  write_(gathered_.data(), gathered_.size());
  gathered_.clear();
}

uint64_t EntryStorer::StoreFiles(std::vector<EntryToStore>& records, size_t first, ScanAhead& scan,
                                 size_t prefixLength, uint64_t position) {
  position_ = position;
  PreparedEntries prepared(records, first, scan, key_, archivePath_);
  // With no helpers, the memory they would hold is the writer's to parse with.
  encoder_.SetWorksAlone(!prepared.HasHelpers());
  for (size_t index = first; index < records.size(); ++index) {
    scan.AwaitRecord(index);
    EntryToStore& record = records[index];
    Row row{events_, record, prefixLength};
    record.Fields.DataOffset = static_cast<uint32_t>(position_);
    PreparedEntries::Entry* entry = prepared.Take(index);
    if (entry == nullptr) {
      StoreStreaming(record, row);
      continue;
    }
    if (entry->failure) {
      if (entry->failedWhileEncoding) row.Start();
      throw *entry->failure;
    }
    row.Start();
    // The file's bytes done go with the share of its stored bytes written.
    uint64_t written = 0;
    uint64_t fileBytes = 0;
    prepared.WriteAndRelease(*entry, [&](const uint8_t* data, size_t size) {
      Write(data, size);
      written += size;
      const uint64_t done = written >= entry->size ? record.Fields.USize
                                                   : record.Fields.USize * written / entry->size;
      events_.FileBytesStored(done - fileBytes);
      fileBytes = done;
    });
    record.Fields.CSize = static_cast<uint32_t>(entry->cSize);
    row.Finish();
  }
  scan.AwaitEnd();
  FlushGathered();
  return position_;
}

void EntryStorer::StoreStreaming(EntryToStore& record, Row& row) {
  // Output is written as it comes. The row starts once the file has been read
  // whole, so a file that cannot be read is reported at the start of a line,
  // while a failure to encode or write comes after the row's name and USize.
  const uint64_t cSize = ReadAndEncode(
      record, encoder_, buffer_,
      [&](const uint8_t* data, size_t size) {
        try {
          Write(data, size);
        } catch (const FatalError&) {
          row.Start();
          throw;
        }
      },
      [&] { row.Start(); }, [&](size_t fileBytes) { events_.FileBytesStored(fileBytes); });
  row.Start();
  record.Fields.CSize = static_cast<uint32_t>(cSize);
  row.Finish();
}

void WriteDirectory(const std::vector<EntryToStore>& records, size_t prefixLength,
                    const ByteSink& write) {
  std::string piece;
  uint8_t count[kFileCountSize];
  EncodeFixed32(count, static_cast<uint32_t>(records.size()));
  piece.append(reinterpret_cast<const char*>(count), sizeof count);
  for (const EntryToStore& record : records) {
    const std::string_view name =
        std::string_view(record.Name).substr(std::min(prefixLength, record.Name.size()));
    AppendDirectoryEntry(piece, name,
                         EntryFields{record.Fields.CSize, record.Fields.USize,
                                     record.Fields.DataOffset, record.Fields.EntryReserved});
    if (piece.size() >= kDirectoryPieceSize) {
      write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
      piece.clear();
    }
  }
  piece.append(kDirectoryTailSize, '\0');
  write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
}

}  // namespace quarlix

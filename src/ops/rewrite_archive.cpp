#include "ops/rewrite_archive.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "archive/byte_source.h"
#include "archive/entry_codec.h"
#include "archive/little_endian.h"
#include "base/messages.h"
#include "ops/archive_lock.h"
#include "ops/archive_usage.h"
#include "ops/temporary_file.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

// Stored bytes are copied in pieces of this size.
constexpr size_t kCopyPieceSize = 1 << 20;
// How much of the new archive is written between two starts of the device's
// writes, so that the flush before the rename has little left to wait for.
constexpr uint64_t kWritebackStep = 8 << 20;

struct OldArchive {
  std::string path;    // as the caller named it, for the messages
  std::string target;  // where it lies, links resolved
  // Open, and locked against other runs, until the new archive replaces it.
  std::optional<platform::File> file;
  uint64_t size = 0;
  ArchiveHeader header;
  std::vector<DirectoryEntry> entries;
};

OldArchive ReadOldArchive(const std::string& archivePath, OperationEvents& events) {
  OldArchive old;
  old.path = archivePath;
  old.target = platform::ResolveLinks(archivePath);
  LockedArchive locked = OpenArchiveLocked(
      old.target, platform::File::LockKind::kExclusive,
      [&] { events.WaitingForArchive(archivePath); }, archivePath);
  // The archive is replaced only where this user could write it.
  if (!platform::File::OpenForUpdate(old.target)) Fail(MessageId::kCouldNotOpenFile, archivePath);
  old.file.emplace(std::move(locked.file));
  old.size = locked.size;
  FileSource source(*old.file, old.size);

  CatalogueSteps steps;
  steps.typeFound = [&](uint32_t type) { events.ArchiveTypeFound(type); };
  steps.countFound = [&](uint32_t count) { events.EntryCountFound(count); };
  steps.refuseEmpty = true;
  steps.countMustFit = true;
  Catalogue catalogue = ReadCatalogue(source, archivePath, steps);
  if (catalogue.records.failure) throw *catalogue.records.failure;
  old.header = catalogue.header;
  old.entries = std::move(catalogue.records.entries);
  for (const DirectoryEntry& entry : old.entries) {
    CheckEntryData(entry.Fields, old.header.ArchiveType, old.size, NameAsText(entry.Name));
  }
  return old;
}

// The new archive: where each kept entry's stored bytes go, and its
// directory.
struct NewLayout {
  struct Copy {
    uint64_t from = 0;  // in the old archive
    uint64_t size = 0;
  };
  std::vector<Copy> copies;  // in the order they are written, from kHeaderSize on
  uint64_t directoryOffset = kHeaderSize;
  std::string directory;  // FileCount, the records and DirectoryTail
  bool sameAsOld = true;  // every kept entry stays where it was
};

NewLayout LayOut(const OldArchive& old, const std::vector<bool>& removed, uint32_t keptCount) {
  NewLayout layout;
  uint8_t count[kFileCountSize];
  EncodeFixed32(count, keptCount);
  layout.directory.append(reinterpret_cast<const char*>(count), sizeof count);
  // Stored bytes already placed, by their old offset and CSize.
  std::unordered_map<uint64_t, uint64_t> placed;
  uint64_t next = kHeaderSize;
  for (size_t index = 0; index < old.entries.size(); ++index) {
    if (removed[index]) continue;
    const DirectoryEntry& entry = old.entries[index];
    EntryFields fields = entry.Fields;
    const uint64_t stored = StoredLength(fields.CSize);
    const uint64_t key = (uint64_t{fields.DataOffset} << 32) | fields.CSize;
    const auto [at, fresh] = placed.emplace(key, next);
    if (fresh && stored > 0) {
      // Bytes that follow the previous copy in the old archive too extend it.
      if (!layout.copies.empty() &&
          layout.copies.back().from + layout.copies.back().size == fields.DataOffset) {
        layout.copies.back().size += stored;
      } else {
        layout.copies.push_back({fields.DataOffset, stored});
      }
      next += stored;
    }
    if (at->second >= kFormatLimit) Fail(MessageId::kArchiveTooLarge, old.path);
    if (at->second != fields.DataOffset) layout.sameAsOld = false;
    fields.DataOffset = static_cast<uint32_t>(at->second);
    AppendDirectoryEntry(layout.directory, entry.Name, fields);
  }
  layout.directory.append(kDirectoryTailSize, '\0');
  layout.directoryOffset = next;
  if (layout.directoryOffset + layout.directory.size() >= kFormatLimit) {
    Fail(MessageId::kArchiveTooLarge, old.path);
  }
  return layout;
}

// Writes the new archive beside the old one and moves it over it.
void WriteNewArchive(OldArchive& old, const NewLayout& layout, OperationEvents& events) {
  // Holding the lock, nothing else writes beside the archive: what is left
  // there of an earlier run was left by one that died.
  RemoveAbandonedTemporariesBeside(old.target);
  TemporaryFile output;
  if (!output.Create(old.target)) Fail(MessageId::kCouldNotOpenFile, old.path);
  output.file().CopyPermissionsFrom(old.target);
  platform::File& file = output.file();
  uint64_t written = 0;
  uint64_t writebackStarted = 0;
  const auto write = [&](const uint8_t* data, size_t size) {
    if (!file.Write(data, size)) Fail(MessageId::kUnableToWriteToFile, old.path);
    written += size;
    if (written - writebackStarted >= kWritebackStep) {
      file.StartWriteback(writebackStarted, written - writebackStarted);
      writebackStarted = written;
    }
  };

  // The directory's place is known before any byte is written.
  uint8_t header[kHeaderSize];
  EncodeHeader(header, static_cast<uint32_t>(layout.directoryOffset), old.header.ArchiveType);
  write(header, sizeof header);

  FileSource source(*old.file, old.size);
  std::vector<uint8_t> buffer(kCopyPieceSize);
  for (const NewLayout::Copy& copy : layout.copies) {
    for (uint64_t done = 0; done < copy.size;) {
      const size_t piece =
          static_cast<size_t>(std::min<uint64_t>(kCopyPieceSize, copy.size - done));
      if (source.ReadAt(copy.from + done, buffer.data(), piece) != piece) FailRead(source);
      write(buffer.data(), piece);
      events.StoredBytesCopied(piece);
      done += piece;
    }
  }
  write(reinterpret_cast<const uint8_t*>(layout.directory.data()), layout.directory.size());

  old.file->ReleaseWhereReplacingNeedsIt();
  if (!output.Commit(/*durable=*/true)) Fail(MessageId::kUnableToWriteToFile, old.path);
}

// Removes the entries flagged in removed, reported in directory order first.
RewriteSummary Rewrite(OldArchive& old, const std::vector<bool>& removed, OperationEvents& events) {
  RewriteSummary summary;
  summary.OldSize = summary.NewSize = old.size;
  for (size_t index = 0; index < old.entries.size(); ++index) {
    if (removed[index]) ++summary.RemovedEntries;
  }
  summary.KeptEntries = static_cast<uint32_t>(old.entries.size()) - summary.RemovedEntries;
  if (summary.KeptEntries == 0) Fail(MessageId::kCannotRemoveEveryEntry, old.path);

  const NewLayout layout = LayOut(old, removed, summary.KeptEntries);
  const uint64_t newSize = layout.directoryOffset + layout.directory.size();
  // Already as it would be written: nothing to remove, and the data and the
  // directory where a new archive has them.
  if (summary.RemovedEntries == 0 && layout.sameAsOld &&
      layout.directoryOffset == old.header.DirectoryOffset && newSize == old.size) {
    return summary;
  }
  for (size_t index = 0; index < old.entries.size(); ++index) {
    if (removed[index]) events.EntryRemoved(static_cast<uint32_t>(index), old.entries[index].Name);
  }
  WriteNewArchive(old, layout, events);
  summary.NewSize = newSize;
  summary.Rewritten = true;
  return summary;
}

// The summary of an archive left as it was.
RewriteSummary Unchanged(const OldArchive& old) {
  RewriteSummary summary;
  summary.KeptEntries = static_cast<uint32_t>(old.entries.size());
  summary.OldSize = summary.NewSize = old.size;
  return summary;
}

}  // namespace

RewriteSummary DeleteEntries(const std::string& archivePath, const EntryChoice& remove,
                             OperationEvents& events) {
  OldArchive old = ReadOldArchive(archivePath, events);
  std::vector<bool> removed(old.entries.size());
  bool any = false;
  for (size_t index = 0; index < old.entries.size(); ++index) {
    removed[index] = remove(static_cast<uint32_t>(index), old.entries[index].Name);
    any = any || removed[index];
  }
  return any ? Rewrite(old, removed, events) : Unchanged(old);
}

RewriteSummary DeleteNamedEntries(const std::string& archivePath,
                                  std::span<const std::string> names, OperationEvents& events) {
  OldArchive old = ReadOldArchive(archivePath, events);
  std::unordered_map<std::string_view, bool> wanted;  // whether an entry has the name
  for (const std::string& name : names) wanted.emplace(name, false);
  std::vector<bool> removed(old.entries.size());
  for (size_t index = 0; index < old.entries.size(); ++index) {
    const auto found = wanted.find(old.entries[index].Name);
    if (found == wanted.end()) continue;
    found->second = true;
    removed[index] = true;
  }
  // Every name is looked for before anything is written, the first missing
  // one in the order given.
  for (const std::string& name : names) {
    if (!wanted[name]) Fail(MessageId::kNoSuchEntry, NameAsText(name));
  }
  return names.empty() ? Unchanged(old) : Rewrite(old, removed, events);
}

RewriteSummary CompactArchive(const std::string& archivePath, OperationEvents& events) {
  OldArchive old = ReadOldArchive(archivePath, events);
  return Rewrite(old, HiddenOnEveryHost(old.entries), events);
}

}  // namespace quarlix

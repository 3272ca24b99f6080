#include "archive/archive_reader.h"

#include <algorithm>
#include <cstring>

#include "archive/little_endian.h"
#include "base/messages.h"

namespace quarlix {

HeaderFields ReadHeaderFields(ByteSource& source) {
  uint8_t header[kHeaderSize] = {};
  HeaderFields fields;
  fields.got = std::min(source.ReadAt(0, header, kHeaderSize), kHeaderSize);
  // The bytes the file lacks stay zero, as the zero byte after the magic
  // text too where the file ends right after it.
  fields.hasMagic = HasMagic(header);
  if (fields.got >= kDirectoryOffsetAt + 4) {
    fields.directoryOffset = DecodeFixed32(header + kDirectoryOffsetAt);
  }
  if (fields.got >= kArchiveTypeAt + 4) fields.archiveType = DecodeFixed32(header + kArchiveTypeAt);
  return fields;
}

ArchiveHeader ReadArchiveHeader(ByteSource& source, std::string_view archivePath) {
  if (source.Size() < kMinimumArchiveSize) Fail(MessageId::kNotValidArchive, archivePath);
  const HeaderFields fields = ReadHeaderFields(source);
  if (fields.got < kMagicFieldSize) FailRead(source);
  if (!fields.hasMagic) Fail(MessageId::kNotValidArchive, archivePath);
  if (fields.got < kHeaderSize) FailRead(source);
  if (fields.archiveType > EncryptedCompressed) Fail(MessageId::kUnknownArchiveType, archivePath);
  return ArchiveHeader{fields.directoryOffset, fields.archiveType};
}

void CheckDirectoryOffset(const ArchiveHeader& header, uint64_t archiveSize) {
  if (uint64_t{header.DirectoryOffset} + kFileCountSize > archiveSize) {
    Fail(MessageId::kOffsetExceedsFileSize);
  }
}

namespace {
constexpr size_t kDirectoryBufferSize = 64 * 1024;
}

CatalogueCursor::CatalogueCursor(ByteSource& source, uint64_t position)
    : source_(source), position_(position), bufferStart_(position) {}

void CatalogueCursor::Fill(size_t wanted) {
  // Drop what has been handed out, then read enough for `wanted` bytes (at
  // least a whole buffer) after position_.
  const uint64_t bufferEnd = bufferStart_ + buffer_.size();
  if (position_ >= bufferStart_ && position_ + wanted <= bufferEnd) return;
  // The bytes kept move to the front of the same buffer: a buffer made anew
  // for every piece would be zero-filled anew, which costs as much as reading.
  size_t have = 0;
  if (position_ >= bufferStart_ && position_ < bufferEnd) {
    have = static_cast<size_t>(bufferEnd - position_);
    std::memmove(buffer_.data(), buffer_.data() + (position_ - bufferStart_), have);
  }
  const size_t target = std::max(wanted, kDirectoryBufferSize);
  buffer_.resize(target);
  const size_t got = source_.ReadAt(position_ + have, buffer_.data() + have, target - have);
  buffer_.resize(have + got);
  bufferStart_ = position_;
}

void CatalogueCursor::Read(uint8_t* out, size_t size) {
  Fill(size);
  const uint64_t available = bufferStart_ + buffer_.size() - position_;
  if (available < size) FailRead(source_);
  std::memcpy(out, buffer_.data() + (position_ - bufferStart_), size);
  position_ += size;
}

uint32_t CatalogueCursor::ReadFileCount() {
  uint8_t count[kFileCountSize];
  Read(count, sizeof count);
  return DecodeFixed32(count);
}

void CatalogueCursor::ReadEntry(DirectoryEntry& entry) {
  uint8_t length[kNameLengthSize];
  Read(length, sizeof length);
  const uint32_t nameLength = DecodeFixed32(length);
  // A name longer than the rest of the file cannot be read: say so before
  // allocating anything for it.
  if (uint64_t{nameLength} > source_.Size() - std::min(source_.Size(), position_)) {
    Fail(MessageId::kUnexpectedEndOfFile);
  }
  entry.Name.resize(nameLength);
  Read(reinterpret_cast<uint8_t*>(entry.Name.data()), nameLength);
  uint8_t fields[kEntryFieldsSize];
  Read(fields, sizeof fields);
  entry.Fields = DecodeEntryFields(fields);
  position_ += kEntryTailSize;  // EntryTail is skipped, never read
}

bool CatalogueCursor::CanHold(uint32_t count) const {
  const uint64_t size = source_.Size();
  return position_ <= size && uint64_t{count} * kEntryOverhead <= size - position_;
}

CatalogueRecords ReadCatalogueRecords(CatalogueCursor& cursor, uint32_t count,
                                      const std::function<bool(const DirectoryEntry&)>& keep) {
  CatalogueRecords records;
  if (cursor.CanHold(count)) records.entries.reserve(count);
  DirectoryEntry entry;
  for (uint32_t index = 0; index < count; ++index) {
    try {
      cursor.ReadEntry(entry);
    } catch (const FatalError& error) {
      records.failure = error;
      break;
    }
    // A record left out lends its name's room to the next one.
    if (!keep || keep(entry)) records.entries.push_back(std::move(entry));
  }
  return records;
}

Catalogue ReadCatalogueAt(ByteSource& source, const ArchiveHeader& header,
                          const CatalogueSteps& steps) {
  Catalogue catalogue;
  catalogue.header = header;
  CatalogueCursor cursor(source, header.DirectoryOffset);
  catalogue.fileCount = cursor.ReadFileCount();
  if (steps.countFound) steps.countFound(catalogue.fileCount);
  if (steps.refuseEmpty && catalogue.fileCount == 0) Fail(MessageId::kNoFilesInArchive);
  if (steps.countMustFit && !cursor.CanHold(catalogue.fileCount)) {
    Fail(MessageId::kUnexpectedEndOfFile);
  }
  if (steps.readingEntries) steps.readingEntries();
  catalogue.records = ReadCatalogueRecords(cursor, catalogue.fileCount, steps.keep);
  catalogue.end = cursor.Position() + kDirectoryTailSize;
  return catalogue;
}

Catalogue ReadCatalogue(ByteSource& source, std::string_view archivePath,
                        const CatalogueSteps& steps) {
  const ArchiveHeader header = ReadArchiveHeader(source, archivePath);
  if (steps.typeFound) steps.typeFound(header.ArchiveType);
  CheckDirectoryOffset(header, source.Size());
  return ReadCatalogueAt(source, header, steps);
}

}  // namespace quarlix

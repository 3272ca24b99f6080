// The reading half of the C interface: an open archive keeps its file, its
// header and its whole directory; entries are decoded on demand with a
// decoder of their own, so several threads may read one archive at once.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_keys.h"
#include "archive/archive_reader.h"
#include "archive/blowfish.h"
#include "archive/byte_source.h"
#include "archive/entry_codec.h"
#include "lib/api_status.h"
#include "lib/archive_handle.h"
#include "lib/byte_progress.h"
#include "lib/callback_source.h"
#include "ops/archive_lock.h"
#include "ops/extract_entries.h"
#include "ops/extraction_path.h"
#include "ops/extraction_target.h"
#include "ops/operation_events.h"
#include "ops/read_archive.h"
#include "ops/temporary_file.h"
#include "ops/test_archive.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "quarlix/quarlix.h"

namespace quarlix::api {
namespace {

// The largest piece quarlix_stream hands over.
constexpr size_t kStreamPieceSize = 1 << 20;

// Opens the archive's file, under a shared lock when locked is set.
void OpenFile(quarlix_archive& archive, bool locked) {
  if (locked) {
    LockedArchive opened = OpenArchiveLocked(archive.path, platform::File::LockKind::kShared);
    archive.file.emplace(std::move(opened.file));
    archive.source = std::make_unique<FileSource>(*archive.file, opened.size);
    return;
  }
  auto file = platform::File::OpenForReading(archive.path);
  if (!file) Fail(MessageId::kCouldNotOpenFile, archive.path);
  const auto size = file->Size();
  if (!size) Fail(MessageId::kCouldNotOpenFile, archive.path);
  archive.file.emplace(std::move(*file));
  archive.source = std::make_unique<FileSource>(*archive.file, *size);
}

// Reads the header and the whole directory, with the reader's checks and
// messages. A count that the rest of the file cannot hold fails as reading
// its records would, without allocating for it.
void LoadDirectory(quarlix_archive& archive) {
  ByteSource& source = *archive.source;

  CatalogueSteps steps;
  steps.countMustFit = true;
  Catalogue catalogue = ReadCatalogue(source, archive.path, steps);
  if (catalogue.records.failure) throw *catalogue.records.failure;
  archive.archiveType = catalogue.header.ArchiveType;
  archive.entries = std::move(catalogue.records.entries);
  // Looked up by name: the first entry of a name is the one found.
  archive.byName.reserve(archive.entries.size());
  for (size_t index = 0; index < archive.entries.size(); ++index) {
    archive.byName.emplace(archive.entries[index].Name, static_cast<uint32_t>(index));
  }
}

std::unique_ptr<quarlix_archive> StartArchive(const char* path, const unsigned char* key) {
  auto archive = std::make_unique<quarlix_archive>();
  archive->path = path;
  std::memcpy(archive->key.data(), key == nullptr ? FullKey.data() : key, kArchiveKeyLength);
  archive->cipher.emplace(archive->key.data(), kArchiveKeyLength);
  return archive;
}

// Decodes one entry, checked first, into sink.
uint32_t DecodeEntry(quarlix_archive& archive, const DirectoryEntry& entry, const ByteSink& sink) {
  const std::string_view name = NameAsText(entry.Name);
  CheckEntryData(entry.Fields, archive.archiveType, archive.source->Size(), name);
  EntryDecoder decoder(*archive.cipher);
  return decoder.Decode(*archive.source, archive.archiveType, entry.Fields, name, sink);
}

// The folder that extracted files go below, as a prefix of their paths: ""
// for the current folder, otherwise an existing folder and a separator.
std::string DestinationPrefix(const char* destination) {
  if (destination == nullptr || *destination == '\0') return {};
  const std::string folder(destination);
  if (platform::QueryStatus(folder).kind != platform::FileStatus::Kind::kDirectory) {
    Fail(MessageId::kCouldNotOpenDirectory, folder);
  }
  const char last = folder.back();
  if (last == '/' || last == platform::HostSeparator()) return folder;
  return folder + '/';
}

// Hands each extracted entry, and the files' bytes as workers write them, to
// the caller's progress callbacks, one call at a time; a nonzero answer stops
// the extraction.
class ExtractProgress final : public OperationEvents {
 public:
  // Of every entry, or of the chosen ones (their indices, in the order they
  // are extracted), when chosen is given.
  ExtractProgress(const quarlix_archive& archive, quarlix_progress_fn progress,
                  quarlix_byte_progress_fn byteProgress, void* context,
                  std::optional<std::span<const uint32_t>> chosen = std::nullopt)
      : progress_(progress), context_(context), bytes_(byteProgress, context), chosen_(chosen) {
    uint64_t total = 0;
    if (chosen) {
      for (const uint32_t index : *chosen) total += archive.entries[index].Fields.USize;
      count_ = static_cast<uint32_t>(chosen->size());
    } else {
      for (const DirectoryEntry& entry : archive.entries) total += entry.Fields.USize;
    }
    bytes_.SetTotal(total);
  }

  void EntryCountFound(uint32_t fileCount) override {
    if (!chosen_) count_ = fileCount;
  }

  void FileBytesExtracted(uint64_t fileBytes) override { bytes_.Add(fileBytes); }

  void EntryExtracted(std::string_view name, uint32_t cSize, uint32_t uSize) override {
    const uint32_t done = next_++;
    const uint32_t index = chosen_ ? (*chosen_)[done] : done;
    // Entries that decode to fewer bytes than their USize leave done short.
    if (done + 1 == count_) bytes_.Finish();
    if (progress_ == nullptr) return;
    const std::string text(name);
    std::lock_guard lock(bytes_.CallLock());
    if (progress_(context_, index, text.c_str(), cSize, uSize) != 0) Fail(MessageId::kCancelled);
  }

 private:
  quarlix_progress_fn progress_;
  void* context_;
  ByteProgress bytes_;
  std::optional<std::span<const uint32_t>> chosen_;
  uint32_t count_ = 0;
  uint32_t next_ = 0;
};

// Hands each entry's result of a test to the caller's callback, in directory
// order on the calling thread; keeps the first failure.
class TestResults final : public OperationEvents {
 public:
  TestResults(quarlix_test_fn tested, void* context) : tested_(tested), context_(context) {}

  void EntryTested(uint32_t index, std::string_view name, uint32_t, uint32_t,
                   const FatalError* failure) override {
    if (failure != nullptr && !firstFailure) firstFailure = *failure;
    if (tested_ == nullptr) return;
    const std::string text(name);
    const std::string message = failure != nullptr ? failure->Text() : std::string();
    const quarlix_status status = failure != nullptr ? StatusOf(failure->Id) : QUARLIX_OK;
    if (tested_(context_, index, text.c_str(), status, message.c_str()) != 0) {
      Fail(MessageId::kCancelled);
    }
  }

  std::optional<FatalError> firstFailure;

 private:
  quarlix_test_fn tested_;
  void* context_;
};

}  // namespace

const DirectoryEntry& EntryAt(const quarlix_archive* archive, uint32_t index) {
  Require(archive != nullptr, "archive");
  Require(index < archive->entries.size(), "index");
  return archive->entries[index];
}

}  // namespace quarlix::api

using quarlix::api::Guard;
using quarlix::api::kStreamPieceSize;
using quarlix::api::Require;

extern "C" {

namespace {

quarlix_status OpenArchive(const char* path, const unsigned char* key, quarlix_archive** archive,
                           bool locked) {
  if (archive != nullptr) *archive = nullptr;
  return Guard(nullptr, [&] {
    Require(path != nullptr, "path");
    Require(archive != nullptr, "archive");
    auto opened = quarlix::api::StartArchive(path, key);
    quarlix::api::OpenFile(*opened, locked);
    quarlix::api::LoadDirectory(*opened);
    *archive = opened.release();
  });
}

}  // namespace

quarlix_status quarlix_open(const char* path, const unsigned char* key, quarlix_archive** archive) {
  return OpenArchive(path, key, archive, false);
}

quarlix_status quarlix_open_locked(const char* path, const unsigned char* key,
                                   quarlix_archive** archive) {
  return OpenArchive(path, key, archive, true);
}

quarlix_status quarlix_open_memory(const void* data, size_t size, const unsigned char* key,
                                   quarlix_archive** archive) {
  if (archive != nullptr) *archive = nullptr;
  return Guard(nullptr, [&] {
    Require(data != nullptr || size == 0, "data");
    Require(archive != nullptr, "archive");
    auto opened = quarlix::api::StartArchive("memory", key);
    opened->source = std::make_unique<quarlix::MemorySource>(
        std::span<const uint8_t>(static_cast<const uint8_t*>(data), size));
    quarlix::api::LoadDirectory(*opened);
    *archive = opened.release();
  });
}

quarlix_status quarlix_open_callbacks(quarlix_read_at_fn read_at, uint64_t size, void* context,
                                      const char* name, const unsigned char* key,
                                      quarlix_archive** archive) {
  if (archive != nullptr) *archive = nullptr;
  return Guard(nullptr, [&] {
    Require(read_at != nullptr, "read_at");
    Require(archive != nullptr, "archive");
    auto opened = quarlix::api::StartArchive(name == nullptr ? "archive" : name, key);
    opened->source = std::make_unique<quarlix::api::CallbackSource>(read_at, size, context);
    quarlix::api::LoadDirectory(*opened);
    *archive = opened.release();
  });
}

void quarlix_close(quarlix_archive* archive) { delete archive; }

const char* quarlix_archive_error(const quarlix_archive* archive) {
  return archive == nullptr ? "" : archive->error.Get();
}

int quarlix_os_error(const quarlix_archive* archive) {
  return archive == nullptr ? quarlix::api::ThreadSystemError() : archive->error.SystemError();
}

uint32_t quarlix_archive_type(const quarlix_archive* archive) {
  return archive == nullptr ? 0 : archive->archiveType;
}

uint32_t quarlix_entry_count(const quarlix_archive* archive) {
  return archive == nullptr ? 0 : static_cast<uint32_t>(archive->entries.size());
}

const char* quarlix_entry_name(const quarlix_archive* archive, uint32_t index, size_t* length) {
  const char* found = nullptr;
  Guard(quarlix::api::SlotOf(archive), [&] {
    const std::string& name = quarlix::api::EntryAt(archive, index).Name;
    if (length != nullptr) *length = name.size();
    found = name.c_str();
  });
  return found;
}

quarlix_status quarlix_entry_sizes(const quarlix_archive* archive, uint32_t index, uint32_t* c_size,
                                   uint32_t* u_size, uint32_t* data_offset) {
  return Guard(quarlix::api::SlotOf(archive), [&] {
    const quarlix::EntryFields& fields = quarlix::api::EntryAt(archive, index).Fields;
    if (c_size != nullptr) *c_size = fields.CSize;
    if (u_size != nullptr) *u_size = fields.USize;
    if (data_offset != nullptr) *data_offset = fields.DataOffset;
  });
}

quarlix_status quarlix_entry_extraction_name(const quarlix_archive* archive, uint32_t index,
                                             const char** relative, size_t* length) {
  if (relative != nullptr) *relative = nullptr;
  if (length != nullptr) *length = 0;
  return Guard(quarlix::api::SlotOf(archive), [&] {
    using quarlix::Fail;
    using quarlix::MessageId;
    const std::string& stored = quarlix::api::EntryAt(archive, index).Name;
    Require(relative != nullptr, "relative");
    const std::string_view name = quarlix::NameAsText(stored);
    quarlix::CheckExtractionName(name);
    const std::string_view rest = quarlix::StripRoot(name);
    if (rest.empty()) Fail(MessageId::kUnableToCreateFile, name);
    // The rest ends where the name as text ends: at the stored name's end or
    // at its first zero byte, so a zero byte follows it either way.
    *relative = stored.c_str() + (name.size() - rest.size());
    if (length != nullptr) *length = rest.size();
  });
}

quarlix_status quarlix_find(const quarlix_archive* archive, const char* name, size_t length,
                            uint32_t* index) {
  return Guard(quarlix::api::SlotOf(archive), [&] {
    Require(archive != nullptr, "archive");
    Require(name != nullptr || length == 0, "name");
    Require(index != nullptr, "index");
    const std::string_view wanted(name == nullptr ? "" : name, length);
    // A zero byte would end the name wherever it is passed on as text.
    Require(wanted.find('\0') == std::string_view::npos, "name");
    const auto found = archive->byName.find(wanted);
    if (found == archive->byName.end()) quarlix::Fail(quarlix::MessageId::kNoSuchEntry, wanted);
    *index = found->second;
  });
}

quarlix_status quarlix_read(quarlix_archive* archive, uint32_t index, void* buffer, size_t capacity,
                            size_t* produced) {
  if (produced != nullptr) *produced = 0;
  return Guard(quarlix::api::SlotOf(archive), [&] {
    const quarlix::DirectoryEntry& entry = quarlix::api::EntryAt(archive, index);
    Require(buffer != nullptr || capacity == 0, "buffer");
    auto* out = static_cast<uint8_t*>(buffer);
    size_t filled = 0;
    quarlix::api::DecodeEntry(*archive, entry, [&](const uint8_t* data, size_t size) {
      if (size > capacity - filled) {
        quarlix::Fail(quarlix::MessageId::kBufferTooSmall, quarlix::NameAsText(entry.Name));
      }
      std::memcpy(out + filled, data, size);
      filled += size;
    });
    if (produced != nullptr) *produced = filled;
  });
}

quarlix_status quarlix_stream(quarlix_archive* archive, uint32_t index, quarlix_data_fn sink,
                              void* context, uint32_t* produced) {
  if (produced != nullptr) *produced = 0;
  return Guard(quarlix::api::SlotOf(archive), [&] {
    const quarlix::DirectoryEntry& entry = quarlix::api::EntryAt(archive, index);
    Require(sink != nullptr, "sink");
    const uint32_t total =
        quarlix::api::DecodeEntry(*archive, entry, [&](const uint8_t* data, size_t size) {
          // Small entries are decoded whole: the caller still gets pieces.
          for (size_t done = 0; done < size; done += kStreamPieceSize) {
            const size_t piece = std::min(kStreamPieceSize, size - done);
            if (sink(context, data + done, piece) != 0) {
              quarlix::Fail(quarlix::MessageId::kCancelled);
            }
          }
        });
    if (produced != nullptr) *produced = total;
  });
}

quarlix_status quarlix_extract(quarlix_archive* archive, uint32_t index, const char* destination) {
  return Guard(quarlix::api::SlotOf(archive), [&] {
    using quarlix::Fail;
    using quarlix::MessageId;
    const quarlix::DirectoryEntry& entry = quarlix::api::EntryAt(archive, index);
    const std::string prefix = quarlix::api::DestinationPrefix(destination);
    // The same checks as extracting the whole archive; the root is dropped.
    const std::string_view name = quarlix::NameAsText(entry.Name);
    quarlix::CheckExtractionName(name);
    quarlix::CheckEntryData(entry.Fields, archive->archiveType, archive->source->Size(), name);
    const std::string_view relative = quarlix::StripRoot(name);
    if (relative.empty() || !quarlix::platform::NamesFit(relative)) {
      Fail(MessageId::kUnableToCreateFile, name);
    }
    quarlix::TemporaryFile output;
    quarlix::CreateEntryFile(
        quarlix::OpenEntryFolder(prefix, std::string(quarlix::ParentFolder(relative)), name),
        std::string(quarlix::FinalComponent(relative)), name, output);
    try {
      quarlix::api::DecodeEntry(*archive, entry, [&](const uint8_t* data, size_t size) {
        if (!output.file().Write(data, size)) Fail(MessageId::kUnableToWriteToFile, name);
      });
    } catch (const quarlix::FatalError& error) {
      throw quarlix::EntryFailure(output, name, error);
    }
    switch (quarlix::PlaceEntryFile(output)) {
      case quarlix::Placement::kPlaced:
        break;
      case quarlix::Placement::kRefused:
        Fail(MessageId::kUnableToCreateFile, name);
      case quarlix::Placement::kFailed:
        Fail(MessageId::kUnableToWriteToFile, name);
    }
  });
}

quarlix_status quarlix_extract_all(quarlix_archive* archive, const char* destination,
                                   quarlix_progress_fn progress, void* context) {
  return quarlix_extract_all_with_byte_progress(archive, destination, progress, nullptr, context);
}

quarlix_status quarlix_extract_all_with_byte_progress(quarlix_archive* archive,
                                                      const char* destination,
                                                      quarlix_progress_fn progress,
                                                      quarlix_byte_progress_fn byte_progress,
                                                      void* context) {
  return Guard(quarlix::api::SlotOf(archive), [&] {
    Require(archive != nullptr, "archive");
    const std::string prefix = quarlix::api::DestinationPrefix(destination);
    quarlix::api::ExtractProgress events(*archive, progress, byte_progress, context);
    quarlix::ReadArchive(*archive->source, archive->path, archive->key, quarlix::ReadMode::kExtract,
                         events, prefix);
  });
}

quarlix_status quarlix_extract_entries(quarlix_archive* archive, const uint32_t* indices,
                                       size_t count, const char* destination,
                                       quarlix_progress_fn progress,
                                       quarlix_byte_progress_fn byte_progress, void* context) {
  return Guard(quarlix::api::SlotOf(archive), [&] {
    Require(archive != nullptr, "archive");
    Require(indices != nullptr || count == 0, "indices");
    const std::span<const uint32_t> chosen(indices, count);
    for (const uint32_t index : chosen) Require(index < archive->entries.size(), "index");
    const std::string prefix = quarlix::api::DestinationPrefix(destination);
    quarlix::api::ExtractProgress events(*archive, progress, byte_progress, context, chosen);
    quarlix::ExtractEntries(*archive->source, archive->archiveType, archive->key, archive->entries,
                            chosen, events, prefix);
  });
}

quarlix_status quarlix_test(quarlix_archive* archive, quarlix_test_fn tested, void* context,
                            uint32_t* damaged) {
  if (damaged != nullptr) *damaged = 0;
  return Guard(quarlix::api::SlotOf(archive), [&] {
    Require(archive != nullptr, "archive");
    quarlix::api::TestResults events(tested, context);
    const quarlix::TestSummary summary = quarlix::TestEntries(
        *archive->source, archive->archiveType, archive->entries, archive->key, events);
    if (damaged != nullptr) *damaged = summary.Damaged;
    if (events.firstFailure) throw *events.firstFailure;
  });
}

}  // extern "C"

// The writing half of the C interface. A writer only collects what to store;
// the commit runs the same create or add as the tool (ops/operations.h), with
// its temporary file or its crash-safe protocol, so a writer that fails, is
// cancelled or is never committed leaves the old archive as it was.
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_keys.h"
#include "fs/directory_scanner.h"
#include "lib/api_status.h"
#include "lib/byte_progress.h"
#include "ops/entry_to_store.h"
#include "ops/extraction_path.h"
#include "ops/operations.h"
#include "ops/stored_names.h"
#include "platform/paths.h"
#include "quarlix/quarlix.h"

namespace quarlix::api {
namespace {

// One source named by the caller: a file, bytes, or a folder.
struct Source {
  enum class Kind { kFile, kBytes, kFolder };
  Kind kind = Kind::kFile;
  std::string path;        // the file or folder
  std::string storedName;  // of a file or bytes
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  bool keepFolderName = false;
};

}  // namespace
}  // namespace quarlix::api

struct quarlix_writer {
  std::string path;  // or the name of an archive written through writeAt
  quarlix_write_at_fn writeAt = nullptr;
  void* writeContext = nullptr;
  quarlix::ArchiveKey key{};
  bool adding = false;
  bool finished = false;  // committed, or failed while committing
  std::vector<quarlix::api::Source> sources;
  // The names of the files and bytes added, as extraction keys them
  // (ExtractedFileKey), to refuse one added twice.
  std::unordered_set<std::string> storedKeys;
  bool allowRepeatedNames = false;
  quarlix_progress_fn progress = nullptr;
  void* progressContext = nullptr;
  quarlix_byte_progress_fn byteProgress = nullptr;
  void* byteProgressContext = nullptr;
  quarlix::api::HandleError error;
};

namespace quarlix::api {
namespace {

void RequireOpen(const quarlix_writer* writer) {
  Require(writer != nullptr, "writer");
  if (writer->finished) Fail(MessageId::kWriterFinished, writer->path);
}

// A stored name must be one that extraction takes: not empty, no ".."
// component, relative (no root or drive that extraction would drop), naming a
// file (not ending in a separator), one that extraction on this host takes
// (on Windows no ':' and no device's name), and, unless the caller allows
// it, not one this writer already stores (extraction would keep only the
// later file).
void CheckStoredName(const quarlix_writer& writer, const char* storedName) {
  Require(storedName != nullptr, "stored_name");
  const std::string_view name(storedName);
  quarlix::CheckStoredName(name);  // as the tool checks the names it stores
  if (StripRoot(name) != name || FinalComponent(name).empty()) {
    Fail(MessageId::kStoredNameNotAFile, name);
  }
  // Extraction's own rule: what it still refuses, only this host refuses.
  if (ExtractionRefusal(name)) Fail(MessageId::kStoredNameNotOnHost, name);
  if (!writer.allowRepeatedNames && writer.storedKeys.contains(ExtractedFileKey(name))) {
    Fail(MessageId::kStoredNameTwice, name);
  }
}

// Unless the caller allows it, no two of the files to store may land on one
// file when extracted: the names added one by one were checked as they came,
// the files of folders are known only now.
void CheckRepeatedNames(const quarlix_writer& writer, const std::vector<EntryToStore>& records,
                        size_t first) {
  if (writer.allowRepeatedNames) return;
  std::unordered_set<std::string> keys;
  keys.reserve(records.size() - first);
  for (size_t index = first; index < records.size(); ++index) {
    if (!keys.insert(ExtractedFileKey(records[index].Name)).second) {
      Fail(MessageId::kStoredNameTwice, records[index].Name);
    }
  }
}

// The folder a new archive goes into must exist when the writer starts.
void CheckDestinationFolder(const std::string& archivePath) {
  const std::string folder(ParentFolder(archivePath));
  if (folder.empty()) return;
  if (platform::QueryStatus(folder).kind != platform::FileStatus::Kind::kDirectory) {
    Fail(MessageId::kCouldNotOpenDirectory, folder);
  }
}

// Hands each stored entry, and the files' bytes as they are stored, to the
// caller's progress callbacks; a nonzero answer stops the commit.
class StoreProgress final : public OperationEvents {
 public:
  explicit StoreProgress(const quarlix_writer& writer)
      : writer_(writer), bytes_(writer.byteProgress, writer.byteProgressContext) {}

  // The caller's callbacks, write_at included, run on the committing thread.
  bool OnCallersThreadOnly() const override { return true; }

  // The files to store are records[first..].
  void FilesCollected(const std::vector<EntryToStore>& records, size_t first) {
    uint64_t total = 0;
    for (size_t index = first; index < records.size(); ++index)
      total += records[index].Fields.USize;
    bytes_.SetTotal(total);
  }

  void FileBytesStored(uint64_t fileBytes) override { bytes_.Add(fileBytes); }

  void EntryStored(std::string_view name, uint32_t uSize, uint32_t cSize) override {
    bytes_.Add(0);  // the total reached with an empty file is reported too
    const uint32_t index = next_++;
    if (writer_.progress == nullptr) return;
    const std::string text(name);
    if (writer_.progress(writer_.progressContext, index, text.c_str(), cSize, uSize) != 0) {
      Fail(MessageId::kCancelled);
    }
  }

 private:
  const quarlix_writer& writer_;
  ByteProgress bytes_;
  uint32_t next_ = 0;
};

// The records of the writer's sources, in the order they were named: a
// folder's files in the scan's order, then whatever follows.
class SourceRecords {
 public:
  SourceRecords(const std::vector<Source>& sources, const std::string& archivePath)
      : sources_(sources) {
    // The archive never stores itself, even when a folder named holds it.
    if (!archivePath.empty()) leftOut_.Add(archivePath);
    uint64_t total = 0;
    for (const Source& source : sources_) {
      // A folder's stored name is checked before anything is scanned.
      storedFolders_.push_back(source.kind == Source::Kind::kFolder && source.keepFolderName
                                   ? StoredFolderName(source.path)
                                   : std::string());
      const uint32_t count =
          source.kind == Source::Kind::kFolder ? CountFiles(source.path, leftOut_) : 1;
      counts_.push_back(count);
      total += count;
    }
    if (total >= kFormatLimit) Fail(MessageId::kArchiveTooLarge, archivePath);
    total_ = static_cast<uint32_t>(total);
  }

  uint32_t Total() const { return total_; }

  void Collect(std::vector<EntryToStore>& records, uint32_t first) const {
    uint32_t at = first;
    for (size_t index = 0; index < sources_.size(); ++index) {
      const Source& source = sources_[index];
      if (source.kind == Source::Kind::kFolder) {
        const uint32_t end = at + counts_[index];
        CollectEntries(source.path, records, at, end, leftOut_);
        // Every scanned path begins with the folder and one separator.
        for (; at < end; ++at) {
          NameScannedFile(records[at], source.path.size() + 1, storedFolders_[index]);
        }
        continue;
      }
      EntryToStore& record = records[at++];
      record.Name = source.storedName;
      if (source.kind == Source::Kind::kBytes) {
        record.Bytes = source.bytes;
        record.FileSize = source.bytes->size();
      } else {
        record.SourcePath = source.path;
        // A file whose status cannot be read fails when it is opened.
        record.FileSize = platform::QueryStatus(source.path).size;
      }
      record.Fields.USize = static_cast<uint32_t>(record.FileSize);
    }
  }

 private:
  const std::vector<Source>& sources_;
  LeftOutFiles leftOut_;
  std::vector<uint32_t> counts_;
  std::vector<std::string> storedFolders_;  // per source, what its files' names begin with
  uint32_t total_ = 0;
};

quarlix_status StartWriter(const char* path, const unsigned char* key, bool adding,
                           quarlix_writer** writer) {
  if (writer != nullptr) *writer = nullptr;
  return Guard(nullptr, [&] {
    Require(path != nullptr && *path != '\0', "path");
    Require(writer != nullptr, "writer");
    CheckDestinationFolder(path);
    auto made = std::make_unique<quarlix_writer>();
    made->path = path;
    std::memcpy(made->key.data(), key == nullptr ? FullKey.data() : key, kArchiveKeyLength);
    made->adding = adding;
    *writer = made.release();
  });
}

// A new archive handed to the caller's write_at: in order from offset 0, then
// the directory offset at its place.
void WriteThroughCallback(const quarlix_writer& writer, const FilesToStore& files,
                          OperationEvents& events) {
  uint64_t position = 0;
  const auto put = [&](uint64_t offset, const uint8_t* data, size_t size) {
    if (writer.writeAt(writer.writeContext, offset, data, size) != 0) {
      Fail(MessageId::kUnableToWriteToFile, writer.path);
    }
  };
  const ArchiveOutput output{[&](const uint8_t* data, size_t size) {
                               put(position, data, size);
                               position += size;
                             },
                             put};
  WriteNewArchive(writer.path, writer.key, files, 0, events, output);
  events.OperationDone(OperationEvents::Outcome::kCreated);
}

HandleError* ErrorOf(quarlix_writer* writer) {
  return writer == nullptr ? nullptr : &writer->error;
}

}  // namespace
}  // namespace quarlix::api

using quarlix::api::Guard;
using quarlix::api::Require;
using quarlix::api::Source;

extern "C" {

quarlix_status quarlix_writer_create(const char* path, const unsigned char* key,
                                     quarlix_writer** writer) {
  return quarlix::api::StartWriter(path, key, false, writer);
}

quarlix_status quarlix_writer_create_callbacks(quarlix_write_at_fn write_at, void* context,
                                               const char* name, const unsigned char* key,
                                               quarlix_writer** writer) {
  if (writer != nullptr) *writer = nullptr;
  return Guard(nullptr, [&] {
    Require(write_at != nullptr, "write_at");
    Require(writer != nullptr, "writer");
    auto made = std::make_unique<quarlix_writer>();
    made->path = name == nullptr ? "archive" : name;
    made->writeAt = write_at;
    made->writeContext = context;
    std::memcpy(made->key.data(), key == nullptr ? quarlix::FullKey.data() : key,
                quarlix::kArchiveKeyLength);
    *writer = made.release();
  });
}

quarlix_status quarlix_writer_open_for_add(const char* path, const unsigned char* key,
                                           quarlix_writer** writer) {
  return quarlix::api::StartWriter(path, key, true, writer);
}

quarlix_status quarlix_writer_add_file(quarlix_writer* writer, const char* path,
                                       const char* stored_name) {
  return Guard(quarlix::api::ErrorOf(writer), [&] {
    quarlix::api::RequireOpen(writer);
    Require(path != nullptr && *path != '\0', "path");
    quarlix::api::CheckStoredName(*writer, stored_name);
    // A file that is not there now is refused now; one that goes before the
    // commit fails the commit.
    if (quarlix::platform::QueryStatus(path).kind !=
        quarlix::platform::FileStatus::Kind::kRegular) {
      quarlix::Fail(quarlix::MessageId::kCouldNotOpenFile, path);
    }
    writer->sources.push_back(Source{Source::Kind::kFile, path, stored_name, nullptr, false});
    writer->storedKeys.insert(quarlix::ExtractedFileKey(stored_name));
  });
}

quarlix_status quarlix_writer_add_bytes(quarlix_writer* writer, const void* data, size_t size,
                                        const char* stored_name) {
  return Guard(quarlix::api::ErrorOf(writer), [&] {
    quarlix::api::RequireOpen(writer);
    Require(data != nullptr || size == 0, "data");
    quarlix::api::CheckStoredName(*writer, stored_name);
    if (static_cast<uint64_t>(size) >= quarlix::kFormatLimit)
      quarlix::Fail(quarlix::MessageId::kFileTooLarge, stored_name);
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto copy = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + size);
    writer->sources.push_back(
        Source{Source::Kind::kBytes, {}, stored_name, std::move(copy), false});
    writer->storedKeys.insert(quarlix::ExtractedFileKey(stored_name));
  });
}

quarlix_status quarlix_writer_add_folder(quarlix_writer* writer, const char* path,
                                         int keep_folder_name) {
  return Guard(quarlix::api::ErrorOf(writer), [&] {
    quarlix::api::RequireOpen(writer);
    Require(path != nullptr && *path != '\0', "path");
    if (quarlix::platform::QueryStatus(path).kind !=
        quarlix::platform::FileStatus::Kind::kDirectory) {
      quarlix::Fail(quarlix::MessageId::kCouldNotOpenDirectory, path);
    }
    writer->sources.push_back(
        Source{Source::Kind::kFolder, path, {}, nullptr, keep_folder_name != 0});
  });
}

quarlix_status quarlix_writer_allow_repeated_names(quarlix_writer* writer, int allow) {
  return Guard(quarlix::api::ErrorOf(writer), [&] {
    quarlix::api::RequireOpen(writer);
    writer->allowRepeatedNames = allow != 0;
  });
}

quarlix_status quarlix_writer_set_progress(quarlix_writer* writer, quarlix_progress_fn progress,
                                           void* context) {
  return Guard(quarlix::api::ErrorOf(writer), [&] {
    quarlix::api::RequireOpen(writer);
    writer->progress = progress;
    writer->progressContext = context;
  });
}

quarlix_status quarlix_writer_set_byte_progress(quarlix_writer* writer,
                                                quarlix_byte_progress_fn progress, void* context) {
  return Guard(quarlix::api::ErrorOf(writer), [&] {
    quarlix::api::RequireOpen(writer);
    writer->byteProgress = progress;
    writer->byteProgressContext = context;
  });
}

quarlix_status quarlix_writer_commit(quarlix_writer* writer) {
  return Guard(quarlix::api::ErrorOf(writer), [&] {
    quarlix::api::RequireOpen(writer);
    writer->finished = true;
    const quarlix::api::SourceRecords sources(
        writer->sources, writer->writeAt == nullptr ? writer->path : std::string());
    quarlix::api::StoreProgress events(*writer);
    const quarlix::FilesToStore files{sources.Total(),
                                      [&](std::vector<quarlix::EntryToStore>& records,
                                          uint32_t first, const quarlix::EntriesFilled&) {
                                        sources.Collect(records, first);
                                        quarlix::api::CheckRepeatedNames(*writer, records, first);
                                        // Every byte's total is known before the first is stored.
                                        events.FilesCollected(records, first);
                                      },
                                      /*CollectsAhead=*/false};
    if (writer->adding) {
      quarlix::AddFilesToArchive(writer->path, writer->key, files, events);
    } else if (writer->writeAt != nullptr) {
      quarlix::api::WriteThroughCallback(*writer, files, events);
    } else {
      quarlix::StoreNewArchive(writer->path, writer->key, files, 0, events);
    }
  });
}

const char* quarlix_writer_error(const quarlix_writer* writer) {
  return writer == nullptr ? "" : writer->error.Get();
}

void quarlix_writer_free(quarlix_writer* writer) { delete writer; }

}  // extern "C"

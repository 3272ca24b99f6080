// Extracting through the C interface: one entry, chosen entries or every
// entry of an open archive into a folder, with the checks and the
// all-or-nothing files of the command line's extraction.
#include <optional>
#include <span>
#include <string>

#include "archive/archive_format.h"
#include "lib/api_status.h"
#include "lib/archive_handle.h"
#include "lib/byte_progress.h"
#include "ops/extract_entries.h"
#include "ops/extraction_path.h"
#include "ops/extraction_target.h"
#include "ops/operation_events.h"
#include "ops/read_archive.h"
#include "ops/temporary_file.h"
#include "platform/paths.h"
#include "quarlix/quarlix.h"

namespace quarlix::api {
namespace {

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

}  // namespace
}  // namespace quarlix::api

using quarlix::api::Guard;
using quarlix::api::Require;

extern "C" {

quarlix_status quarlix_extract(quarlix_archive* archive, uint32_t index, const char* destination) {
  return Guard(quarlix::api::ErrorOf(archive), [&] {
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
  return Guard(quarlix::api::ErrorOf(archive), [&] {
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
  return Guard(quarlix::api::ErrorOf(archive), [&] {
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

}  // extern "C"

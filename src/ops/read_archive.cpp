// Reading an archive for listing and extraction.
//
// Extraction writes only below the current folder: before any file is
// written every readable entry name is checked, and one with a ".." component
// stops the run; a leading root or drive is dropped. Folders are reached
// without passing through a link that leads outside. Each file is decoded into
// a file beside its destination that has no name yet (or a temporary one) and
// put in place only when whole, so a damaged entry leaves no file and a
// symbolic link at the destination is replaced, never written through. Files
// are decoded on every core and put in place in catalogue order
// (ops/parallel_extractor.h).
#include "ops/read_archive.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/entry_codec.h"
#include "base/messages.h"
#include "ops/extraction_path.h"
#include "ops/parallel_extractor.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

// Decodes entries in catalogue order: in the extracting mode into their files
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

bool IsSeparator(char c) { return c == '/' || c == platform::HostSeparator(); }

// Passes over existing files and names that an earlier taken entry had.
class ExistingFiles {
 public:
  explicit ExistingFiles(std::string_view destination) : destination_(destination) {}

  bool Kept(std::string_view name) {
    if (!seen_.insert(ExtractedFileKey(name)).second) return true;
    return platform::PathExists(destination_ + std::string(StripRoot(name)));
  }

 private:
  std::string destination_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

std::string StrippedName(std::string_view name, uint32_t strip) {
  std::string_view rest = StripRoot(name);
  while (strip > 0) {
    while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (end == rest.size()) return {};  // the file's own name would go too
    // A "." stands for no folder and is not counted.
    if (rest.substr(0, end) != ".") --strip;
    rest.remove_prefix(end);
  }
  while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
  return std::string(rest);
}

void ReadArchive(ByteSource& source, std::string_view archivePath, const ArchiveKey& key,
                 ReadMode mode, OperationEvents& events, std::string_view destination,
                 const ExtractionChoice& choice) {
  const bool extracting = mode != ReadMode::kList;
  uint32_t archiveType = 0;
  std::optional<Extractor> extractor;
  CatalogueSteps steps;
  steps.typeFound = [&](uint32_t type) {
    archiveType = type;
    events.ArchiveTypeFound(type);
  };
  steps.countFound = [&](uint32_t count) { events.EntryCountFound(count); };
  steps.refuseEmpty = true;
  steps.readingEntries = [&] { events.ReadingEntries(); };
  uint32_t index = 0;  // of the record that the keep step sees next
  if (mode == ReadMode::kExtract) {
    // Extraction reads the catalogue once: it checks every name before
    // anything is written and then extracts from the very bytes it checked,
    // so an archive that changes meanwhile cannot slip an unchecked name in.
    // Only the names of the entries taken must be safe: no other is written,
    // and no other is kept.
    steps.keep = [&](const DirectoryEntry& entry) {
      const std::string_view name = NameAsText(entry.Name);
      if (choice.Takes && !choice.Takes(index++, name, entry.Fields)) return false;
      CheckExtractionName(name);
      // What is left of a name once folders are stripped is checked too,
      // before anything is written: it is the name the file is written under.
      if (choice.StripComponents > 0) {
        const std::string stripped = StrippedName(name, choice.StripComponents);
        if (const auto refusal = ExtractionRefusal(stripped); refusal && !stripped.empty()) {
          Fail(*refusal, name);
        }
      }
      return true;
    };
  } else {
    // The other modes handle each record as it is read and keep none.
    steps.readingEntries = [&] {
      events.ReadingEntries();
      extractor.emplace(source, archiveType, key, mode, events, destination);
    };
    steps.keep = [&](const DirectoryEntry& entry) {
      const std::string_view name = NameAsText(entry.Name);
      if (extracting) {
        extractor->Handle(entry.Fields, name);
      } else {
        events.EntryListed(name, entry.Fields.CSize, entry.Fields.USize);
      }
      return false;
    };
  }

  try {
    const Catalogue catalogue = ReadCatalogue(source, archivePath, steps);
    if (mode == ReadMode::kExtract) {
      std::optional<ExistingFiles> existing;
      if (choice.KeepExisting) existing.emplace(destination);
      extractor.emplace(source, archiveType, key, mode, events, destination);
      for (const DirectoryEntry& entry : catalogue.records.entries) {
        const std::string_view name = NameAsText(entry.Name);
        std::string stripped;
        std::string_view target = name;
        if (choice.StripComponents > 0) {
          stripped = StrippedName(name, choice.StripComponents);
          if (stripped.empty()) continue;
          target = stripped;
        }
        if (existing && existing->Kept(target)) continue;
        extractor->Handle(entry.Fields, target);
      }
    }
    // The record that could not be read stands after the entries before it.
    if (catalogue.records.failure) throw *catalogue.records.failure;
    if (extractor) extractor->Finish();
  } catch (...) {
    // The entries before the failing one come first: their files and rows,
    // or the failure of one of them, which then stands in its place.
    if (extractor) extractor->Finish();
    throw;
  }
  events.OperationDone(extracting ? OperationEvents::Outcome::kExtracted
                                  : OperationEvents::Outcome::kListed);
}

}  // namespace quarlix

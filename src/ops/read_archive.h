// The reader loop that listing and extraction share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "archive/archive_format.h"
#include "archive/archive_keys.h"
#include "archive/byte_source.h"
#include "ops/operation_events.h"

namespace quarlix {

enum class ReadMode {
  kList,        // header and catalogue only; the data area is never read
  kExtract,     // every entry written to its file below the current folder
  kDecodeOnly,  // every entry decoded and checked, nothing written (fuzzing)
};

// Which entries extraction takes, and how it writes them. The default takes
// every entry, under its stored name, replacing what is there.
struct ExtractionChoice {
  // Whether the entry at index (in catalogue order) with this stored name and
  // these fields is taken; every entry when empty. Called once per entry, in
  // order, before anything is written.
  std::function<bool(uint32_t index, std::string_view name, const EntryFields& fields)> Takes;
  // Leading folders left out of each name taken ("a/b/c.txt" with 1 is
  // written as "b/c.txt"); an entry with no file name left is passed over.
  uint32_t StripComponents = 0;
  // Whether an entry whose file already exists is passed over, the file kept:
  // one there before the run, or one an earlier entry of this run wrote.
  bool KeepExisting = false;
};

// The name an entry is written under once strip leading folders of name are
// left out (split as extraction splits names, empty and "." components
// dropped); empty when nothing of the file's name is left.
std::string StrippedName(std::string_view name, uint32_t strip);

// Checks the header, reports the summary and one event per entry, and in
// the extracting modes decodes every entry. archivePath names the archive in
// messages. Files are extracted below destination: empty for the current
// folder, otherwise an existing folder and its separator. Extraction takes
// the entries choice names: only their names must be safe to extract, and
// only their bytes are read. Throws FatalError on the first failure.
void ReadArchive(ByteSource& source, std::string_view archivePath, const ArchiveKey& key,
                 ReadMode mode, OperationEvents& events, std::string_view destination = {},
                 const ExtractionChoice& choice = {});

}  // namespace quarlix

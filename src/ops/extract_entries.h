// Extracting chosen entries of an archive whose directory the caller has
// read, as extracting the whole archive does (ops/read_archive.h): every
// chosen name is checked before any file is written, the files are decoded on
// every core and put in place in the order the entries are chosen, each
// reported by EntryExtracted, and the first failure stops the run with the
// files of the entries before it in place and nothing of it or later ones.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "archive/archive_format.h"
#include "archive/archive_keys.h"
#include "archive/byte_source.h"
#include "ops/operation_events.h"

namespace quarlix {

// Extracts entries[index] for each index of chosen, in that order, from an
// archive of archiveType read from source (positionally, from several
// threads at once), below destination: empty for the current directory,
// otherwise an existing folder and its separator. An index out of range
// fails with "Invalid argument" before anything is written.
void ExtractEntries(ByteSource& source, uint32_t archiveType, const ArchiveKey& key,
                    std::span<const DirectoryEntry> entries, std::span<const uint32_t> chosen,
                    OperationEvents& events, std::string_view destination = {});

}  // namespace quarlix

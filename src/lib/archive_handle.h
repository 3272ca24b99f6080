// What an open archive handle of the C interface holds: its file, its header
// and its whole catalogue. Shared by the calls that read it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_keys.h"
#include "archive/blowfish.h"
#include "archive/byte_source.h"
#include "archive/entry_codec.h"
#include "lib/api_status.h"
#include "platform/file.h"

struct quarlix_archive {
  std::string path;
  quarlix::ArchiveKey key{};
  std::optional<quarlix::KeyedCipher> cipher;
  std::optional<quarlix::platform::File> file;  // unless the archive is in memory
  std::unique_ptr<quarlix::ByteSource> source;
  uint32_t archiveType = 0;
  std::vector<quarlix::DirectoryEntry> entries;
  // Each stored name's first entry; the views are of the entries' names.
  std::unordered_map<std::string_view, uint32_t> byName;
  // Also set by the calls that take the handle as const.
  mutable quarlix::api::HandleError error;
};

namespace quarlix::api {

// The entry at index; fails with "Invalid argument" for a null archive or an
// index out of range.
const DirectoryEntry& EntryAt(const quarlix_archive* archive, uint32_t index);

// Decodes one entry of the archive, checked first (CheckEntryData), into
// sink; returns the bytes produced.
uint32_t DecodeEntry(quarlix_archive& archive, const DirectoryEntry& entry, const ByteSink& sink);

// Where the handle keeps its last failure, nowhere for a null handle.
inline HandleError* ErrorOf(const quarlix_archive* archive) {
  return archive == nullptr ? nullptr : &archive->error;
}

}  // namespace quarlix::api

// Removing entries from an archive: chosen ones (delete), or those that a
// later entry of the same name hides on every host (compact, see
// ops/archive_usage.h).
//
// The archive is written anew beside the old one, under a temporary name
// (ops/temporary_file.h), flushed to the device and moved over it in one
// step, so that at every moment, a kill included, the archive's name holds
// the old archive or the whole new one. The old one stays locked against
// other runs until the new one has replaced it (ops/archive_lock.h). The new
// archive keeps the header's ArchiveType, and the kept entries in directory
// order, their stored bytes laid out one after the other from the end of the
// header with the directory behind them: no byte that no entry uses is kept.
//
// Stored bytes are copied as they are, never decoded: the cipher works on
// each 8-byte block alone (ECB), from the start of the entry's stored bytes,
// so nothing in them depends on where they lie in the archive, and the key
// is not needed. A damaged entry that is kept stays as damaged as it was.
// Entries whose stored bytes lie outside the archive are refused before
// anything is written. Kept entries that share the same stored bytes share
// them in the new archive too.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ops/operation_events.h"

namespace quarlix {

struct RewriteSummary {
  uint32_t KeptEntries = 0;
  uint32_t RemovedEntries = 0;
  uint64_t OldSize = 0;
  uint64_t NewSize = 0;  // OldSize when the archive was left as it was
  // False when there was nothing to remove and no byte to drop: the archive
  // was then not written at all.
  bool Rewritten = false;
};

// Whether to remove the entry at index in the directory, of the stored name
// (its bytes as they stand).
using EntryChoice = std::function<bool(uint32_t index, std::string_view storedName)>;

// Removes the entries that remove chooses. Fails with "Cannot remove every
// file" if it chooses every entry; leaves the archive as it is when it
// chooses none. archivePath names the archive in the messages; a symbolic
// link to the archive stays and the archive is replaced where it lies.
RewriteSummary DeleteEntries(const std::string& archivePath, const EntryChoice& remove,
                             OperationEvents& events);

// Removes every entry whose stored name is one of names, byte for byte.
// A name that no entry has fails with "No file '...' in archive!" before
// anything is written.
RewriteSummary DeleteNamedEntries(const std::string& archivePath,
                                  std::span<const std::string> names, OperationEvents& events);

// Removes the entries that a later entry hides and the bytes that no entry
// uses. An archive that has neither is left as it is.
RewriteSummary CompactArchive(const std::string& archivePath, OperationEvents& events);

}  // namespace quarlix

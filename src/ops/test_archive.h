// Testing an archive: every entry decoded and checked as extraction checks it
// (its stored bytes inside the archive, deciphering, inflating, the zlib
// stream's Adler-32 and the sizes), and nothing written. Stricter than
// extraction in one point: an entry that decodes to fewer bytes than its
// USize says, which extraction keeps as it is, counts as damaged.
//
// Entries are decoded on every core through the ordered pipeline, each lane
// taking runs of consecutive entries (the stored bytes of a run of small ones
// read at once), and reported in catalogue order through the events'
// EntryTested, on the calling thread. A damaged entry is reported and the
// test goes on with the next one. A receiver may throw to stop the test (the
// library cancels so): the lanes stop and the failure goes on to the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "archive/archive_format.h"
#include "archive/archive_keys.h"
#include "archive/byte_source.h"
#include "ops/operation_events.h"

namespace quarlix {

struct TestSummary {
  uint32_t Entries = 0;  // tested
  uint32_t Damaged = 0;  // of them, those that failed
};

// Tests entries, the directory of an archive of archiveType read from source
// (positionally, from several threads at once), under key. Throws only what
// is no entry's damage: running out of memory, or a receiver's throw.
TestSummary TestEntries(ByteSource& source, uint32_t archiveType,
                        std::span<const DirectoryEntry> entries, const ArchiveKey& key,
                        OperationEvents& events);

// Tests the archive at archivePath, under a shared lock (ops/archive_lock.h).
// A header or directory that cannot be read fails as listing fails; a
// directory whose records end early fails after the entries before the
// broken record were tested and reported.
TestSummary TestArchive(const std::string& archivePath, const ArchiveKey& key,
                        OperationEvents& events);

}  // namespace quarlix

// What of an archive is in use: the entries that extraction leaves on disk,
// and the bytes that some entry's stored data takes.
//
// An entry is hidden when a later entry of the archive has the same name as
// every host extracts it: the later file replaces the earlier one wherever it
// is extracted, and the mount shows the later one. Names are compared after
// the root is dropped and split at '/' alone, without empty and "."
// components ("a.txt", "./a.txt", "/a.txt" and "a//b" against "a/b" are
// one name); case, '\' and everything else count, so no host that tells two
// names apart loses one of them to another.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_format.h"

namespace quarlix {

// The name of a stored name as hiding compares it (see above).
std::string HidingKey(std::string_view storedName);

// One flag per entry, in directory order: whether a later entry hides it.
std::vector<bool> HiddenEntries(std::span<const DirectoryEntry> entries);

// The bytes of an archive of archiveSize bytes whose directory lies at
// directoryOffset and ends at directoryEnd (after its DirectoryTail) that no
// entry's stored data takes: those of the data area outside every entry's
// StoredLength bytes, and those after the directory. Entries that share
// bytes count them once.
uint64_t UnusedBytes(std::span<const DirectoryEntry> entries, uint64_t directoryOffset,
                     uint64_t directoryEnd, uint64_t archiveSize);

}  // namespace quarlix

// Checking every entry of an archive: each decoded as extraction decodes it
// (its stored bytes inside the archive, deciphering, inflating, the zlib
// stream's Adler-32 and the sizes), nothing written. An entry that decodes to
// fewer bytes than its USize counts as damaged too. Entries are decoded on
// every core, in runs of consecutive entries, and reported in directory
// order on the calling thread; a damaged entry does not stop the others.
#pragma once

#include <cstdint>
#include <functional>

#include "archive/archive_keys.h"
#include "base/messages.h"
#include "ops/archive_catalogue.h"

namespace quarlix {

// Called in directory order with each entry's index and its failure (nullptr
// when it decoded whole).
using EntryChecked = std::function<void(uint32_t index, const FatalError* failure)>;
// Called from the workers, several at once, with the stored bytes of each
// entry done.
using StoredBytesChecked = std::function<void(uint64_t storedBytes)>;

// Checks every entry of archive under key; returns the number damaged.
// Throws only what is no entry's damage (running out of memory, or a throw
// of checked).
uint32_t CheckEveryEntry(ArchiveCatalogue& archive, const ArchiveKey& key,
                         const EntryChecked& checked, const StoredBytesChecked& progress = {});

}  // namespace quarlix

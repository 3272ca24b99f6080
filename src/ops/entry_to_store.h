// One entry of an archive being written: its directory fields, and where its
// bytes come from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "fs/directory_scanner.h"

namespace quarlix {

struct EntryToStore {
  // The name as the caller gave it: a scanned path, or the name to store. The
  // stored name is this from the store's prefix length on, with the host's
  // separator turned into '/' as the entry's row starts.
  std::string Name;
  EntryFields Fields;     // USize as given; CSize and DataOffset once stored
  uint64_t FileSize = 0;  // the source's whole size; under 4 GiB is checked before storing
  // Where the bytes are read from when that is not Name (the library stores
  // files under names of the caller's choosing), or the bytes themselves when
  // they are held in memory.
  std::string SourcePath;
  std::shared_ptr<const std::vector<uint8_t>> Bytes;
  // A file the scan saw empty and readable by everyone holds nothing to read:
  // it is stored without being opened, as tar does.
  bool EmptyForAll = false;
};

// Called with the index after the entries filled so far, each time one more
// is filled.
using EntriesFilled = std::function<void(uint32_t filledEnd)>;

// Fills entries[first, end) with the files under directory, in the scan's
// order, named by their scanned paths, calling onFilled, if set, after each.
// A tree that no longer holds exactly end - first files fails as the scan
// does.
void CollectEntries(const std::string& directory, std::vector<EntryToStore>& entries,
                    uint32_t first, uint32_t end, const LeftOutFiles& leftOut,
                    const EntriesFilled& onFilled = {});

}  // namespace quarlix

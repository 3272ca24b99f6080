/*
 * Fills a range of entries from a directory scan, moving each scanned file's name and size into
 * its entry as the scan reports it, then telling the caller the index after it.
 */
#include "ops/entry_to_store.h"

namespace quarlix {

void CollectEntries(const std::string& directory, std::vector<EntryToStore>& entries,
                    uint32_t first, uint32_t end, const LeftOutFiles& leftOut,
                    const EntriesFilled& onFilled) {
  std::vector<ScanRecord> scanned(end - first);
  CollectFiles(directory, scanned, end - first, 0, leftOut, [&](uint32_t scannedEnd) {
    // scannedEnd counts within scanned, so with first 5 and scannedEnd 1 the file just scanned is
    // scanned[0] and fills entries[5].
    ScanRecord& file = scanned[scannedEnd - 1];
    EntryToStore& entry = entries[first + scannedEnd - 1];
    entry.Name = std::move(file.FileName);
    entry.FileSize = file.FileSize;
    // USize keeps only the low 32 bits; FileSize stays whole so the later 4 GiB check can still
    // see it.
    entry.Fields.USize = static_cast<uint32_t>(file.FileSize);
    entry.EmptyForAll = file.FileSize == 0 && file.ReadableByAll;
    if (onFilled) onFilled(first + scannedEnd);
  });
}

}  // namespace quarlix

#include "ops/entry_to_store.h"

namespace quarlix {

void CollectEntries(const std::string& directory, std::vector<EntryToStore>& entries,
                    uint32_t first, uint32_t end, const LeftOutFiles& leftOut) {
  std::vector<ScanRecord> scanned(end - first);
  CollectFiles(directory, scanned, end - first, 0, leftOut);
  for (uint32_t index = first; index < end; ++index) {
    ScanRecord& file = scanned[index - first];
    EntryToStore& entry = entries[index];
    entry.Name = std::move(file.FileName);
    entry.FileSize = file.FileSize;
    entry.Fields.USize = static_cast<uint32_t>(file.FileSize);
  }
}

}  // namespace quarlix

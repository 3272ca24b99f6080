#include "ops/extract_entries.h"

#include "archive/blowfish.h"
#include "base/messages.h"
#include "ops/extraction_path.h"
#include "ops/parallel_extractor.h"

namespace quarlix {

void ExtractEntries(ByteSource& source, uint32_t archiveType, const ArchiveKey& key,
                    std::span<const DirectoryEntry> entries, std::span<const uint32_t> chosen,
                    OperationEvents& events, std::string_view destination) {
  for (const uint32_t index : chosen) {
    if (index >= entries.size()) Fail(MessageId::kInvalidArgument, "index");
    CheckExtractionName(NameAsText(entries[index].Name));
  }
  const KeyedCipher cipher(key.data(), kArchiveKeyLength);
  ParallelExtractor extractor(source, archiveType, cipher, events, destination);
  try {
    for (const uint32_t index : chosen) {
      extractor.Add(entries[index].Fields, NameAsText(entries[index].Name));
    }
    extractor.Finish();
  } catch (...) {
    // The entries before the failing one come first: their files and rows,
    // or the failure of one of them, which then stands in its place.
    extractor.Finish();
    throw;
  }
}

}  // namespace quarlix

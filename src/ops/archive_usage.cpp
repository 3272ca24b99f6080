#include "ops/archive_usage.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "ops/extraction_path.h"

namespace quarlix {

std::string HidingKey(std::string_view storedName) {
  const std::string_view path = StripRoot(NameAsText(storedName));
  std::string key;
  key.reserve(path.size());
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, slash - start);
    if (!component.empty() && component != ".") {
      if (!key.empty()) key += '/';
      key += component;
    }
    start = slash + 1;
  }
  return key;
}

std::vector<bool> HiddenEntries(std::span<const DirectoryEntry> entries) {
  std::vector<bool> hidden(entries.size(), false);
  std::unordered_set<std::string> later;
  later.reserve(entries.size());
  for (size_t index = entries.size(); index-- > 0;) {
    hidden[index] = !later.insert(HidingKey(entries[index].Name)).second;
  }
  return hidden;
}

uint64_t UnusedBytes(std::span<const DirectoryEntry> entries, uint64_t directoryOffset,
                     uint64_t directoryEnd, uint64_t archiveSize) {
  // The entries' ranges inside the data area, merged where they meet.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  ranges.reserve(entries.size());
  for (const DirectoryEntry& entry : entries) {
    const uint64_t begin = std::max<uint64_t>(entry.Fields.DataOffset, kHeaderSize);
    const uint64_t end = std::min(
        uint64_t{entry.Fields.DataOffset} + StoredLength(entry.Fields.CSize), directoryOffset);
    if (begin < end) ranges.emplace_back(begin, end);
  }
  std::sort(ranges.begin(), ranges.end());
  uint64_t used = 0;
  uint64_t reached = kHeaderSize;
  for (const auto& [begin, end] : ranges) {
    if (end <= reached) continue;
    used += end - std::max(begin, reached);
    reached = end;
  }
  const uint64_t dataArea = directoryOffset > kHeaderSize ? directoryOffset - kHeaderSize : 0;
  const uint64_t after = archiveSize > directoryEnd ? archiveSize - directoryEnd : 0;
  return dataArea - used + after;
}

}  // namespace quarlix

/*
 * Builds host-independent name keys and flags each entry that a later entry with the same key
 * hides.
 */
#include "ops/archive_usage.h"

#include <algorithm>
#include <unordered_set>

#include "ops/extraction_path.h"

namespace quarlix {

std::string HidingKey(std::string_view storedName) {
  const std::string_view path = StripRoot(NameAsText(storedName));
  std::string key;
  key.reserve(path.size());
  size_t start = 0;
  // The <= test lets the component after the last slash be handled; find's npos is clamped to the
  // size. For example, "./a//b" yields "a/b".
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

std::vector<bool> HiddenOnEveryHost(std::span<const DirectoryEntry> entries) {
  std::vector<bool> hidden(entries.size(), false);
  std::unordered_set<std::string> later;
  later.reserve(entries.size());
  // Backwards, so only the last entry with each key succeeds in inserting it.
  for (size_t index = entries.size(); index-- > 0;) {
    hidden[index] = !later.insert(HidingKey(entries[index].Name)).second;
  }
  return hidden;
}

}  // namespace quarlix

/*
 * Serves reads of an archive from one in-memory window of its bytes when a read lies wholly inside
 * it, passing every other read to the wrapped source; LoadSmallEntries picks the window from a run
 * of entries and Load fills it.
 */
#include "archive/windowed_source.h"

#include <algorithm>
#include <cstring>

namespace quarlix {

void WindowedSource::Load(uint64_t offset, uint64_t end) {
  start_ = offset;
  // The window is emptied first, so a load at or past the source's end leaves it empty and a short
  // read keeps only what was read.
  loaded_ = 0;
  if (offset >= source_.Size()) return;
  const size_t size = static_cast<size_t>(std::min(end, source_.Size()) - offset);
  if (bytes_.size() < size) bytes_.resize(size);
  loaded_ = source_.ReadAt(offset, bytes_.data(), size);
}

size_t WindowedSource::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) {
  // Checked by subtraction so that offset plus size cannot overflow; with start_ 1000 and loaded_
  // 500, offset 1400 with size 100 is served here, size 101 goes to the source.
  if (offset >= start_ && offset - start_ <= loaded_ && size <= loaded_ - (offset - start_)) {
    std::memcpy(buffer, bytes_.data() + (offset - start_), size);
    return size;
  }
  return source_.ReadAt(offset, buffer, size);
}

void WindowedSource::LoadSmallEntries(size_t count,
                                      const std::function<const EntryFields&(size_t)>& fieldsAt) {
  uint64_t low = UINT64_MAX, high = 0, small = 0;
  for (size_t i = 0; i < count; ++i) {
    const EntryFields& fields = fieldsAt(i);
    const uint64_t stored = StoredLength(fields.CSize);
    if (stored > kSmallEntryLimit) continue;
    low = std::min<uint64_t>(low, fields.DataOffset);
    high = std::max<uint64_t>(high, fields.DataOffset + stored);
    small += stored;
  }
  // The span may be at most twice the small bytes plus 4096; with no small entries small stays 0
  // and the window is emptied.
  if (small > 0 && high - low <= kWindowLimit && high - low <= 2 * small + 4096) {
    Load(low, high);
  } else {
    Clear();
  }
}

}  // namespace quarlix

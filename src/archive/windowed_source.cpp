#include "archive/windowed_source.h"

#include <algorithm>
#include <cstring>

namespace quarlix {

void WindowedSource::Load(uint64_t offset, uint64_t end) {
  start_ = offset;
  loaded_ = 0;
  if (offset >= source_.Size()) return;
  const size_t size = static_cast<size_t>(std::min(end, source_.Size()) - offset);
  if (bytes_.size() < size) bytes_.resize(size);
  loaded_ = source_.ReadAt(offset, bytes_.data(), size);
}

size_t WindowedSource::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) {
  if (offset >= start_ && offset - start_ <= loaded_ && size <= loaded_ - (offset - start_)) {
    std::memcpy(buffer, bytes_.data() + (offset - start_), size);
    return size;
  }
  return source_.ReadAt(offset, buffer, size);
}

}  // namespace quarlix

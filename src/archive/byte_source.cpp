/*
 * Copies bytes out of a span for the in-memory source, clipping each read at the span's end, and
 * turns a short read into the matching fatal message.
 */
#include "archive/byte_source.h"

#include <algorithm>
#include <cstring>

#include "base/messages.h"

namespace quarlix {

size_t MemorySource::ReadAt(uint64_t offset, uint8_t* buffer, size_t size) {
  // An offset at or past the end reads nothing, so the subtraction below cannot wrap.
  if (offset >= bytes_.size()) return 0;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(size, bytes_.size() - offset));
  if (count == 0) return 0;  // buffer may be null then
  std::memcpy(buffer, bytes_.data() + offset, count);
  return count;
}

void FailRead(const ByteSource& source) {
  Fail(source.HadError() ? MessageId::kErrorReadingFile : MessageId::kUnexpectedEndOfFile);
}

}  // namespace quarlix

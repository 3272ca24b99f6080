// Adler-32 with zlib's code, for builds without libdeflate.
#include <zlib.h>

#include <algorithm>

#include "archive/adler32.h"

namespace quarlix {

uint32_t UpdateAdler32(uint32_t adler, const uint8_t* data, size_t size) {
  // zlib takes its sizes as unsigned int.
  constexpr size_t kMostAtOnce = 1u << 30;
  uLong sum = adler;
  while (size > 0) {
    const size_t piece = std::min(size, kMostAtOnce);
    sum = adler32(sum, data, static_cast<uInt>(piece));
    data += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(sum);
}

}  // namespace quarlix

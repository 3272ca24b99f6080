// Adler-32 with libdeflate's vectorised code.
#include <libdeflate.h>

#include "archive/adler32.h"

namespace quarlix {

uint32_t UpdateAdler32(uint32_t adler, const uint8_t* data, size_t size) {
  return libdeflate_adler32(adler, data, size);
}

}  // namespace quarlix

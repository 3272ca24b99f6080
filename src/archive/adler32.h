// The Adler-32 checksum that ends every zlib stream, computed with the fastest
// code the build has: libdeflate's where it is linked (several times zlib's
// speed on large files), zlib's otherwise. Both give the same value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarlix {

constexpr uint32_t kAdler32Start = 1;

// The checksum of the bytes behind adler followed by data[0, size).
uint32_t UpdateAdler32(uint32_t adler, const uint8_t* data, size_t size);

}  // namespace quarlix

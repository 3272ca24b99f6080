// The length of a run of one byte, compared a word at a time: both the parse
// and the choice of where parallel parses meet look for where runs end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarlix::flate {

// How many of the first limit bytes at data are byte, from the start on.
inline size_t RunLength(const uint8_t* data, size_t limit, uint8_t byte) {
  const uint64_t pattern = uint64_t{byte} * 0x0101010101010101u;
  size_t length = 0;
  while (length + 8 <= limit) {
    uint64_t word;
    std::memcpy(&word, data + length, sizeof word);
    if (word != pattern) break;
    length += 8;
  }
  while (length < limit && data[length] == byte) ++length;
  return length;
}

}  // namespace quarlix::flate

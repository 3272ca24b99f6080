// The two built-in archive keys. Every enciphered entry of an archive is keyed
// with one key; nothing in an archive records which. The caller of an
// operation chooses it: the fixed command line's letter q selects DemoKey,
// the library and the second command line also take a key of their own.
#pragma once

#include <array>
#include <cstdint>

namespace quarlix {

constexpr int32_t kArchiveKeyLength = 8;
using ArchiveKey = std::array<uint8_t, kArchiveKeyLength>;

extern const ArchiveKey FullKey;
extern const ArchiveKey DemoKey;

}  // namespace quarlix

// Whether the own deflate encoder gives the linked zlib's bytes: checked once
// per process on a small fixed corpus. Entries are compressed with the own
// encoder only when it does; otherwise (another zlib version, or a fork whose
// level 6 writes other bytes) zlib itself compresses them, so that archives
// always hold exactly the linked zlib's compress output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quarlix::flate {

// An encoder under check: the whole zlib stream of size bytes at data.
using StreamEncoder = std::function<std::vector<uint8_t>(const uint8_t* data, size_t size)>;

// Whether encode gives the linked zlib's compress2 bytes at level 6 for every
// input of the corpus.
bool MatchesZlib(const StreamEncoder& encode);

// Whether the own encoder matches zlib, serially and with its parse spread
// over the process's threads: checked on first use (a few milliseconds).
bool OwnEncoderMatchesZlib();

// One line naming the encoder in use and the linked zlib's version.
std::string EncoderInUse();

}  // namespace quarlix::flate

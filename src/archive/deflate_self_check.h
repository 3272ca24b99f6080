// Whether the own deflate encoder gives the linked zlib's bytes: checked once
// per process on a small fixed corpus. Entries are compressed with the own
// encoder only when it does; otherwise (another zlib version, or a fork whose
// level 6 writes other bytes) zlib itself compresses them, so that archives
// always hold exactly the linked zlib's compress output.
#pragma once

#include <string>

namespace quarlix::flate {

// Runs the check on first use (a few milliseconds), then returns its result.
bool OwnEncoderMatchesZlib();

// One line naming the encoder in use and the linked zlib's version.
std::string EncoderInUse();

}  // namespace quarlix::flate

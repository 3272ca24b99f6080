// Reading a file to store and encoding it as an entry's stored bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "archive/entry_codec.h"
#include "ops/entry_to_store.h"

namespace quarlix {

// Reads a file by its path (SourcePath, or Name when that is empty; or takes
// its Bytes; a file the scan saw empty and readable by all is not opened) and
// encodes it piece by piece into sink; returns its CSize. A file that cannot
// be opened or read fails before anything of the failing piece is encoded;
// onEncodeFailure runs before a failure to encode or to write is passed on.
// onFed, if set, receives the size of each piece of the file once it is
// encoded.
uint64_t ReadAndEncode(const EntryToStore& record, EntryEncoder& encoder,
                       std::vector<uint8_t>& buffer, const ByteSink& sink,
                       const std::function<void()>& onEncodeFailure,
                       const std::function<void(size_t fileBytes)>& onFed = nullptr);

// The most bytes a file of size bytes can take once stored.
uint64_t StoredBound(uint64_t size);

}  // namespace quarlix

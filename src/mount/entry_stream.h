// Reading an entry too large for the cache through a decode cursor: a thread
// decodes the entry in order through the library and hands the pieces over,
// a few MiB ahead of the reader. A read at or after the cursor takes the
// pieces up to it (skipping what lies between); a read shortly behind it is
// served from the last pieces kept; a read further back starts the decode
// again from the beginning. A sequential pass thus decodes the entry once,
// and reads at any offset still get the right bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quarlix/quarlix.h"

namespace quarlix::mount {

class EntryStream {
 public:
  // archive must stay open while the stream lives; size is the entry's USize.
  EntryStream(quarlix_archive* archive, uint32_t entry, uint32_t size);
  ~EntryStream();
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  // Copies the bytes at [offset, offset + size), cut at the entry's end, to
  // out and returns their number; -1 if the entry is damaged there, with the
  // message in *error.
  int64_t Read(uint64_t offset, unsigned char* out, size_t size, std::string* error);

 private:
  struct Piece {
    uint64_t offset = 0;
    std::vector<unsigned char> bytes;
  };

  static int TakePiece(void* context, const void* data, size_t size);
  void Decode();
  void Start();
  void Stop();

  quarlix_archive* const archive_;
  const uint32_t entry_;
  const uint32_t size_;

  std::mutex readMutex_;    // one read at a time; guards the kept pieces
  std::deque<Piece> kept_;  // pieces already read, ending at the cursor
  uint64_t cursor_ = 0;     // decoded bytes taken from the decoder so far

  std::mutex mutex_;  // guards what the decoder thread shares
  std::condition_variable changed_;
  std::deque<Piece> ahead_;  // decoded, not yet taken
  uint64_t aheadBytes_ = 0;
  uint64_t decoded_ = 0;
  bool stopping_ = false;
  bool finished_ = false;
  quarlix_status status_ = QUARLIX_OK;
  std::string message_;
  std::thread decoder_;
};

}  // namespace quarlix::mount

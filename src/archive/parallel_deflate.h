// The deflate encoder with one file's parse spread over the cores, giving the
// very bytes of the serial encoder (and so of zlib's compress2 at level 6).
//
// Input is taken in batches of segments. The first segment continues the parse
// that came before it; every other segment starts a fresh parser at its start,
// with the 32 KiB before it put into its hash chains. Each parser also goes on
// for kJoinSpan bytes into the next segment, recording its state at every
// loop top there, as the next segment's parser does over its first kJoinSpan
// bytes. At the first position where the two states are equal the parses have
// joined: from there on both emit the same symbols, so the next segment's
// symbols are taken from there. Where no join is found within kJoinSpan, the
// parse that is known to be right goes on through the segment itself: slower,
// never different. Blocks are then cut and written serially over the joined
// symbols.
//
// Memory per encoder is bounded by the batch: kSegmentSize bytes per segment,
// four bytes per symbol, a parser's tables per segment. Only one encoder in the
// process parses in parallel at a time (ParallelSlot); the others parse
// serially on their own thread, which is already one of many.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/deflate_block_writer.h"
#include "archive/lazy_match_parser.h"
#include "archive/work_pool.h"

namespace quarlix::flate {

inline constexpr uint64_t kSegmentSize = 512 << 10;
inline constexpr uint64_t kJoinSpan = 16 << 10;

class ParallelDeflater {
 public:
  // pool runs the segments; with nullptr (or a pool of width 1) everything is
  // parsed on the calling thread. Tests choose smaller segments and join spans
  // (joinSpan + 2 * kMinLookahead < segmentSize).
  explicit ParallelDeflater(WorkPool* pool, uint64_t segmentSize = kSegmentSize,
                            uint64_t joinSpan = kJoinSpan);
  ~ParallelDeflater();
  ParallelDeflater(const ParallelDeflater&) = delete;
  ParallelDeflater& operator=(const ParallelDeflater&) = delete;

  // Starts a new stream; appends its header to out.
  void Begin(std::vector<uint8_t>& out);
  // Takes the next size bytes of input, appending what is ready of the stream.
  void Feed(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
  // Ends the stream: appends the rest and the Adler-32.
  void Finish(std::vector<uint8_t>& out);

  // Segments whose parse joined the one before, and those parsed again serially.
  uint64_t Joins() const { return joins_; }
  uint64_t Fallbacks() const { return fallbacks_; }

 private:
  struct Segment;
  void Parse(bool final, std::vector<uint8_t>& out);
  void ParseBatch(uint64_t batchEnd, unsigned count, bool final, bool last,
                  std::vector<uint8_t>& out);
  void Emit(const std::vector<Symbol>& symbols, size_t from, size_t to, bool final,
            std::vector<uint8_t>& out);
  void DropOldInput();
  InputView View() const { return {input_.data(), inputBase_, inputBase_ + input_.size()}; }

  WorkPool* pool_;
  uint64_t segmentSize_;
  uint64_t joinSpan_;
  bool holdsSlot_ = false;
  std::vector<std::unique_ptr<Segment>> segments_;  // [0]: the parse that is right so far
  BlockWriter writer_;
  std::vector<uint8_t> input_;  // input from position inputBase_ on
  uint64_t inputBase_ = 0;
  uint32_t adler_ = 1;
  uint64_t joins_ = 0;
  uint64_t fallbacks_ = 0;
};

}  // namespace quarlix::flate

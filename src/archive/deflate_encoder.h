// The project's own zlib stream encoder: for every input, the very bytes of
// zlib's compress2 at level 6 (header 78 9C, deflate blocks, Adler-32), fed in
// pieces of any size.
//
// Without a pool it parses serially on the calling thread. With one, the
// parse of one large input is spread over the cores and gives the very same
// bytes: the input is cut into segments of segmentSize bytes, each parsed as
// a task of the pool with its own copy of its bytes. The first segment's
// parser starts at the start of the input; every other starts afresh at its
// segment's start, with the 32 KiB before it put into its hash chains,
// recording its state at every loop top over its first joinSpan bytes (or,
// when it starts inside a long run of one byte, over the joinSpan bytes from
// just before the run's end, where two parses through a run first can agree).
// Each parser also goes on over the same stretch of the next segment,
// recording the same way. At the first position where the parse known to be
// right and the next segment's parse are in the same state, they have joined:
// from there on both emit the same symbols, so the next segment's parse is the
// right one from there. Where no join is found, the right parse goes on
// through the segment itself: slower, never different. Blocks are cut and
// written on the calling thread over the joined symbols, while later segments
// are parsed.
//
// Memory is bounded by the segments in flight (at most a few per core): each
// holds a copy of its bytes, its symbols (four bytes each) and a parser's
// tables. Only one encoder in the process parses in parallel at a time; the
// others parse serially on their own thread, which is already one of many. A
// serial parse takes the turn when it comes free, if its input goes on for
// two segments more: its parser goes on as the first of the segments.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "archive/deflate_block_writer.h"
#include "archive/lazy_match_parser.h"
#include "archive/segment_join.h"
#include "base/thread_pool.h"

namespace quarlix::flate {

inline constexpr uint64_t kSegmentSize = 256 << 10;
inline constexpr uint64_t kJoinSpan = 4 << 10;

class DeflateEncoder {
 public:
  // pool runs the segments; with nullptr (or a pool of width 1) everything is
  // parsed on the calling thread. Tests choose smaller segments and join spans
  // (joinSpan + 2 * kMinLookahead < segmentSize).
  explicit DeflateEncoder(ThreadPool* pool = nullptr, uint64_t segmentSize = kSegmentSize,
                          uint64_t joinSpan = kJoinSpan);
  ~DeflateEncoder();
  DeflateEncoder(const DeflateEncoder&) = delete;
  DeflateEncoder& operator=(const DeflateEncoder&) = delete;

  // Starts a new stream; appends its header to out.
  void Begin(std::vector<uint8_t>& out);
  // Takes the next size bytes of input, appending what is ready of the stream.
  void Feed(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
  // Ends the stream: appends the rest and the Adler-32.
  void Finish(std::vector<uint8_t>& out);

  // Whether no other encoder of the process holds memory while this one
  // works: it then keeps more segments in flight. Set between streams.
  void SetWorksAlone(bool alone);

  // Segments kept for the next parallel parse while none runs.
  static size_t KeptSegments();

  // Segments whose parse joined the one before, and those parsed again serially.
  uint64_t Joins() const { return joins_; }
  uint64_t Fallbacks() const { return fallbacks_; }

 public:
  struct Segment;

 private:
  enum class Mode { kUndecided, kSerial, kParallel };
  void Pump(bool final, std::vector<uint8_t>& out);
  void ParseSerially(bool final, std::vector<uint8_t>& out);
  void SubmitNext(bool final);
  void TakeOldest(std::vector<uint8_t>& out);
  void Emit(const std::vector<Symbol>& symbols, size_t from, size_t to, std::vector<uint8_t>& out);
  void WaitForAll();
  void ReleaseSlot();
  // Takes the one turn to parse in parallel, if it is free, and the segments
  // kept for it.
  bool TryTakeSlot();
  void DropOldInput();
  std::unique_ptr<Segment> NewSegment();
  InputView View() const { return {input_.data(), inputBase_, inputBase_ + input_.size()}; }

  ThreadPool* pool_;
  uint64_t segmentSize_;
  uint64_t joinSpan_;
  size_t maxInFlight_;
  Mode mode_ = Mode::kUndecided;
  bool holdsSlot_ = false;
  bool final_ = false;              // the input's end is known
  uint64_t nextStart_ = 0;          // where the next segment to submit starts
  JoinWindow nextHeadWindow_;       // and where its parse is compared with the one before
  bool allSubmitted_ = false;       // the last segment is submitted
  std::unique_ptr<Segment> right_;  // the parse known to be right
  // A serial parse that goes on as the next segment submitted.
  std::unique_ptr<Segment> goingOn_;
  size_t emitted_ = 0;  // of right_'s symbols, those handed to the writer
  std::deque<std::unique_ptr<Segment>> inFlight_;  // submitted, in input order
  std::vector<std::unique_ptr<Segment>> spare_;
  BlockWriter writer_;
  std::vector<uint8_t> input_;  // input from position inputBase_ on
  uint64_t inputBase_ = 0;
  uint32_t adler_ = 1;
  uint64_t joins_ = 0;
  uint64_t fallbacks_ = 0;
};

// The whole zlib stream of size bytes at data, parsed serially.
std::vector<uint8_t> CompressZlib(const uint8_t* data, size_t size);

}  // namespace quarlix::flate

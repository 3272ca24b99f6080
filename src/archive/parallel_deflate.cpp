#include "archive/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <functional>

namespace quarlix::flate {
namespace {

constexpr unsigned kMaxSegments = 8;
constexpr uint64_t kNoStop = ~uint64_t{0};
static_assert(kSegmentSize > kJoinSpan + 2 * kMinLookahead);

// Input kept before the window, so that dropping old input moves memory only
// now and then.
constexpr size_t kSlack = 256 << 10;

// Taken by the one encoder that parses in parallel.
std::atomic<bool> parallelSlotTaken{false};

void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  out.insert(out.end(), {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                         static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

struct Join {
  size_t before;  // symbols of the earlier parse up to the join
  size_t after;   // symbols of the later parse up to the join
};

// The first loop top both parses pass in the same state, if any.
bool FindJoin(const std::vector<LoopTop>& earlier, const std::vector<LoopTop>& later, Join& join) {
  size_t i = 0;
  size_t j = 0;
  while (i < earlier.size() && j < later.size()) {
    const uint64_t a = earlier[i].state.position;
    const uint64_t b = later[j].state.position;
    if (a < b) {
      ++i;
    } else if (b < a) {
      ++j;
    } else {
      if (earlier[i].state == later[j].state) {
        join = {earlier[i].symbols, later[j].symbols};
        return true;
      }
      ++i;
      ++j;
    }
  }
  return false;
}

}  // namespace

struct ParallelDeflater::Segment {
  LazyMatchParser parser;
  std::vector<Symbol> symbols;
  std::vector<LoopTop> head;  // loop tops over the segment's first kJoinSpan bytes
  std::vector<LoopTop> tail;  // over the next segment's first kJoinSpan bytes
};

ParallelDeflater::ParallelDeflater(WorkPool* pool, uint64_t segmentSize, uint64_t joinSpan)
    : pool_(pool), segmentSize_(segmentSize), joinSpan_(joinSpan) {
  segments_.push_back(std::make_unique<Segment>());
}

ParallelDeflater::~ParallelDeflater() {
  if (holdsSlot_) parallelSlotTaken.store(false);
}

void ParallelDeflater::Begin(std::vector<uint8_t>& out) {
  if (holdsSlot_) parallelSlotTaken.store(false);
  holdsSlot_ = false;
  segments_[0]->parser.Reset(0);
  writer_.Reset();
  input_.clear();
  inputBase_ = 0;
  adler_ = 1;
  out.insert(out.end(), {0x78, 0x9c});
}

void ParallelDeflater::Feed(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  if (size == 0) return;
  adler_ = static_cast<uint32_t>(adler32(adler_, data, static_cast<uInt>(size)));
  DropOldInput();
  input_.insert(input_.end(), data, data + size);
  Parse(false, out);
}

void ParallelDeflater::Finish(std::vector<uint8_t>& out) {
  Parse(true, out);
  writer_.Finish(View(), out);
  AppendBigEndian32(out, adler_);
  if (holdsSlot_) parallelSlotTaken.store(false);
  holdsSlot_ = false;
}

void ParallelDeflater::DropOldInput() {
  const uint64_t position = segments_[0]->parser.State().position;
  const uint64_t keepFrom =
      std::min(position > kWindowSize ? position - kWindowSize : 0, writer_.OldestNeeded());
  if (keepFrom > inputBase_ + kSlack) {
    const size_t drop = static_cast<size_t>(keepFrom - inputBase_);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop));
    inputBase_ += drop;
  }
}

void ParallelDeflater::Emit(const std::vector<Symbol>& symbols, size_t from, size_t to, bool final,
                            std::vector<uint8_t>& out) {
  const InputView view = View();
  writer_.Add(symbols.data() + from, to - from, final ? view.end : BlockWriter::kUnknownTotal, view,
              out);
}

void ParallelDeflater::Parse(bool final, std::vector<uint8_t>& out) {
  const unsigned width = pool_ != nullptr ? std::min(pool_->Width(), kMaxSegments) : 1;
  const uint64_t batchBytes = width * segmentSize_;
  const uint64_t end = inputBase_ + input_.size();
  uint64_t position = segments_[0]->parser.State().position;
  if (!holdsSlot_ && width > 1 && end - position >= batchBytes) {
    bool expected = false;
    holdsSlot_ = parallelSlotTaken.compare_exchange_strong(expected, true);
  }
  if (!holdsSlot_) {
    // While no other encoder parses in parallel, wait for a whole batch.
    if (!final && width > 1 && end - position < batchBytes && !parallelSlotTaken.load()) return;
    Segment& only = *segments_[0];
    const InputView view = View();
    only.parser.SetInput(view.data, view.base, view.end, final);
    only.symbols.clear();
    only.parser.Parse(kNoStop, only.symbols);
    Emit(only.symbols, 0, only.symbols.size(), final, out);
    return;
  }
  // Whole batches, then (at the end) what is left in one last batch.
  while (end - position >= batchBytes + segmentSize_) {
    ParseBatch(position + batchBytes, width, final, false, out);
    position = segments_[0]->parser.State().position;
  }
  if (final) {
    const uint64_t left = end - position;
    const unsigned count =
        static_cast<unsigned>(std::clamp<uint64_t>(left / segmentSize_, 1, width));
    ParseBatch(end, count, true, true, out);
  }
}

void ParallelDeflater::ParseBatch(uint64_t batchEnd, unsigned count, bool final, bool last,
                                  std::vector<uint8_t>& out) {
  while (segments_.size() < count) segments_.push_back(std::make_unique<Segment>());
  const InputView view = View();
  const uint64_t first = segments_[0]->parser.State().position;
  std::vector<uint64_t> starts(count + 1);
  for (unsigned k = 0; k < count; ++k) starts[k] = first + k * segmentSize_;
  starts[count] = batchEnd;
  // Where parse k stops: at the next segment's start, the last at the batch's end.
  const auto stopOf = [&](unsigned k) { return k + 1 == count && last ? kNoStop : starts[k + 1]; };
  // Parse k goes on over the next segment's first joinSpan_ bytes, recording.
  const auto parseInto = [&](Segment& segment, unsigned k) {
    segment.parser.Parse(stopOf(k), segment.symbols);
    if (k + 1 < count) {
      segment.tail.clear();
      segment.parser.Parse(starts[k + 1] + joinSpan_, segment.symbols, &segment.tail, starts[k + 1],
                           starts[k + 1] + joinSpan_);
    }
  };

  std::vector<std::function<void()>> jobs;
  for (unsigned k = 0; k < count; ++k) {
    jobs.emplace_back([&, k] {
      Segment& segment = *segments_[k];
      LazyMatchParser& parser = segment.parser;
      segment.symbols.clear();
      segment.head.clear();
      if (k > 0) {
        parser.Reset(starts[k]);
        parser.SetInput(view.data, view.base, view.end, final);
        parser.InsertWindow(starts[k] > kWindowSize ? starts[k] - kWindowSize : 0, starts[k]);
        parser.Parse(starts[k] + joinSpan_, segment.symbols, &segment.head, starts[k],
                     starts[k] + joinSpan_);
      } else {
        parser.SetInput(view.data, view.base, view.end, final);
      }
      parseInto(segment, k);
    });
  }
  pool_->RunAll(jobs);

  // Joins the parses in order; cur is the one known to be right.
  unsigned cur = 0;
  size_t from = 0;
  for (unsigned k = 1; k < count; ++k) {
    Segment& right = *segments_[cur];
    Join join;
    if (FindJoin(right.tail, segments_[k]->head, join)) {
      Emit(right.symbols, from, join.before, final, out);
      cur = k;
      from = join.after;
      ++joins_;
    } else {
      parseInto(right, k);
      ++fallbacks_;
    }
  }
  Segment& right = *segments_[cur];
  Emit(right.symbols, from, right.symbols.size(), final, out);
  std::swap(segments_[0], segments_[cur]);
}

}  // namespace quarlix::flate

#include "archive/deflate_encoder.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "archive/adler32.h"
#include "archive/segment_join.h"

namespace quarlix::flate {
namespace {

constexpr uint64_t kNoStop = ~uint64_t{0};
// Segments in flight per thread of the pool (less one), and at most in all.
// An encoder at work alone keeps three per thread, so that every core parses
// while the calling thread reads, copies and writes blocks in order; beside
// other encoders, which hold memory of their own, two.
constexpr size_t kInFlightPerThread = 2;
constexpr size_t kInFlightPerThreadAlone = 3;
// (an encoder parses in parallel only with at least this many in flight)
constexpr size_t kMinInFlight = 3;
constexpr size_t kMaxInFlight = 16;
// The serial parse hands on its symbols at least this often (in input bytes),
// so that it holds few at a time.
constexpr uint64_t kSerialStep = 64 << 10;
// Input kept before the window, so that dropping old input moves memory only
// now and then.
constexpr size_t kSlack = 64 << 10;

static_assert(kSegmentSize > kJoinSpan + 2 * kMinLookahead);

size_t MaxInFlight(const ThreadPool* pool, bool alone) {
  if (pool == nullptr || pool->Width() <= 1) return 0;
  const size_t perThread = alone ? kInFlightPerThreadAlone : kInFlightPerThread;
  return std::min(kMaxInFlight, perThread * (pool->Width() - 1) - 1);
}

// Taken by the one encoder that parses in parallel.
std::atomic<bool> parallelSlotTaken{false};

void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  out.insert(out.end(), {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                         static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

}  // namespace

// The segments of the encoder that parses in parallel, kept for the next one
// while none does: made once, so memory does not grow with every encoder (or
// thread) that takes a turn.
std::mutex segmentStoreMutex;
std::vector<std::unique_ptr<DeflateEncoder::Segment>>& SegmentStore() {
  static std::vector<std::unique_ptr<DeflateEncoder::Segment>> store;
  return store;
}

struct DeflateEncoder::Segment {
  LazyMatchParser parser;
  std::vector<uint8_t> input;  // a copy of the input from inputBase on
  uint64_t inputBase = 0;
  bool inputFinal = false;  // the copy reaches the input's end
  uint64_t start = 0;       // the segment, [start, end)
  uint64_t end = 0;
  bool last = false;    // the segment ends the input
  bool goesOn = false;  // its parser goes on from start where a serial parse stopped
  std::vector<Symbol> symbols;
  JoinWindow headWindow;      // where this segment's parse is compared with the one before
  JoinWindow tailWindow;      // and the one after with this
  std::vector<LoopTop> head;  // loop tops over headWindow
  std::vector<LoopTop> tail;  // over tailWindow
  ThreadPool::Task task;

  void UseInput() {
    parser.SetInput(input.data(), inputBase, inputBase + input.size(), inputFinal);
  }
  // Parses to the segment's end, then on through tailWindow, recording.
  void ParseOn() {
    parser.Parse(last ? kNoStop : end, symbols);
    if (last) return;
    tail.clear();
    parser.Parse(tailWindow.to, symbols, &tail, tailWindow.from, tailWindow.to);
  }
};

DeflateEncoder::DeflateEncoder(ThreadPool* pool, uint64_t segmentSize, uint64_t joinSpan)
    : pool_(pool),
      segmentSize_(segmentSize),
      joinSpan_(joinSpan),
      maxInFlight_(MaxInFlight(pool, /*alone=*/false)) {}

void DeflateEncoder::SetWorksAlone(bool alone) { maxInFlight_ = MaxInFlight(pool_, alone); }

DeflateEncoder::~DeflateEncoder() {
  WaitForAll();
  ReleaseSlot();
}

void DeflateEncoder::WaitForAll() {
  for (auto& segment : inFlight_) {
    try {
      pool_->Wait(segment->task);
    } catch (...) {
      // The stream is abandoned; only the job's end matters.
    }
  }
}

void DeflateEncoder::ReleaseSlot() {
  if (!holdsSlot_) return;
  parallelSlotTaken.store(false);
  holdsSlot_ = false;
  // The segments go back with the slot, as many as this parse held at once:
  // an encoder that parses serially holds one of its own, and brings it along
  // when it parses in parallel later, so more than that are let go rather
  // than kept for ever.
  std::lock_guard lock(segmentStoreMutex);
  auto& store = SegmentStore();
  const size_t kept = maxInFlight_ + 2;
  const auto giveBack = [&](std::unique_ptr<Segment>& segment) {
    if (segment && store.size() < kept) store.push_back(std::move(segment));
    segment.reset();
  };
  for (auto& segment : inFlight_) giveBack(segment);
  inFlight_.clear();
  for (auto& segment : spare_) giveBack(segment);
  spare_.clear();
  giveBack(right_);
  giveBack(goingOn_);
}

size_t DeflateEncoder::KeptSegments() {
  std::lock_guard lock(segmentStoreMutex);
  return SegmentStore().size();
}

bool DeflateEncoder::TryTakeSlot() {
  bool expected = false;
  holdsSlot_ = parallelSlotTaken.compare_exchange_strong(expected, true);
  if (!holdsSlot_) return false;
  // The segments come with the slot.
  std::lock_guard lock(segmentStoreMutex);
  auto& store = SegmentStore();
  for (auto& segment : store) spare_.push_back(std::move(segment));
  store.clear();
  return true;
}

std::unique_ptr<DeflateEncoder::Segment> DeflateEncoder::NewSegment() {
  if (spare_.empty()) return std::make_unique<Segment>();
  auto segment = std::move(spare_.back());
  spare_.pop_back();
  return segment;
}

void DeflateEncoder::Begin(std::vector<uint8_t>& out) {
  WaitForAll();  // of a stream that failed
  inFlight_.clear();
  ReleaseSlot();
  if (right_) spare_.push_back(std::move(right_));
  mode_ = Mode::kUndecided;
  final_ = false;
  nextStart_ = 0;
  nextHeadWindow_ = {};
  allSubmitted_ = false;
  emitted_ = 0;
  writer_.Reset();
  input_.clear();
  inputBase_ = 0;
  adler_ = kAdler32Start;
  // Deflate with a 32 KiB window; the level's flags say "default".
  out.insert(out.end(), {0x78, 0x9c});
}

void DeflateEncoder::Feed(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  if (size == 0) return;
  adler_ = UpdateAdler32(adler_, data, size);
  DropOldInput();
  input_.insert(input_.end(), data, data + size);
  Pump(false, out);
}

void DeflateEncoder::Finish(std::vector<uint8_t>& out) {
  final_ = true;
  Pump(true, out);
  writer_.Finish(View(), out);
  AppendBigEndian32(out, adler_);
  ReleaseSlot();
}

void DeflateEncoder::DropOldInput() {
  // The writer's stored blocks, the serial parse's window, the window copied
  // with the next segment.
  uint64_t keepFrom = writer_.OldestNeeded();
  const uint64_t parsed = mode_ == Mode::kParallel ? nextStart_
                          : right_                 ? right_->parser.State().position
                                                   : 0;
  keepFrom = std::min(keepFrom, parsed > kWindowSize ? parsed - kWindowSize : 0);
  if (keepFrom > inputBase_ + kSlack) {
    const size_t drop = static_cast<size_t>(keepFrom - inputBase_);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop));
    inputBase_ += drop;
  }
}

void DeflateEncoder::Emit(const std::vector<Symbol>& symbols, size_t from, size_t to,
                          std::vector<uint8_t>& out) {
  const InputView view = View();
  writer_.Add(symbols.data() + from, to - from, final_ ? view.end : BlockWriter::kUnknownTotal,
              view, out);
}

void DeflateEncoder::ParseSerially(bool final, std::vector<uint8_t>& out) {
  if (!right_) {
    right_ = NewSegment();
    right_->parser.Reset(0);
  }
  const InputView view = View();
  right_->parser.SetInput(view.data, view.base, view.end, final);
  do {
    right_->symbols.clear();
    right_->parser.Parse(right_->parser.State().position + kSerialStep, right_->symbols);
    Emit(right_->symbols, 0, right_->symbols.size(), out);
  } while (!right_->symbols.empty());
}

void DeflateEncoder::Pump(bool final, std::vector<uint8_t>& out) {
  const uint64_t margin = joinSpan_ + 2 * kMinLookahead + kMaxMatch;
  if (mode_ == Mode::kUndecided) {
    // Parallel only for an input of a few segments, and only while no other
    // encoder parses in parallel; wait for the input while that may come.
    const bool canWait = maxInFlight_ >= kMinInFlight && !parallelSlotTaken.load();
    if (canWait && input_.size() >= 2 * segmentSize_ + margin) {
      mode_ = TryTakeSlot() ? Mode::kParallel : Mode::kSerial;
    } else if (final || !canWait) {
      mode_ = Mode::kSerial;
    } else {
      return;
    }
  }
  if (mode_ == Mode::kSerial) {
    if (!final && right_ && maxInFlight_ >= kMinInFlight && !parallelSlotTaken.load()) {
      // Another encoder's parallel parse has ended: this one's serial parse
      // goes on as the first segment of a parallel one, once the input holds
      // two segments after where it stands.
      const uint64_t from = right_->parser.State().position;
      if (from + 2 * segmentSize_ + margin > View().end) return;
      if (TryTakeSlot()) {
        mode_ = Mode::kParallel;
        goingOn_ = std::move(right_);
        nextStart_ = from;
        nextHeadWindow_ = {};
        emitted_ = 0;
      }
    }
    if (mode_ == Mode::kSerial) return ParseSerially(final, out);
  }

  // Input for the segment and the one after it, where its join window may
  // lie.
  const auto dataForNext = [&] {
    return !allSubmitted_ && (final || nextStart_ + 2 * segmentSize_ + margin <= View().end);
  };
  for (;;) {
    while (inFlight_.size() < maxInFlight_ && dataForNext()) SubmitNext(final);
    bool took = false;
    while (!inFlight_.empty() && pool_->Done(inFlight_.front()->task)) {
      TakeOldest(out);
      took = true;
    }
    if (took) continue;  // room for more
    if (final ? inFlight_.empty() && allSubmitted_ : !dataForNext()) break;
    // Every slot is in flight and input waits (or the input has ended): waits
    // for the oldest segment.
    TakeOldest(out);
  }
  if (final) Emit(right_->symbols, emitted_, right_->symbols.size(), out);
}

void DeflateEncoder::SubmitNext(bool final) {
  const uint64_t end = View().end;
  const uint64_t margin = joinSpan_ + 2 * kMinLookahead + kMaxMatch;
  const bool goesOn = goingOn_ != nullptr;
  auto segment = goesOn ? std::move(goingOn_) : NewSegment();
  Segment& s = *segment;
  s.goesOn = goesOn;
  s.start = nextStart_;
  s.last = final && end - nextStart_ < 2 * segmentSize_;
  s.end = s.last ? end : nextStart_ + segmentSize_;
  s.inputBase = s.start > kWindowSize ? s.start - kWindowSize : 0;
  const InputView view = View();
  s.headWindow = nextHeadWindow_;
  if (!s.last) {
    // Within the next segment, with room for its parse to pass the window's
    // end before its own.
    const uint64_t room = std::min(s.end + segmentSize_, end);
    const uint64_t limit = room > s.end + joinSpan_ + margin ? room - joinSpan_ - margin : s.end;
    s.tailWindow = JoinWindowAt(view, s.end, limit, joinSpan_);
    nextHeadWindow_ = s.tailWindow;
  }
  const uint64_t copyEnd =
      s.last ? end : std::min(end, s.tailWindow.to + 2 * kMinLookahead + kMaxMatch);
  s.inputFinal = final && copyEnd == end;
  s.input.assign(view.data + (s.inputBase - view.base), view.data + (copyEnd - view.base));
  // At most one symbol per byte parsed: reserved at once, so that the vector
  // does not double past it.
  // (through a run into the next segment, one per match)
  s.symbols.reserve(static_cast<size_t>(s.end - s.start + 2 * joinSpan_ + 4 * kMaxMatch +
                                        segmentSize_ / kMaxMatch));
  s.task.work = [&s] {
    s.symbols.clear();
    s.head.clear();
    s.UseInput();
    if (s.goesOn) {
      // The parse stands at start, its chains filled: it is right from there.
    } else if (s.start == 0) {
      s.parser.Reset(0);
    } else {
      s.parser.Reset(s.start);
      s.parser.InsertWindow(s.inputBase, s.start);
      s.parser.Parse(s.headWindow.to, s.symbols, &s.head, s.headWindow.from, s.headWindow.to);
    }
    s.ParseOn();
  };
  pool_->Submit(s.task);
  inFlight_.push_back(std::move(segment));
  nextStart_ = s.end;
  allSubmitted_ = s.last;
}

void DeflateEncoder::TakeOldest(std::vector<uint8_t>& out) {
  std::unique_ptr<Segment> next = std::move(inFlight_.front());
  inFlight_.pop_front();
  // Without running a segment meanwhile: the pool's threads run them, and
  // this thread is soon back to take the next one and submit more, so the
  // pool does not run dry behind it.
  pool_->Await(next->task);
  if (!right_) {  // the first segment: right from the start
    right_ = std::move(next);
    emitted_ = 0;
    return;
  }
  Join join;
  if (FindJoin(right_->tail, next->head, join)) {
    Emit(right_->symbols, emitted_, join.before, out);
    spare_.push_back(std::move(right_));
    right_ = std::move(next);
    emitted_ = join.after;
    ++joins_;
    return;
  }
  // No join: the right parse goes on through the segment, in its bytes. Its
  // symbols so far are all right: written now, so that neither they nor the
  // input they stand for pile up over segments that do not join.
  Emit(right_->symbols, emitted_, right_->symbols.size(), out);
  right_->symbols.clear();
  emitted_ = 0;
  right_->input.swap(next->input);
  right_->inputBase = next->inputBase;
  right_->inputFinal = next->inputFinal;
  right_->end = next->end;
  right_->last = next->last;
  right_->tailWindow = next->tailWindow;
  right_->UseInput();
  right_->ParseOn();
  spare_.push_back(std::move(next));
  ++fallbacks_;
}

std::vector<uint8_t> CompressZlib(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size + size / 1000 + 64);
  DeflateEncoder encoder;
  encoder.Begin(out);
  // In pieces, so that the symbols of one piece at a time are held.
  constexpr size_t kPiece = 256 << 10;
  for (size_t at = 0; at < size; at += kPiece) {
    encoder.Feed(data + at, std::min(kPiece, size - at), out);
  }
  encoder.Finish(out);
  return out;
}

}  // namespace quarlix::flate

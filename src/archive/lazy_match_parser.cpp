#include "archive/lazy_match_parser.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "archive/byte_run.h"

namespace quarlix::flate {
namespace {

// The chain links are kept per position modulo 64 KiB, twice the window, and
// hold the low 16 bits of the position before on the chain: one load takes the
// walk from a position to the next, the load's own result its next index.
constexpr uint32_t kLinks = 1u << 16;
// Inputs up to this long clear the heads they set rather than the whole table.
constexpr uint64_t kCheapClearLimit = 8 << 10;
inline uint32_t LinkIndex(uint64_t position) { return static_cast<uint16_t>(position); }
// The longest step a link stands for: farther than any match may reach, yet
// from any position a match may start at, still less than 64 KiB back, so a
// step of that length (or the step to a previous position too far away, cut
// to it) reads as too far without wrapping round.
constexpr uint64_t kMaxChainStep = 0x8000;
static_assert(kMaxChainStep > kMaxDistance && kMaxChainStep + kMaxDistance < kLinks);

inline uint32_t HashOf(const uint8_t* p) {
  // Rolling five bits per byte over a 15-bit value: only the last three bytes
  // count, and of the first only its low five bits.
  return ((uint32_t{p[0]} << 10) ^ (uint32_t{p[1]} << 5) ^ p[2]) & (kHashSize - 1);
}

inline uint16_t Load16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// How many bytes a and b have in common from the start, at most limit.
inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t length = 0;
  while (length + 8 <= limit) {
    const uint64_t difference = Load64(a + length) ^ Load64(b + length);
    if (difference != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return length + static_cast<uint32_t>(std::countr_zero(difference) / 8);
      } else {
        return length + static_cast<uint32_t>(std::countl_zero(difference) / 8);
      }
    }
    length += 8;
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

}  // namespace

LazyMatchParser::LazyMatchParser()
    : head_(std::make_unique<uint32_t[]>(kHashSize)), prev_(std::make_unique<uint16_t[]>(kLinks)) {}

void LazyMatchParser::Reset(uint64_t start) {
  if (!headsClear_) std::fill_n(head_.get(), kHashSize, 0u);
  headsClear_ = false;
  // prev_ needs no clearing: a chain only reaches entries written since.
  state_ = ParseState{};
  state_.position = start;
  done_ = false;
}

void LazyMatchParser::SetInput(const uint8_t* data, uint64_t base, uint64_t end, bool final) {
  data_ = data;
  base_ = base;
  end_ = end;
  final_ = final;
}

void LazyMatchParser::InsertWindow(uint64_t from, uint64_t to) {
  for (uint64_t position = from; position < to; ++position) Insert(position);
}

void LazyMatchParser::ClearHeadsOfSmallInput() {
  // Every position inserted is one with three bytes in [base_, end_): with
  // all of them at hand, their heads alone are cleared, far fewer than the
  // whole table for a small input.
  if (base_ != 0 || end_ > kCheapClearLimit) return;
  for (uint64_t position = 0; position + kMinMatch <= end_; ++position) {
    head_[HashOf(At(position))] = 0;
  }
  headsClear_ = true;
}

inline uint32_t LazyMatchParser::Insert(uint64_t position) {
  const uint32_t hash = HashOf(At(position));
  const uint32_t head = head_[hash];
  // The previous position on the chain; one too far for any match (or
  // position 0, the end of every chain) ends it.
  prev_[LinkIndex(position)] =
      static_cast<uint16_t>(position - std::min<uint64_t>(position - head, kMaxChainStep));
  head_[hash] = static_cast<uint32_t>(position);
  return head;
}

// Inlined into the parse: on incompressible input most positions search a
// chain of one candidate, where the call itself showed in profiles.
[[gnu::always_inline]] inline uint32_t LazyMatchParser::LongestMatch(uint64_t position,
                                                                     uint32_t head,
                                                                     uint32_t prevLength,
                                                                     uint64_t lookahead,
                                                                     uint64_t& matchStart) {
  const uint32_t limitLength = static_cast<uint32_t>(std::min<uint64_t>(kMaxMatch, lookahead));
  uint32_t best = prevLength;
  // Nothing can be longer than what is left; what zlib's search would still
  // find beyond the input's end is cut back to the same length.
  if (best >= limitLength) return limitLength;
  uint32_t chain = prevLength >= kGoodLength ? kMaxChain / 4 : kMaxChain;
  const uint32_t nice = static_cast<uint32_t>(std::min<uint64_t>(kNiceLength, lookahead));
  const uint8_t* scan = At(position);
  const uint16_t* prev = prev_.get();
  // The walk goes by the candidates' low 16 bits, each the index of its link.
  // A candidate's offset, its low 16 bits less the position's modulo 64 KiB,
  // is 64 KiB less its distance: its bytes are at window + offset, and it is
  // too far back (or position 0, never a source) at or below nearest.
  const uint16_t low = static_cast<uint16_t>(position);
  const uint32_t nearest =
      kLinks - static_cast<uint32_t>(std::min<uint64_t>(position, kMaxDistance));
  // Kept as an integer, so that no pointer ever points before the input.
  const uintptr_t window = reinterpret_cast<uintptr_t>(scan) - kLinks;
  const auto bytesAt = [](uintptr_t address) { return reinterpret_cast<const uint8_t*>(address); };
  size_t candidate = static_cast<uint16_t>(head);
  size_t offset = static_cast<uint16_t>(candidate - low);
  size_t bestOffset = 0;
  // The two bytes at the end of the best match so far, then the first two, tell
  // most candidates apart before any longer comparison.
  const uint16_t scanStart = Load16(scan);
  uint16_t scanEnd = Load16(scan + best - 1);
  uintptr_t windowEnd = window + best - 1;
  for (;;) {
    if (Load16(bytesAt(windowEnd + offset)) == scanEnd &&
        Load16(bytesAt(window + offset)) == scanStart) [[unlikely]] {
      const uint8_t* match = bytesAt(window + offset);
      const uint32_t length = 2 + CommonLength(scan + 2, match + 2, limitLength - 2);
      if (length > best) {
        bestOffset = offset;
        best = length;
        if (length >= nice) break;
        scanEnd = Load16(scan + best - 1);
        windowEnd = window + best - 1;
      }
    }
    candidate = prev[candidate];
    offset = static_cast<uint16_t>(candidate - low);
    if (offset <= nearest || --chain == 0) break;
  }
  if (bestOffset != 0) matchStart = position - (kLinks - bestOffset);
  return best;
}

void LazyMatchParser::SkipRun(ParseState& s, uint64_t bound, std::vector<Symbol>& out) {
  // The loop top at s follows a match of kMaxMatch at distance 1 in a run of
  // the byte before it. While the run goes on, every search there finds the
  // byte before at once (it heads the chain), so the parse takes kMaxMatch at
  // distance 1 with the next byte's search skipped, and puts every position
  // on that one chain: each a link of 1 to the one before. Whole matches are
  // taken while the run covers them, their sources and the hash of their last
  // position, and while every loop top passed stays below bound.
  const uint64_t start = s.position;
  const uint64_t most = (bound - start) / kMaxMatch;
  if (most == 0) return;
  const uint8_t byte = *At(start - 1);
  const uint8_t* from = At(start);
  const uint64_t wanted = most * kMaxMatch + 2;  // within the input: bound is
  const uint64_t run = RunLength(from, static_cast<size_t>(wanted), byte);
  if (run < kMaxMatch + 2) return;
  const uint64_t matches = std::min(most, (run - 2) / kMaxMatch);
  const uint64_t end = start + matches * kMaxMatch;
  out.insert(out.end(), matches, MatchSymbol(kMaxMatch, 1));
  // Only the links of the last 64 KiB of positions can still be read.
  for (uint64_t p = std::max(start, end > kLinks ? end - kLinks : 0); p < end; ++p) {
    prev_[LinkIndex(p)] = static_cast<uint16_t>(p - 1);
  }
  head_[HashOf(from)] = static_cast<uint32_t>(end - 1);
  s.position = end;
  s.matchStart = end - kMaxMatch - 1;
}

void LazyMatchParser::Parse(uint64_t stop, std::vector<Symbol>& out, std::vector<LoopTop>* record,
                            uint64_t recordFrom, uint64_t recordTo) {
  // A local copy, kept in registers: the symbols written cannot touch it.
  ParseState s = state_;
  while (!done_ && s.position < stop) {
    const uint64_t lookahead = end_ - s.position;
    if (!final_ && lookahead < kMinLookahead) break;  // more input first
    if (record != nullptr && s.position >= recordFrom && s.position < recordTo) {
      record->push_back(LoopTop{s, out.size()});
    }
    if (lookahead == 0) {
      if (s.matchAvailable) out.push_back(LiteralSymbol(*At(s.position - 1)));
      s.matchAvailable = false;
      done_ = true;
      ClearHeadsOfSmallInput();
      break;
    }
    uint32_t hashHead = 0;
    if (lookahead >= kMinMatch) hashHead = Insert(s.position);
    // The next position is most often the one after: its head is fetched
    // while this one's chain is searched.
    if (lookahead > kMinMatch) __builtin_prefetch(&head_[HashOf(At(s.position + 1))]);
    const uint32_t prevLength = s.matchLength;
    const uint64_t prevMatch = s.matchStart;
    s.matchLength = kMinMatch - 1;
    if (hashHead != 0 && prevLength < kMaxLazy && s.position - hashHead <= kMaxDistance) {
      s.matchLength = LongestMatch(s.position, hashHead, prevLength, lookahead, s.matchStart);
      if (s.matchLength == kMinMatch && s.position - s.matchStart > kTooFar) {
        s.matchLength = kMinMatch - 1;
      }
    }
    if (prevLength >= kMinMatch && s.matchLength <= prevLength) {
      // The match one byte back is at least as long: take it.
      const uint32_t distance = static_cast<uint32_t>(s.position - 1 - prevMatch);
      out.push_back(MatchSymbol(prevLength, distance));
      const uint64_t last = s.position + prevLength - 2;  // the match's last position
      const uint64_t maxInsert = end_ - kMinMatch;        // the last with three bytes
      for (uint64_t p = s.position + 1; p <= last; ++p) {
        if (p <= maxInsert) Insert(p);
      }
      s.position = last + 1;
      s.matchAvailable = false;
      s.matchLength = kMinMatch - 1;
      if (prevLength == kMaxMatch && distance == 1) [[unlikely]] {
        // Inside a run of one byte: its whole matches at once, stopping
        // before stop, the recorded range and the lookahead's bound.
        uint64_t bound = std::min(stop, end_ > kMinLookahead ? end_ - kMinLookahead : 0);
        if (record != nullptr && s.position < recordTo) bound = std::min(bound, recordFrom);
        if (bound > s.position) SkipRun(s, bound, out);
      }
    } else if (s.matchAvailable) {
      out.push_back(LiteralSymbol(*At(s.position - 1)));
      ++s.position;
    } else {
      s.matchAvailable = true;
      ++s.position;
    }
  }
  state_ = s;
}

}  // namespace quarlix::flate

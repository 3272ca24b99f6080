#include "archive/deflate_block_writer.h"

#include <algorithm>
#include <array>

#include "archive/little_endian.h"

namespace quarlix::flate {
namespace {

constexpr int kLiteralCodes = 286;  // 256 bytes, the end of a block, 29 lengths
constexpr int kDistanceCodes = 30;
constexpr int kLengthCodes = 19;  // of the code lengths: 0..15, then the three repeats
constexpr int kEndOfBlock = 256;
constexpr int kRepeatPrevious = 16;  // 3..6 times the previous length, 2 extra bits
constexpr int kRepeatZero = 17;      // 3..10 zeros, 3 extra bits
constexpr int kRepeatZeroLong = 18;  // 11..138 zeros, 7 extra bits
// The most whole bytes one symbol's bits make, with 7 bits left before them: a
// length code and its extra bits, a distance code and its extra bits.
constexpr size_t kMaxSymbolBytes = (7 + 15 + 5 + 15 + 13) / 8;

constexpr uint8_t kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtraBits[kDistanceCodes] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                        4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                        9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kLengthCodeExtraBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 2, 3, 7};
// The order the code lengths' code lengths are sent in.
constexpr uint8_t kLengthCodeOrder[kLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// Length code (0..28) for a match length minus 3.
constexpr uint8_t LengthCodeOf(uint32_t lengthIndex) {
  if (lengthIndex < 8) return static_cast<uint8_t>(lengthIndex);
  if (lengthIndex == 255) return 28;
  int log = 0;
  while ((lengthIndex >> (log + 1)) != 0) ++log;
  return static_cast<uint8_t>(4 * (log - 1) + ((lengthIndex >> (log - 2)) & 3));
}
constexpr uint32_t LengthBase(int code) {
  if (code < 8) return static_cast<uint32_t>(code);
  if (code == 28) return 255;
  return static_cast<uint32_t>(4 + (code & 3)) << (code / 4 - 1);
}
// Distance code (0..29) for a distance minus 1.
inline int DistanceCodeOf(uint32_t distanceIndex) {
  if (distanceIndex < 4) return static_cast<int>(distanceIndex);
  const int log = 31 - __builtin_clz(distanceIndex);
  return 2 * log + static_cast<int>((distanceIndex >> (log - 1)) & 1);
}
constexpr uint32_t DistanceBase(int code) {
  if (code < 4) return static_cast<uint32_t>(code);
  return static_cast<uint32_t>(2 + (code & 1)) << (code / 2 - 1);
}

struct StaticTables {
  std::array<uint8_t, 256> lengthCode{};
  std::array<uint8_t, 288> fixedLiteralLengths{};
  std::array<uint16_t, 288> fixedLiteralCodes{};
  std::array<uint8_t, kDistanceCodes> fixedDistanceLengths{};
  std::array<uint16_t, kDistanceCodes> fixedDistanceCodes{};

  StaticTables() {
    for (uint32_t i = 0; i < 256; ++i) lengthCode[i] = LengthCodeOf(i);
    for (int n = 0; n < 288; ++n) {
      fixedLiteralLengths[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
    }
    AssignCodes(fixedLiteralLengths.data(), 288, fixedLiteralCodes.data());
    fixedDistanceLengths.fill(5);
    AssignCodes(fixedDistanceLengths.data(), kDistanceCodes, fixedDistanceCodes.data());
  }
};

const StaticTables& Tables() {
  static const StaticTables tables;
  return tables;
}

// Splits the lengths of code[0..maxCode] into the runs that the code lengths'
// alphabet sends. visit(length, count, previous, minCount) is called once per
// run: count lengths equal to length, previous the length of the run before
// it (-1 for the first), and minCount the shortest run that a repeat code
// may send (shorter runs go length by length).
template <typename Visit>
void ForEachLengthRun(const HuffmanCode& code, int maxCode, Visit visit) {
  int previous = -1;
  int next = code.length[0];
  int count = 0;
  int maxCount = next == 0 ? 138 : 7;
  int minCount = next == 0 ? 3 : 4;
  for (int n = 0; n <= maxCode; ++n) {
    const int current = next;
    next = n + 1 <= maxCode ? code.length[n + 1] : -1;
    if (++count < maxCount && current == next) continue;
    visit(current, count, previous, minCount);
    count = 0;
    previous = current;
    if (next == 0) {
      maxCount = 138, minCount = 3;
    } else if (current == next) {
      maxCount = 6, minCount = 3;
    } else {
      maxCount = 7, minCount = 4;
    }
  }
}

}  // namespace

BlockWriter::BlockWriter() { Reset(); }

void BlockWriter::Reset() {
  position_ = 0;
  blockStart_ = 0;
  windowBase_ = 0;
  slideCheckFrom_ = kWindowSize + kMaxDistance;
  block_.resize(kBlockSymbols);
  blockSymbols_ = 0;
  literals_ = HuffmanCode{};
  distances_ = HuffmanCode{};
  literals_.frequency[kEndOfBlock] = 1;
  bitBuffer_ = 0;
  bitCount_ = 0;
}

void BlockWriter::PassLoopTop(uint64_t position, uint64_t total) {
  // zlib slides its 64 KiB window down by 32 KiB when it refills it with the
  // parse this far in: when less than kMinLookahead bytes are left in the window
  // (so at most at the end of the input) and the position is past the window's
  // first half plus kMaxDistance.
  const bool nearEnd = total != kUnknownTotal && position + kMinLookahead > total;
  const uint64_t threshold = kWindowSize + kMaxDistance + (nearEnd ? 0 : 1);
  if (position - windowBase_ >= threshold) {
    windowBase_ += kWindowSize;
    slideCheckFrom_ = windowBase_ + kWindowSize + kMaxDistance;
  }
}

void BlockWriter::Add(const Symbol* symbols, size_t count, uint64_t total, const InputView& input,
                      std::vector<uint8_t>& out) {
  const StaticTables& tables = Tables();
  size_t i = 0;
  while (i < count) {
    // Up to the end of the block, in locals: the loop stores nothing else.
    const size_t take = std::min(count - i, size_t{kBlockSymbols} - blockSymbols_);
    Symbol* block = block_.data() + blockSymbols_;
    uint64_t position = position_;
    for (size_t k = 0; k < take; ++k) {
      const Symbol symbol = symbols[i + k];
      // A symbol starting at q is emitted at the loop top of q + 1. Below
      // slideCheckFrom_ neither loop top can slide the window.
      if (position + 1 >= slideCheckFrom_) [[unlikely]] {
        PassLoopTop(position, total);
        PassLoopTop(position + 1, total);
      }
      if (IsLiteral(symbol)) {
        ++literals_.frequency[symbol & 0xff];
        ++position;
      } else {
        ++literals_.frequency[kEndOfBlock + 1 + tables.lengthCode[symbol & 0xff]];
        ++distances_.frequency[DistanceCodeOf(SymbolDistance(symbol) - 1)];
        position += SymbolLength(symbol);
      }
      block[k] = symbol;
    }
    i += take;
    blockSymbols_ += take;
    position_ = position;
    // The byte before the end, emitted after the parse ended, never ends a
    // block by itself: it joins the last one.
    if (blockSymbols_ == kBlockSymbols && !(IsLiteral(block_.back()) && position_ == total)) {
      FlushBlock(false, input, out);
    }
  }
}

void BlockWriter::Finish(const InputView& input, std::vector<uint8_t>& out) {
  PassLoopTop(position_, position_);
  FlushBlock(true, input, out);
  AlignToByte(out);
}

inline void BlockWriter::SendBits(uint32_t value, int bits, std::vector<uint8_t>& out) {
  bitBuffer_ |= uint64_t{value} << bitCount_;
  bitCount_ += bits;
  if (bitCount_ >= 32) {
    const uint32_t word = static_cast<uint32_t>(bitBuffer_);
    out.insert(out.end(), {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                           static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)});
    bitBuffer_ >>= 32;
    bitCount_ -= 32;
  }
}

void BlockWriter::AlignToByte(std::vector<uint8_t>& out) {
  while (bitCount_ > 0) {
    out.push_back(static_cast<uint8_t>(bitBuffer_));
    bitBuffer_ >>= 8;
    bitCount_ -= 8;
  }
  bitBuffer_ = 0;
  bitCount_ = 0;
}

// Counts what sending the lengths of code[0..maxCode] will use of the code
// lengths' alphabet: runs of a length as repeats, runs of zeros as zero runs.
void BlockWriter::CountTreeLengths(const HuffmanCode& code, int maxCode) {
  ForEachLengthRun(code, maxCode, [&](int current, int count, int previous, int minCount) {
    if (count < minCount) {
      lengthCodes_.frequency[current] =
          static_cast<uint16_t>(lengthCodes_.frequency[current] + count);
    } else if (current != 0) {
      if (current != previous) ++lengthCodes_.frequency[current];
      ++lengthCodes_.frequency[kRepeatPrevious];
    } else if (count <= 10) {
      ++lengthCodes_.frequency[kRepeatZero];
    } else {
      ++lengthCodes_.frequency[kRepeatZeroLong];
    }
  });
}

// Sends the lengths of code[0..maxCode] as CountTreeLengths counted them.
void BlockWriter::SendTreeLengths(const HuffmanCode& code, int maxCode, std::vector<uint8_t>& out) {
  const auto send = [&](int symbol) {
    SendBits(lengthCodes_.code[symbol], lengthCodes_.length[symbol], out);
  };
  ForEachLengthRun(code, maxCode, [&](int current, int count, int previous, int minCount) {
    if (count < minCount) {
      do send(current);
      while (--count != 0);
    } else if (current != 0) {
      if (current != previous) {
        send(current);
        --count;
      }
      send(kRepeatPrevious);
      SendBits(static_cast<uint32_t>(count - 3), 2, out);
    } else if (count <= 10) {
      send(kRepeatZero);
      SendBits(static_cast<uint32_t>(count - 3), 3, out);
    } else {
      send(kRepeatZeroLong);
      SendBits(static_cast<uint32_t>(count - 11), 7, out);
    }
  });
}

void BlockWriter::SendSymbols(const uint16_t* literalCodes, const uint8_t* literalLengths,
                              const uint16_t* distanceCodes, const uint8_t* distanceLengths,
                              std::vector<uint8_t>& out) {
  const StaticTables& tables = Tables();
  // The bits go straight into out, whole bytes after each symbol: out grows
  // once by the most the block can take and shrinks to what was written. The
  // bit buffer is kept in locals, which stores into out cannot touch.
  const size_t start = out.size();
  out.resize(start + (blockSymbols_ + 2) * kMaxSymbolBytes + sizeof(uint64_t));
  uint8_t* at = out.data() + start;
  uint64_t bits = bitBuffer_;
  int count = bitCount_;
  const auto put = [&](uint32_t value, int length) {
    bits |= uint64_t{value} << count;
    count += length;
  };
  // At most 7 bits stay behind, so a symbol's 48 bits always fit.
  const auto flushBytes = [&] {
    EncodeFixed64(at, bits);
    at += count >> 3;
    bits >>= count & ~7;
    count &= 7;
  };
  flushBytes();
  const Symbol* const symbols = block_.data();
  for (size_t i = 0, end = blockSymbols_; i < end; ++i) {
    const Symbol symbol = symbols[i];
    const uint32_t value = symbol & 0xff;
    if (IsLiteral(symbol)) {
      put(literalCodes[value], literalLengths[value]);
    } else {
      // A code without extra bits adds nothing: its value is its base.
      const int lengthCode = tables.lengthCode[value];
      const int literalCode = kEndOfBlock + 1 + lengthCode;
      put(literalCodes[literalCode], literalLengths[literalCode]);
      put(value - LengthBase(lengthCode), kLengthExtraBits[lengthCode]);
      const uint32_t distanceIndex = SymbolDistance(symbol) - 1;
      const int distanceCode = DistanceCodeOf(distanceIndex);
      put(distanceCodes[distanceCode], distanceLengths[distanceCode]);
      put(distanceIndex - DistanceBase(distanceCode), kDistanceExtraBits[distanceCode]);
    }
    flushBytes();
  }
  put(literalCodes[kEndOfBlock], literalLengths[kEndOfBlock]);
  flushBytes();
  out.resize(static_cast<size_t>(at - out.data()));
  bitBuffer_ = bits;
  bitCount_ = count;
}

void BlockWriter::FlushBlock(bool last, const InputView& input, std::vector<uint8_t>& out) {
  const StaticTables& tables = Tables();
  const uint64_t storedLength = position_ - blockStart_;
  // zlib stores a block only while all of its bytes are in its window.
  const bool storable = blockStart_ >= windowBase_;

  BlockCost cost;
  const int maxLiteral = BuildHuffmanCode(literals_, kLiteralCodes, 15, kLengthExtraBits,
                                          kEndOfBlock + 1, tables.fixedLiteralLengths.data(), cost);
  const int maxDistance = BuildHuffmanCode(distances_, kDistanceCodes, 15, kDistanceExtraBits, 0,
                                           tables.fixedDistanceLengths.data(), cost);
  lengthCodes_ = HuffmanCode{};
  CountTreeLengths(literals_, maxLiteral);
  CountTreeLengths(distances_, maxDistance);
  BlockCost treeCost;
  BuildHuffmanCode(lengthCodes_, kLengthCodes, 7, kLengthCodeExtraBits, 0, nullptr, treeCost);
  int maxOrderIndex = kLengthCodes - 1;
  while (maxOrderIndex >= 3 && lengthCodes_.length[kLengthCodeOrder[maxOrderIndex]] == 0) {
    --maxOrderIndex;
  }
  const uint64_t dynamicBits =
      cost.dynamic + treeCost.dynamic + 3 * (static_cast<uint64_t>(maxOrderIndex) + 1) + 5 + 5 + 4;
  uint64_t bestBytes = (dynamicBits + 3 + 7) >> 3;
  const uint64_t fixedBytes = (cost.fixed + 3 + 7) >> 3;
  if (fixedBytes <= bestBytes) bestBytes = fixedBytes;

  const uint32_t lastBit = last ? 1 : 0;
  if (storedLength + 4 <= bestBytes && storable) {
    SendBits(lastBit, 3, out);
    AlignToByte(out);
    const uint16_t length = static_cast<uint16_t>(storedLength);
    const uint16_t complement = static_cast<uint16_t>(~length);
    out.insert(out.end(),
               {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                static_cast<uint8_t>(complement), static_cast<uint8_t>(complement >> 8)});
    const uint8_t* bytes = input.data + (blockStart_ - input.base);
    out.insert(out.end(), bytes, bytes + storedLength);
  } else if (fixedBytes == bestBytes) {
    SendBits((1u << 1) + lastBit, 3, out);
    SendSymbols(tables.fixedLiteralCodes.data(), tables.fixedLiteralLengths.data(),
                tables.fixedDistanceCodes.data(), tables.fixedDistanceLengths.data(), out);
  } else {
    SendBits((2u << 1) + lastBit, 3, out);
    SendBits(static_cast<uint32_t>(maxLiteral + 1 - 257), 5, out);
    SendBits(static_cast<uint32_t>(maxDistance + 1 - 1), 5, out);
    SendBits(static_cast<uint32_t>(maxOrderIndex + 1 - 4), 4, out);
    for (int rank = 0; rank <= maxOrderIndex; ++rank) {
      SendBits(lengthCodes_.length[kLengthCodeOrder[rank]], 3, out);
    }
    SendTreeLengths(literals_, maxLiteral, out);
    SendTreeLengths(distances_, maxDistance, out);
    SendSymbols(literals_.code, literals_.length, distances_.code, distances_.length, out);
  }

  blockSymbols_ = 0;
  blockStart_ = position_;
  literals_ = HuffmanCode{};
  distances_ = HuffmanCode{};
  literals_.frequency[kEndOfBlock] = 1;
}

}  // namespace quarlix::flate

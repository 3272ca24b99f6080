// The second half of the deflate encoder: cuts the parser's symbols into
// blocks and writes each block in the cheapest of stored, fixed and dynamic
// Huffman codes, bit for bit as zlib's compress does at level 6.
//
// A block ends after kBlockSymbols symbols and at the end of the input. A
// block may be stored only while its bytes are still in zlib's 64 KiB sliding
// window; the writer follows where that window stands from the positions the
// parse passes through, so the choice is the same as zlib's.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/deflate_symbols.h"
#include "archive/huffman_tree.h"

namespace quarlix::flate {

// The input bytes the writer may need for a stored block: [base, end) at data.
struct InputView {
  const uint8_t* data = nullptr;
  uint64_t base = 0;
  uint64_t end = 0;
};

class BlockWriter {
 public:
  BlockWriter();

  // Starts a new stream at input position 0.
  void Reset();
  // The position after the symbols taken so far.
  uint64_t Position() const { return position_; }
  // The first input position a stored block could still need: input before it
  // may be dropped.
  uint64_t OldestNeeded() const { return windowBase_ < blockStart_ ? blockStart_ : windowBase_; }
  // Takes the next symbols, writing every block they complete to out. total is
  // the input's whole length, or kUnknownTotal while it is not known (it must
  // be known before a symbol that ends within kMinLookahead of the end).
  // input holds at least [OldestNeeded(), end of these symbols).
  void Add(const Symbol* symbols, size_t count, uint64_t total, const InputView& input,
           std::vector<uint8_t>& out);
  // Writes the last block (the input ends at total, the position reached) and
  // pads the last byte.
  void Finish(const InputView& input, std::vector<uint8_t>& out);

  static constexpr uint64_t kUnknownTotal = ~uint64_t{0};

 private:
  void PassLoopTop(uint64_t position, uint64_t total);
  void FlushBlock(bool last, const InputView& input, std::vector<uint8_t>& out);
  void SendBits(uint32_t value, int bits, std::vector<uint8_t>& out);
  void AlignToByte(std::vector<uint8_t>& out);
  void SendTreeLengths(const HuffmanCode& code, int maxCode, std::vector<uint8_t>& out);
  void CountTreeLengths(const HuffmanCode& code, int maxCode);
  void SendSymbols(const uint16_t* literalCodes, const uint8_t* literalLengths,
                   const uint16_t* distanceCodes, const uint8_t* distanceLengths,
                   std::vector<uint8_t>& out);

  uint64_t position_ = 0;
  uint64_t blockStart_ = 0;
  uint64_t windowBase_ = 0;  // the input position at the start of zlib's window
  // The lowest position at whose loop top zlib's window may slide.
  uint64_t slideCheckFrom_ = kWindowSize + kMaxDistance;
  std::vector<Symbol> block_;  // kBlockSymbols long, the block's symbols first
  size_t blockSymbols_ = 0;
  HuffmanCode literals_;
  HuffmanCode distances_;
  HuffmanCode lengthCodes_;  // the code of the code lengths
  uint64_t bitBuffer_ = 0;
  int bitCount_ = 0;
};

}  // namespace quarlix::flate

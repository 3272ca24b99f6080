// Building a length-limited Huffman code from symbol frequencies exactly as
// zlib does: the same heap order, the same tie breaking by subtree depth, the
// same repair of lengths over the limit. The code lengths, and so the bytes of
// every dynamic block, depend on these details, not only on the frequencies.
#pragma once

#include <cstdint>

namespace quarlix::flate {

// The largest alphabet: 286 literal/length codes.
inline constexpr int kMaxAlphabet = 286;

struct HuffmanCode {
  uint16_t frequency[kMaxAlphabet + 1] = {};  // one past the end: room for a guard
  uint8_t length[kMaxAlphabet + 1] = {};
  uint16_t code[kMaxAlphabet] = {};  // bit-reversed, ready to be sent first bit first
};

// What a tree costs, in bits, accumulated over the trees of a block.
struct BlockCost {
  uint64_t dynamic = 0;  // with the dynamic codes, their extra bits included
  uint64_t fixed = 0;    // with the fixed codes, their extra bits included
};

// Builds lengths and codes of code for the first symbols entries of its
// frequencies, no length above maxLength. Fewer than two used symbols are made
// two by giving a frequency of 1 to symbol 0 or 1 (or 2), as zlib does, since a
// code needs two. extraBits[n - extraBase] is the count of extra bits sent
// after symbol n (for n >= extraBase; extraBits may be null). fixedLengths,
// when not null, are the fixed code's lengths to cost the block with. Returns
// the highest symbol with a length.
int BuildHuffmanCode(HuffmanCode& code, int symbols, int maxLength, const uint8_t* extraBits,
                     int extraBase, const uint8_t* fixedLengths, BlockCost& cost);

// Assigns canonical codes to lengths[0..count), bit-reversed.
void AssignCodes(const uint8_t* lengths, int count, uint16_t* codes);

}  // namespace quarlix::flate

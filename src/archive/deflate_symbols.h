// The fixed parameters of the deflate encoder and the symbols its parser hands
// to the block writer.
//
// The encoder reproduces, byte for byte, the zlib stream that zlib's compress
// gives at its default level 6: a lazy-matching parse over a 32 KiB window with
// a 15-bit rolling hash of three bytes, then blocks of at most 16,383 symbols,
// each written as stored, fixed or dynamic Huffman codes, whichever is
// smallest. The constants below are that level's parameters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarlix::flate {

inline constexpr uint32_t kWindowSize = 32768;
inline constexpr uint32_t kMinMatch = 3;
inline constexpr uint32_t kMaxMatch = 258;
// Bytes that must follow the parse position before it goes on (unless the
// input has ended): a whole longest match plus the next string's hash.
inline constexpr uint32_t kMinLookahead = kMaxMatch + kMinMatch + 1;
// Matches reach no farther back than this, so that a whole match and the
// lookahead always fit in the window.
inline constexpr uint32_t kMaxDistance = kWindowSize - kMinLookahead;
inline constexpr uint32_t kHashBits = 15;
inline constexpr uint32_t kHashSize = 1u << kHashBits;
inline constexpr uint32_t kMaxChain = 128;
// A match at least this long makes the next search four times shorter.
inline constexpr uint32_t kGoodLength = 8;
// A match at least this long is taken without looking one byte further.
inline constexpr uint32_t kMaxLazy = 16;
// A match this long ends the search.
inline constexpr uint32_t kNiceLength = 128;
// A three-byte match farther back than this costs more than three literals.
inline constexpr uint32_t kTooFar = 4096;
// A block ends after this many symbols.
inline constexpr uint32_t kBlockSymbols = 16383;

// A symbol packed into 32 bits: a literal byte (distance 0) or a match of
// length 3..258 at a distance of 1..32768, as distance << 8 | (length - 3).
using Symbol = uint32_t;

inline constexpr Symbol LiteralSymbol(uint8_t byte) { return byte; }
inline constexpr Symbol MatchSymbol(uint32_t length, uint32_t distance) {
  return distance << 8 | (length - kMinMatch);
}
inline constexpr uint32_t SymbolDistance(Symbol symbol) { return symbol >> 8; }
inline constexpr bool IsLiteral(Symbol symbol) { return SymbolDistance(symbol) == 0; }
// The number of input bytes the symbol stands for.
inline constexpr uint32_t SymbolLength(Symbol symbol) {
  return IsLiteral(symbol) ? 1 : (symbol & 0xff) + kMinMatch;
}

}  // namespace quarlix::flate

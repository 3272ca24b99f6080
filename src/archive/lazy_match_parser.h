// The lazy-matching parse of deflate at level 6: turns input into literals and
// matches exactly as zlib's compress does at its default level.
//
// Every position with three bytes after it goes into hash chains; at each
// position the chain is searched for the longest match within kMaxDistance,
// and a match is taken only if the match found one byte later is not longer.
// What the parser does at a position depends only on the input, the 32 KiB
// before the position and its ParseState there, so a parser may start in the
// middle of the input once the window before its start is inserted: from the
// first position where its state equals that of a parser coming from the start,
// both produce the same symbols.
//
// Positions are absolute offsets in the input, below 4 GiB.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/deflate_symbols.h"

namespace quarlix::flate {

// The parser's state at the top of its loop.
struct ParseState {
  uint64_t position = 0;
  bool matchAvailable = false;           // the byte before position is not yet emitted
  uint32_t matchLength = kMinMatch - 1;  // of the best match starting there (2: none)
  uint64_t matchStart = 0;               // where that match's source starts
  bool operator==(const ParseState& other) const {
    return position == other.position && matchAvailable == other.matchAvailable &&
           matchLength == other.matchLength &&
           (matchLength < kMinMatch || matchStart == other.matchStart);
  }
};

// A loop top passed while recording: the state there and how many symbols the
// parser had emitted before it.
struct LoopTop {
  ParseState state;
  size_t symbols = 0;
};

class LazyMatchParser {
 public:
  LazyMatchParser();

  // Starts afresh at start: no match pending, empty hash chains.
  void Reset(uint64_t start);
  // The input the parser reads: bytes [base, end) at data. It must hold the
  // window before the parse position (kWindowSize bytes, or from 0). final says
  // that end is the end of the whole input.
  void SetInput(const uint8_t* data, uint64_t base, uint64_t end, bool final);
  // Puts positions [from, to) into the hash chains, in order, as a parse from
  // the start would have: the window before a start in the middle.
  void InsertWindow(uint64_t from, uint64_t to);
  // Parses from loop top to loop top while the position is below stop and
  // enough input follows, appending the symbols emitted to out. With record,
  // appends every loop top passed in [recordFrom, recordTo) to it.
  void Parse(uint64_t stop, std::vector<Symbol>& out, std::vector<LoopTop>* record = nullptr,
             uint64_t recordFrom = 0, uint64_t recordTo = 0);
  const ParseState& State() const { return state_; }

 private:
  uint32_t Insert(uint64_t position);
  // The longest match at position (at least prevLength long), its source's
  // start put in matchStart when one longer than prevLength is found.
  uint32_t LongestMatch(uint64_t position, uint32_t head, uint32_t prevLength, uint64_t lookahead,
                        uint64_t& matchStart);
  // Once a small final input is parsed, sets its heads back to 0, so that the
  // next Reset need not clear the whole table.
  void ClearHeadsOfSmallInput();
  // Takes whole matches through a run of one byte at once (see the .cpp).
  void SkipRun(ParseState& s, uint64_t bound, std::vector<Symbol>& out);
  const uint8_t* At(uint64_t position) const { return data_ + (position - base_); }

  std::unique_ptr<uint32_t[]> head_;  // per hash: the last position inserted (0: none)
  // Per position in the last 64 KiB: the low 16 bits of the one before it on
  // its chain.
  std::unique_ptr<uint16_t[]> prev_;
  const uint8_t* data_ = nullptr;
  uint64_t base_ = 0;
  uint64_t end_ = 0;
  bool final_ = false;
  bool done_ = false;
  bool headsClear_ = true;  // every head is 0 already
  ParseState state_;
};

}  // namespace quarlix::flate

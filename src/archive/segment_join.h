// Where the parses of two neighbouring segments of one input meet: the
// stretch of loop tops compared, and the first loop top both pass in the same
// state, from which on they emit the same symbols (see DeflateEncoder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/deflate_block_writer.h"
#include "archive/lazy_match_parser.h"

namespace quarlix::flate {

// The loop tops compared where two segments meet, [from, to).
struct JoinWindow {
  uint64_t from = 0;
  uint64_t to = 0;
};

struct Join {
  size_t before;  // symbols of the earlier parse up to the join
  size_t after;   // symbols of the later parse up to the join
};

// The first loop top both parses pass in the same state, if any.
bool FindJoin(const std::vector<LoopTop>& earlier, const std::vector<LoopTop>& later, Join& join);

// Two parses coming into a run of one byte each take matches of kMaxMatch at
// distance 1 through it, every kMaxMatch bytes, and agree in it only where
// those steps happen to line up: mostly not before the run ends. So for a
// boundary inside such a run (and the runs right behind it) the parses are
// compared from just before where the runs end, if that is before limit;
// otherwise over the joinSpan bytes from the boundary on. view holds the input
// from before the boundary up to limit.
JoinWindow JoinWindowAt(const InputView& view, uint64_t boundary, uint64_t limit,
                        uint64_t joinSpan);

}  // namespace quarlix::flate

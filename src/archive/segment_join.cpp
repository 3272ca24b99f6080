#include "archive/segment_join.h"

#include <algorithm>

#include "archive/byte_run.h"

namespace quarlix::flate {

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

JoinWindow JoinWindowAt(const InputView& view, uint64_t boundary, uint64_t limit,
                        uint64_t joinSpan) {
  const auto byteAt = [&](uint64_t position) { return view.data[position - view.base]; };
  // The first position from from on, before to, that does not hold byte (or to).
  const auto runUntil = [&](uint64_t from, uint64_t to, uint8_t byte) {
    return from + RunLength(view.data + (from - view.base), static_cast<size_t>(to - from), byte);
  };
  uint64_t runEnd = boundary;
  if (boundary > 0 && boundary < limit && byteAt(boundary - 1) == byteAt(boundary)) {
    // Through the run the boundary is in, and every run of at least a whole
    // match right after it.
    uint8_t byte = byteAt(boundary);
    for (;;) {
      runEnd = runUntil(runEnd, limit, byte);
      if (runEnd == limit) return {boundary, boundary + joinSpan};
      const uint64_t next = runEnd;
      byte = byteAt(next);
      runEnd = runUntil(runEnd, std::min(limit, next + kMaxMatch), byte);
      if (runEnd - next < kMaxMatch) {
        runEnd = next;
        break;
      }
    }
  }
  if (runEnd - boundary < kMaxMatch) return {boundary, boundary + joinSpan};
  return {std::max(boundary, runEnd - 2 * kMaxMatch), runEnd + joinSpan};
}

}  // namespace quarlix::flate

#include "archive/huffman_tree.h"

#include <algorithm>

namespace quarlix::flate {
namespace {

constexpr int kMaxBits = 15;
constexpr int kHeapSize = 2 * kMaxAlphabet + 1;

// A heap of tree nodes (symbols and inner nodes) by frequency, then depth.
struct TreeBuilder {
  uint32_t frequency[kHeapSize];
  uint16_t parent[kHeapSize];
  uint8_t length[kHeapSize];
  uint8_t depth[kHeapSize];
  int heap[kHeapSize];
  int heapLength = 0;
  int heapMax = kHeapSize;

  bool Smaller(int a, int b) const {
    return frequency[a] < frequency[b] || (frequency[a] == frequency[b] && depth[a] <= depth[b]);
  }

  // Moves the node at k down until both its children are larger.
  void SiftDown(int k) {
    const int node = heap[k];
    int child = k << 1;
    while (child <= heapLength) {
      if (child < heapLength && Smaller(heap[child + 1], heap[child])) ++child;
      if (Smaller(node, heap[child])) break;
      heap[k] = heap[child];
      k = child;
      child <<= 1;
    }
    heap[k] = node;
  }
};

}  // namespace

void AssignCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  int lengthCount[kMaxBits + 1] = {};
  for (int n = 0; n < count; ++n) ++lengthCount[lengths[n]];
  lengthCount[0] = 0;
  uint16_t next[kMaxBits + 1] = {};
  uint32_t value = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    value = (value + lengthCount[bits - 1]) << 1;
    next[bits] = static_cast<uint16_t>(value);
  }
  for (int n = 0; n < count; ++n) {
    const int bits = lengths[n];
    if (bits == 0) continue;
    uint32_t forward = next[bits]++;
    uint32_t reversed = 0;
    for (int i = 0; i < bits; ++i, forward >>= 1) reversed = (reversed << 1) | (forward & 1);
    codes[n] = static_cast<uint16_t>(reversed);
  }
}

int BuildHuffmanCode(HuffmanCode& code, int symbols, int maxLength, const uint8_t* extraBits,
                     int extraBase, const uint8_t* fixedLengths, BlockCost& cost) {
  TreeBuilder t;
  int maxCode = -1;
  for (int n = 0; n < symbols; ++n) {
    t.frequency[n] = code.frequency[n];
    if (code.frequency[n] != 0) {
      t.heap[++t.heapLength] = maxCode = n;
      t.depth[n] = 0;
    } else {
      code.length[n] = 0;
    }
  }
  // A code needs at least two symbols: add symbols of frequency 1 that cost
  // nothing in the totals.
  while (t.heapLength < 2) {
    const int node = t.heap[++t.heapLength] = maxCode < 2 ? ++maxCode : 0;
    t.frequency[node] = 1;
    code.frequency[node] = 1;
    t.depth[node] = 0;
    cost.dynamic -= 1;
    if (fixedLengths != nullptr) cost.fixed -= fixedLengths[node];
  }
  for (int n = t.heapLength / 2; n >= 1; --n) t.SiftDown(n);

  // Joins the two least frequent nodes until one is left; the order they leave
  // the heap in, kept at its top end, lists every node after its parent.
  int node = symbols;
  do {
    const int least = t.heap[1];
    t.heap[1] = t.heap[t.heapLength--];
    t.SiftDown(1);
    const int next = t.heap[1];
    t.heap[--t.heapMax] = least;
    t.heap[--t.heapMax] = next;
    t.frequency[node] = t.frequency[least] + t.frequency[next];
    t.depth[node] = static_cast<uint8_t>(std::max(t.depth[least], t.depth[next]) + 1);
    t.parent[least] = t.parent[next] = static_cast<uint16_t>(node);
    t.heap[1] = node++;
    t.SiftDown(1);
  } while (t.heapLength >= 2);
  t.heap[--t.heapMax] = t.heap[1];

  // Lengths from the root down, cut at maxLength; every node cut counts.
  int lengthCount[kMaxBits + 1] = {};
  int overflow = 0;
  t.length[t.heap[t.heapMax]] = 0;
  int h;
  for (h = t.heapMax + 1; h < kHeapSize; ++h) {
    const int n = t.heap[h];
    int bits = t.length[t.parent[n]] + 1;
    if (bits > maxLength) bits = maxLength, ++overflow;
    t.length[n] = static_cast<uint8_t>(bits);
    if (n > maxCode) continue;  // an inner node
    ++lengthCount[bits];
    const int extra = (extraBits != nullptr && n >= extraBase) ? extraBits[n - extraBase] : 0;
    const uint32_t f = t.frequency[n];
    cost.dynamic += uint64_t{f} * static_cast<uint32_t>(bits + extra);
    if (fixedLengths != nullptr) cost.fixed += uint64_t{f} * (fixedLengths[n] + extra);
  }
  if (overflow != 0) {
    // Moves leaves down from the deepest level below the limit until the
    // lengths describe a complete code again.
    do {
      int bits = maxLength - 1;
      while (lengthCount[bits] == 0) --bits;
      --lengthCount[bits];
      lengthCount[bits + 1] += 2;
      --lengthCount[maxLength];
      overflow -= 2;
    } while (overflow > 0);
    // Gives the new lengths to the leaves in order of frequency.
    for (int bits = maxLength; bits != 0; --bits) {
      int n = lengthCount[bits];
      while (n != 0) {
        const int m = t.heap[--h];
        if (m > maxCode) continue;
        if (t.length[m] != bits) {
          cost.dynamic += (static_cast<uint64_t>(bits) - t.length[m]) * t.frequency[m];
          t.length[m] = static_cast<uint8_t>(bits);
        }
        --n;
      }
    }
  }
  for (int n = 0; n <= maxCode; ++n) code.length[n] = t.frequency[n] != 0 ? t.length[n] : 0;
  AssignCodes(code.length, maxCode + 1, code.code);
  return maxCode;
}

}  // namespace quarlix::flate

#include "archive/huffman_tree.h"

#include <algorithm>
#include <array>

namespace quarlix::flate {
namespace {

constexpr int kMaxBits = 15;
constexpr int kHeapSize = 2 * kMaxAlphabet + 1;

// A node's place in the heap: its frequency above its depth, so that one
// comparison orders two nodes by frequency, then depth, as zlib's does.
uint64_t KeyOf(uint64_t frequency, int depth) {
  return frequency << 8 | static_cast<uint64_t>(depth);
}
uint32_t FrequencyOf(uint64_t key) { return static_cast<uint32_t>(key >> 8); }
int DepthOf(uint64_t key) { return static_cast<int>(key & 0xff); }

// A heap of tree nodes (symbols and inner nodes) by frequency, then depth,
// each with its key beside it, so that sifting reads one array.
struct TreeBuilder {
  struct Item {
    uint64_t key;
    int node;
  };
  Item heap[kHeapSize];
  int heapLength = 0;
  // The nodes in the order they leave the heap, from the top end down.
  int order[kHeapSize];
  int orderStart = kHeapSize;
  uint64_t key[kHeapSize];
  uint16_t parent[kHeapSize];
  uint8_t length[kHeapSize];

  // Moves the item at k down until both its children are larger.
  void SiftDown(int k) {
    const Item item = heap[k];
    int child = k << 1;
    while (child <= heapLength) {
      // The right child if it is smaller; past the end it is never read as one.
      child += static_cast<int>(child < heapLength) &
               static_cast<int>(heap[child + 1].key <= heap[child].key);
      if (item.key <= heap[child].key) break;
      heap[k] = heap[child];
      k = child;
      child <<= 1;
    }
    heap[k] = item;
  }

  void Push(int node) { heap[++heapLength] = {key[node], node}; }
};

// The low 8 bits of each byte, reversed.
constexpr std::array<uint8_t, 256> kReversedBytes = [] {
  std::array<uint8_t, 256> table{};
  for (int value = 0; value < 256; ++value) {
    int reversed = 0;
    for (int bit = 0; bit < 8; ++bit) reversed |= ((value >> bit) & 1) << (7 - bit);
    table[value] = static_cast<uint8_t>(reversed);
  }
  return table;
}();

// The low bits bits of value, reversed.
uint16_t Reverse(uint32_t value, int bits) {
  const uint32_t reversed =
      (uint32_t{kReversedBytes[value & 0xff]} << 8) | kReversedBytes[(value >> 8) & 0xff];
  return static_cast<uint16_t>(reversed >> (16 - bits));
}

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
  // Unused symbols (length 0) get a code of 0 bits: no branch to mispredict.
  for (int n = 0; n < count; ++n) {
    const int bits = lengths[n];
    codes[n] = Reverse(next[bits]++, bits);
  }
}

int BuildHuffmanCode(HuffmanCode& code, int symbols, int maxLength, const uint8_t* extraBits,
                     int extraBase, const uint8_t* fixedLengths, BlockCost& cost) {
  TreeBuilder t;
  int maxCode = -1;
  // Without branches: which symbols occur follows no pattern a branch could
  // learn. Every symbol's length starts at 0; those in the tree get theirs.
  for (int n = 0; n < symbols; ++n) {
    const uint16_t frequency = code.frequency[n];
    t.key[n] = KeyOf(frequency, 0);
    t.heap[t.heapLength + 1] = {t.key[n], n};
    t.heapLength += frequency != 0;
    maxCode = frequency != 0 ? n : maxCode;
    t.length[n] = 0;
    code.length[n] = 0;
  }
  // A code needs at least two symbols: add symbols of frequency 1 that cost
  // nothing in the totals.
  while (t.heapLength < 2) {
    const int node = maxCode < 2 ? ++maxCode : 0;
    t.key[node] = KeyOf(1, 0);
    t.Push(node);
    code.frequency[node] = 1;
    cost.dynamic -= 1;
    if (fixedLengths != nullptr) cost.fixed -= fixedLengths[node];
  }
  for (int n = t.heapLength / 2; n >= 1; --n) t.SiftDown(n);

  // Joins the two least frequent nodes until one is left; the order they leave
  // the heap in lists every node after its parent.
  int node = symbols;
  do {
    const TreeBuilder::Item least = t.heap[1];
    t.heap[1] = t.heap[t.heapLength--];
    t.SiftDown(1);
    const TreeBuilder::Item next = t.heap[1];
    t.order[--t.orderStart] = least.node;
    t.order[--t.orderStart] = next.node;
    t.key[node] = KeyOf(uint64_t{FrequencyOf(least.key)} + FrequencyOf(next.key),
                        std::max(DepthOf(least.key), DepthOf(next.key)) + 1);
    t.parent[least.node] = t.parent[next.node] = static_cast<uint16_t>(node);
    t.heap[1] = {t.key[node], node};
    ++node;
    t.SiftDown(1);
  } while (t.heapLength >= 2);
  t.order[--t.orderStart] = t.heap[1].node;

  // Lengths from the root down, cut at maxLength; every node cut counts.
  int lengthCount[kMaxBits + 1] = {};
  int overflow = 0;
  t.length[t.order[t.orderStart]] = 0;
  int h;
  for (h = t.orderStart + 1; h < kHeapSize; ++h) {
    const int n = t.order[h];
    int bits = t.length[t.parent[n]] + 1;
    if (bits > maxLength) bits = maxLength, ++overflow;
    t.length[n] = static_cast<uint8_t>(bits);
    if (n > maxCode) continue;  // an inner node
    ++lengthCount[bits];
    const int extra = (extraBits != nullptr && n >= extraBase) ? extraBits[n - extraBase] : 0;
    const uint32_t f = code.frequency[n];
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
        const int m = t.order[--h];
        if (m > maxCode) continue;
        if (t.length[m] != bits) {
          cost.dynamic += (static_cast<uint64_t>(bits) - t.length[m]) * code.frequency[m];
          t.length[m] = static_cast<uint8_t>(bits);
        }
        --n;
      }
    }
  }
  std::copy(t.length, t.length + maxCode + 1, code.length);
  AssignCodes(code.length, maxCode + 1, code.code);
  return maxCode;
}

}  // namespace quarlix::flate

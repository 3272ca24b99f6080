// Decoded entries kept in memory, at most a given number of bytes in all,
// least recently used dropped first. An entry is decoded once however many
// readers ask for it at the same time; different entries decode in parallel.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace quarlix::mount {

struct DecodedEntry {
  std::unique_ptr<unsigned char[]> bytes;
  size_t size = 0;
};
using DecodedEntryPtr = std::shared_ptr<const DecodedEntry>;

class EntryCache {
 public:
  explicit EntryCache(uint64_t capacityBytes) : capacity_(capacityBytes) {}

  uint64_t Capacity() const { return capacity_; }

  // Whether entry is kept or being decoded.
  bool Holds(uint32_t entry);

  // The decoded entry, from memory or from decode(), which is called by one
  // reader while others asking for the same entry wait. size (at most the
  // capacity) is reserved before decoding; while decodes in progress hold the
  // room, the call waits. decode() returns null on failure: the entry is not
  // kept, and every reader waiting for it gets null.
  DecodedEntryPtr Get(uint32_t entry, uint64_t size,
                      const std::function<DecodedEntryPtr()>& decode);

 private:
  struct CachedEntry {
    std::shared_future<DecodedEntryPtr> ready;
    uint64_t size = 0;
    bool loaded = false;
    std::list<uint32_t>::iterator recent;  // in recent_, once loaded
  };

  const uint64_t capacity_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::unordered_map<uint32_t, CachedEntry> cached_;
  std::list<uint32_t> recent_;  // loaded entries, most recently used first
  uint64_t used_ = 0;           // bytes of loaded entries and of decodes in progress
};

}  // namespace quarlix::mount

/*
 * Keeps decoded entries under a byte budget. Get finds an entry, or evicts and waits for room
 * under the mutex, then decodes outside the lock behind a shared future that other readers of the
 * same entry wait on. Holds also counts entries still decoding.
 */
#include "entry_cache.h"

namespace quarlix::mount {

bool EntryCache::Holds(uint32_t entry) {
  std::lock_guard lock(mutex_);
  return cached_.count(entry) != 0;
}

DecodedEntryPtr EntryCache::Get(uint32_t entry, uint64_t size,
                                const std::function<DecodedEntryPtr()>& decode) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto found = cached_.find(entry);
    if (found != cached_.end()) {
      CachedEntry& cached = found->second;
      if (cached.loaded) {
        recent_.splice(recent_.begin(), recent_, cached.recent);
        return cached.ready.get();
      }
      // Copy the future before unlocking: if the decode fails, the map entry is erased while this
      // reader still waits on it.
      const std::shared_future<DecodedEntryPtr> ready = cached.ready;
      lock.unlock();
      return ready.get();
    }
    // Only loaded entries are in recent_, so eviction never drops a decode in progress; their
    // bytes stay in used_ until they end.
    while (used_ + size > capacity_ && !recent_.empty()) {
      const auto oldest = cached_.find(recent_.back());
      used_ -= oldest->second.size;
      cached_.erase(oldest);
      recent_.pop_back();
    }
    if (used_ + size <= capacity_) break;
    // Only decodes in progress hold the room now; they end without waiting.
    room_.wait(lock);
  }

  std::promise<DecodedEntryPtr> promise;
  CachedEntry& cached = cached_[entry];
  cached.ready = promise.get_future().share();
  cached.size = size;
  used_ += size;
  lock.unlock();

  DecodedEntryPtr decoded;
  try {
    decoded = decode();
  } catch (...) {
    decoded = nullptr;  // out of memory: this read fails, the mount goes on
  }
  // Waiters are woken before the lock is taken again; only then is the entry made loaded or
  // dropped.
  promise.set_value(decoded);

  lock.lock();
  const auto mine = cached_.find(entry);
  if (decoded) {
    recent_.push_front(entry);
    mine->second.loaded = true;
    mine->second.recent = recent_.begin();
  } else {
    // Return the reserved bytes, so that callers blocked on room_ can proceed.
    used_ -= mine->second.size;
    cached_.erase(mine);
  }
  lock.unlock();
  room_.notify_all();
  return decoded;
}

}  // namespace quarlix::mount

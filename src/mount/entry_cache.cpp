#include "entry_cache.h"

namespace quarlix::mount {

bool EntryCache::Holds(uint32_t entry) {
  std::lock_guard lock(mutex_);
  return slots_.count(entry) != 0;
}

DecodedEntryPtr EntryCache::Get(uint32_t entry, uint64_t size,
                                const std::function<DecodedEntryPtr()>& decode) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto found = slots_.find(entry);
    if (found != slots_.end()) {
      Slot& slot = found->second;
      if (slot.loaded) {
        recent_.splice(recent_.begin(), recent_, slot.recent);
        return slot.ready.get();
      }
      const std::shared_future<DecodedEntryPtr> ready = slot.ready;
      lock.unlock();
      return ready.get();
    }
    while (used_ + size > capacity_ && !recent_.empty()) {
      const auto oldest = slots_.find(recent_.back());
      used_ -= oldest->second.size;
      slots_.erase(oldest);
      recent_.pop_back();
    }
    if (used_ + size <= capacity_) break;
    // Only decodes in progress hold the room now; they end without waiting.
    room_.wait(lock);
  }

  std::promise<DecodedEntryPtr> promise;
  Slot& slot = slots_[entry];
  slot.ready = promise.get_future().share();
  slot.size = size;
  used_ += size;
  lock.unlock();

  DecodedEntryPtr decoded;
  try {
    decoded = decode();
  } catch (...) {
    decoded = nullptr;  // out of memory: this read fails, the mount goes on
  }
  promise.set_value(decoded);

  lock.lock();
  const auto mine = slots_.find(entry);
  if (decoded) {
    recent_.push_front(entry);
    mine->second.loaded = true;
    mine->second.recent = recent_.begin();
  } else {
    used_ -= mine->second.size;
    slots_.erase(mine);
  }
  lock.unlock();
  room_.notify_all();
  return decoded;
}

}  // namespace quarlix::mount

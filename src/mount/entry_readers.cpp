#include "entry_readers.h"

#include <algorithm>
#include <limits>

#include "mount_messages.h"

namespace quarlix::mount {
namespace {

// Readers of one entry at once: enough for a few programs reading it at
// different places without each read moving one reader back and forth.
constexpr size_t kReadersPerEntry = 4;
// Readers kept in all; each holds its inflater and its checkpoints (up to
// 8 MiB for the largest entries), beside the cache.
constexpr size_t kMostReaders = 4;
// What a reader standing past the offset costs to bring back, in bytes to
// decode: it resumes from a checkpoint, about this far before the offset.
constexpr uint64_t kCostBackwards = uint64_t{256} << 10;

}  // namespace

EntryReaders::~EntryReaders() {
  for (Kept& kept : kept_) quarlix_reader_close(kept.reader);
}

EntryReaders::Place EntryReaders::Take(uint32_t entry, uint64_t offset, std::string* error) {
  std::unique_lock lock(mutex_);
  for (;;) {
    Place best = kept_.end();
    uint64_t bestCost = std::numeric_limits<uint64_t>::max();
    size_t ofEntry = 0;
    for (Place at = kept_.begin(); at != kept_.end(); ++at) {
      if (at->entry != entry) continue;
      ++ofEntry;
      if (at->busy) continue;
      const uint64_t place = quarlix_reader_tell(at->reader);
      const uint64_t cost = place <= offset ? offset - place : kCostBackwards;
      if (cost < bestCost) {
        best = at;
        bestCost = cost;
      }
    }
    if (best != kept_.end()) {
      best->busy = true;
      kept_.splice(kept_.begin(), kept_, best);
      return best;
    }
    if (ofEntry < kReadersPerEntry) break;
    idle_.wait(lock);
  }
  lock.unlock();
  quarlix_reader* reader = nullptr;
  if (quarlix_reader_open(archive_, entry, &reader) != QUARLIX_OK) {
    *error = quarlix_last_error();
    return kept_.end();
  }
  lock.lock();
  kept_.push_front(Kept{entry, reader, true});
  return kept_.begin();
}

void EntryReaders::Give(Place place) {
  {
    std::lock_guard lock(mutex_);
    place->busy = false;
    // Close the least recently used idle readers beyond the bound.
    for (auto at = kept_.end(); kept_.size() > kMostReaders && at != kept_.begin();) {
      --at;
      if (at->busy) continue;
      quarlix_reader_close(at->reader);
      at = kept_.erase(at);
    }
  }
  idle_.notify_all();
}

int64_t EntryReaders::Read(uint32_t entry, uint32_t entrySize, uint64_t offset, unsigned char* out,
                           size_t size, std::string* error) {
  if (offset >= entrySize) return 0;
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, entrySize - offset));
  const Place place = Take(entry, offset, error);
  if (place == kept_.end()) return -1;
  size_t done = 0;
  quarlix_status status = quarlix_reader_seek(place->reader, offset);
  while (status == QUARLIX_OK && done < wanted) {
    size_t got = 0;
    status = quarlix_reader_read(place->reader, out + done, wanted - done, &got);
    if (got == 0) break;
    done += got;
  }
  // A compressed entry's end and checksum are checked by a read there: a
  // read that reaches the end is not served until they are.
  if (status == QUARLIX_OK && done == wanted && offset + done == entrySize) {
    unsigned char beyond = 0;
    size_t got = 0;
    status = quarlix_reader_read(place->reader, &beyond, 1, &got);
    if (got != 0) status = QUARLIX_ERROR_DAMAGED;
  }
  if (status != QUARLIX_OK || done < wanted) {
    *error =
        status != QUARLIX_OK && *quarlix_last_error() != '\0'
            ? std::string(quarlix_last_error())
            : MountText(MountMessage::kEntryShort, quarlix_entry_name(archive_, entry, nullptr));
    // A reader that failed fails every later read: it is not kept.
    std::lock_guard lock(mutex_);
    quarlix_reader_close(place->reader);
    kept_.erase(place);
    idle_.notify_all();
    return -1;
  }
  Give(place);
  return static_cast<int64_t>(done);
}

}  // namespace quarlix::mount

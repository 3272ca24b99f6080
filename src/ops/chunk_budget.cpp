#include "ops/chunk_budget.h"

namespace quarlix {
namespace {

// An entry whose encoding could take more chunks than this reserves spill
// budget instead, so that one large entry never holds all the chunks.
constexpr size_t kEntryChunkLimit = 16;

size_t ChunksFor(uint64_t bytes) {
  return static_cast<size_t>((bytes + ChunkBudget::kChunkSize - 1) / ChunkBudget::kChunkSize);
}

}  // namespace

ChunkBudget::ChunkBudget(size_t chunkLimit, uint64_t spillBudget)
    : chunkLimit_(chunkLimit), spillBudget_(spillBudget) {
  allocated_.reserve(chunkLimit_);
  holders_.reserve(chunkLimit_);
}

ChunkBudget::Outcome ChunkBudget::Reserve(uint64_t bound, Room& room) {
  std::lock_guard lock(mutex_);
  if (IsSmall(bound)) {
    // A spill file for each small entry would cost more than waiting does.
    if (open_ != kNoChunk && holders_[open_] == 0) openUsed_ = 0;
    if (open_ == kNoChunk || kChunkSize - openUsed_ < bound) {
      if (!ChunkAvailable()) return Outcome::kWait;
      // The chunk given up goes back once its last small entry is written.
      if (open_ != kNoChunk && holders_[open_] == 0) freeChunks_.push_back(open_);
      open_ = TakeChunk();
      openUsed_ = 0;
    }
    room.packedChunk = open_;
    room.packed = Data(open_) + openUsed_;
    room.packedSize = static_cast<size_t>(bound);
    openUsed_ += static_cast<size_t>(bound);
    ++holders_[open_];
    return Outcome::kReserved;
  }
  const size_t needed = ChunksFor(bound);
  const bool large = needed > kEntryChunkLimit;
  const size_t available = freeChunks_.size() + (chunkLimit_ - allocated_.size());
  if (!large && needed <= available) {
    while (room.chunks.size() < needed) room.chunks.push_back(TakeChunk());
    return Outcome::kReserved;
  }
  if (spilled_ == 0 || spilled_ + bound <= spillBudget_) {
    spilled_ += bound;
    room.spill = bound;
    return Outcome::kReserved;
  }
  return large ? Outcome::kSkip : Outcome::kWait;
}

void ChunkBudget::Trim(Room& room, uint64_t used) {
  bool freed = false;
  {
    std::lock_guard lock(mutex_);
    if (room.packed != nullptr && room.packedChunk == open_ &&
        room.packed + room.packedSize == Data(open_) + openUsed_ && used < room.packedSize) {
      openUsed_ -= room.packedSize - static_cast<size_t>(used);
      room.packedSize = static_cast<size_t>(used);
    }
    freed = GiveBack(room.chunks, ChunksFor(used));
    if (freed) ++generation_;
  }
  if (freed) roomFreed_.notify_all();
}

void ChunkBudget::Release(Room& room) {
  bool freed = false;
  {
    std::lock_guard lock(mutex_);
    freed = GiveBack(room.chunks, 0);
    freed = ReleasePacked(room) || freed;
    if (room.spill > 0) {
      spilled_ -= room.spill;
      room.spill = 0;
      freed = true;
    }
    if (freed) ++generation_;
  }
  if (freed) roomFreed_.notify_all();
}

uint64_t ChunkBudget::Generation() {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool ChunkBudget::WaitForRoom(uint64_t generation) {
  std::unique_lock lock(mutex_);
  roomFreed_.wait(lock, [&] { return cancelled_ || generation_ != generation; });
  return !cancelled_;
}

void ChunkBudget::Cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  roomFreed_.notify_all();
}

// Whether a chunk can be had, free or still to be made; the caller holds the lock.
bool ChunkBudget::ChunkAvailable() const {
  return !freeChunks_.empty() || allocated_.size() < chunkLimit_;
}

// A free chunk, made if need be; the caller holds the lock and has checked
// that one is available.
size_t ChunkBudget::TakeChunk() {
  if (freeChunks_.empty()) {
    // Left uninitialised (make_unique_for_overwrite, which emscripten's libc++ lacks).
    allocated_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[kChunkSize]));
    holders_.push_back(0);
    return allocated_.size() - 1;
  }
  const size_t chunk = freeChunks_.back();
  freeChunks_.pop_back();
  return chunk;
}

// Returns chunks[from..] to the free list; the caller holds the lock. True if
// any was returned.
bool ChunkBudget::GiveBack(std::vector<size_t>& chunks, size_t from) {
  if (chunks.size() <= from) return false;
  freeChunks_.insert(freeChunks_.end(), chunks.begin() + static_cast<ptrdiff_t>(from),
                     chunks.end());
  chunks.resize(from);
  return true;
}

// Gives back a small entry's room; the caller holds the lock. True if that
// freed its chunk for others.
bool ChunkBudget::ReleasePacked(Room& room) {
  if (room.packed == nullptr) return false;
  room.packed = nullptr;
  const size_t chunk = room.packedChunk;
  if (--holders_[chunk] > 0) return false;
  if (chunk == open_) {
    openUsed_ = 0;
  } else {
    freeChunks_.push_back(chunk);
  }
  return true;
}

}  // namespace quarlix

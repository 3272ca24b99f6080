// The memory that entries encoded ahead of the writer wait in, and the spill
// budget for those that wait on disk instead.
//
// Memory comes in chunks of a fixed size, made once and reused, never more
// than a fixed number of them: memory does not depend on the files' sizes. An
// entry reserves the room its encoding could need before it is encoded, so no
// helper ever waits for room that entries behind the writer hold, and gives
// back what it did not use once it is encoded. Small entries share chunks,
// each taking only the room its encoding can need; larger ones take whole
// chunks. Large entries, and entries that are not small once the chunks run
// out, reserve bytes of the spill budget instead; small entries wait for room.
//
// Thread-safe. Waiting is by generation: read Generation() before looking for
// room, and WaitForRoom(generation) returns at once if room was freed since.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quarlix {

class ChunkBudget {
 public:
  static constexpr size_t kChunkSize = 256 << 10;

  // What one entry holds of the budget.
  struct Room {
    std::vector<size_t> chunks;  // whole chunks, in the order the bytes fill them
    uint8_t* packed = nullptr;   // or, for a small entry, room in a shared chunk
    size_t packedChunk = 0;      // the chunk that room is in
    size_t packedSize = 0;       // the room's size
    uint64_t spill = 0;          // or bytes of the spill budget
  };

  enum class Outcome {
    kReserved,  // room is reserved
    kSkip,      // a large entry that finds no room: it is to be streamed instead
    kWait,      // the entry is to wait until room is freed
  };

  // At most chunkLimit chunks in memory (20 MiB by default), and at most
  // spillBudget bytes reserved on disk, though one entry alone may always
  // reserve more than that.
  explicit ChunkBudget(size_t chunkLimit = 80, uint64_t spillBudget = 256 << 20);
  ChunkBudget(const ChunkBudget&) = delete;
  ChunkBudget& operator=(const ChunkBudget&) = delete;

  // Whether an entry whose encoding takes at most bound bytes is small.
  static bool IsSmall(uint64_t bound) { return bound <= kChunkSize / 4; }

  // Reserves room for an encoding of at most bound bytes into room, which
  // holds nothing yet.
  Outcome Reserve(uint64_t bound, Room& room);
  // Gives back what room holds beyond its first used bytes: the tail of a
  // small entry's room while nothing was given out behind it, and whole chunks.
  // Not for spill reservations, which stay until the entry is written.
  void Trim(Room& room, uint64_t used);
  // Gives back all room holds.
  void Release(Room& room);

  // The chunk's bytes; its address does not change, so it is read without
  // the lock by whoever holds the chunk.
  uint8_t* Data(size_t chunk) const { return allocated_[chunk].get(); }

  // Counts every time room is freed.
  uint64_t Generation();
  // Waits until room has been freed since generation was read. False once
  // the budget is cancelled.
  bool WaitForRoom(uint64_t generation);
  // Ends every wait, now and to come.
  void Cancel();

 private:
  bool ChunkAvailable() const;
  size_t TakeChunk();
  bool GiveBack(std::vector<size_t>& chunks, size_t from);
  bool ReleasePacked(Room& room);

  const size_t chunkLimit_;
  const uint64_t spillBudget_;
  std::mutex mutex_;
  std::condition_variable roomFreed_;
  // Every chunk made so far; room for all of them is reserved up front, so
  // that a chunk's address can be read without the lock.
  std::vector<std::unique_ptr<uint8_t[]>> allocated_;
  std::vector<size_t> holders_;  // per chunk, the small entries that have room in it
  std::vector<size_t> freeChunks_;
  static constexpr size_t kNoChunk = SIZE_MAX;
  size_t open_ = kNoChunk;  // the chunk small entries get room in
  size_t openUsed_ = 0;     // how much of it is given out, from its start
  uint64_t spilled_ = 0;    // spill budget reserved
  uint64_t generation_ = 0;
  bool cancelled_ = false;
};

}  // namespace quarlix

// Encoding the files to store ahead of the writer, on every core.
//
// Helper threads (one per core) read and encode the files after the one the
// writer is at. The writer takes entries in scan order: one a helper has
// finished, or waits for one a helper is working on, or, for one nobody has
// taken, encodes it itself. Rows, archive bytes and the failure reported are
// exactly those of storing the files one by one.
//
// Encoded bytes wait in chunks of a fixed size, allocated once and reused,
// never more than a fixed budget: memory does not depend on the files' sizes.
// A helper reserves the room an entry could need before it starts on it, so
// it never waits for memory that entries behind the writer hold, and gives back
// what it did not use as soon as the entry is encoded. Small files share
// chunks, each taking only the room its encoding can need; larger ones take
// whole chunks. Large files, and files that are not small once the chunks run
// out, are encoded into spill files beside the archive instead, within a
// budget of their own; small files wait for room instead.
//
// Helpers claim small files in runs and hand each run to the writer at once,
// so that threads wake each other once per run rather than once per file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_keys.h"
#include "archive/entry_codec.h"
#include "base/messages.h"
#include "base/thread_pool.h"
#include "ops/entry_to_store.h"
#include "ops/temporary_file.h"

namespace quarlix {

// Reads a file by its scanned path (or its SourcePath, or takes its Bytes) and
// encodes it piece by piece into sink;
// returns its CSize. A file that cannot be opened or read fails before
// anything of the failing piece is encoded; onEncodeFailure runs before a
// failure to encode or to write is passed on. onFed, if set, receives the
// size of each piece of the file once it is encoded.
uint64_t ReadAndEncode(const EntryToStore& record, EntryEncoder& encoder,
                       std::vector<uint8_t>& buffer, const ByteSink& sink,
                       const std::function<void()>& onEncodeFailure,
                       const std::function<void(size_t fileBytes)>& onFed = nullptr);

class PreparedEntries {
 public:
  struct Entry {
    enum class State { kFree, kTaken, kReady };
    State state = State::kFree;
    std::vector<size_t> chunks;           // the encoded bytes, a whole chunk at a time
    uint8_t* packed = nullptr;            // or, for a small file, room in a shared chunk
    size_t packedChunk = 0;               // the chunk that room is in
    size_t packedReserved = 0;            // the room's size
    std::optional<platform::File> spill;  // or, for a large file, a scratch file beside the archive
    uint64_t spillReserved = 0;           // of the spill budget, while spilled
    uint64_t size = 0;
    uint64_t cSize = 0;
    std::optional<FatalError> failure;
    bool failedWhileEncoding = false;  // the row starts before the message
  };

  // Starts the helpers on records[first..]. Spill files go beside archivePath.
  PreparedEntries(const std::vector<EntryToStore>& records, size_t first, const ArchiveKey& key,
                  const std::string& archivePath);
  ~PreparedEntries();
  PreparedEntries(const PreparedEntries&) = delete;
  PreparedEntries& operator=(const PreparedEntries&) = delete;

  // The entry at index, once ready, or nullptr when the caller is to encode it.
  Entry* Take(size_t index);
  // Hands the entry's bytes to write, in order, then frees its chunks or
  // removes its spill file.
  void WriteAndRelease(Entry& entry, const ByteSink& write);

 private:
  enum class Room { kReserved, kSkip, kWait };
  bool Claim(std::vector<size_t>& batch);
  Room Reserve(size_t index);
  bool ChunkAvailable() const;
  size_t TakeChunk();
  uint8_t* ChunkData(size_t chunk) const { return allocated_[chunk].get(); }
  bool GiveBack(std::vector<size_t>& chunks, size_t from);
  bool ReleasePacked(Entry& entry);
  void ShrinkPacked(Entry& entry);
  void Encode(size_t index, EntryEncoder& encoder, std::vector<uint8_t>& buffer);
  uint64_t EncodeToSpill(const EntryToStore& record, EntryEncoder& encoder,
                         std::vector<uint8_t>& buffer, Entry& entry, uint64_t& size,
                         bool& failedWhileEncoding);
  void Work();

  const std::vector<EntryToStore>& records_;
  std::vector<Entry> entries_;
  size_t next_;         // helpers look for free entries from here on
  size_t current_ = 0;  // the entry the writer is at
  // Every chunk made so far; room for all of them is reserved up front, so
  // that a chunk's address can be read without the lock.
  std::vector<std::unique_ptr<uint8_t[]>> allocated_;
  std::vector<size_t> holders_;  // per chunk, the small files that have room in it
  std::vector<size_t> freeChunks_;
  static constexpr size_t kNoChunk = SIZE_MAX;
  size_t open_ = kNoChunk;     // the chunk small files get room in
  size_t openUsed_ = 0;        // how much of it is given out, from its start
  uint64_t spilledBytes_ = 0;  // spill budget held by entries not yet written
  bool stopping_ = false;
  const ArchiveKey& key_;
  const std::string& archivePath_;
  std::unique_ptr<uint8_t[]> spillCopy_;  // the writer's buffer for copying spill files
  std::mutex mutex_;
  std::condition_variable entriesReady_;  // the writer waits for an entry
  std::condition_variable roomFreed_;     // helpers wait for room
  std::vector<ThreadPool::Task> helpers_;
  std::optional<ThreadPool> pool_;  // last: its end joins the helpers
};

}  // namespace quarlix

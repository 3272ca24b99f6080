#include "ops/prepared_entries.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "archive/archive_format.h"
#include "platform/file.h"

namespace quarlix {
namespace {

constexpr size_t kReadPieceSize = 1 << 20;
// Encoded entries waiting in memory for their turn are kept in chunks of this
// size, at most kChunkLimit of them (24 MiB).
constexpr size_t kChunkSize = 256 << 10;
constexpr size_t kChunkLimit = 96;
// A file whose encoding could take more chunks than this goes to a spill file,
// so that one large file never holds the whole budget.
constexpr size_t kHelperChunkLimit = 16;
// A file whose encoding takes at most this many bytes is small: it gets room of
// just that size in a chunk shared with other small files.
constexpr uint64_t kPackedLimit = kChunkSize / 4;
// A helper claims a run of up to this many small files after each other, or
// of files of this many bytes in all, and hands them to the writer together.
constexpr size_t kBatchEntries = 16;
constexpr uint64_t kBatchBytes = 64 << 10;
// Helpers encode larger files, and any file once the chunks run out, into
// spill files beside the archive instead, at most this many bytes ahead, and
// the writer copies them into the archive.
constexpr uint64_t kSpillBudget = 256 << 20;

// The most bytes an entry of size bytes can take once encoded.
uint64_t EncodedBound(uint64_t size) {
  return StoredLength(static_cast<uint32_t>(
      std::min<uint64_t>(compressBound(static_cast<uLong>(size)), UINT32_MAX - 7)));
}

size_t ChunksFor(uint64_t bytes) {
  return static_cast<size_t>((bytes + kChunkSize - 1) / kChunkSize);
}

}  // namespace

uint64_t ReadAndEncode(const EntryToStore& record, EntryEncoder& encoder,
                       std::vector<uint8_t>& buffer, const ByteSink& sink,
                       const std::function<void()>& onEncodeFailure,
                       const std::function<void(size_t fileBytes)>& onFed) {
  const std::string& path = record.SourcePath.empty() ? record.Name : record.SourcePath;
  std::optional<platform::File> file;
  if (!record.Bytes) {
    file = platform::File::OpenForReading(path);
    if (!file) Fail(MessageId::kCouldNotOpenFile, path);
  }
  buffer.resize(kReadPieceSize);
  try {
    encoder.Begin();
  } catch (const FatalError&) {
    onEncodeFailure();
    throw;
  }
  for (uint64_t done = 0; done < record.Fields.USize;) {
    const size_t piece =
        static_cast<size_t>(std::min<uint64_t>(kReadPieceSize, record.Fields.USize - done));
    const uint8_t* data = buffer.data();
    if (record.Bytes) {
      data = record.Bytes->data() + done;
    } else if (file->Read(buffer.data(), piece) != piece) {
      Fail(MessageId::kErrorReadingFile);
    }
    done += piece;
    try {
      encoder.Feed(data, piece, sink);
    } catch (const FatalError&) {
      onEncodeFailure();
      throw;
    }
    if (onFed) onFed(piece);
  }
  file.reset();
  try {
    return encoder.Finish(sink);
  } catch (const FatalError&) {
    onEncodeFailure();
    throw;
  }
}

PreparedEntries::PreparedEntries(const std::vector<EntryToStore>& records, size_t first,
                                 const ArchiveKey& key, const std::string& archivePath)
    : records_(records),
      entries_(records.size()),
      next_(first),
      key_(key),
      archivePath_(archivePath) {
  allocated_.reserve(kChunkLimit);
  holders_.reserve(kChunkLimit);
  // One helper per core: the writing thread mostly waits for them, and
  // otherwise encodes what none of them has taken.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t files = records.size() - first;
  const unsigned helpers = static_cast<unsigned>(std::min<size_t>(cores, files - 1));
  if (helpers == 0) return;
  helpers_.resize(helpers);
  pool_.emplace(helpers);
  for (auto& helper : helpers_) {
    helper.work = [this]() noexcept { Work(); };
    pool_->Submit(helper);
  }
}

PreparedEntries::~PreparedEntries() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  roomFreed_.notify_all();
  pool_.reset();
}

// The entry at index, ready, or nullptr when the caller is to encode it.
PreparedEntries::Entry* PreparedEntries::Take(size_t index) {
  std::unique_lock lock(mutex_);
  current_ = index;
  Entry& entry = entries_[index];
  if (entry.state == Entry::State::kFree) {
    entry.state = Entry::State::kTaken;
    return nullptr;
  }
  entriesReady_.wait(lock, [&] { return entry.state == Entry::State::kReady; });
  return &entry;
}

// Hands the entry's bytes to write, in order, then frees its room or removes
// its spill file.
void PreparedEntries::WriteAndRelease(Entry& entry, const ByteSink& write) {
  if (entry.spill) {
    // Left uninitialised (make_unique_for_overwrite, which emscripten's libc++ lacks).
    if (!spillCopy_) spillCopy_ = std::unique_ptr<uint8_t[]>(new uint8_t[kChunkSize]);
    for (uint64_t done = 0; done < entry.size;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(kChunkSize, entry.size - done));
      if (entry.spill->ReadAt(done, spillCopy_.get(), piece) != piece) {
        Fail(MessageId::kErrorReadingFile);
      }
      write(spillCopy_.get(), piece);
      done += piece;
    }
    entry.spill.reset();
  }
  if (entry.packed != nullptr) write(entry.packed, static_cast<size_t>(entry.size));
  for (size_t chunk = 0; chunk < entry.chunks.size(); ++chunk) {
    const uint64_t offset = chunk * kChunkSize;
    write(ChunkData(entry.chunks[chunk]),
          static_cast<size_t>(std::min<uint64_t>(kChunkSize, entry.size - offset)));
  }
  bool freed = false;
  {
    std::lock_guard lock(mutex_);
    freed = GiveBack(entry.chunks, 0);
    freed = ReleasePacked(entry) || freed;
    if (entry.spillReserved > 0) {
      spilledBytes_ -= entry.spillReserved;
      entry.spillReserved = 0;
      freed = true;
    }
  }
  if (freed) roomFreed_.notify_all();
}

// Whether a chunk can be had, free or still to be made; the caller holds the lock.
bool PreparedEntries::ChunkAvailable() const {
  return !freeChunks_.empty() || allocated_.size() < kChunkLimit;
}

// A free chunk, made if need be; the caller holds the lock and has checked
// that one is available.
size_t PreparedEntries::TakeChunk() {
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
bool PreparedEntries::GiveBack(std::vector<size_t>& chunks, size_t from) {
  if (chunks.size() <= from) return false;
  freeChunks_.insert(freeChunks_.end(), chunks.begin() + static_cast<ptrdiff_t>(from),
                     chunks.end());
  chunks.resize(from);
  return true;
}

// Gives back a small file's room; the caller holds the lock. True if that
// freed its chunk for others.
bool PreparedEntries::ReleasePacked(Entry& entry) {
  if (entry.packed == nullptr) return false;
  entry.packed = nullptr;
  const size_t chunk = entry.packedChunk;
  if (--holders_[chunk] > 0) return false;
  if (chunk == open_) {
    openUsed_ = 0;
  } else {
    freeChunks_.push_back(chunk);
  }
  return true;
}

// Gives back the room a small file reserved and did not use, where nothing was
// given out behind it yet; the caller holds the lock.
void PreparedEntries::ShrinkPacked(Entry& entry) {
  if (entry.packed == nullptr || entry.packedChunk != open_) return;
  if (entry.packed + entry.packedReserved != ChunkData(open_) + openUsed_) return;
  openUsed_ -= entry.packedReserved - static_cast<size_t>(entry.size);
  entry.packedReserved = static_cast<size_t>(entry.size);
}

// Reserves room for the entry at index, the lock held: room in a shared chunk
// for a small file, whole chunks for a larger one while there are enough, or a
// spill file for a large one or once the chunks run out, within the spill
// budget. kSkip: a large file that finds no room, left to the writer, which
// streams it. kWait: a file that is to wait for room.
PreparedEntries::Room PreparedEntries::Reserve(size_t index) {
  Entry& entry = entries_[index];
  const uint64_t bound = EncodedBound(records_[index].Fields.USize);
  if (bound <= kPackedLimit) {
    // A spill file for each small file would cost more than waiting does.
    if (open_ != kNoChunk && holders_[open_] == 0) openUsed_ = 0;
    if (open_ == kNoChunk || kChunkSize - openUsed_ < bound) {
      if (!ChunkAvailable()) return Room::kWait;
      // The chunk given up goes back once its last small file is written.
      if (open_ != kNoChunk && holders_[open_] == 0) freeChunks_.push_back(open_);
      open_ = TakeChunk();
      openUsed_ = 0;
    }
    entry.packedChunk = open_;
    entry.packed = ChunkData(open_) + openUsed_;
    entry.packedReserved = static_cast<size_t>(bound);
    openUsed_ += static_cast<size_t>(bound);
    ++holders_[open_];
    return Room::kReserved;
  }
  const size_t needed = ChunksFor(bound);
  const bool large = needed > kHelperChunkLimit;
  const size_t available = freeChunks_.size() + (kChunkLimit - allocated_.size());
  if (!large && needed <= available) {
    while (entry.chunks.size() < needed) entry.chunks.push_back(TakeChunk());
    return Room::kReserved;
  }
  if (spilledBytes_ == 0 || spilledBytes_ + bound <= kSpillBudget) {
    spilledBytes_ += bound;
    entry.spillReserved = bound;
    return Room::kReserved;
  }
  return large ? Room::kSkip : Room::kWait;
}

// Claims the first free entry after the writer's that can be encoded ahead,
// with room reserved for it, and, when it is a small file, the free small
// files right after it that find room too, up to a run's limits. False when
// nothing is left that a helper may take.
bool PreparedEntries::Claim(std::vector<size_t>& batch) {
  batch.clear();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return false;
    bool waiting = false;
    std::optional<size_t> skipped;  // the first free entry passed over
    for (size_t index = std::max(next_, current_ + 1); index < entries_.size(); ++index) {
      if (entries_[index].state != Entry::State::kFree) continue;
      const Room room = Reserve(index);
      if (room == Room::kSkip) {
        if (!skipped) skipped = index;
        continue;
      }
      if (room == Room::kWait) {
        waiting = true;
        break;
      }
      batch.push_back(index);
      entries_[index].state = Entry::State::kTaken;
      uint64_t bytes = records_[index].Fields.USize;
      if (entries_[index].packed != nullptr) {
        for (size_t more = index + 1;
             more < entries_.size() && batch.size() < kBatchEntries && bytes < kBatchBytes;
             ++more) {
          if (entries_[more].state != Entry::State::kFree ||
              EncodedBound(records_[more].Fields.USize) > kPackedLimit ||
              Reserve(more) != Room::kReserved) {
            break;
          }
          batch.push_back(more);
          entries_[more].state = Entry::State::kTaken;
          bytes += records_[more].Fields.USize;
        }
      }
      next_ = skipped.value_or(batch.back() + 1);
      return true;
    }
    if (!waiting) return false;
    roomFreed_.wait(lock);
  }
}

// Encodes a large file into a spill file beside the archive. A spill file
// that cannot be written fails as the archive would.
uint64_t PreparedEntries::EncodeToSpill(const EntryToStore& record, EntryEncoder& encoder,
                                        std::vector<uint8_t>& buffer, Entry& entry, uint64_t& size,
                                        bool& failedWhileEncoding) {
  entry.spill = CreateScratchFile(archivePath_);
  return ReadAndEncode(
      record, encoder, buffer,
      [&](const uint8_t* data, size_t count) {
        if (!entry.spill || !entry.spill->Write(data, count)) {
          Fail(MessageId::kUnableToWriteToFile, archivePath_);
        }
        size += count;
      },
      [&] { failedWhileEncoding = true; });
}

// Encodes the claimed entry at index into the room reserved for it. The entry
// is this helper's until it is marked ready, so its fields are set without the
// lock.
void PreparedEntries::Encode(size_t index, EntryEncoder& encoder, std::vector<uint8_t>& buffer) {
  Entry& entry = entries_[index];
  uint64_t size = 0;
  try {
    if (entry.spillReserved > 0) {
      entry.cSize =
          EncodeToSpill(records_[index], encoder, buffer, entry, size, entry.failedWhileEncoding);
    } else if (entry.packed != nullptr) {
      // The room holds the largest encoding the file can have.
      entry.cSize = ReadAndEncode(
          records_[index], encoder, buffer,
          [&](const uint8_t* data, size_t count) {
            std::memcpy(entry.packed + size, data, count);
            size += count;
          },
          [&] { entry.failedWhileEncoding = true; });
    } else {
      entry.cSize = ReadAndEncode(
          records_[index], encoder, buffer,
          [&](const uint8_t* data, size_t count) {
            while (count > 0) {
              // The reserved chunks hold the largest encoding a file can have.
              const size_t at = static_cast<size_t>(size % kChunkSize);
              const size_t piece = std::min(count, kChunkSize - at);
              std::memcpy(ChunkData(entry.chunks[static_cast<size_t>(size / kChunkSize)]) + at,
                          data, piece);
              size += piece;
              data += piece;
              count -= piece;
            }
          },
          [&] { entry.failedWhileEncoding = true; });
    }
  } catch (const FatalError& error) {
    entry.failure = error;
  }
  if (entry.failure) entry.spill.reset();
  entry.size = size;
}

void PreparedEntries::Work() {
  const KeyedCipher cipher(key_.data(), kArchiveKeyLength);
  EntryEncoder encoder(cipher);
  std::vector<uint8_t> buffer;
  std::vector<size_t> batch;
  while (Claim(batch)) {
    for (const size_t index : batch) Encode(index, encoder, buffer);
    bool freed = false;
    {
      std::lock_guard lock(mutex_);
      // Last first: a run's rooms follow each other, and each can shrink
      // once nothing stands behind it.
      for (auto index = batch.rbegin(); index != batch.rend(); ++index) {
        Entry& entry = entries_[*index];
        if (entry.failure) {
          freed = ReleasePacked(entry) || freed;
          freed = GiveBack(entry.chunks, 0) || freed;
        } else if (!entry.spill) {
          ShrinkPacked(entry);
          freed = GiveBack(entry.chunks, ChunksFor(entry.size)) || freed;
        }
        entry.state = Entry::State::kReady;
      }
    }
    entriesReady_.notify_all();
    if (freed) roomFreed_.notify_all();
  }
}

}  // namespace quarlix

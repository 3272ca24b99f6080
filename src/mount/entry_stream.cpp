/*
 * Serves one entry's decoded bytes to reads that move mostly forward, with decoding on a
 * background thread. The decoder's callback copies each piece into ahead_, which is bounded in
 * bytes. Read moves those pieces into kept_ as its cursor advances and copies the requested range
 * out of kept_. A read that falls before the kept window, or that finds no decoder running, stops
 * the decoder and restarts decoding from byte 0. Stop resets all shared state, so Start can run
 * again afterwards.
 */
#include "entry_stream.h"

#include <algorithm>
#include <cstring>

#include "mount_messages.h"

namespace quarlix::mount {
namespace {

// Decoded bytes the decoder may run ahead of the reader.
constexpr uint64_t kAheadBytes = uint64_t{4} << 20;
// Bytes kept behind the cursor, for reads that arrive a little out of order.
constexpr uint64_t kKeptBytes = uint64_t{4} << 20;

}  // namespace

EntryStream::EntryStream(quarlix_archive* archive, uint32_t entry, uint32_t size)
    : archive_(archive), entry_(entry), size_(size) {}

EntryStream::~EntryStream() { Stop(); }

// Blocks the decoder while at least kAheadBytes wait unread; once stopping is set it returns 1
// without queuing the piece.
int EntryStream::TakePiece(void* context, const void* data, size_t size) {
  auto& self = *static_cast<EntryStream*>(context);
  std::unique_lock lock(self.mutex_);
  self.changed_.wait(lock, [&] { return self.stopping_ || self.aheadBytes_ < kAheadBytes; });
  if (self.stopping_) return 1;
  Piece piece;
  piece.offset = self.decoded_;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The bytes are copied outside the lock. This is consistent because only the decoder thread
  // advances decoded_; Stop resets it only after the join.
  lock.unlock();
  piece.bytes.assign(bytes, bytes + size);
  lock.lock();
  self.decoded_ += size;
  self.aheadBytes_ += size;
  self.ahead_.push_back(std::move(piece));
  lock.unlock();
  self.changed_.notify_all();
  return 0;
}

void EntryStream::Decode() {
  const quarlix_status status = quarlix_stream(archive_, entry_, &TakePiece, this, nullptr);
  std::string message;
  if (status != QUARLIX_OK) message = quarlix_last_error();
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    status_ = status;
    message_ = std::move(message);
  }
  changed_.notify_all();
}

void EntryStream::Start() {
  decoder_ = std::thread([this] { Decode(); });
}

// The reset happens after the join, when no callback can run, so the next Start begins from an
// empty state.
void EntryStream::Stop() {
  if (!decoder_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  decoder_.join();
  std::lock_guard lock(mutex_);
  ahead_.clear();
  aheadBytes_ = 0;
  decoded_ = 0;
  stopping_ = false;
  finished_ = false;
  status_ = QUARLIX_OK;
  message_.clear();
}

int64_t EntryStream::Read(uint64_t offset, unsigned char* out, size_t size, std::string* error) {
  // readMutex_ serializes reads, and cursor_ and kept_ are touched only under it; mutex_ guards
  // what the decoder shares.
  std::lock_guard readLock(readMutex_);
  if (offset >= size_) return 0;
  const uint64_t end = std::min<uint64_t>(offset + size, size_);
  const uint64_t keptStart = kept_.empty() ? cursor_ : kept_.front().offset;
  // This also covers the first read. Example: if kept_ covers bytes 8 MiB to 12 MiB, a read at 2
  // MiB decodes again from byte 0.
  if (offset < keptStart || !decoder_.joinable()) {
    Stop();
    kept_.clear();
    cursor_ = 0;
    Start();
  }

  while (cursor_ < end) {
    Piece piece;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !ahead_.empty() || finished_; });
      // Finished with nothing queued means the stream ended short of end or failed; the library's
      // message is used when there is one.
      if (ahead_.empty()) {
        // The decoder ended before the bytes asked for.
        *error = status_ != QUARLIX_OK ? message_
                                       : MountText(MountMessage::kEntryShort,
                                                   quarlix_entry_name(archive_, entry_, nullptr));
        return -1;
      }
      piece = std::move(ahead_.front());
      ahead_.pop_front();
      aheadBytes_ -= piece.bytes.size();
    }
    changed_.notify_all();
    cursor_ += piece.bytes.size();
    kept_.push_back(std::move(piece));
    // Drop whole pieces that lie before the read and far enough behind.
    const uint64_t keepFrom = std::min(offset, cursor_ > kKeptBytes ? cursor_ - kKeptBytes : 0);
    while (kept_.size() > 1 && kept_.front().offset + kept_.front().bytes.size() <= keepFrom) {
      kept_.pop_front();
    }
  }

  uint64_t copied = 0;
  // kept_ is in offset order with no gaps, so each overlapping piece continues exactly where the
  // previous copy ended.
  for (const Piece& piece : kept_) {
    const uint64_t pieceEnd = piece.offset + piece.bytes.size();
    if (pieceEnd <= offset + copied || piece.offset >= end) continue;
    const uint64_t from = offset + copied;
    const uint64_t count = std::min(end, pieceEnd) - from;
    std::memcpy(out + copied, piece.bytes.data() + (from - piece.offset), count);
    copied += count;
  }
  return static_cast<int64_t>(copied);
}

}  // namespace quarlix::mount

#include "ops/entry_storer.h"

#include <algorithm>

#include "archive/archive_format.h"
#include "archive/little_endian.h"
#include "base/thread_pool.h"
#include "ops/read_and_encode.h"
#include "ops/temporary_file.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

// A file whose stored bytes can take at most this much is encoded ahead, into
// memory; a larger one into a scratch file, while those take at most
// kSpillBytes (one alone may take more), or else by the sink, straight into
// the archive.
constexpr uint64_t kHeldLimit = 4 << 20;
constexpr uint64_t kSpillBytes = 256 << 20;
// Entries alive at most, and the room their stored bytes can take at most
// (one alone may take more): the memory of the entries encoded ahead.
constexpr size_t kEntriesAlive = 1024;
constexpr uint64_t kHeldBytes = 20 << 20;
// A lane takes up to this many files after each other, or files of this many
// bytes in all (at least one); the scan hands over kPushEntries at a time.
constexpr size_t kRunLength = 16;
constexpr uint64_t kRunBytes = 64 << 10;
constexpr size_t kPushEntries = 32;
constexpr unsigned kLaneLimit = 8;

constexpr size_t kDirectoryPieceSize = 1 << 20;
// Stored bytes of small entries are gathered into writes of about this size;
// those of a larger one are written in pieces of kWritePiece.
constexpr size_t kGatheredWriteSize = 64 << 10;
constexpr size_t kWritePiece = 256 << 10;

}  // namespace

// What a lane keeps from run to run. Its encoder parses on the lane's own
// thread: a lane is a task of the pool, and would otherwise wait for tasks
// queued behind it. (The sink's encoder spreads a large file's parse over the
// pool even on a lane: only a file the scratch files had no room for, and a
// lone file, which the caller's thread encodes, come to it.)
struct EntryStorer::Lane {
  explicit Lane(const ArchiveKey& key)
      : cipher(key.data(), kArchiveKeyLength),
        encoder(cipher, flate::OwnEncoderMatchesZlib(), /*spreadsLargeFiles=*/false) {}
  KeyedCipher cipher;
  EntryEncoder encoder;
  std::vector<uint8_t> buffer;
};

// The row of one entry: the name and USize once the file has been read, the
// CSize once it has been written.
struct EntryStorer::Row {
  OperationEvents& events;
  EntryToStore& record;
  size_t prefixLength;
  bool started = false;

  void Start() {
    if (started) return;
    // Stored names separate with '/'. Only the host's own separator is one:
    // a backslash in a POSIX name is a character of that name.
    if (platform::HostSeparator() != '/') {
      std::replace(record.Name.begin(), record.Name.end(), platform::HostSeparator(), '/');
    }
    events.EntryStoring(std::string_view(record.Name).substr(prefixLength), record.Fields.USize);
    started = true;
  }
  void Finish() {
    events.EntryStored(std::string_view(record.Name).substr(prefixLength), record.Fields.USize,
                       record.Fields.CSize);
  }
};

EntryStorer::EntryStorer(const FilesToStore& files, std::vector<EntryToStore>& records,
                         size_t first, const ArchiveKey& key, OperationEvents& events,
                         std::string archivePath)
    : records_(records),
      first_(first),
      checked_(first),
      key_(key),
      events_(events),
      archivePath_(std::move(archivePath)),
      cipher_(key.data(), kArchiveKeyLength),
      encoder_(cipher_) {
  if (files.CollectsAhead) {
    collect_ = files.Collect;
    return;
  }
  files.Collect(records_, static_cast<uint32_t>(first_), [this](uint32_t end) { Check(end); });
  Check(records_.size());
}

EntryStorer::~EntryStorer() = default;

// Checks the records filled before end. The format's sizes have 32 bits.
void EntryStorer::Check(size_t end) {
  for (; checked_ < end; ++checked_) {
    const EntryToStore& record = records_[checked_];
    if (record.FileSize >= kFormatLimit) Fail(MessageId::kFileTooLarge, record.Name);
  }
}

uint64_t EntryStorer::StoreFiles(size_t prefixLength, uint64_t position, ByteSink write) {
  prefixLength_ = prefixLength;
  position_ = position;
  write_ = std::move(write);
  // A lone file is encoded by the sink alone, its parse kept the more in flight.
  encoder_.SetWorksAlone(records_.size() - first_ <= 1);
  spills_ = records_.size() - first_ > 1;
  // The sink runs on the caller's thread when the events must come from it,
  // and for a lone file, which the caller then encodes while the pool's
  // threads parse; otherwise on the lanes, so that the caller's thread is the
  // scan's alone.
  const bool sinkOnCaller = events_.OnCallersThreadOnly() || !spills_;
  const std::shared_ptr<ThreadPool> pool = ThreadPool::Shared();
  const unsigned lanes = std::clamp(pool->Threads(), 1u, kLaneLimit);
  Pipeline::Stages stages;
  stages.work = [this](PipelineCore::Batch& batch, Pipeline& pipeline) { Encode(batch, pipeline); };
  stages.sink = [this](uint64_t, Entry& entry, Encoded& encoded) { Place(entry, encoded); };
  {
    Pipeline pipeline(*pool,
                      PipelineCore::Limits{.items = kEntriesAlive,
                                           .bytes = kHeldBytes,
                                           .batchItems = kRunLength,
                                           .batchBytes = kRunBytes,
                                           .pushItems = kPushEntries,
                                           .lanes = lanes,
                                           .sinkOnSource = sinkOnCaller},
                      std::move(stages));
    while (lanes_.size() < pipeline.Lanes()) lanes_.push_back(std::make_unique<Lane>(key_));
    Scan(pipeline);
    pipeline.Finish();
  }
  FlushGathered();
  return position_;
}

// The source: hands over each record once filled and checked, the scan
// running here when it runs while the files are stored. A failure of the scan
// comes once every entry before it is stored, unless one of them failed.
void EntryStorer::Scan(Pipeline& pipeline) {
  size_t next = first_;  // the next record to hand over
  const auto handOver = [&](size_t end) {
    Check(end);
    for (; next < end; ++next) {
      EntryToStore& record = records_[next];
      const uint64_t bound = StoredBound(record.Fields.USize);
      const bool held = bound <= kHeldLimit;
      pipeline.Push(Entry{&record, held}, held ? bound : 0);
    }
  };
  try {
    if (collect_) collect_(records_, static_cast<uint32_t>(first_), handOver);
    // Records filled without a word are handed over once the scan is done.
    handOver(records_.size());
  } catch (...) {
    pipeline.Finish();
    throw;
  }
}

// The work: reads and encodes the files of a run, into memory or spilled.
void EntryStorer::Encode(PipelineCore::Batch& batch, Pipeline& pipeline) {
  Lane& lane = *lanes_[batch.lane()];
  for (uint64_t index = batch.first(); index < batch.end(); ++index) {
    if (batch.Dropping()) return;
    try {
      EncodeFile(lane, pipeline.input(index), pipeline.output(index));
    } catch (...) {
      batch.Fail(index, std::current_exception());
    }
  }
}

void EntryStorer::EncodeFile(Lane& lane, const Entry& entry, Encoded& encoded) {
  const uint64_t bound = StoredBound(entry.record->Fields.USize);
  ByteSink sink;
  if (entry.held) {
    encoded.bytes.reserve(static_cast<size_t>(bound));
    sink = [&](const uint8_t* data, size_t size) {
      encoded.bytes.insert(encoded.bytes.end(), data, data + size);
    };
  } else if (spills_ && ReserveSpill(bound)) {
    encoded.room = SpillRoom(spilledBytes_, bound);
    encoded.spill = CreateScratchFile(archivePath_);
    // A scratch file that cannot be written fails as the archive would.
    sink = [&](const uint8_t* data, size_t size) {
      if (!encoded.spill || !encoded.spill->Write(data, size)) {
        Fail(MessageId::kUnableToWriteToFile, archivePath_);
      }
      encoded.spilled += size;
    };
  } else {
    return;  // the sink streams it
  }
  try {
    encoded.cSize = ReadAndEncode(*entry.record, lane.encoder, lane.buffer, sink,
                                  [&] { encoded.failedWhileEncoding = true; });
  } catch (const FatalError& error) {
    encoded.failure = error;
    encoded.spill.reset();
  }
}

bool EntryStorer::ReserveSpill(uint64_t bytes) {
  uint64_t used = spilledBytes_.load(std::memory_order_relaxed);
  do {
    if (used != 0 && used + bytes > kSpillBytes) return false;
  } while (!spilledBytes_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

EntryStorer::SpillRoom& EntryStorer::SpillRoom::operator=(SpillRoom&& other) noexcept {
  if (this != &other) {
    if (used_) used_->fetch_sub(bytes_, std::memory_order_relaxed);
    used_ = other.used_;
    bytes_ = other.bytes_;
    other.used_ = nullptr;
  }
  return *this;
}

EntryStorer::SpillRoom::~SpillRoom() {
  if (used_) used_->fetch_sub(bytes_, std::memory_order_relaxed);
}

// The sink: writes the entry's stored bytes where the archive stands, and
// prints its row.
void EntryStorer::Place(Entry& entry, Encoded& encoded) {
  EntryToStore& record = *entry.record;
  Row row{events_, record, prefixLength_};
  record.Fields.DataOffset = static_cast<uint32_t>(position_);
  if (!entry.held && !encoded.spill && !encoded.failure) return StoreStreaming(record, row);
  if (encoded.failure) {
    if (encoded.failedWhileEncoding) row.Start();
    throw *encoded.failure;
  }
  row.Start();
  WriteEncoded(record, encoded);
  record.Fields.CSize = static_cast<uint32_t>(encoded.cSize);
  row.Finish();
}

// Writes the stored bytes a lane made, in pieces; the file's bytes done go
// with the share of its stored bytes written.
void EntryStorer::WriteEncoded(EntryToStore& record, Encoded& encoded) {
  const uint64_t size = encoded.spill ? encoded.spilled : encoded.bytes.size();
  if (encoded.spill) buffer_.resize(kWritePiece);
  uint64_t fileBytes = 0;
  for (uint64_t written = 0; written < size;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(kWritePiece, size - written));
    const uint8_t* data = buffer_.data();
    if (!encoded.spill) {
      data = encoded.bytes.data() + written;
    } else if (encoded.spill->ReadAt(written, buffer_.data(), piece) != piece) {
      Fail(MessageId::kErrorReadingFile);
    }
    Write(data, piece);
    written += piece;
    const uint64_t done =
        written >= size ? record.Fields.USize : record.Fields.USize * written / size;
    events_.FileBytesStored(done - fileBytes);
    fileBytes = done;
  }
}

void EntryStorer::StoreStreaming(EntryToStore& record, Row& row) {
  // Output is written as it comes. The row starts once the file has been read
  // whole, so a file that cannot be read is reported at the start of a line,
  // while a failure to encode or write comes after the row's name and USize.
  const uint64_t cSize = ReadAndEncode(
      record, encoder_, buffer_,
      [&](const uint8_t* data, size_t size) {
        try {
          Write(data, size);
        } catch (const FatalError&) {
          row.Start();
          throw;
        }
      },
      [&] { row.Start(); }, [&](size_t fileBytes) { events_.FileBytesStored(fileBytes); });
  row.Start();
  record.Fields.CSize = static_cast<uint32_t>(cSize);
  row.Finish();
}

void EntryStorer::Write(const uint8_t* data, size_t size) {
  if (position_ + size >= kFormatLimit) Fail(MessageId::kArchiveTooLarge, archivePath_);
  position_ += size;
  // The first bytes go out at once, so that an output that cannot be written
  // at all fails at the first entry, as without gathering.
  if (!wroteOnce_ || size >= kGatheredWriteSize) {
    FlushGathered();
    wroteOnce_ = true;
    write_(data, size);
    return;
  }
  if (gathered_.size() + size > kGatheredWriteSize) FlushGathered();
  gathered_.insert(gathered_.end(), data, data + size);
}

void EntryStorer::FlushGathered() {
  if (gathered_.empty()) return;
  write_(gathered_.data(), gathered_.size());
  gathered_.clear();
}

void WriteDirectory(const std::vector<EntryToStore>& records, size_t prefixLength,
                    const ByteSink& write) {
  std::string piece;
  uint8_t count[kFileCountSize];
  EncodeFixed32(count, static_cast<uint32_t>(records.size()));
  piece.append(reinterpret_cast<const char*>(count), sizeof count);
  for (const EntryToStore& record : records) {
    const std::string_view name =
        std::string_view(record.Name).substr(std::min(prefixLength, record.Name.size()));
    AppendDirectoryEntry(piece, name,
                         EntryFields{record.Fields.CSize, record.Fields.USize,
                                     record.Fields.DataOffset, record.Fields.EntryReserved});
    if (piece.size() >= kDirectoryPieceSize) {
      write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
      piece.clear();
    }
  }
  piece.append(kDirectoryTailSize, '\0');
  write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
}

}  // namespace quarlix

#include "ops/prepared_entries.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "archive/archive_format.h"
#include "platform/file.h"

namespace quarlix {
namespace {

// Files are read and fed to the encoder in pieces of this size. Every thread
// that encodes holds a piece, and the encoder a copy of what it has not yet
// parsed: 1 MiB pieces cost a create of tree A about 3 MiB more at its peak,
// for no speed.
constexpr size_t kReadPieceSize = 256 << 10;
constexpr size_t kChunkSize = ChunkBudget::kChunkSize;
// A helper claims a run of up to this many small files after each other, or
// of files of this many bytes in all, and hands them to the writer together.
constexpr size_t kBatchEntries = 16;
constexpr uint64_t kBatchBytes = 64 << 10;

// The most bytes an entry of size bytes can take once encoded.
uint64_t EncodedBound(uint64_t size) {
  return StoredLength(static_cast<uint32_t>(
      std::min<uint64_t>(compressBound(static_cast<uLong>(size)), UINT32_MAX - 7)));
}

}  // namespace

uint64_t ReadAndEncode(const EntryToStore& record, EntryEncoder& encoder,
                       std::vector<uint8_t>& buffer, const ByteSink& sink,
                       const std::function<void()>& onEncodeFailure,
                       const std::function<void(size_t fileBytes)>& onFed) {
  const std::string& path = record.SourcePath.empty() ? record.Name : record.SourcePath;
  std::optional<platform::File> file;
  if (!record.Bytes && !record.EmptyForAll) {
    // One open and one read for a small file: whether a directory took the
    // file's place is asked only when a read fails, or nothing is to be read.
    file = platform::File::OpenExpectedFile(path);
    if (!file || (record.Fields.USize == 0 && file->IsDirectory())) {
      Fail(MessageId::kCouldNotOpenFile, path);
    }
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
      if (file->IsDirectory()) Fail(MessageId::kCouldNotOpenFile, path);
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
                                 ScanAhead& scan, const ArchiveKey& key,
                                 const std::string& archivePath)
    : records_(records),
      scan_(scan),
      entries_(records.size()),
      handOver_(records.size(), first, /*available=*/first),
      key_(key),
      archivePath_(archivePath) {
  scan_.Follow([this](size_t filledEnd) { handOver_.MakeAvailable(filledEnd); });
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
  scan_.Follow(nullptr);
  handOver_.Cancel();
  budget_.Cancel();
  pool_.reset();
}

// The entry at index, ready, or nullptr when the caller is to encode it.
PreparedEntries::Entry* PreparedEntries::Take(size_t index) {
  return handOver_.Take(index) == InOrderHandOver::Turn::kReady ? &entries_[index] : nullptr;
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
  const ChunkBudget::Room& room = entry.room;
  if (room.packed != nullptr) write(room.packed, static_cast<size_t>(entry.size));
  for (size_t chunk = 0; chunk < room.chunks.size(); ++chunk) {
    const uint64_t offset = chunk * kChunkSize;
    write(budget_.Data(room.chunks[chunk]),
          static_cast<size_t>(std::min<uint64_t>(kChunkSize, entry.size - offset)));
  }
  budget_.Release(entry.room);
}

// Claims the first free entry after the writer's that can be encoded ahead,
// with room reserved for it, and, when it is a small file, the free small
// files right after it that find room too, up to a run's limits. Large files
// that find no room are passed over, left to the writer. False when nothing
// is left that a helper may take.
bool PreparedEntries::Claim(std::vector<size_t>& run) {
  for (;;) {
    // Read first, so that room freed while looking is not missed.
    const uint64_t generation = budget_.Generation();
    uint64_t bytes = 0;
    const InOrderHandOver::Claimed claimed =
        handOver_.Claim(run, [&](size_t index, const std::vector<size_t>& taken) {
          using Pick = InOrderHandOver::Pick;
          const uint64_t size = records_[index].Fields.USize;
          const uint64_t bound = EncodedBound(size);
          ChunkBudget::Room& room = entries_[index].room;
          if (taken.empty()) {
            switch (budget_.Reserve(bound, room)) {
              case ChunkBudget::Outcome::kSkip:
                return Pick::kPass;
              case ChunkBudget::Outcome::kWait:
                return Pick::kWait;
              case ChunkBudget::Outcome::kReserved:
                bytes = size;
                return Pick::kTake;
            }
          }
          if (entries_[taken.front()].room.packed == nullptr || taken.size() >= kBatchEntries ||
              bytes >= kBatchBytes || !ChunkBudget::IsSmall(bound) ||
              budget_.Reserve(bound, room) != ChunkBudget::Outcome::kReserved) {
            return Pick::kEnd;
          }
          bytes += size;
          return Pick::kTake;
        });
    if (claimed == InOrderHandOver::Claimed::kRun) return true;
    if (claimed == InOrderHandOver::Claimed::kNone) return false;
    if (!budget_.WaitForRoom(generation)) return false;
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
    if (entry.room.spill > 0) {
      entry.cSize =
          EncodeToSpill(records_[index], encoder, buffer, entry, size, entry.failedWhileEncoding);
    } else if (entry.room.packed != nullptr) {
      // The room holds the largest encoding the file can have.
      entry.cSize = ReadAndEncode(
          records_[index], encoder, buffer,
          [&](const uint8_t* data, size_t count) {
            std::memcpy(entry.room.packed + size, data, count);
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
              std::memcpy(
                  budget_.Data(entry.room.chunks[static_cast<size_t>(size / kChunkSize)]) + at,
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
  std::vector<size_t> run;
  while (Claim(run)) {
    for (const size_t index : run) Encode(index, encoder, buffer);
    // Last first: a run's rooms follow each other, and each can shrink once
    // nothing stands behind it.
    for (auto index = run.rbegin(); index != run.rend(); ++index) {
      Entry& entry = entries_[*index];
      if (entry.failure) {
        budget_.Release(entry.room);
      } else if (!entry.spill) {
        budget_.Trim(entry.room, entry.size);
      }
    }
    handOver_.Ready(run);
  }
}

}  // namespace quarlix

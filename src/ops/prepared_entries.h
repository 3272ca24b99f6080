// Encoding the files to store ahead of the writer, on every core.
//
// Helper threads (one per core) read and encode the files after the one the
// writer is at. The writer takes entries in scan order: one a helper has
// finished, or waits for one a helper is working on, or, for one nobody has
// taken, encodes it itself. Rows, archive bytes and the failure reported are
// exactly those of storing the files one by one.
//
// Encoded bytes wait in memory from a fixed budget (ChunkBudget), or in spill
// files beside the archive; entries that find no room at all are left to the
// writer, which streams them. Helpers claim small files in runs and hand each
// run to the writer at once (InOrderHandOver).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_keys.h"
#include "archive/entry_codec.h"
#include "base/messages.h"
#include "base/thread_pool.h"
#include "ops/chunk_budget.h"
#include "ops/entry_to_store.h"
#include "ops/in_order_hand_over.h"
#include "ops/scan_ahead.h"
#include "ops/temporary_file.h"

namespace quarlix {

// Reads a file by its scanned path (or its SourcePath, or takes its Bytes;
// a file the scan saw empty and readable by all is not opened) and encodes it
// piece by piece into sink;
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
    ChunkBudget::Room room;               // the encoded bytes, in memory
    std::optional<platform::File> spill;  // or in a scratch file beside the archive
    uint64_t size = 0;
    uint64_t cSize = 0;
    std::optional<FatalError> failure;
    bool failedWhileEncoding = false;  // the row starts before the message
  };

  // Starts the helpers on records[first..], each record once scan has
  // filled it. Spill files go beside archivePath.
  PreparedEntries(const std::vector<EntryToStore>& records, size_t first, ScanAhead& scan,
                  const ArchiveKey& key, const std::string& archivePath);
  ~PreparedEntries();
  PreparedEntries(const PreparedEntries&) = delete;
  PreparedEntries& operator=(const PreparedEntries&) = delete;

  // The entry at index, once ready, or nullptr when the caller is to encode
  // it. The caller has awaited its record (ScanAhead::AwaitRecord).
  Entry* Take(size_t index);
  // Hands the entry's bytes to write, in order, then frees its chunks or
  // removes its spill file.
  void WriteAndRelease(Entry& entry, const ByteSink& write);
  // Whether helpers encode ahead (not for a single file).
  bool HasHelpers() const { return !helpers_.empty(); }

 private:
  bool Claim(std::vector<size_t>& run);
  void Encode(size_t index, EntryEncoder& encoder, std::vector<uint8_t>& buffer);
  uint64_t EncodeToSpill(const EntryToStore& record, EntryEncoder& encoder,
                         std::vector<uint8_t>& buffer, Entry& entry, uint64_t& size,
                         bool& failedWhileEncoding);
  void Work();

  const std::vector<EntryToStore>& records_;
  ScanAhead& scan_;
  std::vector<Entry> entries_;
  ChunkBudget budget_;
  InOrderHandOver handOver_;
  const ArchiveKey& key_;
  const std::string& archivePath_;
  std::unique_ptr<uint8_t[]> spillCopy_;  // the writer's buffer for copying spill files
  std::vector<ThreadPool::Task> helpers_;
  std::optional<ThreadPool> pool_;  // last: its end joins the helpers
};

}  // namespace quarlix

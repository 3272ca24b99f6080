// Storing the files to store as entries of type 2, in the scan's order, with
// a row of the create/add table for each. Shared by create, pack, add and the
// library's writer.
//
// The entries go through one ordered pipeline (base/ordered_pipeline.h):
//  - source, on the caller's thread: the scan fills the next record, which is
//    checked (a file of 4 GiB or more stops the scan there) and handed over;
//  - work, on the lanes of the process's pool (and on the caller's thread
//    while it would wait, when the sink runs there): a file whose stored
//    bytes can take at most kHeldLimit is read and encoded into memory; a
//    larger one into a scratch file beside the archive while the room on disk
//    for them allows, and is otherwise left to the sink, as is a lone file;
//  - sink, strictly in scan order: the entry's stored bytes are written (a
//    large file left to it is read, encoded and written now, its parse
//    spread over the pool) and its row is printed. It runs on the lanes, so
//    that the caller's thread is the scan's alone; or on the caller's thread
//    (PipelineCore::Limits::sinkOnSource) when the events must come from it
//    (OperationEvents::OnCallersThreadOnly) and for a lone file.
// The pipeline bounds what is alive at once: a number of entries, and the
// room their stored bytes can take in memory; the scratch files have a bound
// of their own (one alone may exceed either).
//
// Who holds a record: records[index] is the scan's until it is handed over;
// then the lane that encodes it only reads it; the sink alone writes it (its
// DataOffset and CSize, and its name turned to '/'); and it is the caller's
// again once StoreFiles returns. An entry's encoded bytes are its lane's until
// worked, the sink's while it is placed, and let go right after (a scratch
// file with its room on disk).
//
// Locks: the pipeline's own, then the pool's (base/ordered_pipeline.h); no
// stage holds a lock of its own, and the sink runs without the pipeline's.
//
// Failure: the first in scan order wins, whether a file's (it cannot be read,
// encoded or written) or the scan's (met where the scan met it, once every
// entry before it is stored); nothing after it is written.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_keys.h"
#include "archive/blowfish.h"
#include "archive/entry_codec.h"
#include "base/messages.h"
#include "base/ordered_pipeline.h"
#include "ops/entry_to_store.h"
#include "ops/files_to_store.h"
#include "ops/operation_events.h"
#include "platform/file.h"

namespace quarlix {

class EntryStorer {
 public:
  // records[first..] are to hold files: collected and checked now, throwing
  // the first failure, unless files.CollectsAhead, then while they are stored
  // (StoreFiles). files need not outlive the storer; records must.
  EntryStorer(const FilesToStore& files, std::vector<EntryToStore>& records, size_t first,
              const ArchiveKey& key, OperationEvents& events, std::string archivePath);
  ~EntryStorer();
  EntryStorer(const EntryStorer&) = delete;
  EntryStorer& operator=(const EntryStorer&) = delete;

  // Stores records[first..] from position on: hands their stored bytes to
  // write in order (write throws if it cannot write them), prints each row
  // (the name from byte prefixLength on) and sets each DataOffset and CSize.
  // Returns the position after the last entry, the new DirectoryOffset.
  uint64_t StoreFiles(size_t prefixLength, uint64_t position, ByteSink write);

 private:
  // An entry handed over: its record, and whether a lane encodes it.
  struct Entry {
    EntryToStore* record = nullptr;
    bool held = false;
  };
  // Room on disk for stored bytes spilled, given back when let go.
  class SpillRoom {
   public:
    SpillRoom() = default;
    SpillRoom(std::atomic<uint64_t>& used, uint64_t bytes) : used_(&used), bytes_(bytes) {}
    SpillRoom(SpillRoom&& other) noexcept : used_(other.used_), bytes_(other.bytes_) {
      other.used_ = nullptr;
    }
    SpillRoom& operator=(SpillRoom&& other) noexcept;
    ~SpillRoom();

   private:
    std::atomic<uint64_t>* used_ = nullptr;
    uint64_t bytes_ = 0;
  };
  // What a lane made of it.
  struct Encoded {
    std::vector<uint8_t> bytes;           // the stored bytes,
    std::optional<platform::File> spill;  // or a scratch file holding them
    uint64_t spilled = 0;                 // (this many)
    SpillRoom room;
    uint64_t cSize = 0;
    std::optional<FatalError> failure;
    bool failedWhileEncoding = false;  // the row starts before the message
  };
  using Pipeline = OrderedPipeline<Entry, Encoded>;
  struct Lane;
  struct Row;

  // The stages, in the order an entry passes them.
  void Scan(Pipeline& pipeline);
  void Check(size_t end);
  void Encode(PipelineCore::Batch& batch, Pipeline& pipeline);
  void EncodeFile(Lane& lane, const Entry& entry, Encoded& encoded);
  bool ReserveSpill(uint64_t bytes);
  void Place(Entry& entry, Encoded& encoded);
  void StoreStreaming(EntryToStore& record, Row& row);
  void WriteEncoded(EntryToStore& record, Encoded& encoded);
  // Writes size bytes on, small ones gathered into fewer writes.
  void Write(const uint8_t* data, size_t size);
  void FlushGathered();

  std::function<void(std::vector<EntryToStore>&, uint32_t, const EntriesFilled&)> collect_;
  std::vector<EntryToStore>& records_;
  const size_t first_;
  size_t checked_;  // the records before it are checked
  const ArchiveKey& key_;
  OperationEvents& events_;
  const std::string archivePath_;
  // The sink's own.
  KeyedCipher cipher_;
  EntryEncoder encoder_;
  std::vector<uint8_t> buffer_;
  ByteSink write_;
  size_t prefixLength_ = 0;
  uint64_t position_ = 0;
  std::vector<uint8_t> gathered_;  // written bytes not yet handed to write_
  bool wroteOnce_ = false;
  std::vector<std::unique_ptr<Lane>> lanes_;
  bool spills_ = false;                    // whether large files may be spilled
  std::atomic<uint64_t> spilledBytes_{0};  // the room on disk taken
};

// The directory of records (names from byte prefixLength on), FileCount to
// DirectoryTail, in pieces of about 1 MiB.
void WriteDirectory(const std::vector<EntryToStore>& records, size_t prefixLength,
                    const ByteSink& write);

}  // namespace quarlix

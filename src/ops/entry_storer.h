// Storing scanned files as entries of type 2, one after the other, with a row
// of the create/add table for each. Shared by create, pack and add.
//
// Compression runs on every core (PreparedEntries): this thread writes entries
// in scan order, taking what helper threads encoded ahead, and encodes itself,
// streaming straight to the archive, whatever no helper has taken. The stored
// bytes of small entries are gathered into writes of 64 KiB: far fewer calls
// to the system for trees of many small files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_keys.h"
#include "archive/blowfish.h"
#include "archive/entry_codec.h"
#include "ops/entry_to_store.h"
#include "ops/operation_events.h"
#include "ops/scan_ahead.h"

namespace quarlix {

class EntryStorer {
 public:
  // write receives the stored bytes in order and throws if it cannot write them.
  EntryStorer(const ArchiveKey& key, OperationEvents& events, std::string archivePath,
              ByteSink write);

  // Stores records[first..] from position on, each once scan has filled it:
  // opens and reads each file by its scanned path, turns its separators into
  // '/', prints its row (the name from byte prefixLength on), and sets its
  // DataOffset and CSize. Returns the position after the last entry, the new
  // DirectoryOffset, once the scan has ended well.
  uint64_t StoreFiles(std::vector<EntryToStore>& records, size_t first, ScanAhead& scan,
                      size_t prefixLength, uint64_t position);

 private:
  struct Row;
  void StoreStreaming(EntryToStore& record, Row& row);
  // Writes size bytes on, small ones gathered into fewer writes.
  void Write(const uint8_t* data, size_t size);
  void FlushGathered();

  const ArchiveKey& key_;
  KeyedCipher cipher_;
  EntryEncoder encoder_;
  OperationEvents& events_;
  std::string archivePath_;
  ByteSink write_;
  uint64_t position_ = 0;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> gathered_;  // written bytes not yet handed to write_
  bool wroteOnce_ = false;
};

// The directory of records (names from byte prefixLength on), FileCount to
// DirectoryTail, in pieces of about 1 MiB.
void WriteDirectory(const std::vector<EntryToStore>& records, size_t prefixLength,
                    const ByteSink& write);

}  // namespace quarlix

// Reading one entry's file bytes from any offset, as a caller asks for them,
// instead of all at once from the start, through the one decoder of stored
// bytes (archive/entry_inflater.h) and its damage rules.
//
// Types 0 and 1 are read in place (the cipher works block by block). A type 2
// entry is inflated; on its way the reader keeps checkpoints (the inflater's
// place at a block boundary and the 32 KiB of output before it) every 256 KiB
// of the file (every 1/256 of it for files over 64 MiB), so that a seek
// backwards or far ahead resumes from the nearest one instead of from the start
// of the entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/blowfish.h"
#include "archive/byte_source.h"
#include "archive/entry_inflater.h"
#include "base/messages.h"

namespace quarlix {

class EntryReader {
 public:
  // source and cipher must outlive the reader. Call CheckEntryData first.
  // name names the entry in the messages. checkpointSpacing 0 is
  // CheckpointSpacing(fields.USize).
  EntryReader(ByteSource& source, const KeyedCipher& cipher, uint32_t archiveType,
              const EntryFields& fields, std::string name, uint64_t checkpointSpacing = 0);
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // Reads up to size bytes from the current position into buffer and moves
  // past them. Returns fewer than size only at the end of the file, 0 there.
  // A damaged entry fails as EntryDecoder::Decode fails; found when the
  // reader reaches the damage, which may be after bytes before it were read.
  // Once a read has failed, every later one fails the same way.
  size_t Read(uint8_t* buffer, size_t size);
  // Moves to offset in the file's bytes; beyond the end is allowed (reads then
  // give 0 bytes).
  void Seek(uint64_t offset) { position_ = offset; }
  uint64_t Position() const { return position_; }

  // The spacing of checkpoints, in file bytes, for an entry of uSize bytes:
  // 256 KiB, wider for entries over 64 MiB (uSize / 256) so that their
  // checkpoints stay few.
  static uint64_t CheckpointSpacing(uint32_t uSize);

 private:
  size_t ReadStoredInPlace(uint8_t* buffer, size_t size);
  size_t ReadInflated(uint8_t* buffer, size_t size);
  // Sets the inflater to the checkpoint nearest before position_ when that is
  // nearer than where it stands, or when it stands past position_.
  void MoveNear();
  void RecordCheckpoint();

  ByteSource& source_;
  const KeyedCipher& cipher_;
  const uint32_t archiveType_;
  const EntryFields fields_;
  const std::string name_;
  uint64_t position_ = 0;
  std::optional<FatalError> failure_;

  std::vector<uint8_t> in_;  // stored bytes of types 0 and 1
  std::vector<uint8_t> skip_;
  // A type 2 entry's inflater, and the points it can resume from.
  EntryInflater inflater_;
  const uint64_t spacing_;
  std::vector<InflatePoint> checkpoints_;
};

}  // namespace quarlix

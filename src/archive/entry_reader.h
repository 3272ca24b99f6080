// Reading one entry's file bytes from any offset, as a caller asks for them,
// instead of all at once from the start.
//
// Types 0 and 1 are read in place (the cipher works block by block). A type 2
// entry is inflated; on its way the reader keeps checkpoints (the inflater's
// place at a block boundary and the 32 KiB of output before it) every 256 KiB
// of the file (every 1/256 of it for files over 64 MiB), so that a seek
// backwards or far ahead resumes from the nearest one instead of from the start
// of the entry.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/blowfish.h"
#include "archive/byte_source.h"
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
  struct Checkpoint {
    uint64_t out = 0;    // file bytes before it
    uint64_t in = 0;     // stream bytes wholly consumed before it
    int bits = 0;        // bits of the byte before `in` that are not yet consumed
    uint32_t adler = 1;  // the checksum of the file bytes before it
    std::vector<uint8_t> window;
  };

  size_t ReadStoredInPlace(uint8_t* buffer, size_t size);
  size_t ReadInflated(uint8_t* buffer, size_t size);
  // Sets the inflater to the checkpoint nearest before position_ when that is
  // nearer than where it stands, or when it stands past position_.
  void MoveNear();
  void Restart(const Checkpoint* from);
  // Inflates up to size bytes into out (a scratch buffer when skipping);
  // returns the number produced, 0 at the end of the stream.
  size_t Inflate(uint8_t* out, size_t size);
  void FillInput();
  void FinishStream();
  void RecordCheckpoint();
  // Reads and deciphers the stored bytes [offset, offset + size) of the entry,
  // both multiples of 8 or reaching the end of the stored bytes.
  void ReadStored(uint64_t offset, uint8_t* out, size_t size);
  [[noreturn]] void FailDamaged();

  ByteSource& source_;
  const KeyedCipher& cipher_;
  const uint32_t archiveType_;
  const EntryFields fields_;
  const std::string name_;
  uint64_t position_ = 0;
  std::optional<FatalError> failure_;

  // The inflater of a type 2 entry: it stands at outAt_ file bytes, having
  // taken the stream bytes before inAt_ from the piece in in_.
  z_stream stream_{};
  bool initialised_ = false;
  bool ended_ = false;  // the stream's end was reached and checked
  uint64_t outAt_ = 0;
  uint64_t inAt_ = 0;  // stream offset of the byte after those in in_
  uint32_t adler_ = 1;
  std::vector<uint8_t> in_;
  std::vector<uint8_t> skip_;
  const uint64_t spacing_;
  std::vector<Checkpoint> checkpoints_;
};

}  // namespace quarlix

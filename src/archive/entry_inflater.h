// The one decoder of an entry's stored bytes. Whole entries (EntryDecoder)
// and entries read from any offset (EntryReader) both go through it, held
// to one set of damage rules:
//   - types 0 and 1: the file is the first USize stored bytes, deciphered
//     for type 1 (CheckEntryData has refused a USize past the stored bytes);
//   - type 2: the first CSize stored bytes, deciphered, are a zlib stream.
//     Its two header bytes must name deflate with a window of at most 32 KiB
//     and no preset dictionary, and pass their check; its deflate data must
//     be sound and hold at most USize bytes (fewer are the file); the
//     big-endian Adler-32 of those bytes must follow, all within CSize bytes
//     (the zero fill after them is not the stream, and bytes after the
//     checksum are ignored). Any other stream is "damaged", naming the entry.
// Small entries are inflated in one step with the faster decoder where the
// build has one (FastInflater), larger ones and the rest piece by piece
// through zlib; both apply the same rules.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "archive/archive_format.h"
#include "archive/blowfish.h"
#include "archive/byte_source.h"
#include "archive/fast_inflater.h"

namespace quarlix {

// Reads the stored bytes [offset, offset + size) of an entry and deciphers
// them unless the archive is plain; offset and size are multiples of 8 or
// reach the end of the stored bytes.
void ReadStoredBytes(ByteSource& source, const KeyedCipher& cipher, uint32_t archiveType,
                     const EntryFields& fields, uint64_t offset, uint8_t* out, size_t size);

// A place inside an entry's stream where inflating can resume: a block
// boundary, with the 32 KiB of file bytes before it.
struct InflatePoint {
  uint64_t out = 0;    // file bytes before it
  uint64_t in = 0;     // stream bytes wholly consumed before it
  int bits = 0;        // bits of the byte before `in` that are not yet consumed
  uint32_t adler = 1;  // the checksum of the file bytes before it
  std::vector<uint8_t> window;
};

// Inflates one type 2 entry at a time. Reused from entry to entry.
class EntryInflater {
 public:
  // storedPiece: the stored bytes read at a time, a multiple of 8.
  EntryInflater(const KeyedCipher& cipher, size_t storedPiece);
  ~EntryInflater();
  EntryInflater(const EntryInflater&) = delete;
  EntryInflater& operator=(const EntryInflater&) = delete;

  // Entries whose stored bytes fit in kWholeStoredLimit and whose file is at
  // most kWholeEntryLimit bytes are inflated in one step where the build has
  // the faster decoder (TakesWhole).
  static constexpr size_t kWholeStoredLimit = 1 << 20;
  static constexpr uint32_t kWholeEntryLimit = 8 << 20;
  static bool TakesWhole(const EntryFields& fields);
  // Inflates the whole entry with the faster decoder into out, which has
  // room for capacity bytes (a stream holding more is damaged); returns the
  // bytes produced.
  size_t InflateWhole(ByteSource& source, const EntryFields& fields, std::string_view name,
                      uint8_t* out, size_t capacity);

  // Starts on an entry, at its beginning or at a point marked in it before.
  // source and name must outlive the inflating.
  void Start(ByteSource& source, const EntryFields& fields, std::string_view name,
             const InflatePoint* from = nullptr);
  bool Started() const { return started_; }
  // Inflates up to size bytes into out; returns how many, 0 once the stream
  // has ended and its checksum matched. Stops early at a block boundary.
  size_t Inflate(uint8_t* out, size_t size);
  // Called at every block boundary but the last one's end, while inflating.
  void SetAtBlock(std::function<void()> atBlock) { atBlock_ = std::move(atBlock); }
  // Where the inflater stands; only from the atBlock call. False if the
  // window cannot be had.
  bool Mark(InflatePoint& point) const;
  // File bytes produced since the entry's start.
  uint64_t Produced() const { return outAt_; }

 private:
  void FillInput();
  void FinishStream();
  [[noreturn]] void FailDamaged() const;

  const KeyedCipher& cipher_;
  const size_t storedPiece_;
  ByteSource* source_ = nullptr;
  EntryFields fields_;
  std::string_view name_;
  std::function<void()> atBlock_;

  // The inflater stands at outAt_ file bytes, having taken the stream bytes
  // before inAt_ from the piece in in_.
  z_stream stream_{};
  bool initialised_ = false;
  bool started_ = false;
  bool ended_ = false;  // the stream's end was reached and checked
  uint64_t outAt_ = 0;
  uint64_t inAt_ = 0;  // stream offset of the byte after those in in_
  uint32_t adler_ = 1;
  std::vector<uint8_t> in_;
  FastInflater fast_;
};

}  // namespace quarlix

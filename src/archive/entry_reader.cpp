#include "archive/entry_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/adler32.h"

namespace quarlix {
namespace {

// Stored bytes are read in pieces of this size: small, as a reader often
// wants a few KiB at a time. A multiple of 8, so each piece is whole blocks.
constexpr size_t kStoredPiece = 64 << 10;
static_assert(kStoredPiece % 8 == 0);

// Skipped file bytes go through a scratch buffer of this size.
constexpr size_t kSkipPiece = 64 << 10;

constexpr uint64_t kBaseSpacing = 256 << 10;
// Checkpoints of one entry, at most (about); each holds 32 KiB.
constexpr uint64_t kMostCheckpoints = 256;

constexpr size_t kWindowSize = 32 << 10;

}  // namespace

uint64_t EntryReader::CheckpointSpacing(uint32_t uSize) {
  return std::max(kBaseSpacing, uint64_t{uSize} / kMostCheckpoints);
}

EntryReader::EntryReader(ByteSource& source, const KeyedCipher& cipher, uint32_t archiveType,
                         const EntryFields& fields, std::string name, uint64_t checkpointSpacing)
    : source_(source),
      cipher_(cipher),
      archiveType_(archiveType),
      fields_(fields),
      name_(std::move(name)),
      spacing_(checkpointSpacing != 0 ? checkpointSpacing : CheckpointSpacing(fields.USize)) {}

EntryReader::~EntryReader() {
  if (initialised_) inflateEnd(&stream_);
}

size_t EntryReader::Read(uint8_t* buffer, size_t size) {
  if (failure_) throw *failure_;
  try {
    if (size == 0 || position_ > fields_.USize) return 0;
    // A compressed file's end is read too: the stream's end and checksum are
    // checked there.
    if (archiveType_ == EncryptedCompressed) return ReadInflated(buffer, size);
    if (position_ == fields_.USize) return 0;
    return ReadStoredInPlace(buffer, size);
  } catch (const FatalError& error) {
    failure_ = error;
    throw;
  }
}

void EntryReader::FailDamaged() { Fail(MessageId::kEntryDamaged, name_); }

void EntryReader::ReadStored(uint64_t offset, uint8_t* out, size_t size) {
  if (source_.ReadAt(fields_.DataOffset + offset, out, size) != size) FailRead(source_);
  if (archiveType_ != Plain) cipher_.Decrypt(out, size);
}

size_t EntryReader::ReadStoredInPlace(uint8_t* buffer, size_t size) {
  // The first USize stored bytes are the file; only the whole blocks that hold
  // the bytes asked for are read.
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, fields_.USize - position_));
  if (in_.size() < kStoredPiece) in_.resize(kStoredPiece);
  size_t done = 0;
  while (done < wanted) {
    const uint64_t at = position_ + done;
    const uint64_t first = at & ~uint64_t{7};
    const uint64_t skip = at - first;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(wanted - done, kStoredPiece - skip));
    const size_t blocks = static_cast<size_t>(StoredLength(static_cast<uint32_t>(skip + take)));
    ReadStored(first, in_.data(), blocks);
    std::memcpy(buffer + done, in_.data() + skip, take);
    done += take;
  }
  position_ += done;
  return done;
}

size_t EntryReader::ReadInflated(uint8_t* buffer, size_t size) {
  MoveNear();
  if (skip_.size() < kSkipPiece && outAt_ < position_) skip_.resize(kSkipPiece);
  while (outAt_ < position_) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(skip_.size(), position_ - outAt_));
    if (Inflate(skip_.data(), step) == 0) return 0;  // the file ends before position_
  }
  size_t done = 0;
  while (done < size) {
    const size_t produced = Inflate(buffer + done, size - done);
    if (produced == 0) break;
    done += produced;
  }
  position_ += done;
  return done;
}

void EntryReader::MoveNear() {
  auto after = std::upper_bound(
      checkpoints_.begin(), checkpoints_.end(), position_,
      [](uint64_t offset, const Checkpoint& checkpoint) { return offset < checkpoint.out; });
  const Checkpoint* nearest = after == checkpoints_.begin() ? nullptr : &*(after - 1);
  if (!initialised_ || outAt_ > position_) {
    Restart(nearest);
  } else if (nearest != nullptr && nearest->out > outAt_) {
    Restart(nearest);
  }
}

void EntryReader::Restart(const Checkpoint* from) {
  // The stream is inflated raw: its two header bytes and its checksum are
  // checked here, so that the inflater can resume inside it.
  const int result =
      initialised_ ? inflateReset2(&stream_, -MAX_WBITS) : inflateInit2(&stream_, -MAX_WBITS);
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (result != Z_OK) FailDamaged();
  initialised_ = true;
  ended_ = false;
  if (in_.size() < kStoredPiece) in_.resize(kStoredPiece);

  // The checkpoint's first byte may hold bits still to be consumed.
  const uint64_t resumeAt = from == nullptr ? 2 : from->in;
  const uint64_t firstByte = resumeAt - (from != nullptr && from->bits > 0 ? 1 : 0);
  const uint64_t aligned = firstByte & ~uint64_t{7};
  if (aligned >= fields_.CSize) FailDamaged();
  const uint64_t stored = StoredLength(fields_.CSize);
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(kStoredPiece, stored - aligned));
  ReadStored(aligned, in_.data(), piece);
  const size_t filled = static_cast<size_t>(std::min<uint64_t>(piece, fields_.CSize - aligned));
  if (resumeAt > aligned + filled) FailDamaged();
  inAt_ = aligned + filled;
  stream_.next_in = in_.data() + (resumeAt - aligned);
  stream_.avail_in = static_cast<uInt>(aligned + filled - resumeAt);

  if (from == nullptr) {
    // CMF and FLG: deflate, a window of at most 32 KiB, no preset dictionary,
    // and the check bits.
    const unsigned cmf = in_[0];
    const unsigned flg = in_[1];
    if ((cmf & 0x0f) != Z_DEFLATED || (cmf >> 4) > 7 || (flg & 0x20) != 0 ||
        (cmf * 256 + flg) % 31 != 0) {
      FailDamaged();
    }
    outAt_ = 0;
    adler_ = kAdler32Start;
    return;
  }
  if (from->bits > 0) {
    const int value = in_[firstByte - aligned] >> (8 - from->bits);
    if (inflatePrime(&stream_, from->bits, value) != Z_OK) FailDamaged();
  }
  if (inflateSetDictionary(&stream_, from->window.data(), static_cast<uInt>(from->window.size())) !=
      Z_OK) {
    FailDamaged();
  }
  outAt_ = from->out;
  adler_ = from->adler;
}

void EntryReader::FillInput() {
  // Only the first CSize bytes are the stream; the zero fill is not.
  if (inAt_ >= fields_.CSize) FailDamaged();
  const uint64_t stored = StoredLength(fields_.CSize);
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(kStoredPiece, stored - inAt_));
  ReadStored(inAt_, in_.data(), piece);
  const size_t filled = static_cast<size_t>(std::min<uint64_t>(piece, fields_.CSize - inAt_));
  stream_.next_in = in_.data();
  stream_.avail_in = static_cast<uInt>(filled);
  inAt_ += filled;
}

size_t EntryReader::Inflate(uint8_t* out, size_t size) {
  if (ended_) return 0;
  // Never more than USize bytes: a stream that holds more is damaged.
  const uint64_t room = fields_.USize - outAt_;
  const size_t window = static_cast<size_t>(std::min<uint64_t>(size, room + 1));
  stream_.next_out = out;
  stream_.avail_out = static_cast<uInt>(window);
  for (;;) {
    if (stream_.avail_in == 0) FillInput();
    const int result = inflate(&stream_, Z_BLOCK);
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) FailDamaged();
    if (result == Z_BUF_ERROR && stream_.avail_in != 0 && stream_.avail_out != 0) FailDamaged();
    const size_t produced = window - stream_.avail_out;
    if (produced > room) FailDamaged();
    if (produced > 0) {
      adler_ = UpdateAdler32(adler_, out, produced);
      outAt_ += produced;
    }
    if (result == Z_STREAM_END) {
      FinishStream();
      return produced;
    }
    // At a block boundary, not after the last block.
    if ((stream_.data_type & 128) != 0 && (stream_.data_type & 64) == 0) RecordCheckpoint();
    if (produced > 0) return produced;
  }
}

void EntryReader::FinishStream() {
  // The big-endian Adler-32 of the file follows the deflate stream, inside
  // the first CSize bytes.
  uint8_t trailer[4];
  size_t have = 0;
  while (have < sizeof trailer) {
    if (stream_.avail_in == 0) FillInput();
    const size_t take = std::min<size_t>(sizeof trailer - have, stream_.avail_in);
    std::memcpy(trailer + have, stream_.next_in, take);
    stream_.next_in += take;
    stream_.avail_in -= static_cast<uInt>(take);
    have += take;
  }
  const uint32_t expected = (uint32_t{trailer[0]} << 24) | (uint32_t{trailer[1]} << 16) |
                            (uint32_t{trailer[2]} << 8) | trailer[3];
  if (expected != adler_) FailDamaged();
  ended_ = true;
}

void EntryReader::RecordCheckpoint() {
  const uint64_t last = checkpoints_.empty() ? 0 : checkpoints_.back().out;
  if (outAt_ < last + spacing_) return;
  Checkpoint checkpoint;
  checkpoint.out = outAt_;
  checkpoint.in = inAt_ - stream_.avail_in;
  checkpoint.bits = stream_.data_type & 7;
  checkpoint.adler = adler_;
  checkpoint.window.resize(kWindowSize);
  uInt length = 0;
  if (inflateGetDictionary(&stream_, checkpoint.window.data(), &length) != Z_OK) return;
  checkpoint.window.resize(length);
  checkpoint.window.shrink_to_fit();
  checkpoints_.push_back(std::move(checkpoint));
}

}  // namespace quarlix

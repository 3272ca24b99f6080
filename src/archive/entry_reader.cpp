#include "archive/entry_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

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
      inflater_(cipher, kStoredPiece),
      spacing_(checkpointSpacing != 0 ? checkpointSpacing : CheckpointSpacing(fields.USize)) {
  inflater_.SetAtBlock([this] { RecordCheckpoint(); });
}

EntryReader::~EntryReader() = default;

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
    ReadStoredBytes(source_, cipher_, archiveType_, fields_, first, in_.data(), blocks);
    std::memcpy(buffer + done, in_.data() + skip, take);
    done += take;
  }
  position_ += done;
  return done;
}

size_t EntryReader::ReadInflated(uint8_t* buffer, size_t size) {
  MoveNear();
  if (skip_.size() < kSkipPiece && inflater_.Produced() < position_) skip_.resize(kSkipPiece);
  while (inflater_.Produced() < position_) {
    const size_t step =
        static_cast<size_t>(std::min<uint64_t>(skip_.size(), position_ - inflater_.Produced()));
    // The file ends before position_.
    if (inflater_.Inflate(skip_.data(), step) == 0) return 0;
  }
  size_t done = 0;
  while (done < size) {
    const size_t produced = inflater_.Inflate(buffer + done, size - done);
    if (produced == 0) break;
    done += produced;
  }
  position_ += done;
  return done;
}

void EntryReader::MoveNear() {
  auto after = std::upper_bound(
      checkpoints_.begin(), checkpoints_.end(), position_,
      [](uint64_t offset, const InflatePoint& checkpoint) { return offset < checkpoint.out; });
  const InflatePoint* nearest = after == checkpoints_.begin() ? nullptr : &*(after - 1);
  if (!inflater_.Started() || inflater_.Produced() > position_ ||
      (nearest != nullptr && nearest->out > inflater_.Produced())) {
    inflater_.Start(source_, fields_, name_, nearest);
  }
}

void EntryReader::RecordCheckpoint() {
  const uint64_t last = checkpoints_.empty() ? 0 : checkpoints_.back().out;
  if (inflater_.Produced() < last + spacing_) return;
  InflatePoint checkpoint;
  if (inflater_.Mark(checkpoint)) checkpoints_.push_back(std::move(checkpoint));
}

}  // namespace quarlix

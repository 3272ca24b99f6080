/*
 * Inflates type 2 entries in two ways. InflateWhole reads all stored bytes at once and hands the
 * deflate data to the faster decoder. Start and Inflate read stored bytes a piece at a time,
 * decipher them and give zlib raw deflate data, while keeping the header check, the running
 * Adler-32 and the trailer check here. Inflate stops at each block boundary and calls atBlock_;
 * from there Mark can save an InflatePoint, and a later Start can resume from it by restoring the
 * pending bits, the window and the checksum.
 */
#include "archive/entry_inflater.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/adler32.h"
#include "base/messages.h"

namespace quarlix {
namespace {

constexpr size_t kWindowSize = 32 << 10;
constexpr size_t kStreamHeaderSize = 2;
constexpr size_t kStreamTrailerSize = 4;

// CMF and FLG: deflate, a window of at most 32 KiB, no preset dictionary,
// and the check bits.
bool SoundStreamHeader(const uint8_t* header) {
  const unsigned cmf = header[0];
  const unsigned flg = header[1];
  // For the usual header 0x78 0x9C, the method nibble is 8, the info nibble 7 gives a 32 KiB
  // window, and 0x789C = 30876 = 31 × 996 passes the check.
  return (cmf & 0x0f) == Z_DEFLATED && (cmf >> 4) <= 7 && (flg & 0x20) == 0 &&
         (cmf * 256 + flg) % 31 == 0;
}

// The big-endian Adler-32 that ends the stream.
uint32_t StreamChecksum(const uint8_t* trailer) {
  return (uint32_t{trailer[0]} << 24) | (uint32_t{trailer[1]} << 16) | (uint32_t{trailer[2]} << 8) |
         trailer[3];
}

}  // namespace

void ReadStoredBytes(ByteSource& source, const KeyedCipher& cipher, uint32_t archiveType,
                     const EntryFields& fields, uint64_t offset, uint8_t* out, size_t size) {
  // A short read fails through FailRead; it is never reported as damage.
  if (source.ReadAt(fields.DataOffset + offset, out, size) != size) FailRead(source);
  if (archiveType != Plain) cipher.Decrypt(out, size);
}

EntryInflater::EntryInflater(const KeyedCipher& cipher, size_t storedPiece)
    : cipher_(cipher), storedPiece_(storedPiece) {}

EntryInflater::~EntryInflater() {
  if (initialised_) inflateEnd(&stream_);
}

void EntryInflater::FailDamaged() const { Fail(MessageId::kEntryDamaged, name_); }

bool EntryInflater::TakesWhole(const EntryFields& fields) {
  return FastInflater::Available() && StoredLength(fields.CSize) <= kWholeStoredLimit &&
         fields.USize <= kWholeEntryLimit;
}

size_t EntryInflater::InflateWhole(ByteSource& source, const EntryFields& fields,
                                   std::string_view name, uint8_t* out, size_t capacity) {
  name_ = name;
  started_ = false;
  const size_t stored = static_cast<size_t>(StoredLength(fields.CSize));
  // The stream is the first CSize bytes: header, deflate data, checksum.
  if (fields.CSize < kStreamHeaderSize) FailDamaged();
  // The buffer grows to at least stored bytes, and to double its size up to storedPiece_: with 40
  // bytes held and 100 needed it becomes max(100, min(80, piece)) = 100.
  if (in_.size() < stored) in_.resize(std::max(stored, std::min(2 * in_.size(), storedPiece_)));
  ReadStoredBytes(source, cipher_, EncryptedCompressed, fields, 0, in_.data(), stored);
  if (!SoundStreamHeader(in_.data())) FailDamaged();
  const auto inflated = fast_.InflateRaw(in_.data() + kStreamHeaderSize,
                                         fields.CSize - kStreamHeaderSize, out, capacity);
  if (!inflated) FailDamaged();
  const size_t trailerAt = kStreamHeaderSize + inflated->consumed;
  // The trailer must fit within CSize. With CSize 20 and 12 bytes consumed, trailerAt is 14, which
  // leaves 6 bytes, enough for the 4 checksum bytes.
  if (fields.CSize - trailerAt < kStreamTrailerSize) FailDamaged();
  if (StreamChecksum(in_.data() + trailerAt) !=
      UpdateAdler32(kAdler32Start, out, inflated->produced)) {
    FailDamaged();
  }
  return inflated->produced;
}

void EntryInflater::Start(ByteSource& source, const EntryFields& fields, std::string_view name,
                          const InflatePoint* from) {
  source_ = &source;
  fields_ = fields;
  name_ = name;
  started_ = true;
  // The stream is inflated raw: its header and its checksum are checked
  // here, so that the inflater can resume inside it.
  const int result =
      initialised_ ? inflateReset2(&stream_, -MAX_WBITS) : inflateInit2(&stream_, -MAX_WBITS);
  // Only an allocation failure is thrown as bad_alloc; any other failed init or reset counts as
  // damage.
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (result != Z_OK) FailDamaged();
  initialised_ = true;
  ended_ = false;
  if (in_.size() < storedPiece_) in_.resize(storedPiece_);

  // The point's first byte may hold bits still to be consumed.
  const uint64_t resumeAt = from == nullptr ? kStreamHeaderSize : from->in;
  // When bits are pending, the byte before `in` must be read again, and the read starts on an
  // 8-byte boundary because the cipher works on whole blocks. For in 1003 with 3 bits, firstByte
  // is 1002 and aligned is 1000.
  const uint64_t firstByte = resumeAt - (from != nullptr && from->bits > 0 ? 1 : 0);
  const uint64_t aligned = firstByte & ~uint64_t{7};
  if (aligned >= fields_.CSize) FailDamaged();
  const uint64_t stored = StoredLength(fields_.CSize);
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(storedPiece_, stored - aligned));
  ReadStoredBytes(source, cipher_, EncryptedCompressed, fields_, aligned, in_.data(), piece);
  // Only bytes inside CSize reach zlib, so the zero fill after the stream is never inflated.
  const size_t filled = static_cast<size_t>(std::min<uint64_t>(piece, fields_.CSize - aligned));
  if (resumeAt > aligned + filled) FailDamaged();
  inAt_ = aligned + filled;
  // The deciphered bytes between aligned and resumeAt are skipped, apart from the byte kept for
  // inflatePrime.
  stream_.next_in = in_.data() + (resumeAt - aligned);
  stream_.avail_in = static_cast<uInt>(aligned + filled - resumeAt);

  if (from == nullptr) {
    // From the start, resumeAt is 2, so aligned is 0 and the header sits at in_[0].
    if (!SoundStreamHeader(in_.data())) FailDamaged();
    outAt_ = 0;
    adler_ = kAdler32Start;
    return;
  }
  if (from->bits > 0) {
    // Deflate packs bits from the low end, so the unconsumed bits are the byte's high ones. With 3
    // bits and byte 0xA0, the value is 0xA0 >> 5 = 5.
    const int value = in_[firstByte - aligned] >> (8 - from->bits);
    if (inflatePrime(&stream_, from->bits, value) != Z_OK) FailDamaged();
  }
  // The saved window lets back references reach bytes that were produced before the resume point.
  if (inflateSetDictionary(&stream_, from->window.data(), static_cast<uInt>(from->window.size())) !=
      Z_OK) {
    FailDamaged();
  }
  outAt_ = from->out;
  adler_ = from->adler;
}

void EntryInflater::FillInput() {
  // Only the first CSize bytes are the stream; the zero fill is not.
  if (inAt_ >= fields_.CSize) FailDamaged();
  const uint64_t stored = StoredLength(fields_.CSize);
  const size_t piece = static_cast<size_t>(std::min<uint64_t>(storedPiece_, stored - inAt_));
  ReadStoredBytes(*source_, cipher_, EncryptedCompressed, fields_, inAt_, in_.data(), piece);
  const size_t filled = static_cast<size_t>(std::min<uint64_t>(piece, fields_.CSize - inAt_));
  stream_.next_in = in_.data();
  stream_.avail_in = static_cast<uInt>(filled);
  inAt_ += filled;
}

size_t EntryInflater::Inflate(uint8_t* out, size_t size) {
  if (ended_) return 0;
  // Never more than USize bytes: a stream that holds more is damaged.
  const uint64_t room = fields_.USize - outAt_;
  // One byte of room beyond USize lets an overlong stream be caught. At outAt_ = USize, room is 0
  // and the window is 1, so any byte produced fails.
  const size_t window = static_cast<size_t>(std::min<uint64_t>(size, room + 1));
  stream_.next_out = out;
  stream_.avail_out = static_cast<uInt>(window);
  for (;;) {
    if (stream_.avail_in == 0) FillInput();
    // Z_BLOCK makes inflate return at block boundaries, which is where atBlock_ may mark a point.
    const int result = inflate(&stream_, Z_BLOCK);
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) FailDamaged();
    // Z_BUF_ERROR while both input and output space remain means no progress is possible.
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
    if (atBlock_ && (stream_.data_type & 128) != 0 && (stream_.data_type & 64) == 0) atBlock_();
    // A pass that produces nothing, for example one that decodes only a block header, loops on
    // instead of returning 0.
    if (produced > 0) return produced;
  }
}

void EntryInflater::FinishStream() {
  // The checksum follows the deflate data, inside the first CSize bytes.
  uint8_t trailer[kStreamTrailerSize];
  size_t have = 0;
  // The trailer may straddle two pieces.
  while (have < sizeof trailer) {
    if (stream_.avail_in == 0) FillInput();
    const size_t take = std::min<size_t>(sizeof trailer - have, stream_.avail_in);
    std::memcpy(trailer + have, stream_.next_in, take);
    stream_.next_in += take;
    stream_.avail_in -= static_cast<uInt>(take);
    have += take;
  }
  // ended_ is set only after the checksum matches, so later Inflate calls return 0.
  if (StreamChecksum(trailer) != adler_) FailDamaged();
  ended_ = true;
}

bool EntryInflater::Mark(InflatePoint& point) const {
  point.out = outAt_;
  // Stream bytes consumed are those read so far minus what zlib has not yet taken.
  point.in = inAt_ - stream_.avail_in;
  point.bits = stream_.data_type & 7;
  point.adler = adler_;
  point.window.resize(kWindowSize);
  uInt length = 0;
  // zlib takes the stream as not const, though it only reads it here.
  if (inflateGetDictionary(const_cast<z_stream*>(&stream_), point.window.data(), &length) != Z_OK) {
    // On failure the point is left partly filled and should not be used.
    return false;
  }
  point.window.resize(length);
  point.window.shrink_to_fit();
  return true;
}

}  // namespace quarlix

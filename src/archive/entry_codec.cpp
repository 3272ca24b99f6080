#include "archive/entry_codec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/deflate_self_check.h"
#include "base/messages.h"
#include "base/thread_pool.h"

namespace quarlix {
namespace {

// Pieces of 1 MiB: large enough for fast reads and writes, small enough that
// memory does not depend on the size of a file. A multiple of 8, so each piece
// is whole cipher blocks.
constexpr size_t kPieceSize = 1 << 20;
static_assert(kPieceSize % 8 == 0);

// The most bytes a deflate stream of cSize bytes can hold: a 258-byte match
// costs at least two bits. An entry's USize past it is a claim its data
// cannot keep, and memory is not made for it.
constexpr uint64_t MostInflatedSize(uint32_t cSize) { return uint64_t{cSize} * 1032; }

[[noreturn]] void FailZlib(int result) {
  if (result == Z_MEM_ERROR) Fail(MessageId::kOutOfMemory);
  Fail(MessageId::kErrorCompressingData);
}

}  // namespace

void CheckEntryData(const EntryFields& fields, uint32_t archiveType, uint64_t archiveSize,
                    std::string_view name) {
  const uint64_t stored = StoredLength(fields.CSize);
  if (uint64_t{fields.DataOffset} + stored > archiveSize) {
    Fail(MessageId::kEntryDataOutsideArchive, name);
  }
  if (archiveType != EncryptedCompressed && fields.USize > stored) {
    Fail(MessageId::kEntryLargerThanStoredData, name);
  }
}

EntryDecoder::EntryDecoder(const KeyedCipher& cipher, bool wholeEntries)
    : cipher_(cipher), wholeEntries_(wholeEntries), inflater_(cipher, kPieceSize) {}

EntryDecoder::~EntryDecoder() = default;

uint32_t EntryDecoder::Decode(ByteSource& source, uint32_t archiveType, const EntryFields& fields,
                              std::string_view name, const ByteSink& sink) {
  if (archiveType == EncryptedCompressed) {
    if (wholeEntries_ && EntryInflater::TakesWhole(fields)) {
      return InflateWhole(source, fields, name, sink);
    }
    return InflatePieces(source, fields, name, sink);
  }
  // Types 0 and 1: the first USize stored bytes are the file. Only the whole
  // blocks that hold them are read (and deciphered).
  const uint64_t needed = StoredLength(fields.USize);
  for (uint64_t done = 0; done < needed; done += kPieceSize) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(kPieceSize, needed - done));
    // Grows to what entries need, at least doubling, at most a piece.
    if (in_.size() < piece) in_.resize(std::max(piece, std::min(2 * in_.size(), kPieceSize)));
    ReadStoredBytes(source, cipher_, archiveType, fields, done, in_.data(), piece);
    sink(in_.data(), static_cast<size_t>(std::min<uint64_t>(piece, fields.USize - done)));
  }
  return fields.USize;
}

uint32_t EntryDecoder::InflatePieces(ByteSource& source, const EntryFields& fields,
                                     std::string_view name, const ByteSink& sink) {
  inflater_.Start(source, fields, name);
  const size_t outSize =
      static_cast<size_t>(std::min<uint64_t>(kPieceSize, uint64_t{fields.USize} + 1));
  if (out_.size() < outSize) out_.resize(outSize);
  // The sink is handed whole pieces, not each deflate block's bytes.
  for (bool ended = false; !ended;) {
    size_t filled = 0;
    while (filled < out_.size()) {
      const size_t produced = inflater_.Inflate(out_.data() + filled, out_.size() - filled);
      if (produced == 0) {
        ended = true;
        break;
      }
      filled += produced;
    }
    if (filled > 0) sink(out_.data(), filled);
  }
  return static_cast<uint32_t>(inflater_.Produced());
}

uint32_t EntryDecoder::InflateWhole(ByteSource& source, const EntryFields& fields,
                                    std::string_view name, const ByteSink& sink) {
  const size_t capacity =
      static_cast<size_t>(std::min<uint64_t>(fields.USize, MostInflatedSize(fields.CSize)));
  if (wholeSize_ < capacity || !whole_) {
    whole_.reset();  // the old buffer goes before the new one is made
    // At least doubled, so that growing entries cost few fresh allocations:
    // fresh memory is slow to touch.
    wholeSize_ = std::min<size_t>(std::max<size_t>({capacity, 2 * wholeSize_, 64 << 10}),
                                  EntryInflater::kWholeEntryLimit);
    // Left uninitialised (make_unique_for_overwrite, which emscripten's libc++ lacks).
    whole_ = std::unique_ptr<uint8_t[]>(new uint8_t[wholeSize_]);
  }
  const size_t produced = inflater_.InflateWhole(source, fields, name, whole_.get(), capacity);
  if (produced > 0) sink(whole_.get(), produced);
  return static_cast<uint32_t>(produced);
}

EntryEncoder::EntryEncoder(const KeyedCipher& cipher, bool useOwnEncoder, bool spreadsLargeFiles)
    : cipher_(cipher) {
  if (useOwnEncoder) {
    if (spreadsLargeFiles) pool_ = ThreadPool::Shared();
    own_ = std::make_unique<flate::DeflateEncoder>(pool_.get());
  }
}

void EntryEncoder::SetWorksAlone(bool alone) {
  if (own_) own_->SetWorksAlone(alone);
}

EntryEncoder::~EntryEncoder() {
  if (initialised_) deflateEnd(&stream_);
}

void EntryEncoder::Begin() {
  if (own_) {
    cSize_ = 0;
    pendingSize_ = 0;
    out_.resize(8);
    ownOut_.clear();
    own_->Begin(ownOut_);
    return;
  }
  const int result =
      initialised_ ? deflateReset(&stream_) : deflateInit(&stream_, Z_DEFAULT_COMPRESSION);
  if (result != Z_OK) FailZlib(result);
  initialised_ = true;
  cSize_ = 0;
  pendingSize_ = 0;
  out_.resize(kPieceSize + 8);
}

void EntryEncoder::Feed(const uint8_t* data, size_t size, const ByteSink& sink) {
  if (own_) return OwnDeflate(data, size, false, sink);
  Deflate(data, size, Z_NO_FLUSH, sink);
}

uint64_t EntryEncoder::Finish(const ByteSink& sink) {
  if (own_) {
    OwnDeflate(nullptr, 0, true, sink);
  } else {
    Deflate(nullptr, 0, Z_FINISH, sink);
  }
  // Zero fill up to a whole block, then encipher the last block.
  if (pendingSize_ > 0) {
    std::memset(out_.data() + pendingSize_, 0, 8 - pendingSize_);
    cipher_.Encrypt(out_.data(), 8);
    sink(out_.data(), 8);
    pendingSize_ = 0;
  }
  return cSize_;
}

void EntryEncoder::Deflate(const uint8_t* data, size_t size, int flush, const ByteSink& sink) {
  stream_.next_in = const_cast<uint8_t*>(data);
  stream_.avail_in = static_cast<uInt>(size);
  for (;;) {
    // Output goes behind the bytes of a block that is not yet whole.
    const size_t room = kPieceSize;
    stream_.next_out = out_.data() + pendingSize_;
    stream_.avail_out = static_cast<uInt>(room);
    const int result = deflate(&stream_, flush);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) FailZlib(result);
    const size_t produced = room - stream_.avail_out;
    cSize_ += produced;
    const size_t total = pendingSize_ + produced;
    const size_t whole = total & ~size_t{7};
    if (whole > 0) {
      cipher_.Encrypt(out_.data(), whole);
      sink(out_.data(), whole);
      std::memmove(out_.data(), out_.data() + whole, total - whole);
    }
    pendingSize_ = total - whole;
    if (flush == Z_FINISH ? result == Z_STREAM_END
                          : (stream_.avail_in == 0 && stream_.avail_out != 0)) {
      return;
    }
  }
}

void EntryEncoder::OwnDeflate(const uint8_t* data, size_t size, bool finish, const ByteSink& sink) {
  // ownOut_ holds the stream bytes not yet handed on: whole blocks are
  // enciphered and sent, the start of a block that is not yet whole waits in
  // out_ as with zlib.
  if (finish) {
    own_->Finish(ownOut_);
  } else {
    own_->Feed(data, size, ownOut_);
  }
  cSize_ += ownOut_.size();
  ownOut_.insert(ownOut_.begin(), out_.begin(),
                 out_.begin() + static_cast<std::ptrdiff_t>(pendingSize_));
  const size_t whole = ownOut_.size() & ~size_t{7};
  if (whole > 0) {
    cipher_.Encrypt(ownOut_.data(), whole);
    sink(ownOut_.data(), whole);
  }
  pendingSize_ = ownOut_.size() - whole;
  std::memcpy(out_.data(), ownOut_.data() + whole, pendingSize_);
  ownOut_.clear();
}

}  // namespace quarlix

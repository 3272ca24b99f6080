#include "archive/deflate_encoder.h"

#include <zlib.h>

#include <algorithm>

namespace quarlix::flate {
namespace {

// Input kept before the parse position beyond the window, so that dropping
// old input moves memory only now and then.
constexpr size_t kSlack = 256 << 10;

void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  out.insert(out.end(), {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                         static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

}  // namespace

void DeflateEncoder::Begin(std::vector<uint8_t>& out) {
  parser_.Reset(0);
  writer_.Reset();
  input_.clear();
  inputBase_ = 0;
  adler_ = 1;
  // Deflate with a 32 KiB window; the level's flags say "default".
  out.insert(out.end(), {0x78, 0x9c});
}

void DeflateEncoder::Feed(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  if (size == 0) return;
  adler_ = static_cast<uint32_t>(adler32(adler_, data, static_cast<uInt>(size)));
  // Drops input that neither the window nor a stored block can need any more.
  const uint64_t position = parser_.State().position;
  const uint64_t keepFrom =
      std::min(position > kWindowSize ? position - kWindowSize : 0, writer_.OldestNeeded());
  if (keepFrom > inputBase_ + kSlack) {
    const size_t drop = static_cast<size_t>(keepFrom - inputBase_);
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop));
    inputBase_ += drop;
  }
  input_.insert(input_.end(), data, data + size);
  Parse(false, out);
}

void DeflateEncoder::Finish(std::vector<uint8_t>& out) {
  Parse(true, out);
  writer_.Finish(View(), out);
  AppendBigEndian32(out, adler_);
}

void DeflateEncoder::Parse(bool final, std::vector<uint8_t>& out) {
  const InputView view = View();
  parser_.SetInput(view.data, view.base, view.end, final);
  symbols_.clear();
  parser_.Parse(~uint64_t{0}, symbols_);
  writer_.Add(symbols_.data(), symbols_.size(), final ? view.end : BlockWriter::kUnknownTotal, view,
              out);
}

std::vector<uint8_t> CompressZlib(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size + size / 1000 + 64);
  DeflateEncoder encoder;
  encoder.Begin(out);
  // In pieces, so that the symbols of one piece at a time are held.
  constexpr size_t kPiece = 256 << 10;
  for (size_t at = 0; at < size; at += kPiece) {
    encoder.Feed(data + at, std::min(kPiece, size - at), out);
  }
  encoder.Finish(out);
  return out;
}

}  // namespace quarlix::flate

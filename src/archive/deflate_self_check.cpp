#include "archive/deflate_self_check.h"

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "archive/deflate_encoder.h"
#include "base/thread_pool.h"

namespace quarlix::flate {
namespace {

// A fixed corpus that takes every path of the encoder: tiny inputs, a stored
// block, fixed and dynamic blocks, block ends after 16,383 symbols, matches
// as far back as the window allows, and a window slide.
std::vector<std::vector<uint8_t>> Corpus() {
  std::vector<std::vector<uint8_t>> corpus = {{}, {'a'}, {0, 0, 0, 0}};
  uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
  };
  std::vector<uint8_t> text;
  static const char* const kWords[] = {"level ", "sound ", "bank ", "texture ", "atlas\n"};
  while (text.size() < 30000) {
    for (const char* c = kWords[next() % 5]; *c != 0; ++c) text.push_back(static_cast<uint8_t>(*c));
  }
  corpus.push_back(text);
  std::vector<uint8_t> mixed(80000);
  for (size_t i = 0; i < mixed.size(); ++i) {
    mixed[i] = i < 20000                    ? next()
               : i < 40000                  ? static_cast<uint8_t>(next() % 4)
               : i < 60000 && i > 32768 + 9 ? mixed[i - 32768 + next() % 8]
                                            : 0;
  }
  corpus.push_back(mixed);
  return corpus;
}

}  // namespace

bool MatchesZlib(const StreamEncoder& encode) {
  for (const auto& input : Corpus()) {
    uLongf size = compressBound(static_cast<uLong>(input.size()));
    std::vector<uint8_t> expected(size);
    if (compress2(expected.data(), &size, input.data(), static_cast<uLong>(input.size()), 6) !=
        Z_OK) {
      return false;
    }
    expected.resize(size);
    if (encode(input.data(), input.size()) != expected) return false;
  }
  return true;
}

namespace {

// Segments small enough that the corpus's larger inputs are parsed in
// parallel, as large files are.
constexpr uint64_t kCheckSegmentSize = 16 << 10;
constexpr uint64_t kCheckJoinSpan = 4 << 10;

bool Check() {
  if (!MatchesZlib(CompressZlib)) return false;
  const auto pool = ThreadPool::Shared();
  return MatchesZlib([&pool](const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    DeflateEncoder encoder(pool.get(), kCheckSegmentSize, kCheckJoinSpan);
    encoder.Begin(out);
    encoder.Feed(data, size, out);
    encoder.Finish(out);
    return out;
  });
}

}  // namespace

bool OwnEncoderMatchesZlib() {
  static const bool matches = Check();
  return matches;
}

std::string EncoderInUse() {
  const std::string version = zlibVersion();
  return OwnEncoderMatchesZlib()
             ? "deflate: own encoder, identical to the linked zlib " + version
             : "deflate: zlib " + version + " (the own encoder gives other bytes than this zlib)";
}

}  // namespace quarlix::flate

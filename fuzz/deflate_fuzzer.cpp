// libFuzzer differential target of the deflate encoder: every input is turned
// into data, compressed by the own encoder and by the linked zlib's compress2
// at level 6, and the two streams must be equal byte for byte. A difference
// aborts, and libFuzzer keeps the input.
//
// An input is a recipe rather than the data itself, so that libFuzzer's byte
// mutations become mutations of structure: each step appends raw bytes, a run
// of one byte, a copy of earlier data from a distance around 258, 4 KiB or
// 32 KiB, seeded random bytes, or fill up to just around a 64 KiB window
// refill. The data is then fed in pieces whose size the recipe also chooses,
// to the serial encoder and to the parallel one with small segments and join
// spans (also chosen), so that segments join, or fail to and are parsed again,
// at many places; and a third time to a parallel encoder that begins serially,
// while another holds the turn to parse in parallel, and takes the turn when
// that one ends, at a point the recipe chooses.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "archive/deflate_encoder.h"
#include "base/thread_pool.h"

namespace {

using quarlix::flate::kMaxDistance;

constexpr size_t kMaxData = 600 << 10;

std::vector<uint8_t> MakeData(FuzzedDataProvider& recipe) {
  std::vector<uint8_t> data;
  while (recipe.remaining_bytes() > 0 && data.size() < kMaxData) {
    const size_t room = kMaxData - data.size();
    switch (recipe.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: {  // bytes as they are
        const auto bytes =
            recipe.ConsumeBytes<uint8_t>(recipe.ConsumeIntegralInRange<size_t>(1, 64));
        data.insert(data.end(), bytes.begin(), bytes.end());
        break;
      }
      case 1: {  // a run of one byte, up to beyond a window
        const uint8_t byte = recipe.ConsumeIntegral<uint8_t>();
        const size_t length = std::min(room, recipe.ConsumeIntegralInRange<size_t>(1, 70000));
        data.insert(data.end(), length, byte);
        break;
      }
      case 2: {  // a copy from a distance around 258, 4 KiB, the farthest match or 32 KiB
        static const size_t kDistances[] = {258, 4096, kMaxDistance, 32768, 3};
        const size_t distance = kDistances[recipe.ConsumeIntegralInRange<size_t>(0, 4)] +
                                recipe.ConsumeIntegralInRange<size_t>(0, 8) - 4;
        const size_t length = std::min(room, recipe.ConsumeIntegralInRange<size_t>(1, 1200));
        if (distance == 0 || distance > data.size()) break;
        for (size_t i = 0; i < length; ++i) data.push_back(data[data.size() - distance]);
        break;
      }
      case 3: {  // random bytes: stored blocks, literals
        std::mt19937 random(recipe.ConsumeIntegral<uint32_t>());
        const size_t length = std::min(room, recipe.ConsumeIntegralInRange<size_t>(1, 40000));
        const int mask = recipe.ConsumeBool() ? 0xff : 0x0f;
        for (size_t i = 0; i < length; ++i) data.push_back(static_cast<uint8_t>(random() & mask));
        break;
      }
      case 4: {  // words: many matches, so block ends come every 16,383 symbols
        std::mt19937 random(recipe.ConsumeIntegral<uint32_t>());
        const size_t length = std::min(room, recipe.ConsumeIntegralInRange<size_t>(1, 200000));
        static const char kLetters[] = "abcdefgh ijklmnop\n";
        for (size_t i = 0; i < length; ++i) {
          data.push_back(static_cast<uint8_t>(kLetters[random() % (sizeof kLetters - 1)]));
        }
        break;
      }
      default: {  // zeros up to a little before or after a multiple of 64 KiB
        const size_t target =
            (data.size() / 65536 + 1) * 65536 + recipe.ConsumeIntegralInRange<size_t>(0, 600) - 300;
        if (target > data.size() && target <= kMaxData) data.resize(target, 0);
        break;
      }
    }
  }
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider recipe(bytes, size);
  const size_t piece = size_t{1} << recipe.ConsumeIntegralInRange<int>(0, 20);
  const uint64_t segment = recipe.ConsumeIntegralInRange<uint64_t>(1200, 70000);
  const uint64_t joinSpan =
      recipe.ConsumeIntegralInRange<uint64_t>(1, segment - 2 * quarlix::flate::kMinLookahead - 1);
  // Where another encoder gives up the turn to parse in parallel, for the
  // pass that begins serially behind it: at this share of the data (in 256ths).
  const uint32_t turnFreeShare = recipe.ConsumeIntegralInRange<uint32_t>(0, 255);
  const bool raw = recipe.ConsumeBool();
  const std::vector<uint8_t> data =
      raw ? recipe.ConsumeRemainingBytes<uint8_t>() : MakeData(recipe);

  uLongf expectedSize = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> expected(expectedSize);
  if (compress2(expected.data(), &expectedSize, data.data(), static_cast<uLong>(data.size()), 6) !=
      Z_OK) {
    std::abort();
  }
  expected.resize(expectedSize);

  static quarlix::ThreadPool pool(2);
  enum class Parse { kSerial, kParallel, kParallelOnceFree };
  static const char* const kNames[] = {"serial", "parallel", "parallel once the turn is free"};
  for (const Parse parse : {Parse::kSerial, Parse::kParallel, Parse::kParallelOnceFree}) {
    std::vector<uint8_t> actual;
    // Without a pool the same encoder parses serially.
    quarlix::flate::DeflateEncoder encoder(parse == Parse::kSerial ? nullptr : &pool, segment,
                                           joinSpan);
    // Another encoder holds the turn while the first part is fed, so this one
    // begins serially, and takes the turn once the other ends.
    std::optional<quarlix::flate::DeflateEncoder> other;
    std::vector<uint8_t> otherOut;
    if (parse == Parse::kParallelOnceFree) {
      other.emplace(&pool, segment, joinSpan);
      other->Begin(otherOut);
      const std::vector<uint8_t> zeros(3 * segment);
      other->Feed(zeros.data(), zeros.size(), otherOut);
    }
    const size_t turnFreeAt = data.size() * turnFreeShare / 256;
    encoder.Begin(actual);
    for (size_t at = 0; at < data.size(); at += piece) {
      if (other && at >= turnFreeAt) {
        other->Finish(otherOut);
        other.reset();
      }
      encoder.Feed(data.data() + at, std::min(piece, data.size() - at), actual);
    }
    encoder.Finish(actual);
    if (actual != expected) {
      std::fprintf(stderr,
                   "deflate_fuzzer: %zu bytes of data, %s: streams of %zu and %zu bytes differ\n",
                   data.size(), kNames[static_cast<int>(parse)], expected.size(), actual.size());
      std::abort();
    }
  }
  return 0;
}

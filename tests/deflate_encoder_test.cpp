// The own deflate encoder against the linked zlib: for every input, the bytes
// of compress2 at level 6, however the input is fed.
#include "archive/deflate_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/thread_pool.h"
#include "fixtures/random_bytes.h"

namespace quarlix::flate {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ZlibCompress(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
  out.resize(size);
  return out;
}

// Where two streams first differ, for the failure message.
std::string FirstDifference(const Bytes& expected, const Bytes& actual) {
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(actual.size()) +
         ", first difference at byte " + std::to_string(at);
}

void ExpectSameAsZlib(const Bytes& data, const std::string& what) {
  const Bytes expected = ZlibCompress(data);
  const Bytes actual = CompressZlib(data.data(), data.size());
  EXPECT_TRUE(actual == expected) << what << ": " << FirstDifference(expected, actual);
}

// Words from a small vocabulary, as in prose or scripts.
Bytes Text(size_t size, unsigned seed) {
  static const char* const kWords[] = {"the ",     "level ",  "texture ", "sound ", "bank\n",
                                       "atlas ",   "of ",     "player ",  "spawn ", "0.25 ",
                                       "vehicle ", "weapon ", "= ",       "{\n",    "}\n"};
  std::mt19937 random(seed);
  Bytes data;
  while (data.size() < size) {
    const std::string word = kWords[random() % std::size(kWords)];
    data.insert(data.end(), word.begin(), word.end());
  }
  data.resize(size);
  return data;
}

// Fixed-size records with a counter, a few small random fields and padding.
Bytes Records(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) {
    const size_t field = i % 24;
    data[i] = field < 4    ? static_cast<uint8_t>((i / 24) >> (8 * field))
              : field < 10 ? static_cast<uint8_t>(random() % 16)
                           : static_cast<uint8_t>(field == 12 ? 0x80 : 0);
  }
  return data;
}

// Random bytes with copies of earlier bytes from distance back, length 3 to
// 300: exercises the matches' far end and the too-far rule of short matches.
Bytes RepeatsAt(size_t size, uint32_t distance, unsigned seed) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (size_t i = 0; i < size;) {
    if (i >= distance + 300 && random() % 3 == 0) {
      const size_t length = 3 + random() % 298;
      const size_t from = i - distance - random() % 3 + random() % 3;
      for (size_t k = 0; k < length && i < size; ++k) data[i++] = data[from + k];
    } else {
      data[i++] = static_cast<uint8_t>(random() % 64);
    }
  }
  return data;
}

// Long runs of one byte, up to half a default segment, between stretches of
// text: boundaries of segments fall inside runs, and the text after each.
Bytes TextBetweenRuns(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes data;
  while (data.size() < size) {
    const Bytes text = Text(1000 + random() % 20000, random());
    data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), 1000 + random() % (kSegmentSize / 2), static_cast<uint8_t>(random()));
  }
  data.resize(size);
  return data;
}

// Runs of one byte, each a whole number of longest matches (258 bytes) give or
// take a few, after a few other bytes, all of three values so that the
// strings around a run's end come back: where a run ends inside, at and just
// past the end of the matches the parse takes through it.
Bytes RunsAroundWholeMatches(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes data;
  while (data.size() < size) {
    const size_t other = random() % 4;
    for (size_t i = 0; i < other; ++i) data.push_back(static_cast<uint8_t>(random() % 3));
    const size_t length = kMaxMatch * (1 + random() % 300) + random() % 9 - 4;
    data.insert(data.end(), length, static_cast<uint8_t>(random() % 3));
  }
  data.resize(size);
  return data;
}

TEST(DeflateEncoderTest, InputsOfNoneToFourBytes) {
  ExpectSameAsZlib({}, "empty");
  const uint8_t samples[] = {0, 1, 'a', 0x7f, 0x80, 0xff};
  for (const uint8_t a : samples) {
    ExpectSameAsZlib({a}, "1 byte");
    for (const uint8_t b : samples) {
      ExpectSameAsZlib({a, b}, "2 bytes");
      for (const uint8_t c : samples) {
        ExpectSameAsZlib({a, b, c}, "3 bytes");
        ExpectSameAsZlib({a, b, c, a}, "4 bytes");
        ExpectSameAsZlib({a, a, a, a}, "4 equal bytes");
      }
    }
  }
}

TEST(DeflateEncoderTest, KindsOfInput) {
  const struct {
    const char* name;
    std::function<Bytes(size_t, unsigned)> make;
  } kinds[] = {
      {"zeros", [](size_t size, unsigned) { return Bytes(size, 0); }},
      {"random (stored blocks)", RandomBytes<Bytes>},
      {"text", Text},
      {"binary records", Records},
      {"repeats at 258", [](size_t size, unsigned seed) { return RepeatsAt(size, 258, seed); }},
      {"repeats at 4 KiB", [](size_t size, unsigned seed) { return RepeatsAt(size, 4096, seed); }},
      {"repeats at 32 KiB - 262",
       [](size_t size, unsigned seed) { return RepeatsAt(size, kMaxDistance, seed); }},
      {"repeats at 32 KiB",
       [](size_t size, unsigned seed) { return RepeatsAt(size, 32768, seed); }},
      {"runs around whole longest matches", RunsAroundWholeMatches},
  };
  // Around the window refill (64 KiB), a block's symbols (16,383) and a
  // longest match, and larger.
  const size_t sizes[] = {5,     100,   258,   259,   16383,  16384,  65274,
                          65275, 65536, 65537, 65798, 100000, 300000, 2 << 20};
  for (const auto& kind : kinds) {
    for (const size_t size : sizes) {
      ExpectSameAsZlib(kind.make(size, static_cast<unsigned>(size)),
                       std::string(kind.name) + ", " + std::to_string(size) + " bytes");
    }
  }
}

// Many inputs, each a random mix of the kinds above with runs: where the
// parse, the block ends and the window meet in ways no table lists.
TEST(DeflateEncoderTest, GeneratedInputsAreCompressedAsZlibDoes) {
  std::mt19937 random(20261212);
  for (int round = 0; round < 300; ++round) {
    const size_t size = round < 200 ? random() % 4000 : random() % 400000;
    Bytes data;
    while (data.size() < size) {
      const size_t part = 1 + random() % 20000;
      const unsigned seed = random();
      Bytes piece;
      switch (random() % 5) {
        case 0:
          piece = RandomBytes(part, seed);
          break;
        case 1:
          piece = Text(part, seed);
          break;
        case 2:
          piece = Records(part, seed);
          break;
        case 3:
          piece = Bytes(part, static_cast<uint8_t>(seed));
          break;
        default: {
          const uint32_t distances[] = {3, 258, 4096, 4097, kMaxDistance, 32768};
          piece = RepeatsAt(part, distances[seed % 6], seed);
        }
      }
      data.insert(data.end(), piece.begin(), piece.end());
    }
    data.resize(size);
    ExpectSameAsZlib(data, "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

TEST(DeflateEncoderTest, PiecesOfAnySizeGiveTheSameStream) {
  Bytes data = Text(400000, 1);
  const Bytes random = RandomBytes(70000, 2);
  data.insert(data.begin() + 100000, random.begin(), random.end());
  const Bytes expected = ZlibCompress(data);
  for (const size_t piece :
       {size_t{1}, size_t{261}, size_t{4096}, size_t{65536}, size_t{1} << 20}) {
    Bytes actual;
    DeflateEncoder encoder;
    encoder.Begin(actual);
    for (size_t at = 0; at < data.size(); at += piece) {
      encoder.Feed(data.data() + at, std::min(piece, data.size() - at), actual);
    }
    encoder.Finish(actual);
    EXPECT_TRUE(actual == expected)
        << "pieces of " << piece << ": " << FirstDifference(expected, actual);
  }
}

// One encoder, reused as every worker reuses its own, over inputs of sizes
// around where it stops clearing its whole hash table between streams: no
// input's stream may show anything of the inputs before it.
TEST(DeflateEncoderTest, AReusedEncoderGivesEveryInputItsOwnStream) {
  std::mt19937 random(31);
  DeflateEncoder encoder;
  for (int round = 0; round < 400; ++round) {
    const size_t size = round % 4 == 0 ? 8192 - 8 + random() % 16 : random() % 12000;
    const unsigned seed = random() % 4;  // few seeds: inputs share their strings
    const Bytes data = round % 3 == 0 ? Text(size, seed) : Records(size, seed);
    Bytes actual;
    encoder.Begin(actual);
    encoder.Feed(data.data(), data.size(), actual);
    encoder.Finish(actual);
    const Bytes expected = ZlibCompress(data);
    EXPECT_TRUE(actual == expected)
        << "round " << round << ", " << size << " bytes: " << FirstDifference(expected, actual);
    if (HasFailure()) return;
  }
}

Bytes CompressInParallel(const Bytes& data, ThreadPool& pool, uint64_t segmentSize,
                         uint64_t joinSpan, size_t piece, uint64_t* fallbacks = nullptr,
                         bool alone = false) {
  Bytes out;
  DeflateEncoder encoder(&pool, segmentSize, joinSpan);
  encoder.SetWorksAlone(alone);
  encoder.Begin(out);
  for (size_t at = 0; at < data.size(); at += piece) {
    encoder.Feed(data.data() + at, std::min(piece, data.size() - at), out);
  }
  encoder.Finish(out);
  if (fallbacks != nullptr) *fallbacks = encoder.Fallbacks();
  return out;
}

// Compresses data in segments of segment bytes, with joins found and (with a
// tiny join span) without, fed in pieces of a random size, against expected.
// Every other round the encoder works alone, with more segments in flight.
void ExpectJoinedStream(const Bytes& data, const Bytes& expected, ThreadPool& pool,
                        uint64_t segment, std::mt19937& random, int round) {
  const bool alone = round % 2 == 1;
  for (const uint64_t joinSpan : {uint64_t{1}, uint64_t{700}}) {
    const Bytes actual =
        CompressInParallel(data, pool, segment, joinSpan, 1 + random() % 70000, nullptr, alone);
    EXPECT_TRUE(actual == expected)
        << "round " << round << ", segments of " << segment << ", join span " << joinSpan
        << (alone ? ", alone: " : ": ") << FirstDifference(expected, actual);
  }
}

// Segments parsed on several threads and joined give the serial stream, with
// joins found and (with a tiny join span) without.
TEST(ParallelDeflaterTest, SegmentsJoinIntoTheSerialStream) {
  ThreadPool pool(3);
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    Bytes data;
    const size_t size = 20000 + random() % 300000;
    while (data.size() < size) {
      const size_t part = 1 + random() % 30000;
      const unsigned seed = random();
      const Bytes piece = seed % 4 == 0   ? RandomBytes(part, seed)
                          : seed % 4 == 1 ? Text(part, seed)
                          : seed % 4 == 2 ? Records(part, seed)
                                          : RepeatsAt(part, 32768 - seed % 300, seed);
      data.insert(data.end(), piece.begin(), piece.end());
    }
    const Bytes expected = ZlibCompress(data);
    const uint64_t segment = 2048 + random() % 20000;
    ExpectJoinedStream(data, expected, pool, segment, random, round);
    if (HasFailure()) return;
  }
}

// An encoder that began serially, because another held the parallel turn,
// takes the turn once it is free: its serial parse goes on as the first
// segment, wherever it stopped (in text, in random bytes, inside a run), and
// the stream is still zlib's.
TEST(ParallelDeflaterTest, ASerialParseTakesTheParallelTurnWhenItIsFree) {
  ThreadPool pool(3);
  std::mt19937 random(13);
  const struct {
    const char* name;
    Bytes data;
  } inputs[] = {{"text", Text(400000, 21)},
                {"random", RandomBytes(300000, 22)},
                {"records", Records(400000, 23)},
                {"runs", RunsAroundWholeMatches(500000, 24)},
                {"text between runs", TextBetweenRuns(500000, 25)}};
  for (const auto& input : inputs) {
    for (int round = 0; round < 3; ++round) {
      const uint64_t segment = 4096 + random() % 20000;
      const Bytes other = Text(4 * segment, round);
      Bytes otherOut;
      DeflateEncoder holder(&pool, segment, 700);
      holder.Begin(otherOut);
      holder.Feed(other.data(), other.size(), otherOut);  // takes the turn

      const Bytes& data = input.data;
      Bytes actual;
      DeflateEncoder encoder(&pool, segment, 700);
      encoder.Begin(actual);
      const size_t serialPart = 1 + random() % (data.size() / 2);
      size_t at = 0;
      while (at < serialPart) {
        const size_t piece = std::min<size_t>(1 + random() % 9000, serialPart - at);
        encoder.Feed(data.data() + at, piece, actual);
        at += piece;
      }
      EXPECT_EQ(encoder.Joins() + encoder.Fallbacks(), 0u) << input.name << ": parsed in parallel";
      holder.Finish(otherOut);  // the turn is free
      EXPECT_TRUE(otherOut == ZlibCompress(other)) << input.name;
      while (at < data.size()) {
        const size_t piece = std::min<size_t>(1 + random() % 9000, data.size() - at);
        encoder.Feed(data.data() + at, piece, actual);
        at += piece;
      }
      encoder.Finish(actual);
      EXPECT_TRUE(actual == ZlibCompress(data))
          << input.name << ", round " << round << ", segments of " << segment << ", serial for "
          << serialPart << " bytes: " << FirstDifference(ZlibCompress(data), actual);
      EXPECT_GT(encoder.Joins() + encoder.Fallbacks(), 0u) << input.name << ": never parallel";
      if (HasFailure()) return;
    }
  }
  // Each serial parse brought a segment of its own along: no more are kept
  // than one parallel parse on this pool holds at once (at most five in
  // flight, for an encoder alone, and two more).
  EXPECT_LE(DeflateEncoder::KeptSegments(), 7u);
}

// Long runs, which the parse takes many matches at a time, in segments that
// start inside runs and whose join spans and recorded parses fall into them.
TEST(ParallelDeflaterTest, SegmentsOfRunsGiveTheSerialStream) {
  ThreadPool pool(3);
  std::mt19937 random(11);
  for (int round = 0; round < 12; ++round) {
    const Bytes data = RunsAroundWholeMatches(100000 + random() % 400000, random());
    const Bytes expected = ZlibCompress(data);
    const uint64_t segment = 2048 + random() % 40000;
    ExpectJoinedStream(data, expected, pool, segment, random, round);
    if (HasFailure()) return;
  }
}

// In segments of the default size the parses join, on every kind of data but
// one long run: in a run every parse takes matches of 258 bytes each, and one
// that starts in the run's middle falls into step with the one before only
// after the run, so a segment wholly inside a run is parsed again serially
// (at little cost: the parse takes such runs many matches at a time).
TEST(ParallelDeflaterTest, EveryKindOfInputInDefaultSegments) {
  ThreadPool pool(3);
  const struct {
    const char* name;
    Bytes data;
    bool joins;
  } inputs[] = {{"text", Text(5 << 20, 3), true},
                {"random", RandomBytes(3 << 20, 4), true},
                {"records", Records(4 << 20, 5), true},
                {"repeats at 32 KiB", RepeatsAt(3 << 20, 32768, 6), true},
                {"text between runs", TextBetweenRuns(6 << 20, 7), true},
                {"zeros", Bytes(3 << 20, 0), false}};
  for (const auto& input : inputs) {
    uint64_t fallbacks = 0;
    const Bytes actual =
        CompressInParallel(input.data, pool, kSegmentSize, kJoinSpan, 1 << 20, &fallbacks);
    EXPECT_TRUE(actual == ZlibCompress(input.data)) << input.name;
    EXPECT_EQ(fallbacks == 0, input.joins) << input.name << ": " << fallbacks << " fallbacks";
  }
}

}  // namespace
}  // namespace quarlix::flate

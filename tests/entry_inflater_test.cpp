// The one decoder of stored bytes: each damage rule, on every way an entry is
// decoded - whole with the faster decoder, in pieces, and read from an offset
// - and the three agree with zlib's own verdict on a whole stream.
#include "archive/entry_inflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "archive/archive_keys.h"
#include "archive/entry_codec.h"
#include "archive/entry_reader.h"
#include "base/messages.h"
#include "fixtures/random_bytes.h"

namespace quarlix {
namespace {

std::vector<uint8_t> SampleData(size_t size, unsigned seed) { return MixedBytes(size, seed, 512); }

std::vector<uint8_t> Compressed(const std::vector<uint8_t>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> stream(size);
  EXPECT_EQ(compress(stream.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
  stream.resize(size);
  return stream;
}

// The stream with its header's CMF and FDICT bit replaced and check bits
// that hold, so that only the rule on those fields can refuse it.
std::vector<uint8_t> WithHeader(std::vector<uint8_t> stream, uint8_t cmf, bool presetDictionary) {
  stream[0] = cmf;
  for (unsigned flg = 0; flg < 256; ++flg) {
    if (((flg & 0x20) != 0) == presetDictionary && (cmf * 256u + flg) % 31 == 0) {
      stream[1] = static_cast<uint8_t>(flg);
      break;
    }
  }
  return stream;
}

const KeyedCipher& Cipher() {
  static const KeyedCipher cipher(FullKey.data(), kArchiveKeyLength);
  return cipher;
}

// An entry as stored: the stream zero-filled to whole blocks, enciphered.
std::vector<uint8_t> Stored(std::vector<uint8_t> stream) {
  stream.resize((stream.size() + 7) / 8 * 8, 0);
  Cipher().Encrypt(stream.data(), stream.size());
  return stream;
}

enum class Way { kWhole, kPieces, kReader };
const char* NameOf(Way way) {
  return way == Way::kWhole ? "whole" : way == Way::kPieces ? "in pieces" : "by a reader";
}

// The file's bytes, or the failure's message.
using Verdict = std::variant<std::vector<uint8_t>, std::string>;

Verdict Decode(Way way, const std::vector<uint8_t>& stored, const EntryFields& fields) {
  MemorySource source(stored);
  std::vector<uint8_t> out;
  try {
    CheckEntryData(fields, EncryptedCompressed, stored.size(), "e");
    if (way == Way::kReader) {
      EntryReader reader(source, Cipher(), EncryptedCompressed, fields, "e");
      std::vector<uint8_t> piece(4096);
      while (const size_t got = reader.Read(piece.data(), piece.size())) {
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(got));
      }
      return out;
    }
    EntryDecoder decoder(Cipher(), way == Way::kWhole);
    const uint32_t produced = decoder.Decode(
        source, EncryptedCompressed, fields, "e",
        [&](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); });
    EXPECT_EQ(produced, out.size());
    return out;
  } catch (const FatalError& error) {
    return error.Text();
  }
}

constexpr const char* kDamaged =
    "Error uncompressing file 'e'! The archive is damaged or the key is wrong.";

TEST(EntryInflaterTest, EachDamageRuleHoldsOnEveryWay) {
  const auto data = SampleData(3000, 1);
  const auto stream = Compressed(data);
  const uint32_t c = static_cast<uint32_t>(stream.size());
  const uint32_t u = static_cast<uint32_t>(data.size());
  const Verdict file = data;
  const Verdict damaged = std::string(kDamaged);
  auto badChecksum = stream;
  badChecksum.back() ^= 1;
  auto badCheckBits = stream;
  badCheckBits[1] ^= 1;
  auto extra = stream;
  extra.insert(extra.end(), {1, 2, 3, 4, 5});
  struct Case {
    std::string rule;
    std::vector<uint8_t> stream;
    EntryFields fields;
    Verdict expected;
  };
  const Case cases[] = {
      {"sound", stream, {c, u, 0, 1}, file},
      {"no stream at all", stream, {0, u, 0, 1}, damaged},
      {"header cut", stream, {1, u, 0, 1}, damaged},
      {"method other than deflate", WithHeader(stream, 0x77, false), {c, u, 0, 1}, damaged},
      {"window over 32 KiB", WithHeader(stream, 0x88, false), {c, u, 0, 1}, damaged},
      {"preset dictionary", WithHeader(stream, 0x78, true), {c, u, 0, 1}, damaged},
      {"check bits wrong", badCheckBits, {c, u, 0, 1}, damaged},
      {"deflate data cut", stream, {c / 2, u, 0, 1}, damaged},
      {"checksum wrong", badChecksum, {c, u, 0, 1}, damaged},
      {"checksum cut", stream, {c - 1, u, 0, 1}, damaged},
      {"more bytes than USize", stream, {c, u - 1, 0, 1}, damaged},
      {"USize zero", stream, {c, 0, 0, 1}, damaged},
      {"fewer bytes than USize are the file", stream, {c, u + 10, 0, 1}, file},
      {"bytes after the checksum ignored", extra, {c + 5, u, 0, 1}, file},
  };
  for (const Case& k : cases) {
    const auto stored = Stored(k.stream);
    for (const Way way : {Way::kWhole, Way::kPieces, Way::kReader}) {
      EXPECT_EQ(Decode(way, stored, k.fields), k.expected) << k.rule << ", " << NameOf(way);
    }
  }
}

// zlib's verdict on a whole stream: the bytes, or damaged for a stream that
// is broken, ends early or holds more than capacity bytes.
Verdict ZlibVerdict(const std::vector<uint8_t>& stream, size_t capacity) {
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  std::vector<uint8_t> out(capacity + 1);
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  const size_t produced = out.size() - z.avail_out;
  inflateEnd(&z);
  if (result != Z_STREAM_END || produced > capacity) return std::string(kDamaged);
  out.resize(produced);
  return out;
}

// Whole entries are decoded by another decoder than large ones: every way
// must accept and refuse exactly what zlib does, or an archive would
// extract differently by size.
TEST(EntryInflaterTest, EveryWayAgreesWithZlib) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{5000}, size_t{300000}}) {
    const auto data = SampleData(size, static_cast<unsigned>(size) + 5);
    const auto stream = Compressed(data);
    struct Variant {
      std::string what;
      std::vector<uint8_t> stream;
      size_t capacity;
    };
    std::vector<Variant> variants = {
        {"whole", stream, size},
        {"more room than bytes", stream, size + 100},
        {"one byte too little room", stream, size == 0 ? 0 : size - 1},
        {"cut by one byte", {stream.begin(), stream.end() - 1}, size},
        {"cut in half", {stream.begin(), stream.begin() + stream.size() / 2}, size},
    };
    for (size_t i = 0; i < 40; ++i) {
      auto flipped = stream;
      const size_t at = i * stream.size() / 40;
      flipped[at] ^= static_cast<uint8_t>(1u << (i % 8));
      variants.push_back({"bit flip at " + std::to_string(at), flipped, size});
    }
    for (const auto& variant : variants) {
      const EntryFields fields{static_cast<uint32_t>(variant.stream.size()),
                               static_cast<uint32_t>(variant.capacity), 0, 1};
      const auto stored = Stored(variant.stream);
      const Verdict expected = ZlibVerdict(variant.stream, variant.capacity);
      for (const Way way : {Way::kWhole, Way::kPieces, Way::kReader}) {
        EXPECT_EQ(Decode(way, stored, fields), expected)
            << size << " bytes, " << variant.what << ", " << NameOf(way);
      }
    }
  }
}

}  // namespace
}  // namespace quarlix

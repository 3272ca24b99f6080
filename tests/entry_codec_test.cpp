// Entry data: the encoder gives exactly zlib's one-shot compress bytes however
// the file is fed, and the decoder refuses damaged entries.
#include "archive/entry_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_keys.h"
#include "archive/deflate_encoder.h"
#include "archive/deflate_self_check.h"
#include "archive/entry_reader.h"
#include "base/messages.h"
#include "fixtures/random_bytes.h"

namespace quarlix {
namespace {

std::vector<uint8_t> SampleData(size_t size, unsigned seed) { return MixedBytes(size, seed, 4096); }

// What the format stores for a file: compress(), zero fill, Blowfish.
std::vector<uint8_t> OneShotStored(const std::vector<uint8_t>& data, uLongf& cSize) {
  // compressBound is the most compress can write for this input, so the call below cannot run out
  // of room. The extra 8 bytes cover the round-up to whole blocks: the rounded size is at most
  // cSize + 7.
  cSize = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(cSize + 8, 0);
  // compress sets cSize to the stream's true length. EXPECT rather than ASSERT lets the helper
  // still return a vector.
  EXPECT_EQ(compress(out.data(), &cSize, data.data(), static_cast<uLong>(data.size())), Z_OK);
  // Rounds up to whole 8-byte Blowfish blocks. For example, a cSize of 13 gives 16 bytes and a
  // cSize of 16 stays 16.
  out.resize((cSize + 7) / 8 * 8);
  // The padding must be zero whatever compress left past cSize, since the encoder's output is
  // compared byte for byte with this.
  std::fill(out.begin() + static_cast<ptrdiff_t>(cSize), out.end(), 0);
  EncryptBuffer(out.data(), static_cast<uint32_t>(out.size()), FullKey.data(), kArchiveKeyLength);
  return out;
}

// Stored bytes deciphered, changed by change (may do nothing) and enciphered
// under the key to.
template <typename Change>
std::vector<uint8_t> Reenciphered(std::vector<uint8_t> stored, const ArchiveKey& to,
                                  Change change) {
  // Works only on bytes that FullKey enciphered, such as those from OneShotStored. The vector is
  // taken by value, so the caller's copy is left as it was.
  DecryptBuffer(stored.data(), static_cast<uint32_t>(stored.size()), FullKey.data(), 8);
  // change sees the plain, padded zlib stream. For example, flipping byte CSize - 1 alters only
  // the last byte of the Adler-32 trailer.
  change(stored);
  // Under DemoKey the blocks stay whole, but deciphering them with FullKey gives noise: this is
  // the wrong-key case.
  EncryptBuffer(stored.data(), static_cast<uint32_t>(stored.size()), to.data(), 8);
  return stored;
}

// The message expected for any failure found in the compressed data itself. 'e' is the name every
// test passes for the entry.
constexpr const char* kDamagedEntry =
    "Error uncompressing file 'e'! The archive is damaged or the key is wrong.";

TEST(EntryEncoderTest, PiecesGiveTheBytesOfOneShotCompress) {
  const KeyedCipher cipher(FullKey.data(), kArchiveKeyLength);
  EntryEncoder encoder(cipher);
  // Sizes straddle the 8-byte block edge (7, 8, 9) and the 64 KiB edge (65535 to 65537), and reach
  // 3 MiB.
  const size_t sizes[] = {0, 1, 7, 8, 9, 13, 65535, 65536, 65537, 300000, 3 << 20};
  const size_t pieces[] = {1, 4096, 65536, 1 << 20};
  for (const size_t size : sizes) {
    const auto data = SampleData(size, static_cast<unsigned>(size));
    uLongf expectedCSize = 0;
    const auto expected = OneShotStored(data, expectedCSize);
    for (const size_t piece : pieces) {
      // Sizes up to 65537 are still fed byte by byte; only the larger ones skip that.
      if (piece == 1 && size > 70000) continue;  // byte by byte only where it is quick
      std::vector<uint8_t> stored;
      const ByteSink sink = [&](const uint8_t* bytes, size_t count) {
        stored.insert(stored.end(), bytes, bytes + count);
      };
      // One encoder serves every run, so Begin after a Finish must give the same bytes as a fresh
      // encoder.
      encoder.Begin();
      for (size_t at = 0; at < size; at += piece) {
        // The last piece is shorter. Size 65537 in pieces of 65536 is fed as 65536 then 1; size 9
        // in pieces of 4096 is fed as one call of 9.
        encoder.Feed(data.data() + at, std::min(piece, size - at), sink);
      }
      // Finish returns the stream length before padding, which must equal compress's cSize.
      EXPECT_EQ(encoder.Finish(sink), expectedCSize) << size << " in pieces of " << piece;
      // stored holds padding and cipher as well, so this also checks the zero fill and the
      // encryption.
      EXPECT_EQ(stored, expected) << size << " in pieces of " << piece;
    }
  }
}

// An own encoder that gives other bytes than zlib fails the check at first
// use, and entries are then compressed by zlib itself: what is stored stays
// zlib's bytes.
TEST(EntryEncoderTest, AnOwnEncoderThatIsWrongIsReplacedByZlib) {
  // compress2 at an explicit level. Levels 0 and 9 differ from compress's default level, so their
  // bytes differ from the expected ones.
  const auto zlibAtLevel = [](int level, const uint8_t* data, size_t size) {
    uLongf cSize = compressBound(static_cast<uLong>(size));
    std::vector<uint8_t> out(cSize);
    EXPECT_EQ(compress2(out.data(), &cSize, data, static_cast<uLong>(size), level), Z_OK);
    out.resize(cSize);
    return out;
  };
  const struct {
    const char* fault;
    flate::StreamEncoder encode;
  } wrongEncoders[] = {
      {"a wrong Adler-32",
       [](const uint8_t* data, size_t size) {
         // The last byte of a zlib stream is the low byte of its Adler-32, so only the checksum
         // goes wrong.
         auto out = flate::CompressZlib(data, size);
         out.back() ^= 1;
         return out;
       }},
      {"other blocks for the empty input only",
       [&](const uint8_t* data, size_t size) {
         // Only the empty input gets other bytes, so the check must cover empty input to catch it.
         return size == 0 ? zlibAtLevel(0, data, size) : flate::CompressZlib(data, size);
       }},
      {"the matches of another level",
       [&](const uint8_t* data, size_t size) { return zlibAtLevel(9, data, size); }},
  };
  // The reference encoder must pass the check, or the refusals below would prove nothing.
  ASSERT_TRUE(flate::MatchesZlib(flate::CompressZlib));
  const KeyedCipher cipher(FullKey.data(), kArchiveKeyLength);
  const auto data = SampleData(100000, 11);
  uLongf expectedCSize = 0;
  const auto expected = OneShotStored(data, expectedCSize);
  for (const auto& wrong : wrongEncoders) {
    // Each wrong encoder must fail MatchesZlib.
    const bool useOwnEncoder = flate::MatchesZlib(wrong.encode);
    EXPECT_FALSE(useOwnEncoder) << wrong.fault;
    // With false, the encoder compresses with zlib, and the stored bytes must be exactly those of
    // OneShotStored.
    EntryEncoder encoder(cipher, useOwnEncoder);
    std::vector<uint8_t> stored;
    const ByteSink sink = [&](const uint8_t* bytes, size_t count) {
      stored.insert(stored.end(), bytes, bytes + count);
    };
    encoder.Begin();
    encoder.Feed(data.data(), data.size(), sink);
    EXPECT_EQ(encoder.Finish(sink), expectedCSize) << wrong.fault;
    EXPECT_EQ(stored, expected) << wrong.fault;
  }
}

// TEST_F builds one fixture per test, so within a test the same decoder_ runs every case and the
// final decode. A refused entry must not spoil the next one.
class EntryDecoderTest : public ::testing::Test {
 protected:
  // Decodes a type 2 entry stored at offset 0 of bytes; returns the file's bytes.
  std::vector<uint8_t> Decode(const std::vector<uint8_t>& bytes, const EntryFields& fields,
                              uint32_t type = EncryptedCompressed) {
    MemorySource source(bytes);
    // Runs CheckEntryData with bytes.size() as the archive size, before decoding. Its FatalErrors
    // reach Failure just like the decoder's.
    CheckEntryData(fields, type, bytes.size(), "e");
    std::vector<uint8_t> out;
    const uint32_t produced =
        decoder_.Decode(source, type, fields, "e",
                        [&](const uint8_t* d, size_t n) { out.insert(out.end(), d, d + n); });
    // Decode's return value must count exactly the bytes handed to the sink.
    EXPECT_EQ(produced, out.size());
    return out;
  }

  // Returns an empty string when decoding succeeds, and otherwise the FatalError's text.
  std::string Failure(const std::vector<uint8_t>& bytes, const EntryFields& fields,
                      uint32_t type = EncryptedCompressed) {
    try {
      Decode(bytes, fields, type);
      return "";
    } catch (const FatalError& error) {
      return error.Text();
    }
  }

  // Members are built in declaration order, so cipher_ exists before decoder_ takes it.
  KeyedCipher cipher_{FullKey.data(), kArchiveKeyLength};
  EntryDecoder decoder_{cipher_};
};

TEST_F(EntryDecoderTest, RoundTripsEverySize) {
  for (const size_t size :
       {size_t{0}, size_t{1}, size_t{8}, size_t{100000}, size_t{(1 << 20) + 3}}) {
    const auto data = SampleData(size, 7);
    uLongf cSize = 0;
    const auto stored = OneShotStored(data, cSize);
    // The cases vary the first three fields as CSize, USize and offset; the fourth is 1
    // throughout.
    EXPECT_EQ(Decode(stored, {static_cast<uint32_t>(cSize), static_cast<uint32_t>(size), 0, 1}),
              data)
        << size;
  }
}

TEST_F(EntryDecoderTest, PlainAndEncryptedGiveTheFirstUSizeBytes) {
  auto data = SampleData(21, 3);
  data.resize(24, 0xAB);  // filler after the file is ignored
  const EntryFields fields{21, 21, 0, 1};
  auto expected = data;
  expected.resize(21);
  // 24 stored bytes with CSize and USize 21: only the first 21 come back.
  EXPECT_EQ(Decode(data, fields, Plain), expected);
  auto enciphered = data;
  // Enciphers all 24 bytes, three whole blocks, in place.
  cipher_.Encrypt(enciphered.data(), enciphered.size());
  EXPECT_EQ(Decode(enciphered, fields, Encrypted), expected);
}

TEST_F(EntryDecoderTest, RefusesDamagedEntries) {
  const auto data = SampleData(5000, 11);
  uLongf cSize = 0;
  const auto stored = OneShotStored(data, cSize);
  const uint32_t c = static_cast<uint32_t>(cSize);
  auto flipped = stored;
  // Flips one bit of the enciphered bytes; deciphering spreads it over that 8-byte block.
  flipped[stored.size() / 2] ^= 0x10;
  const auto wrongKey = Reenciphered(stored, DemoKey, [](std::vector<uint8_t>&) {});
  const std::string damaged = kDamagedEntry;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    EntryFields fields;
    uint32_t type;
    std::string expected;
  };
  const Case cases[] = {
      // First, while the decoder has read nothing yet and its buffers are empty.
      {"CSize zero", stored, {0, 5000, 0, 1}, EncryptedCompressed, damaged},
      {"bit flip", flipped, {c, 5000, 0, 1}, EncryptedCompressed, damaged},
      {"wrong key", wrongKey, {c, 5000, 0, 1}, EncryptedCompressed, damaged},
      {"stream cut short", stored, {c - 9, 5000, 0, 1}, EncryptedCompressed, damaged},
      {"USize too small", stored, {c, 4999, 0, 1}, EncryptedCompressed, damaged},
      {"USize zero", stored, {c, 0, 0, 1}, EncryptedCompressed, damaged},
      {"data past the end",
       stored,
       {c, 5000, 8, 1},
       EncryptedCompressed,
       "Data of file 'e' lies outside the archive!"},
      {"offset and size wrap",
       stored,
       {0xFFFFFFFF, 5000, 0xFFFFFFF8, 1},
       EncryptedCompressed,
       "Data of file 'e' lies outside the archive!"},
      {"plain USize beyond stored",
       stored,
       {8, 9, 0, 1},
       Plain,
       "File 'e' is larger than its stored data!"},
      {"encrypted USize beyond stored",
       stored,
       {9, 17, 0, 1},
       Encrypted,
       "File 'e' is larger than its stored data!"},
  };
  for (const Case& c : cases) EXPECT_EQ(Failure(c.bytes, c.fields, c.type), c.expected) << c.what;

  // A stream that holds fewer bytes than USize is no failure: the bytes it holds count.
  try {
    // USize 6000 against a stream of 5000 bytes: the 5000 bytes come back and nothing is thrown.
    // ADD_FAILURE reports a throw without ending the test.
    EXPECT_EQ(Decode(stored, {c, 6000, 0, 1}), data);
  } catch (const FatalError& error) {
    ADD_FAILURE() << error.Text();
  }
}

// Counts the bytes read from a source, to tell a reader that resumes near
// where it is asked from one that starts over.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(std::span<const uint8_t> bytes) : inner_(bytes) {}
  uint64_t Size() const override { return inner_.Size(); }
  // Counts the bytes asked for, not those returned.
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
    read_ += size;
    return inner_.ReadAt(offset, buffer, size);
  }
  bool HadError() const override { return false; }
  uint64_t read() const { return read_; }

 private:
  MemorySource inner_;
  uint64_t read_ = 0;
};

// The stored bytes of data in an archive of the given type.
std::vector<uint8_t> StoredAs(uint32_t type, const std::vector<uint8_t>& data, uint32_t& cSize) {
  if (type == EncryptedCompressed) {
    uLongf c = 0;
    auto stored = OneShotStored(data, c);
    cSize = static_cast<uint32_t>(c);
    return stored;
  }
  auto stored = data;
  stored.resize((data.size() + 7) / 8 * 8, 0);
  if (type == Encrypted) {
    EncryptBuffer(stored.data(), static_cast<uint32_t>(stored.size()), FullKey.data(), 8);
  }
  cSize = static_cast<uint32_t>(data.size());
  return stored;
}

// Seeks, then reads 1 MiB at a time until Read returns 0. Returns an empty string when nothing is
// thrown.
std::string ReaderFailure(EntryReader& reader, uint64_t from) {
  std::vector<uint8_t> out(1 << 20);
  try {
    reader.Seek(from);
    while (reader.Read(out.data(), out.size()) > 0) {
    }
    return "";
  } catch (const FatalError& error) {
    return error.Text();
  }
}

// Checkpoints closer than the reader's own, so that small entries have many.
constexpr uint64_t kTestSpacing = 64 << 10;

TEST(EntryReaderTest, SeeksGiveTheBytesAtTheirOffsetInEveryType) {
  const size_t size = (1 << 20) + 3;
  const auto data = SampleData(size, 5);
  const KeyedCipher cipher(FullKey.data(), kArchiveKeyLength);
  struct Step {
    uint64_t offset;
    size_t length;
  };
  // The steps jump backwards and forwards, cross checkpoints, land exactly on one (kTestSpacing),
  // and hit the end (size) and points past it.
  const Step steps[] = {
      {0, 100},          {(500 << 10) - 3, 10}, {1000, 70000},
      {900 << 10, 4096}, {kTestSpacing, 1},     {size - 5, 100},
      {size, 10},        {size + 100, 10},      {(900 << 10) + 7, 9},
      {1, 300 << 10},    {800 << 10, 100000},   {0, size + 10},
  };
  for (const uint32_t type : {Plain, Encrypted, EncryptedCompressed}) {
    uint32_t cSize = 0;
    const auto stored = StoredAs(type, data, cSize);
    MemorySource source(stored);
    const EntryFields fields{cSize, static_cast<uint32_t>(size), 0, 1};
    CheckEntryData(fields, type, stored.size(), "e");
    EntryReader reader(source, cipher, type, fields, "e", kTestSpacing);
    for (const Step& step : steps) {
      reader.Seek(step.offset);
      std::vector<uint8_t> out(step.length);
      const size_t got = reader.Read(out.data(), out.size());
      // For example, {size - 5, 100} expects 5 bytes, while {size, 10} and {size + 100, 10} expect
      // 0.
      const size_t expected = step.offset >= size ? 0 : std::min(step.length, size - step.offset);
      ASSERT_EQ(got, expected) << "type " << type << " at " << step.offset;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(got),
                             data.begin() + static_cast<ptrdiff_t>(step.offset)))
          << "type " << type << " at " << step.offset;
      // Position moves by exactly the bytes read, including when zero are read past the end.
      EXPECT_EQ(reader.Position(), step.offset + got);
    }
  }
}

TEST(EntryReaderTest, SeeksBackResumeFromACheckpointNotFromTheStart) {
  // 1.5 MiB, so every offset below lies well inside the entry.
  const size_t size = 3 << 19;
  const auto data = SampleData(size, 9);
  uint32_t cSize = 0;
  const auto stored = StoredAs(EncryptedCompressed, data, cSize);
  CountingSource source(stored);
  const KeyedCipher cipher(FullKey.data(), kArchiveKeyLength);
  const EntryFields fields{cSize, static_cast<uint32_t>(size), 0, 1};
  EntryReader reader(source, cipher, EncryptedCompressed, fields, "e", kTestSpacing);
  std::vector<uint8_t> out(4096);
  // Reading near the end first carries the reader past every offset below, so the seeks that
  // follow all go backwards.
  reader.Seek(size - out.size());
  ASSERT_EQ(reader.Read(out.data(), out.size()), out.size());
  for (const uint64_t offset :
       {uint64_t{1} << 20, uint64_t{600} << 10, (uint64_t{1400} << 10) + 5}) {
    // Only the bytes read for this seek and read are measured.
    const uint64_t before = source.read();
    reader.Seek(offset);
    ASSERT_EQ(reader.Read(out.data(), out.size()), out.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + static_cast<ptrdiff_t>(offset)));
    // A checkpoint lies at most its spacing (and a block) before the offset;
    // the start lies far more stored bytes before it.
    EXPECT_LT(source.read() - before, 3 * kTestSpacing) << offset;
  }
}

TEST(EntryReaderTest, RefusesDamagedEntriesAndStaysFailed) {
  const auto data = SampleData(1 << 20, 13);
  uLongf cSize = 0;
  const auto stored = OneShotStored(data, cSize);
  const uint32_t c = static_cast<uint32_t>(cSize);
  const uint32_t u = static_cast<uint32_t>(data.size());
  ASSERT_GT(stored.size(), 4096u);
  auto lateFlip = stored;
  // Flips a bit 4096 stored bytes before the end, so most of the file decodes before the damage
  // shows.
  lateFlip[stored.size() - 4096] ^= 0x10;
  // A wrong checksum only: the deflate data itself is sound.
  const auto badChecksum =
      Reenciphered(stored, FullKey, [&](std::vector<uint8_t>& bytes) { bytes[c - 1] ^= 1; });
  const auto wrongKey = Reenciphered(stored, DemoKey, [](std::vector<uint8_t>&) {});
  const std::string damaged = kDamagedEntry;
  struct Case {
    const char* what;
    // A reference: the vectors above outlive the cases array.
    const std::vector<uint8_t>& bytes;
    EntryFields fields;
    uint64_t from;  // where reading starts
  };
  // Cases include CSize one, which cuts the two-byte header, and a read that starts in the middle.
  // That read must still find the flip that lies after its start.
  const Case cases[] = {
      {"CSize zero", stored, {0, u, 0, 1}, 0},
      {"CSize one", stored, {1, u, 0, 1}, 0},
      {"wrong key", wrongKey, {c, u, 0, 1}, 0},
      {"flip near the end", lateFlip, {c, u, 0, 1}, 0},
      {"flip near the end, read from the middle", lateFlip, {c, u, 0, 1}, u / 2},
      {"wrong checksum", badChecksum, {c, u, 0, 1}, 0},
      {"stream cut short", stored, {c - 9, u, 0, 1}, 0},
      {"checksum cut short", stored, {c - 2, u, 0, 1}, 0},
      {"USize too small", stored, {c, u - 1, 0, 1}, 0},
      {"USize zero", stored, {c, 0, 0, 1}, 0},
  };
  const KeyedCipher cipher(FullKey.data(), kArchiveKeyLength);
  for (const Case& k : cases) {
    MemorySource source(k.bytes);
    EntryReader reader(source, cipher, EncryptedCompressed, k.fields, "e", kTestSpacing);
    // First read starts at k.from.
    EXPECT_EQ(ReaderFailure(reader, k.from), damaged) << k.what;
    // A second pass from offset 0 must fail with the same message, even when the damage lies late
    // in the entry.
    EXPECT_EQ(ReaderFailure(reader, 0), damaged) << k.what << ", read again";
  }

  // A stream that holds fewer bytes than USize is no failure: the bytes it
  // holds are the file, and offsets past them read nothing.
  MemorySource source(stored);
  // No spacing is given here, so the reader's own checkpoint spacing applies.
  EntryReader reader(source, cipher, EncryptedCompressed, {c, u + 1000, 0, 1}, "e");
  std::vector<uint8_t> out(data.size() + 1000);
  // Offset u + 10 is past the stream's bytes but within USize, and reads nothing.
  reader.Seek(u + 10);
  EXPECT_EQ(reader.Read(out.data(), 10), 0u);
  reader.Seek(0);
  // A request for u + 1000 bytes gets only the u bytes the stream holds.
  EXPECT_EQ(reader.Read(out.data(), out.size()), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
}

}  // namespace
}  // namespace quarlix

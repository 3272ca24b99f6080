// Storing files through the store's pipeline: the stored bytes are those of
// storing the files one by one, in scan order, each row in order; the first
// failure in scan order wins, whether a file's or the scan's, and nothing
// after it is stored.
#include "ops/entry_storer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "base/messages.h"
#include "ops/read_and_encode.h"

namespace quarlix {
namespace {

constexpr size_t kFirst = 2;
constexpr size_t kCount = 120;
constexpr size_t kLarge = 9;              // a file the sink encodes itself
constexpr uint64_t kLargeSize = 5 << 20;  // (more than a lane holds)

using Collect = std::function<void(std::vector<EntryToStore>&, uint32_t, const EntriesFilled&)>;

// The record of file index, its bytes in memory; at missingAt, a file that
// is not there; at hugeAt, one of 4 GiB.
EntryToStore FileAt(size_t index, size_t missingAt, size_t hugeAt) {
  EntryToStore record;
  record.Name = "file" + std::to_string(index);
  const uint64_t size = index == kLarge ? kLargeSize : index * 37;
  if (index == missingAt) {
    record.SourcePath = "/nonexistent/quarlix-entry-storer-test";
    record.FileSize = size;
  } else {
    auto bytes = std::make_shared<std::vector<uint8_t>>(size);
    for (uint64_t i = 0; i < size; ++i) (*bytes)[i] = static_cast<uint8_t>((i * index) % 251);
    record.Bytes = bytes;
    record.FileSize = index == hugeAt ? kFormatLimit : size;
  }
  record.Fields.USize = static_cast<uint32_t>(size);
  return record;
}

// A scan of the files first..filledEnd-1, saying so after each when told to,
// then failing with failure, if any.
Collect Scan(size_t filledEnd, bool says, size_t missingAt, size_t hugeAt,
             std::optional<MessageId> failure = std::nullopt) {
  return [=](std::vector<EntryToStore>& records, uint32_t first, const EntriesFilled& filled) {
    for (size_t index = first; index < filledEnd; ++index) {
      records[index] = FileAt(index, missingAt, hugeAt);
      if (says && filled) filled(static_cast<uint32_t>(index + 1));
    }
    if (failure) Fail(*failure, "data");
  };
}

struct Rows final : OperationEvents {
  std::vector<std::string> stored;
  bool outOfTurn = false;
  std::string storing;
  void EntryStoring(std::string_view name, uint32_t) override { storing = name; }
  void EntryStored(std::string_view name, uint32_t, uint32_t) override {
    if (name != storing) outOfTurn = true;
    stored.emplace_back(name);
  }
};

// The stored bytes of records[kFirst, end), encoded one by one.
std::vector<uint8_t> OneByOne(const std::vector<EntryToStore>& records, size_t end,
                              const ArchiveKey& key) {
  const KeyedCipher cipher(key.data(), kArchiveKeyLength);
  EntryEncoder encoder(cipher);
  std::vector<uint8_t> buffer, out;
  for (size_t index = kFirst; index < end; ++index) {
    ReadAndEncode(
        records[index], encoder, buffer,
        [&](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); }, [] {});
  }
  return out;
}

TEST(EntryStorerTest, StoresInScanOrderAndTheFirstFailureInScanOrderWins) {
  struct Case {
    const char* name;
    Collect collect;
    size_t stored;                     // entries stored before the failure
    std::optional<MessageId> failure;  // met at entry stored, or at the end
    size_t storedWithoutAhead;         // the same when the scan runs whole first
    std::optional<MessageId> failureWithoutAhead;
  };
  constexpr size_t kNone = SIZE_MAX;
  const Case cases[] = {
      {"every file, each said", Scan(kCount, true, kNone, kNone), kCount, std::nullopt, kCount,
       std::nullopt},
      {"every file, none said", Scan(kCount, false, kNone, kNone), kCount, std::nullopt, kCount,
       std::nullopt},
      {"fewer files than counted", Scan(70, true, kNone, kNone, MessageId::kTreeChanged), 70,
       MessageId::kTreeChanged, kFirst, MessageId::kTreeChanged},
      {"a file of 4 GiB", Scan(kCount, true, kNone, 90), 90, MessageId::kFileTooLarge, kFirst,
       MessageId::kFileTooLarge},
      {"a file that is not there", Scan(kCount, true, 60, kNone), 60, MessageId::kCouldNotOpenFile,
       60, MessageId::kCouldNotOpenFile},
      {"a file that is not there before a file of 4 GiB", Scan(kCount, true, 60, 90), 60,
       MessageId::kCouldNotOpenFile, kFirst, MessageId::kFileTooLarge},
      {"a large file that is not there", Scan(kCount, true, kLarge, kNone), kLarge,
       MessageId::kCouldNotOpenFile, kLarge, MessageId::kCouldNotOpenFile},
      {"a file that is not there before the scan fails",
       Scan(70, true, 60, kNone, MessageId::kTreeChanged), 60, MessageId::kCouldNotOpenFile, kFirst,
       MessageId::kTreeChanged},
  };
  const ArchiveKey key{};
  for (const Case& test : cases) {
    for (const bool ahead : {true, false}) {
      SCOPED_TRACE(std::string(test.name) + (ahead ? ", collected ahead" : ", collected first"));
      std::vector<EntryToStore> records(kCount);
      Rows rows;
      std::vector<uint8_t> written;
      std::optional<MessageId> failure;
      try {
        EntryStorer storer(FilesToStore{kCount - kFirst, test.collect, ahead}, records, kFirst, key,
                           rows, "archive");
        storer.StoreFiles(0, 100, [&](const uint8_t* data, size_t size) {
          written.insert(written.end(), data, data + size);
        });
      } catch (const FatalError& error) {
        failure = error.Id;
      }
      const size_t stored = ahead ? test.stored : test.storedWithoutAhead;
      EXPECT_EQ(failure, ahead ? test.failure : test.failureWithoutAhead);
      ASSERT_EQ(rows.stored.size(), stored - kFirst);
      EXPECT_FALSE(rows.outOfTurn);
      uint64_t offset = 100;
      for (size_t index = kFirst; index < stored; ++index) {
        EXPECT_EQ(rows.stored[index - kFirst], records[index].Name);
        EXPECT_EQ(records[index].Fields.DataOffset, offset) << index;
        offset += StoredLength(records[index].Fields.CSize);
      }
      // After a failure, bytes gathered for a later write are not written.
      std::vector<uint8_t> expected = OneByOne(records, stored, key);
      if (failure) {
        ASSERT_LE(written.size(), expected.size());
        expected.resize(written.size());
      }
      EXPECT_TRUE(written == expected);
    }
  }
}

}  // namespace
}  // namespace quarlix

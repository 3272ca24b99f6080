// Testing an archive: every entry's result in directory order, damaged ones
// named without stopping the others, nothing written.
#include "ops/test_archive.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/byte_source.h"
#include "base/messages.h"
#include "fixtures/archive_builder.h"
#include "ops/operation_events.h"

namespace quarlix {
namespace {

using fixtures::FixtureArchive;
using fixtures::FixtureEntry;

// One report kept for checking: the entry's index and name, the bytes it produced, and the message
// id of its failure, empty when it tested whole.
struct Tested {
  uint32_t index;
  std::string name;
  uint32_t produced;
  std::optional<MessageId> failure;
};

// Keeps the reports in arrival order, so the tests can require that order to be the directory's.
class TestedEntries final : public OperationEvents {
 public:
  void EntryTested(uint32_t index, std::string_view name, uint32_t, uint32_t produced,
                   const FatalError* failure) override {
    // At the entry numbered stopAt the receiver fails with kCancelled before recording it; the
    // last test expects that error to end TestEntries. With the default UINT32_MAX no index
    // matches.
    if (index == stopAt) Fail(MessageId::kCancelled);
    tested.push_back(
        {index, std::string(name), produced, failure ? std::optional(failure->Id) : std::nullopt});
  }
  std::vector<Tested> tested;
  uint32_t stopAt = UINT32_MAX;
};

struct Outcome {
  std::vector<Tested> tested;
  TestSummary summary;
};

// Reads the catalogue from an in-memory copy of bytes, then tests every listed entry with key,
// keeping the reports and the summary.
Outcome TestBytes(const std::string& bytes, const ArchiveKey& key = FullKey,
                  uint32_t stopAt = UINT32_MAX) {
  MemorySource source(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  const Catalogue catalogue = ReadCatalogue(source, "a.qlx");
  const ArchiveHeader& header = catalogue.header;
  const CatalogueRecords& records = catalogue.records;
  TestedEntries events;
  events.stopAt = stopAt;
  Outcome outcome;
  outcome.summary = TestEntries(source, header.ArchiveType, records.entries, key, events);
  outcome.tested = std::move(events.tested);
  return outcome;
}

// Entries of every size class: empty, tiny, one over the small-entry window,
// and many, so that several workers take runs of them.
FixtureArchive ManyEntries(uint32_t type = 2) {
  // Entry i holds (i % 7) * 300 bytes, so e0, e7 and every seventh entry are empty and the others
  // hold 300 to 1800. Entry 77 adds 200000; since 77 % 7 is 0, it holds exactly 200000.
  FixtureArchive archive{.type = type};
  for (int i = 0; i < 150; ++i) {
    std::string content;
    for (int j = 0; j < (i % 7) * 300 + (i == 77 ? 200000 : 0); ++j) {
      // Letters from 23 values, chosen by i and j, so entries differ in content.
      content += static_cast<char>('a' + (i * 31 + j * 17) % 23);
    }
    std::string name = "e";
    name += std::to_string(i);
    archive.entries.push_back({.name = name, .content = content});
  }
  return archive;
}

TEST(TestArchiveTest, NamesEachDamagedEntryAndGoesOn) {
  // Each case damages some entries of many; the others must test whole.
  const struct {
    const char* what;
    uint32_t type;
    std::vector<size_t> damaged;
    void (*damage)(FixtureEntry&);
    MessageId expected;
  } cases[] = {
      {"a stored byte changed",
       2,
       {0, 40, 77, 149},
       [](FixtureEntry& entry) {
         // Codes the content as type 2 with FullKey and flips one bit of the middle stored byte,
         // so the entry's stored data no longer matches its content.
         auto coded = fixtures::CodeContent(2, FullKey, entry.content);
         coded.stored[coded.stored.size() / 2] ^= 0x20;
         entry.stored = coded.stored;
       },
       MessageId::kEntryDamaged},
      {"a USize larger than the file",
       2,
       {3, 99},
       [](FixtureEntry& entry) { entry.uSize = static_cast<uint32_t>(entry.content.size() + 1); },
       MessageId::kEntryDamaged},
      {"a USize smaller than the file",
       2,
       {5},
       [](FixtureEntry& entry) { entry.uSize = static_cast<uint32_t>(entry.content.size() - 1); },
       MessageId::kEntryDamaged},
      {"data outside the archive",
       2,
       {10, 11},
       [](FixtureEntry& entry) { entry.dataOffset = 0xfffffff0; },
       MessageId::kEntryDataOutsideArchive},
      {"a plain entry larger than its stored data",
       0,
       {12},
       [](FixtureEntry& entry) { entry.uSize = static_cast<uint32_t>(entry.content.size() + 8); },
       MessageId::kEntryLargerThanStoredData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureArchive archive = ManyEntries(c.type);
    for (const size_t index : c.damaged) c.damage(archive.entries[index]);
    const Outcome outcome = TestBytes(fixtures::BuildArchive(archive).bytes);
    // ASSERT, not EXPECT: the loop below indexes reports by entry and would read past a short
    // list.
    ASSERT_EQ(outcome.tested.size(), archive.entries.size());
    EXPECT_EQ(outcome.summary.Entries, archive.entries.size());
    EXPECT_EQ(outcome.summary.Damaged, c.damaged.size());
    for (size_t index = 0; index < outcome.tested.size(); ++index) {
      const Tested& tested = outcome.tested[index];
      // Reports must arrive in directory order, even though several workers take runs of entries.
      ASSERT_EQ(tested.index, index) << "out of directory order";
      EXPECT_EQ(tested.name, archive.entries[index].name);
      const bool damaged = std::find(c.damaged.begin(), c.damaged.end(), index) != c.damaged.end();
      if (damaged) {
        EXPECT_EQ(tested.failure, c.expected) << index;
      } else {
        EXPECT_EQ(tested.failure, std::nullopt) << index;
        // Only entries left whole are checked for the bytes they produced.
        EXPECT_EQ(tested.produced, archive.entries[index].content.size()) << index;
      }
    }
  }
}

TEST(TestArchiveTest, AWrongKeyDamagesEveryEntry) {
  // The fixture is built with FullKey, and testing it with DemoKey is expected to damage all 150
  // entries without stopping the run.
  const Outcome outcome = TestBytes(fixtures::BuildArchive(ManyEntries()).bytes, DemoKey);
  EXPECT_EQ(outcome.summary.Damaged, 150u);
}

TEST(TestArchiveTest, AReceiverThatThrowsStopsTheTest) {
  try {
    // The receiver fails at entry 20; that error must leave TestEntries and not be counted as
    // entry 20's damage.
    TestBytes(fixtures::BuildArchive(ManyEntries()).bytes, FullKey, /*stopAt=*/20);
    ADD_FAILURE() << "not stopped";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.Id, MessageId::kCancelled);
  }
}

}  // namespace
}  // namespace quarlix

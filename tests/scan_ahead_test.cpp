// Records filled on a thread of their own while the first are used: each is
// handed out whole and checked, and a failure of the walk reaches the user of
// the records where the walk met it.
#include "ops/scan_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "base/messages.h"

namespace quarlix {
namespace {

constexpr size_t kFirst = 2;
constexpr size_t kCount = 40;

using Collect = std::function<void(std::vector<EntryToStore>&, uint32_t, const EntriesFilled&)>;

// Fills records[first, end) as a scan would, saying so after each when told
// to; the file at hugeAt is 4 GiB.
void Fill(std::vector<EntryToStore>& records, size_t first, size_t end, const EntriesFilled& filled,
          bool says, size_t hugeAt = kCount) {
  for (size_t index = first; index < end; ++index) {
    records[index].Name = "file" + std::to_string(index);
    records[index].FileSize = index == hugeAt ? kFormatLimit : index;
    if (says) filled(static_cast<uint32_t>(index + 1));
  }
}

struct Case {
  const char* name;
  Collect collect;
  size_t usable;                     // records handed out before any failure
  std::optional<MessageId> failure;  // met at record usable, or at the end
};

std::vector<Case> Cases() {
  return {
      {"every record, each said",
       [](auto& records, uint32_t first, auto& filled) {
         Fill(records, first, kCount, filled, true);
       },
       kCount, std::nullopt},
      {"every record, none said",
       [](auto& records, uint32_t first, auto& filled) {
         Fill(records, first, kCount, filled, false);
       },
       kCount, std::nullopt},
      {"fewer files than counted",
       [](auto& records, uint32_t first, auto& filled) {
         Fill(records, first, 25, filled, true);
         Fail(MessageId::kTreeChanged, "data");
       },
       25, MessageId::kTreeChanged},
      {"more files than counted",
       [](auto& records, uint32_t first, auto& filled) {
         Fill(records, first, kCount, filled, true);
         Fail(MessageId::kTreeChanged, "data");
       },
       kCount, MessageId::kTreeChanged},
      {"a file of 4 GiB",
       [](auto& records, uint32_t first, auto& filled) {
         Fill(records, first, kCount, filled, true, /*hugeAt=*/30);
       },
       30, MessageId::kFileTooLarge},
  };
}

TEST(ScanAheadTest, RecordsAreHandedOutFilledAndAFailureComesWhereTheWalkMetIt) {
  for (const Case& test : Cases()) {
    SCOPED_TRACE(test.name);
    std::vector<EntryToStore> records(kCount);
    std::mutex followed;
    std::vector<size_t> ends;
    ScanAhead scan(FilesToStore{kCount - kFirst, test.collect, /*CollectsAhead=*/true}, records,
                   kFirst);
    scan.Follow([&](size_t end) {
      std::lock_guard lock(followed);
      ends.push_back(end);
    });
    for (size_t index = kFirst; index < test.usable; ++index) {
      scan.AwaitRecord(index);
      ASSERT_EQ(records[index].Name, "file" + std::to_string(index));
      ASSERT_EQ(records[index].FileSize, index);
    }
    std::optional<MessageId> failure;
    try {
      if (test.usable < kCount) scan.AwaitRecord(test.usable);
      scan.AwaitEnd();
    } catch (const FatalError& error) {
      failure = error.Id;
    }
    EXPECT_EQ(failure, test.failure);
    scan.Follow(nullptr);
    ASSERT_FALSE(ends.empty());
    EXPECT_TRUE(std::is_sorted(ends.begin(), ends.end()));
    EXPECT_EQ(ends.back(), test.usable);
  }
}

TEST(ScanAheadTest, WithoutCollectingAheadEveryRecordIsFilledAndCheckedBeforeTheFirstIsUsed) {
  for (const Case& test : Cases()) {
    SCOPED_TRACE(test.name);
    std::vector<EntryToStore> records(kCount);
    std::optional<MessageId> failure;
    try {
      ScanAhead scan(FilesToStore{kCount - kFirst, test.collect, /*CollectsAhead=*/false}, records,
                     kFirst);
      for (size_t index = kFirst; index < kCount; ++index) scan.AwaitRecord(index);
      scan.AwaitEnd();
    } catch (const FatalError& error) {
      failure = error.Id;
    }
    EXPECT_EQ(failure, test.failure);
  }
}

TEST(ScanAheadTest, AWalkStillGoingIsStoppedWhenItsUserGivesUp) {
  std::vector<EntryToStore> records(kCount);
  {
    // A walk that would never end on its own.
    ScanAhead scan(FilesToStore{kCount - kFirst,
                                [](auto&, uint32_t first, auto& filled) {
                                  for (uint32_t end = first + 1;; end = std::min(end + 1, 30u)) {
                                    filled(end);
                                  }
                                },
                                /*CollectsAhead=*/true},
                   records, kFirst);
    scan.AwaitRecord(kFirst);
  }
  SUCCEED();
}

}  // namespace
}  // namespace quarlix

#include "ops/chunk_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace quarlix {
namespace {

constexpr uint64_t kChunk = ChunkBudget::kChunkSize;
using Outcome = ChunkBudget::Outcome;

// Reserves, waiting for room as a helper does; false once cancelled.
bool ReserveWaiting(ChunkBudget& budget, uint64_t bound, ChunkBudget::Room& room) {
  for (;;) {
    const uint64_t generation = budget.Generation();
    if (budget.Reserve(bound, room) == Outcome::kReserved) return true;
    if (!budget.WaitForRoom(generation)) return false;
  }
}

TEST(ChunkBudgetTest, AnEntryLargerThanTheWholeBudgetStillGetsRoomAlone) {
  ChunkBudget budget(4, 8 * kChunk);
  ChunkBudget::Room huge;
  ASSERT_EQ(budget.Reserve(100 * kChunk, huge), Outcome::kReserved);
  EXPECT_EQ(huge.spill, 100 * kChunk);
  EXPECT_TRUE(huge.chunks.empty());

  // While it holds the spill budget, another large entry is streamed, and a
  // mid-sized one that finds too few chunks waits.
  ChunkBudget::Room large;
  EXPECT_EQ(budget.Reserve(20 * kChunk, large), Outcome::kSkip);
  ChunkBudget::Room mid;
  EXPECT_EQ(budget.Reserve(5 * kChunk, mid), Outcome::kWait);

  budget.Release(huge);
  EXPECT_EQ(budget.Reserve(20 * kChunk, large), Outcome::kReserved);
  EXPECT_EQ(large.spill, 20 * kChunk);
}

TEST(ChunkBudgetTest, WholeChunksWhileThereAreEnoughThenTheSpillBudget) {
  ChunkBudget budget(4, 4 * kChunk);
  ChunkBudget::Room first;
  ASSERT_EQ(budget.Reserve(3 * kChunk, first), Outcome::kReserved);
  EXPECT_EQ(first.chunks.size(), 3u);
  EXPECT_EQ(first.spill, 0u);

  ChunkBudget::Room second;
  ASSERT_EQ(budget.Reserve(2 * kChunk, second), Outcome::kReserved);
  EXPECT_TRUE(second.chunks.empty());
  EXPECT_EQ(second.spill, 2 * kChunk);
  ChunkBudget::Room third;
  EXPECT_EQ(budget.Reserve(3 * kChunk, third), Outcome::kWait);

  // The chunks first did not fill come back for others.
  budget.Trim(first, kChunk + 1);
  EXPECT_EQ(first.chunks.size(), 2u);
  ChunkBudget::Room fourth;
  ASSERT_EQ(budget.Reserve(2 * kChunk, fourth), Outcome::kReserved);
  EXPECT_EQ(fourth.chunks.size(), 2u);
  for (const size_t chunk : fourth.chunks) {
    EXPECT_NE(chunk, first.chunks[0]);
    EXPECT_NE(chunk, first.chunks[1]);
  }
}

TEST(ChunkBudgetTest, SmallEntriesShareAChunkWithoutOverlapping) {
  ChunkBudget budget(1);
  constexpr uint64_t kBound = 60000;
  ChunkBudget::Room rooms[6];
  ASSERT_EQ(budget.Reserve(kBound, rooms[0]), Outcome::kReserved);
  ASSERT_EQ(budget.Reserve(kBound, rooms[1]), Outcome::kReserved);
  // Not the last room given out: trimming it must not hand its tail, which
  // lies under rooms[1], to anyone.
  budget.Trim(rooms[0], 10);
  ASSERT_EQ(budget.Reserve(kBound, rooms[2]), Outcome::kReserved);
  EXPECT_GE(rooms[2].packed, rooms[1].packed + kBound);
  // The last room's unused tail goes back at once.
  budget.Trim(rooms[2], 10);
  ASSERT_EQ(budget.Reserve(kBound, rooms[3]), Outcome::kReserved);
  EXPECT_EQ(rooms[3].packed, rooms[2].packed + 10);
  ASSERT_EQ(budget.Reserve(kBound, rooms[4]), Outcome::kReserved);
  EXPECT_EQ(budget.Reserve(kBound, rooms[5]), Outcome::kWait);

  // The chunk stays in use while any of its rooms is held.
  for (int held = 0; held < 4; ++held) {
    budget.Release(rooms[held]);
    EXPECT_EQ(budget.Reserve(kBound, rooms[5]), Outcome::kWait) << held;
  }
  budget.Release(rooms[4]);
  EXPECT_EQ(budget.Reserve(kBound, rooms[5]), Outcome::kReserved);
}

TEST(ChunkBudgetTest, ReleaseWakesAWaitingHelperAndCancelEndsItsWait) {
  for (const bool cancel : {false, true}) {
    ChunkBudget budget(1);
    ChunkBudget::Room held;
    ASSERT_EQ(budget.Reserve(kChunk, held), Outcome::kReserved);
    ChunkBudget::Room wanted;
    bool reserved = cancel;
    std::thread helper([&] { reserved = ReserveWaiting(budget, 1000, wanted); });
    if (cancel) {
      budget.Cancel();
    } else {
      budget.Release(held);
    }
    helper.join();
    EXPECT_EQ(reserved, !cancel) << (cancel ? "cancelled" : "released");
    EXPECT_EQ(wanted.packed != nullptr, !cancel);
    // Once cancelled, no wait begins again.
    if (cancel) {
      EXPECT_FALSE(budget.WaitForRoom(budget.Generation()));
    }
  }
}

TEST(ChunkBudgetTest, RoomFreedBeforeTheWaitIsNotMissed) {
  ChunkBudget budget(1);
  ChunkBudget::Room held;
  ASSERT_EQ(budget.Reserve(kChunk, held), Outcome::kReserved);
  const uint64_t generation = budget.Generation();
  budget.Release(held);
  EXPECT_TRUE(budget.WaitForRoom(generation));  // returns at once
}

}  // namespace
}  // namespace quarlix

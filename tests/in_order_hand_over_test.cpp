/*
 * Tests InOrderHandOver, where worker threads claim runs of entries ahead of one writer that takes
 * entries strictly in index order from first. Claim offers entries from just after the writer to a
 * Pick callback, which takes, passes, ends the run or waits; a worker returns a prepared run with
 * Ready. Take blocks until the entry is ready, returns kYours when the writer must prepare it, or
 * returns kCancelled after Cancel. MakeAvailable raises the count of entries that exist, which the
 * constructor's third argument starts at.
 */
#include "ops/in_order_hand_over.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace quarlix {
namespace {

using Pick = InOrderHandOver::Pick;
using Claimed = InOrderHandOver::Claimed;
using Turn = InOrderHandOver::Turn;

TEST(InOrderHandOverTest, TheWriterGetsEveryEntryInOrderOncePreparedWhateverOrderWorkersFinish) {
  constexpr size_t kFirst = 3;
  constexpr size_t kCount = 3000;
  // All entries available from the start, or made available a few at a time
  // while the others are prepared, as a scan finds them.
  for (const auto& [workers, arriving] : {std::pair{1, false}, {4, false}, {1, true}, {4, true}}) {
    // When arriving, only the entries before kFirst exist at first, so nothing can be claimed
    // until the feeder thread raises the count.
    InOrderHandOver handOver(kCount, kFirst, arriving ? kFirst : kCount);
    std::atomic<size_t> available = arriving ? kFirst : kCount;
    // Workers write this without a lock and the writer reads it after Take, so the check at its
    // turn shows whether a run handed over by Ready is complete.
    std::vector<size_t> prepared(kCount, 0);  // written without a lock, as entries are
    std::vector<std::atomic<int>> preparations(kCount);
    std::vector<std::thread> threads;
    if (arriving) {
      threads.emplace_back([&] {
        std::mt19937 random(99);
        while (available < kCount) {
          for (unsigned spin = random() % 3000; spin > 0; --spin) std::this_thread::yield();
          // Availability grows by 1 to 20 entries at random pauses, capped at kCount, as a scan
          // would find entries.
          available = std::min<size_t>(kCount, available + 1 + random() % 20);
          handOver.MakeAvailable(available);
        }
      });
    }
    for (int worker = 0; worker < workers; ++worker) {
      threads.emplace_back([&, worker] {
        std::mt19937 random(static_cast<unsigned>(worker));
        std::vector<size_t> run;
        // Runs of up to 5 entries; every seventh entry is left to the writer.
        const auto pick = [](size_t index, const std::vector<size_t>& taken) {
          // A multiple of 7 is passed when it would start a run and ends the run otherwise, so no
          // worker ever takes one. Other entries are taken while the run holds fewer than 1 +
          // index % 5; for example, entry 12 is taken if the run holds 0, 1 or 2.
          if (index % 7 == 0) return taken.empty() ? Pick::kPass : Pick::kEnd;
          return taken.size() < 1 + index % 5 ? Pick::kTake : Pick::kEnd;
        };
        while (handOver.Claim(run, pick) == Claimed::kRun) {
          // Last first, and at uneven speeds, so runs finish out of order.
          for (auto index = run.rbegin(); index != run.rend(); ++index) {
            for (unsigned spin = random() % 2000; spin > 0; --spin) std::this_thread::yield();
            prepared[*index] = *index * 3 + 1;
            ++preparations[*index];
          }
          handOver.Ready(run);
        }
      });
    }
    size_t byWriter = 0;
    for (size_t index = kFirst; index < kCount; ++index) {
      while (index >= available) std::this_thread::yield();
      const Turn turn = handOver.Take(index);
      ASSERT_NE(turn, Turn::kCancelled);
      if (turn == Turn::kYours) {
        prepared[index] = index * 3 + 1;
        ++preparations[index];
        ++byWriter;
      }
      ASSERT_EQ(prepared[index], index * 3 + 1) << index;
    }
    for (auto& thread : threads) thread.join();
    for (size_t index = 0; index < kCount; ++index) {
      // Each entry from kFirst on is prepared exactly once, by a worker or the writer; the entries
      // before kFirst are never prepared.
      EXPECT_EQ(preparations[index].load(), index < kFirst ? 0 : 1) << index;
    }
    // Every multiple of 7 from 7 to 2996 falls to the writer, so it prepares at least 428 entries.
    EXPECT_GE(byWriter, (kCount - kFirst) / 7);
  }
}

TEST(InOrderHandOverTest, WorkersClaimRunsOfFreeEntriesAfterTheWriterOnly) {
  InOrderHandOver handOver(20, 2);
  // The writer takes 2 to 5 itself, so claims start offering at 6.
  for (size_t index = 2; index < 6; ++index) EXPECT_EQ(handOver.Take(index), Turn::kYours);
  std::vector<size_t> run;
  std::vector<size_t> offered;
  const auto takeRunsOfThree = [&](size_t index, const std::vector<size_t>& taken) {
    offered.push_back(index);
    if (index == 6) return Pick::kPass;  // e.g. no room for it: the writer's
    return taken.size() < 3 ? Pick::kTake : Pick::kEnd;
  };
  // 6 is passed, 7 to 9 are taken, and 10 is offered only to end the run; the next claim offers 6
  // again before taking 10 to 12.
  ASSERT_EQ(handOver.Claim(run, takeRunsOfThree), Claimed::kRun);
  EXPECT_EQ(run, (std::vector<size_t>{7, 8, 9}));
  ASSERT_EQ(handOver.Claim(run, takeRunsOfThree), Claimed::kRun);
  EXPECT_EQ(run, (std::vector<size_t>{10, 11, 12}));
  // From just after the writer, and the entry passed over is offered again.
  EXPECT_EQ(offered, (std::vector<size_t>{6, 7, 8, 9, 10, 6, 10, 11, 12, 13}));
  std::vector<size_t> passed;
  ASSERT_EQ(handOver.Claim(run,
                           [&](size_t index, const std::vector<size_t>&) {
                             passed.push_back(index);
                             return Pick::kWait;
                           }),
            Claimed::kWait);
  EXPECT_TRUE(run.empty());
  // A Pick that waits on the first entry ends the claim with kWait and an empty run, and 6 stays
  // the writer's.
  EXPECT_EQ(passed, std::vector<size_t>{6});  // looked at again; nothing claimed
  EXPECT_EQ(handOver.Take(6), Turn::kYours);
}

TEST(InOrderHandOverTest, AWorkerWaitsForEntriesNotYetAvailableAndEndsItsRunAtTheLast) {
  InOrderHandOver handOver(10, 2, /*available=*/2);
  const auto takeAll = [](size_t, const std::vector<size_t>&) { return Pick::kTake; };
  std::vector<size_t> run;
  Claimed claimed = Claimed::kNone;
  // Only 0 and 1 exist, so this claim blocks until MakeAvailable(5), then stops at 4, the last
  // available entry, though takeAll never ends a run.
  std::thread worker([&] { claimed = handOver.Claim(run, takeAll); });
  handOver.MakeAvailable(5);
  worker.join();
  EXPECT_EQ(claimed, Claimed::kRun);
  EXPECT_EQ(run, (std::vector<size_t>{2, 3, 4}));
  // Cancel ends a worker waiting for more.
  std::thread waiting([&] { claimed = handOver.Claim(run, takeAll); });
  handOver.Cancel();
  waiting.join();
  EXPECT_EQ(claimed, Claimed::kNone);
}

TEST(InOrderHandOverTest, CancelEndsTheWritersWaitAndEveryClaim) {
  InOrderHandOver handOver(4, 0);
  std::vector<size_t> run;
  const auto takeOne = [](size_t, const std::vector<size_t>& taken) {
    return taken.empty() ? Pick::kTake : Pick::kEnd;
  };
  // The writer stands at 0, so the claim starts at 1.
  ASSERT_EQ(handOver.Claim(run, takeOne), Claimed::kRun);
  ASSERT_EQ(run, std::vector<size_t>{1});
  EXPECT_EQ(handOver.Take(0), Turn::kYours);
  // The worker that claimed 1 never hands it over.
  Turn turn = Turn::kReady;
  // Take(1) blocks, since 1 is claimed but never made Ready; only Cancel releases it, and
  // afterwards every claim returns kNone.
  std::thread writer([&] { turn = handOver.Take(1); });
  handOver.Cancel();
  writer.join();
  EXPECT_EQ(turn, Turn::kCancelled);
  EXPECT_EQ(handOver.Claim(run, takeOne), Claimed::kNone);
}

}  // namespace
}  // namespace quarlix

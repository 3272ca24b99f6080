/*
 * Tests OrderedPipeline, which works batches of pushed items on a ThreadPool and hands each
 * finished item to a sink strictly in push order, one call at a time. Limits bound the items and
 * bytes alive, the batch and push sizes and the lanes, and can run the sink on the pushing thread.
 * Placed records the sink's calls, and Alive with Share tracks how much output is held at once.
 * The cases cover ordering, budgets, which failure wins, sink failures, cancelling from each
 * stage, rewinding after a failure, and early hand-over inside a batch.
 */
#include "base/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quarlix {
namespace {

using Limits = PipelineCore::Limits;

// Counts what is alive: an output holds its item's share until it is let go.
struct Alive {
  std::mutex mutex;
  uint64_t items = 0, bytes = 0, mostItems = 0, mostBytes = 0;
  // Set only when bytes go over the budget while another item is alive; a lone item larger than
  // the budget is allowed.
  bool overBudgetWithOthers = false;

  // The peaks are taken under the lock, so outputs made at once in different lanes are counted
  // together.
  void Add(uint64_t cost, uint64_t budget) {
    std::lock_guard lock(mutex);
    ++items;
    bytes += cost;
    mostItems = std::max(mostItems, items);
    mostBytes = std::max(mostBytes, bytes);
    if (bytes > budget && items > 1) overBudgetWithOthers = true;
  }
  void Remove(uint64_t cost) {
    std::lock_guard lock(mutex);
    --items;
    bytes -= cost;
  }
};

// Each Out owns one through a unique_ptr, and its destructor returns the cost when that output is
// destroyed, so Alive sees when an item stops being alive. Copying is deleted so one cost cannot
// be returned twice.
struct Share {
  Share(Alive* alive, uint64_t cost) : alive(alive), cost(cost) {}
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  Alive* alive;
  uint64_t cost;
  ~Share() {
    if (alive) alive->Remove(cost);
  }
};

struct In {
  uint64_t value = 0;
};
struct Out {
  uint64_t value = 0;
  std::unique_ptr<Share> share;
};
using Pipeline = OrderedPipeline<In, Out>;

// Spins a little, more for some items, so that lanes finish out of order.
void Spin(uint64_t rounds) {
  // A volatile sink keeps the loop from being optimised away, so each round takes real time.
  volatile uint64_t sink = 0;
  for (uint64_t i = 0; i < rounds; ++i) sink = sink + i;
}

void Busy(uint64_t index) {
  // Item 6 spins 12000 rounds and item 7 none, so batches finish out of order.
  Spin((index % 7) * 2000);
  if (index % 13 == 0) std::this_thread::yield();
}

// The items placed, checked to come one at a time.
struct Placed {
  std::vector<uint64_t> indexes;
  std::atomic<int> inSink{0};
  bool overlapped = false;

  void Add(uint64_t index) {
    // A nonzero count before the increment means another sink call is running at the same time;
    // indexes itself has no lock and relies on the pipeline keeping sink calls apart.
    if (inSink.fetch_add(1) != 0) overlapped = true;
    indexes.push_back(index);
    inSink.fetch_sub(1);
  }
  // Whether exactly 0..count-1 were placed, in order.
  bool AreFirst(uint64_t count) const {
    if (indexes.size() != count) return false;
    for (uint64_t i = 0; i < count; ++i) {
      if (indexes[i] != i) return false;
    }
    return true;
  }
};

Pipeline::Stages CountingStages(Placed& placed) {
  Pipeline::Stages stages;
  // Each output is doubled from its input, and the sink throws if it meets an output that is not
  // yet doubled.
  stages.work = [](PipelineCore::Batch& batch, Pipeline& pipeline) {
    for (uint64_t index = batch.first(); index < batch.end(); ++index) {
      Busy(index);
      pipeline.output(index).value = pipeline.input(index).value * 2;
    }
  };
  stages.sink = [&placed](uint64_t index, In& in, Out& out) {
    if (out.value != in.value * 2) throw std::logic_error("placed before its work was done");
    placed.Add(index);
  };
  return stages;
}

TEST(OrderedPipelineTest, PlacesEveryItemInInputOrderOneAtATime) {
  struct Case {
    unsigned threads;
    Limits limits;
  };
  // Cases cover no pool threads, one and three threads, default limits, one item per batch and
  // push, and several lanes.
  const Case cases[] = {
      {0, Limits{}},
      {1, Limits{}},
      {3, Limits{}},
      {3, Limits{.items = 3, .batchItems = 1, .pushItems = 1}},
      {3, Limits{.items = 64, .batchItems = 5, .pushItems = 7, .lanes = 4}},
  };
  for (const Case& c : cases) {
    ThreadPool pool(c.threads);
    Placed placed;
    {
      // The pipeline is destroyed at the end of this block, before placed is checked.
      Pipeline pipeline(pool, c.limits, CountingStages(placed));
      for (uint64_t i = 0; i < 2000; ++i) pipeline.Push(In{i});
      pipeline.Finish();
    }
    EXPECT_TRUE(placed.AreFirst(2000)) << c.threads << " threads, " << c.limits.items << " items";
    EXPECT_FALSE(placed.overlapped) << c.threads << " threads";
  }
}

// With the sink on the source's thread, every item is placed there, in
// order, while the source pushes or finishes; the first failure in input
// order still wins.
TEST(OrderedPipelineTest, ASinkOnTheSourceRunsOnlyOnTheSourcesThread) {
  for (const unsigned threads : {0u, 1u, 3u}) {
    for (const bool failing : {false, true}) {
      ThreadPool pool(threads);
      Placed placed;
      const std::thread::id source = std::this_thread::get_id();
      bool elsewhere = false;
      Pipeline::Stages stages = CountingStages(placed);
      const auto work = stages.work;
      stages.work = [&, work](PipelineCore::Batch& batch, Pipeline& pipeline) {
        work(batch, pipeline);
        for (uint64_t index = batch.first(); index < batch.end(); ++index) {
          // 700, 1400 and the other multiples fail, but only 700, the first, may be thrown, with
          // just items 0 to 699 placed.
          if (failing && index % 700 == 0 && index > 0) {
            batch.Fail(index, std::make_exception_ptr(std::runtime_error(std::to_string(index))));
          }
        }
      };
      const auto sink = stages.sink;
      stages.sink = [&, sink](uint64_t index, In& in, Out& out) {
        if (std::this_thread::get_id() != source) elsewhere = true;
        sink(index, in, out);
      };
      std::string failure;
      {
        // With sinkOnSource every sink call happens inside Push or Finish on this thread;
        // elsewhere records any call from a pool thread.
        Pipeline pipeline(pool, Limits{.items = 50, .batchItems = 4, .sinkOnSource = true}, stages);
        try {
          for (uint64_t i = 0; i < 2000; ++i) pipeline.Push(In{i});
          pipeline.Finish();
        } catch (const std::runtime_error& error) {
          failure = error.what();
        }
      }
      EXPECT_FALSE(elsewhere) << threads << " threads";
      EXPECT_FALSE(placed.overlapped);
      EXPECT_TRUE(placed.AreFirst(failing ? 700 : 2000)) << placed.indexes.size();
      EXPECT_EQ(failure, failing ? "700" : "") << threads << " threads";
    }
  }
}

TEST(OrderedPipelineTest, NeverHasMoreAliveThanTheBudget) {
  struct Case {
    const char* what;
    Limits limits;
    uint64_t bigEvery;  // every so many items cost bigCost, the others index % 100
    uint64_t bigCost;
  };
  // The last case pushes items of 5000 bytes every 10th item against a 300-byte budget, so such an
  // item may only be alive alone.
  const Case cases[] = {
      {"few items", Limits{.items = 6, .pushItems = 2}, 0, 0},
      {"few bytes", Limits{.bytes = 1000, .batchItems = 4, .pushItems = 8}, 0, 0},
      {"items larger than the budget", Limits{.bytes = 300, .pushItems = 4}, 10, 5000},
  };
  for (const Case& c : cases) {
    ThreadPool pool(3);
    Alive alive;
    Placed placed;
    Pipeline::Stages stages = CountingStages(placed);
    stages.work = [&](PipelineCore::Batch& batch, Pipeline& pipeline) {
      for (uint64_t index = batch.first(); index < batch.end(); ++index) {
        const uint64_t cost = pipeline.input(index).value;
        Out& out = pipeline.output(index);
        out.value = cost * 2;
        // Counted before its Share is attached, so the peak includes the item being made.
        alive.Add(cost, c.limits.bytes);
        out.share = std::make_unique<Share>(&alive, cost);
        Busy(index);
      }
    };
    {
      Pipeline pipeline(pool, c.limits, stages);
      for (uint64_t i = 0; i < 500; ++i) {
        const uint64_t cost = c.bigEvery != 0 && i % c.bigEvery == 0 ? c.bigCost : i % 100;
        // Each item is pushed with its cost, which counts against Limits::bytes.
        pipeline.Push(In{cost}, cost);
      }
      pipeline.Finish();
    }
    EXPECT_EQ(placed.indexes.size(), 500u) << c.what;
    EXPECT_LE(alive.mostItems, c.limits.items) << c.what;
    EXPECT_FALSE(alive.overBudgetWithOthers) << c.what << ": most bytes " << alive.mostBytes;
    // None alive once the pipeline is gone means every output's share was released.
    EXPECT_EQ(alive.items, 0u) << c.what;
  }
}

// A gate the test opens: lets one item's work wait until a later one has failed.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mutex);
    // A guard against hanging, not a measure of speed.
    ASSERT_TRUE(opened.wait_for(lock, std::chrono::seconds(20), [&] { return open; }));
  }
};

TEST(OrderedPipelineTest, TheFirstFailureInInputOrderWins) {
  struct Case {
    uint64_t firstFailsAt;  // its work fails only once the later failure has happened
    uint64_t laterFailsAt;  // fails at once
  };
  // In each case the earlier item's work blocks in Pass until the later item has failed, so the
  // later failure is always recorded first, yet 'first' must be thrown.
  const Case cases[] = {{40, 90}, {3, 120}, {64, 65 + 8}};
  for (const Case& c : cases) {
    ThreadPool pool(3);
    Placed placed;
    Gate laterFailed;
    Pipeline::Stages stages = CountingStages(placed);
    stages.work = [&](PipelineCore::Batch& batch, Pipeline& pipeline) {
      for (uint64_t index = batch.first(); index < batch.end(); ++index) {
        pipeline.output(index).value = pipeline.input(index).value * 2;
        if (index == c.firstFailsAt) {
          laterFailed.Pass();
          batch.Fail(index, std::make_exception_ptr(std::runtime_error("first")));
        } else if (index == c.laterFailsAt) {
          batch.Fail(index, std::make_exception_ptr(std::runtime_error("later")));
          laterFailed.Open();
        }
      }
    };
    Pipeline pipeline(pool, Limits{.items = 128, .batchItems = 4, .pushItems = 8}, stages);
    std::string thrown;
    try {
      for (uint64_t i = 0; i < 200; ++i) pipeline.Push(In{i});
      pipeline.Finish();
    } catch (const std::runtime_error& error) {
      thrown = error.what();
    }
    EXPECT_EQ(thrown, "first") << c.firstFailsAt;
    // Nothing after the failing item is placed, the failing item neither.
    EXPECT_TRUE(placed.AreFirst(c.firstFailsAt)) << c.firstFailsAt << ": " << placed.indexes.size();
    // Once failed, the pipeline throws again on a further Push.
    EXPECT_THROW(pipeline.Push(In{0}), std::runtime_error) << c.firstFailsAt;
  }
}

TEST(OrderedPipelineTest, ASinkFailureStopsThePlacing) {
  ThreadPool pool(3);
  Placed placed;
  Pipeline::Stages stages = CountingStages(placed);
  const auto sink = stages.sink;
  stages.sink = [&, sink](uint64_t index, In& in, Out& out) {
    // The exception reaches Push or Finish, and placing stops at once, leaving items 0 to 122
    // placed.
    if (index == 123) throw std::runtime_error("sink");
    sink(index, in, out);
  };
  Pipeline pipeline(pool, Limits{.batchItems = 8}, stages);
  EXPECT_THROW(
      {
        for (uint64_t i = 0; i < 1000; ++i) pipeline.Push(In{i});
        pipeline.Finish();
      },
      std::runtime_error);
  EXPECT_TRUE(placed.AreFirst(123)) << placed.indexes.size();
}

TEST(OrderedPipelineTest, CancelFromAnyStageEndsTheRun) {
  enum class From { kSource, kWork, kSink };
  struct Case {
    const char* what;
    From from;
    bool withReason;
  };
  const Case cases[] = {
      {"source", From::kSource, false},
      {"source, with a reason", From::kSource, true},
      {"work", From::kWork, true},
      {"sink", From::kSink, false},
  };
  constexpr uint64_t kAt = 300;
  for (const Case& c : cases) {
    ThreadPool pool(2);
    Placed placed;
    Pipeline::Stages stages = CountingStages(placed);
    Pipeline* self = nullptr;
    const auto reason = [&] {
      return c.withReason ? std::make_exception_ptr(std::runtime_error("cancelled"))
                          : std::exception_ptr();
    };
    const auto work = stages.work;
    stages.work = [&, work](PipelineCore::Batch& batch, Pipeline& pipeline) {
      work(batch, pipeline);
      // The batch holding item 300 hands over the items before it and then cancels, so those items
      // may still be placed.
      if (c.from == From::kWork && batch.first() <= kAt && kAt < batch.end()) {
        batch.HandOver(kAt);
        pipeline.Cancel(reason());
      }
    };
    const auto sink = stages.sink;
    stages.sink = [&, sink](uint64_t index, In& in, Out& out) {
      sink(index, in, out);
      // Cancelling inside the sink right after placing 300 leaves exactly 301 placed.
      if (c.from == From::kSink && index == kAt) self->Cancel(reason());
    };
    Pipeline pipeline(pool, Limits{.batchItems = 16}, stages);
    self = &pipeline;
    // A cancel without a reason ends the run quietly: Finish returns and nothing is thrown.
    std::string thrown = "nothing";
    try {
      for (uint64_t i = 0; i < 5000; ++i) {
        // Pushes after this cancel are dropped, so at most 300 items can reach the sink.
        if (c.from == From::kSource && i == kAt) pipeline.Cancel(reason());
        pipeline.Push(In{i});  // dropped once cancelled
      }
      pipeline.Finish();
    } catch (const std::runtime_error& error) {
      thrown = error.what();
    }
    EXPECT_EQ(thrown, c.withReason ? "cancelled" : "nothing") << c.what;
    // What was placed is the items in order up to where the cancel took hold.
    EXPECT_TRUE(placed.AreFirst(placed.indexes.size())) << c.what;
    const uint64_t most = c.from == From::kSink ? kAt + 1 : kAt;
    EXPECT_LE(placed.indexes.size(), most) << c.what;
    if (c.from == From::kSink) {
      EXPECT_EQ(placed.indexes.size(), kAt + 1) << c.what;
    }
  }
}

// An item that fails for what the items ahead of it hold is worked again
// alone, and so is every item after it, each once every item before it is
// placed; a failure after that stands.
TEST(OrderedPipelineTest, RedoesFromAFailureOneAtATime) {
  for (const bool failsAlone : {false, true}) {
    ThreadPool pool(3);
    Placed placed;
    std::atomic<uint64_t> placedCount{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<bool> redone{false}, outOfTurn{false};
    std::vector<uint64_t> rewoundFrom;
    Pipeline::Stages stages = CountingStages(placed);
    stages.work = [&](PipelineCore::Batch& batch, Pipeline& pipeline) {
      for (uint64_t index = batch.first(); index < batch.end(); ++index) {
        Busy(index);
        // After the rewind, each item must be worked only once every item before it is placed,
        // since it is then worked alone.
        if (redone && placedCount.load() != index) outOfTurn = true;
        // 100 fails only before the rewind; with failsAlone, 150 fails even when worked alone, and
        // that failure is thrown.
        if ((index == 100 && !redone) || (failsAlone && index == 150)) {
          batch.Fail(index, std::make_exception_ptr(std::runtime_error("no room")));
          continue;
        }
        pipeline.output(index).value = pipeline.input(index).value * 2;
      }
    };
    const auto sink = stages.sink;
    stages.sink = [&, sink](uint64_t index, In& in, Out& out) {
      sink(index, in, out);
      placedCount++;
    };
    // Every failure is reported as eligible for a redo; dropped counts discarded outputs, and
    // rewound records where the redo starts.
    stages.failed = [](uint64_t, In&, Out&, const std::exception_ptr&) { return true; };
    stages.dropped = [&](uint64_t, In&, Out&) { dropped++; };
    stages.rewound = [&](uint64_t from) {
      rewoundFrom.push_back(from);
      redone = true;
    };
    bool threw = false;
    {
      Pipeline pipeline(pool, Limits{.batchItems = 4, .pushItems = 16}, stages);
      try {
        for (uint64_t i = 0; i < 400; ++i) pipeline.Push(In{i});
        pipeline.Finish();
      } catch (const std::runtime_error&) {
        threw = true;
      }
    }
    EXPECT_EQ(threw, failsAlone);
    EXPECT_TRUE(placed.AreFirst(failsAlone ? 150 : 400)) << placed.indexes.size();
    // Exactly one rewind happens, from 100; the failure at 150 during the redo is not rewound.
    EXPECT_EQ(rewoundFrom, std::vector<uint64_t>{100});
    EXPECT_GT(dropped.load(), 0u);
    EXPECT_FALSE(outOfTurn.load());
  }
}

// Work may hand over the items of its batch before one that takes long, so
// that they are placed meanwhile, and may wait until every item before one is
// placed.
TEST(OrderedPipelineTest, HandsOverEarlyAndAwaitsTurns) {
  ThreadPool pool(2);
  Placed placed;
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t placedCount = 0;
  std::vector<uint64_t> turnsMissed, neverPlaced;
  Pipeline::Stages stages = CountingStages(placed);
  stages.work = [&](PipelineCore::Batch& batch, Pipeline& pipeline) {
    for (uint64_t index = batch.first(); index < batch.end(); ++index) {
      // AwaitTurn must return only once every item before this one is placed; a false return or a
      // count that differs is recorded.
      if (index % 32 == 7 && (!batch.AwaitTurn(index) || placedCount != index)) {
        std::lock_guard lock(mutex);
        turnsMissed.push_back(index);
      }
      if (index % 32 == 20 && neverPlaced.empty()) {
        // Takes until the items before it are placed: they are handed over
        // first. (The wait is a guard against hanging, not a measure.)
        batch.HandOver(index);
        // For item 20 this waits for 0 to 19 to be placed; without the hand-over those items would
        // wait for the whole batch, and the wait would run out.
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(20),
                              [&] { return placedCount == index; })) {
          neverPlaced.push_back(index);
        }
      }
      // Item 31 spins long, so the next batch reaches its own AwaitTurn at 39 while this batch is
      // still working.
      if (index % 32 == 31) Spin(2000000);  // the batch after it reaches its turn first
      pipeline.output(index).value = pipeline.input(index).value * 2;
    }
  };
  const auto sink = stages.sink;
  stages.sink = [&, sink](uint64_t index, In& in, Out& out) {
    sink(index, in, out);
    std::lock_guard lock(mutex);
    ++placedCount;
    changed.notify_all();
  };
  Pipeline pipeline(pool, Limits{.batchItems = 32}, stages);
  for (uint64_t i = 0; i < 320; ++i) pipeline.Push(In{i});
  pipeline.Finish();
  EXPECT_TRUE(placed.AreFirst(320));
  EXPECT_TRUE(turnsMissed.empty()) << "first missed: " << turnsMissed.front();
  EXPECT_TRUE(neverPlaced.empty()) << "first not placed: " << neverPlaced.front();
}

}  // namespace
}  // namespace quarlix

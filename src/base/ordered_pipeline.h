// One ordered pipeline over a thread pool: a serial source, a parallel work
// stage and a serial sink, with the items placed strictly in the order the
// source gave them.
//
// The source (one thread, the owner's) pushes items in order. Lanes, tasks of
// the pool, take batches of consecutive items and work them in parallel. The
// sink places the worked items in input order, one at a time, on whichever
// lane finds the next ones worked, or, with Limits::sinkOnSource, on the
// source's thread while it pushes and finishes (for a sink whose calls must
// stay on the owner's thread, or that itself waits for work of the pool),
// which then also works batches, as one lane more, rather than wait; the sink
// never runs on two threads at once. Items
// are pushed, taken and placed in batches, so that threads meet once per
// batch rather than once per item.
//
// What is alive at once is bounded: at most Limits::items items between their
// push and their release (their output let go after placing), and at most
// Limits::bytes of their costs, though one item alone may always be alive.
// The source waits for room.
//
// Failure: a failure belongs to an item, from its work (Batch::Fail) or from
// its sink (a throw). The first failure in input order wins: it is met when
// the sink reaches that item, every item before it being placed, so a later
// item that failed first loses, and nothing after the failing item is placed.
// Its failure is thrown by Push and Finish; the items still in progress are
// dropped (Batch::Dropping turns true, and their outputs are let go). The
// failed hook may instead ask for the failing item and every one after it to
// be worked again, one at a time, each only once every item before it is
// placed (for a failure that may come of what the items ahead of it took); the
// pipeline then drops them all once no lane works on them, and a failure
// after that stands.
//
// Cancellation: Cancel, from any thread and any stage, ends the run: nothing
// more is placed (an item being placed is finished), work in progress sees
// Batch::Dropping, and Push and Finish return at once, throwing the reason
// given, unless a failure of an item stood before.
//
// Locks, in the order they nest: the pipeline's own mutex, then the pool's.
// The stages run without the pipeline's mutex held, but for the dropped and
// rewound hooks, which run under it and must take no lock of a stage that
// calls into the pipeline while holding it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/thread_pool.h"

namespace quarlix {

class PipelineCore {
 public:
  struct Limits {
    size_t items = 256;                // items alive at most
    uint64_t bytes = UINT64_MAX;       // their costs at most (one item alone may exceed it)
    size_t batchItems = 32;            // a lane takes at most this many items at once
    uint64_t batchBytes = UINT64_MAX;  // and items of at most this much cost (at least one)
    size_t pushItems = 64;             // the source hands items over this many at a time
    unsigned lanes = 0;                // lanes at most: 0 for one per thread of the pool
    bool sinkOnSource = false;         // the sink runs in Push and Finish, not on the lanes
  };

  // The items a lane took: [first, end) in input order.
  class Batch {
   public:
    uint64_t first() const { return first_; }
    uint64_t end() const { return end_; }
    // The lane working on it, below Lanes(): for state a lane keeps from
    // batch to batch.
    unsigned lane() const { return lane_; }
    // The item at index failed: index in [first, end), not handed over yet.
    void Fail(uint64_t index, std::exception_ptr failure);
    // The items before end, from the first not handed over yet, are worked:
    // they may be placed now, before the rest of the batch is.
    void HandOver(uint64_t end);
    // Hands over the items before index, then waits until every item before
    // it is placed. False if the items are being dropped meanwhile.
    bool AwaitTurn(uint64_t index);
    // Whether the items are being dropped: work on them may stop.
    bool Dropping() const { return core_.dropping_.load(std::memory_order_relaxed); }

   private:
    friend class PipelineCore;
    Batch(PipelineCore& core, uint64_t first, uint64_t end, unsigned lane)
        : core_(core), first_(first), end_(end), lane_(lane), handedOver_(first) {}
    PipelineCore& core_;
    const uint64_t first_, end_;
    const unsigned lane_;
    uint64_t handedOver_;
  };

  // Ends the run (see above). reason, if any, is thrown by Push and Finish
  // unless an item's failure stood before.
  void Cancel(std::exception_ptr reason = nullptr);
  // Items placed so far; read without waiting.
  uint64_t Placed() const { return placed_.load(std::memory_order_relaxed); }
  // Whether an item's failure (or a reason to cancel) stands.
  bool Failed();
  // Ends the lanes and waits for them; the items' outputs stay until the
  // pipeline ends.
  void Stop();
  // The lanes the work runs on: the pool's, and the source's thread with
  // Limits::sinkOnSource.
  unsigned Lanes() const { return static_cast<unsigned>(lanes_.size() + limits_.sinkOnSource); }

 protected:
  PipelineCore(ThreadPool& pool, const Limits& limits);
  ~PipelineCore() = default;

  // Stage calls, made by the pipeline.
  virtual void Work(Batch& batch) = 0;
  virtual void Sink(uint64_t index) = 0;
  virtual bool RedoFrom(uint64_t index, const std::exception_ptr& failure) = 0;
  // Lets the item's output go: placed, or (redone) to be worked again.
  virtual void LetGo(uint64_t index, bool redone) = 0;
  virtual void Rewound(uint64_t from) = 0;

  // The slot of the item at index.
  size_t SlotOf(uint64_t index) const { return static_cast<size_t>(index % slots_.size()); }
  // Waits for room for count items of cost bytes handed over together and
  // sets first to the index of the first. Throws a standing failure; false
  // once the run is cancelled.
  bool AwaitRoom(size_t count, uint64_t bytes, uint64_t& first);
  // Hands over the items from first on, their slots filled, of the costs given.
  void Publish(uint64_t first, const std::vector<uint64_t>& costs);
  // Waits until every item handed over is placed; throws a standing failure.
  void AwaitAll();
  // Throws the failure that stands, if any.
  void ThrowFailure();
  // Whether the run was cancelled or failed, without the lock.
  bool Ending() const { return ending_.load(std::memory_order_relaxed); }

 private:
  enum class State : uint8_t { kFree, kWaiting, kTaken, kWorked, kPlaced };
  struct Slot {
    State state = State::kFree;
    uint64_t cost = 0;
    std::exception_ptr failure;
  };
  struct Lane {
    ThreadPool::Task task;
    bool active = false;  // submitted and not yet idle
  };

  void RunLane(Lane& lane);
  bool Takeable() const;
  bool Placeable() const;
  void Kick();
  void WorkBatch(unsigned lane, std::unique_lock<std::mutex>& lock);
  void MarkWorked(uint64_t first, uint64_t end, std::unique_lock<std::mutex>& lock);
  void PlaceInOrder(std::unique_lock<std::mutex>& lock);
  void RewindOnceIdle();
  template <typename Pred>
  void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Pred pred);
  template <typename Pred>
  void SourceWaitsFor(std::unique_lock<std::mutex>& lock, Pred pred);

  ThreadPool& pool_;

 protected:
  const Limits limits_;

 private:
  std::mutex mutex_;
  std::condition_variable progress_;  // the source, Finish and Stop wait for it
  std::condition_variable turn_;      // lanes waiting for their turn
  std::vector<Slot> slots_;           // a ring of the items alive
  std::vector<Lane> lanes_;
  uint64_t pushed_ = 0;      // items handed over
  uint64_t taken_ = 0;       // items a lane has taken
  uint64_t sunk_ = 0;        // items placed
  uint64_t released_ = 0;    // items whose slots are free again
  uint64_t aliveBytes_ = 0;  // the costs of the items not released
  bool placing_ = false;     // a lane is placing items
  unsigned releasing_ = 0;   // lanes letting placed items' outputs go
  size_t turnWaiters_ = 0;
  bool serial_ = false;     // items are taken one at a time, each in its turn
  bool rewinding_ = false;  // the items from sunk_ on are to be worked again
  bool stopping_ = false;
  bool ended_ = false;  // failed or cancelled
  std::exception_ptr failure_;
  std::atomic<bool> dropping_{false};  // work in progress is to be dropped
  std::atomic<bool> ending_{false};    // ended_, read without the lock
  std::atomic<uint64_t> placed_{0};
};

// The pipeline of items In (from the source) giving Out (from the work).
template <typename In, typename Out>
class OrderedPipeline final : public PipelineCore {
 public:
  struct Stages {
    // Works on the items of a batch, in parallel with other batches; reads
    // input(index) and fills output(index). Items not failed nor handed over
    // are handed over when it returns.
    std::function<void(Batch&, OrderedPipeline&)> work;
    // Places the worked item, in input order; throws to fail it.
    std::function<void(uint64_t index, In&, Out&)> sink;
    // The first failing item, in input order: whether it and the items after
    // it are to be worked again one at a time (heeded once per run). Optional.
    std::function<bool(uint64_t index, In&, Out&, const std::exception_ptr&)> failed;
    // An item about to be worked again: its output is let go next; under the
    // pipeline's lock. Optional.
    std::function<void(uint64_t index, In&, Out&)> dropped;
    // The items from from on are to be worked again; under the pipeline's
    // lock. Optional.
    std::function<void(uint64_t from)> rewound;
  };

  OrderedPipeline(ThreadPool& pool, const Limits& limits, Stages stages)
      : PipelineCore(pool, limits),
        stages_(std::move(stages)),
        inputs_(limits_.items),
        outputs_(limits_.items) {}
  // Ends the lanes; the outputs of items not placed are let go.
  ~OrderedPipeline() { Stop(); }

  // The source: hands over the next item, of cost bytes. Waits for room;
  // throws a standing failure. An item pushed after a cancel is dropped.
  void Push(In in, uint64_t cost = 0) {
    if (Ending()) {
      ThrowFailure();
      return;
    }
    // Items handed over together are alive together: over the budget, only
    // one alone.
    if (!pending_.empty() && pendingBytes_ + cost > limits_.bytes) Flush();
    pending_.push_back(std::move(in));
    costs_.push_back(cost);
    pendingBytes_ += cost;
    if (pending_.size() >= limits_.pushItems || pendingBytes_ >= limits_.bytes / 4) Flush();
  }
  // Waits until every item pushed is placed; throws the failure that stands.
  void Finish() {
    Flush();
    AwaitAll();
  }

  // The item at index, for the work stage while its batch holds it.
  In& input(uint64_t index) { return inputs_[SlotOf(index)]; }
  Out& output(uint64_t index) { return outputs_[SlotOf(index)]; }

 private:
  void Flush() {
    if (pending_.empty()) return;
    uint64_t first = 0;
    if (AwaitRoom(pending_.size(), pendingBytes_, first)) {
      for (size_t i = 0; i < pending_.size(); ++i) {
        inputs_[SlotOf(first + i)] = std::move(pending_[i]);
      }
      Publish(first, costs_);
    }
    pending_.clear();
    costs_.clear();
    pendingBytes_ = 0;
  }
  void Work(Batch& batch) override { stages_.work(batch, *this); }
  void Sink(uint64_t index) override { stages_.sink(index, input(index), output(index)); }
  bool RedoFrom(uint64_t index, const std::exception_ptr& failure) override {
    return stages_.failed && stages_.failed(index, input(index), output(index), failure);
  }
  void LetGo(uint64_t index, bool redone) override {
    if (redone && stages_.dropped) stages_.dropped(index, input(index), output(index));
    output(index) = Out{};
  }
  void Rewound(uint64_t from) override {
    if (stages_.rewound) stages_.rewound(from);
  }

  Stages stages_;
  std::vector<In> inputs_;
  std::vector<Out> outputs_;
  std::vector<In> pending_;  // the source's own, not handed over yet
  std::vector<uint64_t> costs_;
  uint64_t pendingBytes_ = 0;
};

}  // namespace quarlix

#include "base/ordered_pipeline.h"

#include <algorithm>

namespace quarlix {
namespace {

PipelineCore::Limits Checked(PipelineCore::Limits limits) {
  limits.items = std::max<size_t>(1, limits.items);
  limits.batchItems = std::max<size_t>(1, limits.batchItems);
  // A hand-over of more items than can be alive would wait for ever.
  limits.pushItems = std::clamp<size_t>(limits.pushItems, 1, limits.items);
  return limits;
}

}  // namespace

PipelineCore::PipelineCore(ThreadPool& pool, const Limits& limits)
    : pool_(pool),
      limits_(Checked(limits)),
      slots_(limits_.items),
      lanes_(limits.lanes > 0 ? limits.lanes : std::max(1u, pool.Threads())) {
  for (Lane& lane : lanes_) lane.task.work = [this, &lane]() noexcept { RunLane(lane); };
}

// Waits until pred holds. A pool without threads of its own runs the lanes
// here, on the waiting thread.
template <typename Pred>
void PipelineCore::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                           Pred pred) {
  while (!pred()) {
    const auto active =
        std::find_if(lanes_.begin(), lanes_.end(), [](const Lane& lane) { return lane.active; });
    if (pool_.Threads() > 0 || active == lanes_.end()) {
      cv.wait(lock, pred);
      return;
    }
    lock.unlock();
    pool_.Wait(active->task);
    lock.lock();
  }
}

// The source's wait: until pred holds; when the sink runs on the source's
// thread, placing the worked items next in order meanwhile, and working
// batches while there are none to place.
template <typename Pred>
void PipelineCore::SourceWaitsFor(std::unique_lock<std::mutex>& lock, Pred pred) {
  if (!limits_.sinkOnSource) return WaitFor(progress_, lock, pred);
  for (;;) {
    if (Placeable()) {
      PlaceInOrder(lock);
      continue;
    }
    if (pred()) return;
    // Rather than wait, the source's thread works a batch, as one lane more.
    if (Takeable()) {
      WorkBatch(static_cast<unsigned>(lanes_.size()), lock);
      continue;
    }
    WaitFor(progress_, lock, [&] { return pred() || Placeable() || Takeable(); });
  }
}

void PipelineCore::Batch::Fail(uint64_t index, std::exception_ptr failure) {
  // The slot is this batch's until it is handed over.
  core_.slots_[core_.SlotOf(index)].failure = std::move(failure);
}

void PipelineCore::Batch::HandOver(uint64_t end) {
  if (end <= handedOver_) return;
  std::unique_lock lock(core_.mutex_);
  core_.MarkWorked(handedOver_, end, lock);
  handedOver_ = end;
}

bool PipelineCore::Batch::AwaitTurn(uint64_t index) {
  std::unique_lock lock(core_.mutex_);
  if (index > handedOver_) {
    core_.MarkWorked(handedOver_, index, lock);
    handedOver_ = index;
  }
  const auto over = [&] { return core_.ended_ || core_.stopping_ || core_.rewinding_; };
  ++core_.turnWaiters_;
  core_.turn_.wait(lock, [&] { return core_.sunk_ == index || over(); });
  --core_.turnWaiters_;
  return !over();
}

void PipelineCore::Cancel(std::exception_ptr reason) {
  {
    std::lock_guard lock(mutex_);
    if (!ended_) failure_ = std::move(reason);
    ended_ = true;
    ending_ = true;
    dropping_ = true;
  }
  progress_.notify_all();
  turn_.notify_all();
}

bool PipelineCore::Failed() {
  std::lock_guard lock(mutex_);
  return failure_ != nullptr;
}

void PipelineCore::ThrowFailure() {
  std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
}

bool PipelineCore::AwaitRoom(size_t count, uint64_t bytes, uint64_t& first) {
  std::unique_lock lock(mutex_);
  SourceWaitsFor(lock, [&] {
    return ended_ || (pushed_ + count - released_ <= slots_.size() &&
                      (aliveBytes_ == 0 || aliveBytes_ + bytes <= limits_.bytes));
  });
  if (failure_) std::rethrow_exception(failure_);
  first = pushed_;
  return !ended_;
}

void PipelineCore::Publish(uint64_t first, const std::vector<uint64_t>& costs) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < costs.size(); ++i) {
    Slot& slot = slots_[SlotOf(first + i)];
    slot.state = State::kWaiting;
    slot.cost = costs[i];
    slot.failure = nullptr;
    aliveBytes_ += costs[i];
  }
  pushed_ = first + costs.size();
  Kick();
}

void PipelineCore::AwaitAll() {
  std::unique_lock lock(mutex_);
  SourceWaitsFor(lock, [&] { return ended_ || sunk_ == pushed_; });
  if (failure_) std::rethrow_exception(failure_);
}

void PipelineCore::Stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  dropping_ = true;
  turn_.notify_all();
  WaitFor(progress_, lock, [&] {
    return !placing_ && releasing_ == 0 &&
           std::none_of(lanes_.begin(), lanes_.end(), [](const Lane& lane) { return lane.active; });
  });
  lock.unlock();
  // Every lane has left the pipeline; the pool lets go of its tasks.
  for (Lane& lane : lanes_) {
    if (pool_.Threads() > 0) {
      pool_.Await(lane.task);
    } else {
      pool_.Wait(lane.task);
    }
  }
}

// Whether a lane may take an item now; the lock is held.
bool PipelineCore::Takeable() const {
  return !stopping_ && !ended_ && !rewinding_ && taken_ < pushed_ && (!serial_ || taken_ == sunk_);
}

// Whether the next item in order is worked and no one places; the lock is held.
bool PipelineCore::Placeable() const {
  return !placing_ && !ended_ && !rewinding_ && !stopping_ && sunk_ < pushed_ &&
         slots_[SlotOf(sunk_)].state == State::kWorked;
}

// Starts idle lanes for the items that may be taken; the lock is held.
void PipelineCore::Kick() {
  if (!Takeable()) return;
  const uint64_t waiting = pushed_ - taken_;
  uint64_t wanted = serial_ ? 1 : (waiting + limits_.batchItems - 1) / limits_.batchItems;
  for (Lane& lane : lanes_) {
    if (wanted == 0) break;
    if (lane.active) {
      --wanted;
    } else {
      lane.active = true;
      pool_.Submit(lane.task);
      --wanted;
    }
  }
}

void PipelineCore::RunLane(Lane& lane) {
  std::unique_lock lock(mutex_);
  while (Takeable()) WorkBatch(static_cast<unsigned>(&lane - lanes_.data()), lock);
  lane.active = false;
  if (stopping_) progress_.notify_all();
}

// Takes a batch of consecutive items and works it as lane; the lock is held,
// and given up while the work runs. The items' slots are the lane's until
// they are handed over.
void PipelineCore::WorkBatch(unsigned lane, std::unique_lock<std::mutex>& lock) {
  const uint64_t first = taken_;
  const uint64_t most = serial_ ? 1 : limits_.batchItems;
  uint64_t end = first;
  for (uint64_t bytes = 0; end < pushed_ && end - first < most && bytes < limits_.batchBytes;
       ++end) {
    Slot& slot = slots_[SlotOf(end)];
    slot.state = State::kTaken;
    bytes += slot.cost;
  }
  taken_ = end;
  lock.unlock();
  Batch batch(*this, first, end, lane);
  try {
    Work(batch);
  } catch (...) {
    if (batch.handedOver_ < end)
      slots_[SlotOf(batch.handedOver_)].failure = std::current_exception();
  }
  lock.lock();
  MarkWorked(batch.handedOver_, end, lock);
}

void PipelineCore::MarkWorked(uint64_t first, uint64_t end, std::unique_lock<std::mutex>& lock) {
  for (uint64_t index = first; index < end; ++index) slots_[SlotOf(index)].state = State::kWorked;
  if (!limits_.sinkOnSource) {
    if (!placing_) PlaceInOrder(lock);
  } else if (first <= sunk_ && sunk_ < end) {
    progress_.notify_all();  // the source places them
  }
  if (rewinding_) RewindOnceIdle();
}

// Places the worked items next in order, with the lock given up while it
// places a run of them; then lets their outputs go, off the in-order path.
void PipelineCore::PlaceInOrder(std::unique_lock<std::mutex>& lock) {
  placing_ = true;
  std::vector<std::pair<uint64_t, uint64_t>> placed;
  while (!ended_ && !rewinding_ && !stopping_ && sunk_ < pushed_ &&
         slots_[SlotOf(sunk_)].state == State::kWorked) {
    const uint64_t first = sunk_;
    uint64_t end = first;
    while (end < pushed_ && slots_[SlotOf(end)].state == State::kWorked) ++end;
    const bool redoable = !serial_;
    lock.unlock();

    uint64_t next = first;
    std::exception_ptr failure;
    bool redo = false;
    for (; next < end && !ending_.load(std::memory_order_relaxed); ++next) {
      failure = slots_[SlotOf(next)].failure;
      if (!failure) {
        try {
          Sink(next);
          continue;
        } catch (...) {
          failure = std::current_exception();
        }
      }
      redo = RedoFrom(next, failure) && redoable;
      break;
    }

    lock.lock();
    for (uint64_t index = first; index < next; ++index) {
      slots_[SlotOf(index)].state = State::kPlaced;
    }
    if (next > first) placed.emplace_back(first, next);
    sunk_ = next;
    placed_.store(next, std::memory_order_relaxed);
    if (failure && redo) {
      rewinding_ = true;
      serial_ = true;
      dropping_ = true;
    } else if (failure) {
      if (!ended_) failure_ = failure;
      ended_ = true;
      ending_ = true;
      dropping_ = true;
    }
    // Finish waits for the last item, or a failure.
    if (failure || sunk_ == pushed_) progress_.notify_all();
    if (turnWaiters_ > 0) turn_.notify_all();
  }
  placing_ = false;
  if (!placed.empty()) {
    ++releasing_;
    lock.unlock();
    for (const auto& [first, end] : placed) {
      for (uint64_t index = first; index < end; ++index) LetGo(index, /*redone=*/false);
    }
    lock.lock();
    --releasing_;
    for (const auto& [first, end] : placed) {
      for (uint64_t index = first; index < end; ++index) {
        slots_[SlotOf(index)].state = State::kFree;
      }
    }
    while (released_ < sunk_ && slots_[SlotOf(released_)].state == State::kFree) {
      aliveBytes_ -= slots_[SlotOf(released_)].cost;
      ++released_;
    }
    // The source waits for room for a whole hand-over, or for none alive.
    if (released_ == pushed_ || pushed_ - released_ + limits_.pushItems <= slots_.size()) {
      progress_.notify_all();
    }
  }
  if (serial_) Kick();
}

// Once no lane works on an item from sunk_ on and no output is being let go,
// drops those items, to be taken again one at a time; the lock is held.
void PipelineCore::RewindOnceIdle() {
  if (!rewinding_ || ended_ || stopping_ || placing_ || releasing_ > 0) return;
  for (uint64_t index = sunk_; index < taken_; ++index) {
    if (slots_[SlotOf(index)].state == State::kTaken) return;
  }
  for (uint64_t index = sunk_; index < taken_; ++index) {
    Slot& slot = slots_[SlotOf(index)];
    LetGo(index, /*redone=*/true);
    slot.failure = nullptr;
    slot.state = State::kWaiting;
  }
  Rewound(sunk_);
  taken_ = sunk_;
  rewinding_ = false;
  dropping_ = false;
  Kick();
}

}  // namespace quarlix

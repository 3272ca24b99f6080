// Entries prepared out of order by workers, taken by one writer strictly in
// order.
//
// The writer takes entry after entry. Workers claim runs of entries ahead of
// it that nobody has claimed, each run entries that follow each other, and
// hand each run over at once when it is ready, so that threads wake each
// other once per run rather than once per entry. An entry the writer reaches
// before any worker has claimed it is the writer's to prepare. Entries may
// also become available over time (MakeAvailable): workers wait for those not
// yet available, as the writer's caller does.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace quarlix {

class InOrderHandOver {
 public:
  // A worker's answer for an entry it is offered.
  enum class Pick {
    kTake,  // claim it
    kPass,  // leave it, for the writer or a later look, and look further
    kWait,  // stop looking: the worker is to wait before it looks again
    kEnd,   // end the run here (or, for a run's first entry, find nothing)
  };
  enum class Claimed { kRun, kWait, kNone };
  enum class Turn {
    kReady,     // a worker prepared the entry
    kYours,     // nobody claimed it: the writer prepares it
    kCancelled  // the hand-over was cancelled while the writer waited
  };

  // Entries first..count-1 are to be handed over; those from available on
  // only once made available.
  InOrderHandOver(size_t count, size_t first, size_t available = SIZE_MAX)
      : states_(count), next_(first), available_(std::min(available, count)) {}
  InOrderHandOver(const InOrderHandOver&) = delete;
  InOrderHandOver& operator=(const InOrderHandOver&) = delete;

  // The writer, at index, past every entry before it: waits until the entry
  // is ready, or claims it when nobody has.
  Turn Take(size_t index) {
    std::unique_lock lock(mutex_);
    current_ = index;
    State& state = states_[index];
    if (state == State::kFree) {
      state = State::kTaken;
      return Turn::kYours;
    }
    ready_.wait(lock, [&] { return cancelled_ || state == State::kReady; });
    return state == State::kReady ? Turn::kReady : Turn::kCancelled;
  }

  // A worker claims a run into run: the first unclaimed entry after the
  // writer's that pick(index, run) takes, and the unclaimed entries right
  // after it, as long as pick takes them, waiting for entries not yet
  // available. pick runs under the hand-over's lock. kWait when pick asked to
  // wait before any was taken; kNone when nothing is left to claim or the
  // hand-over is cancelled.
  template <typename PickFn>
  Claimed Claim(std::vector<size_t>& run, PickFn&& pick) {
    run.clear();
    std::unique_lock lock(mutex_);
    if (cancelled_) return Claimed::kNone;
    std::optional<size_t> passed;  // the first unclaimed entry passed over
    for (size_t index = std::max(next_, current_ + 1); index < states_.size(); ++index) {
      if (index >= available_) {
        madeAvailable_.wait(lock, [&] { return cancelled_ || index < available_; });
        if (cancelled_) return Claimed::kNone;
      }
      if (states_[index] != State::kFree) continue;
      const Pick first = pick(index, run);
      if (first == Pick::kPass) {
        if (!passed) passed = index;
        continue;
      }
      if (first == Pick::kWait) return Claimed::kWait;
      if (first == Pick::kEnd) return Claimed::kNone;
      for (size_t more = index;;) {
        run.push_back(more);
        states_[more] = State::kTaken;
        if (++more == available_ || states_[more] != State::kFree ||
            pick(more, run) != Pick::kTake) {
          break;
        }
      }
      next_ = passed.value_or(run.back() + 1);
      return Claimed::kRun;
    }
    return Claimed::kNone;
  }

  // A worker hands over a run it claimed, now prepared.
  void Ready(const std::vector<size_t>& run) {
    {
      std::lock_guard lock(mutex_);
      for (const size_t index : run) states_[index] = State::kReady;
    }
    ready_.notify_all();
  }

  // Makes entries before end available to workers.
  void MakeAvailable(size_t end) {
    {
      std::lock_guard lock(mutex_);
      available_ = std::max(available_, std::min(end, states_.size()));
    }
    madeAvailable_.notify_all();
  }

  // Ends the writer's wait and every claim to come.
  void Cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    ready_.notify_all();
    madeAvailable_.notify_all();
  }

 private:
  enum class State { kFree, kTaken, kReady };
  std::vector<State> states_;
  size_t next_;         // workers look for unclaimed entries from here on
  size_t current_ = 0;  // the entry the writer is at
  size_t available_;    // workers may claim entries before it
  bool cancelled_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable madeAvailable_;
};

}  // namespace quarlix

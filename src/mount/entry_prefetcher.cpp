/*
 * Runs prefetch tasks on a pool of threads that Replace starts lazily. Each worker takes the front
 * waiting task, runs it outside the lock, and exits on stopping. The destructor clears the waiting
 * tasks and joins the threads.
 */
#include "entry_prefetcher.h"

namespace quarlix::mount {

EntryPrefetcher::~EntryPrefetcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void EntryPrefetcher::Replace(std::vector<Task> tasks) {
  {
    std::lock_guard lock(mutex_);
    if (threads_.empty()) {
      for (unsigned i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { Work(); });
    }
    // Tasks still waiting are dropped here, while tasks already running finish.
    waiting_.assign(std::make_move_iterator(tasks.begin()), std::make_move_iterator(tasks.end()));
  }
  changed_.notify_all();
}

void EntryPrefetcher::Work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      // The destructor clears waiting_, so a stop ends the worker even when tasks were queued.
      if (stopping_) return;
      task = std::move(waiting_.front());
      waiting_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // Work ahead is optional: a failure shows when the entry is read.
    }
  }
}

}  // namespace quarlix::mount

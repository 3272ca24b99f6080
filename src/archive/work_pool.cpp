#include "archive/work_pool.h"

#include <algorithm>

namespace quarlix {

WorkPool& WorkPool::Shared() {
  static WorkPool pool(std::max(1u, std::thread::hardware_concurrency()) - 1);
  return pool;
}

WorkPool::WorkPool(unsigned threads) {
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the callers run the jobs themselves.
  }
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_) thread.join();
}

// Runs the first queued job, if any, with the lock released while it runs.
bool WorkPool::RunOne(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  const Job job = queue_.front();
  queue_.pop_front();
  lock.unlock();
  std::exception_ptr failure;
  try {
    (*job.work)();
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  if (failure && !job.batch->failure) job.batch->failure = failure;
  if (--job.batch->pending == 0) changed_.notify_all();
  return true;
}

void WorkPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    RunOne(lock);
  }
}

void WorkPool::RunAll(std::vector<std::function<void()>>& jobs) {
  Batch batch;
  std::unique_lock lock(mutex_);
  batch.pending = jobs.size();
  for (auto& job : jobs) queue_.push_back(Job{&job, &batch});
  changed_.notify_all();
  // Runs jobs (of this batch or another) until this batch's have all ended.
  while (batch.pending != 0) {
    if (!RunOne(lock)) changed_.wait(lock, [&] { return batch.pending == 0 || !queue_.empty(); });
  }
  if (batch.failure) std::rethrow_exception(batch.failure);
}

}  // namespace quarlix

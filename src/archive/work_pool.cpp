/*
 * Runs tasks on a fixed set of threads and on callers that wait; all share one mutex, one queue
 * and one condition variable, which signals both newly queued tasks and finished ones.
 */
#include "archive/work_pool.h"

#include <algorithm>
#include <system_error>

namespace quarlix {

WorkPool& WorkPool::Shared() {
  // hardware_concurrency may report 0, so at least one thread is asked for.
  static WorkPool pool(std::max(1u, std::thread::hardware_concurrency()));
  return pool;
}

WorkPool::WorkPool(unsigned threads) {
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for: waiting callers run the jobs themselves.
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

// Runs the first queued task, if any, with the lock released while it runs.
bool WorkPool::RunOne(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  Task* task = queue_.front();
  queue_.pop_front();
  lock.unlock();
  try {
    task->work();
  } catch (...) {
    task->failure = std::current_exception();
  }
  lock.lock();
  // done is set under the lock and every waiter woken, because idle workers and callers in Wait
  // sleep on the same condition variable.
  task->done = true;
  changed_.notify_all();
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

void WorkPool::Submit(Task& task) {
  {
    std::lock_guard lock(mutex_);
    // Resetting done and failure lets a Task be submitted again after it has run.
    task.done = false;
    task.failure = nullptr;
    queue_.push_back(&task);
  }
  changed_.notify_one();
}

void WorkPool::Wait(Task& task) {
  std::unique_lock lock(mutex_);
  while (!task.done) {
    // Any queued task may be run here, not only this one.
    if (!RunOne(lock)) changed_.wait(lock, [&] { return task.done || !queue_.empty(); });
  }
  if (task.failure) std::rethrow_exception(task.failure);
}

bool WorkPool::Done(Task& task) {
  std::lock_guard lock(mutex_);
  return task.done;
}

}  // namespace quarlix

#include "base/thread_pool.h"

#include <algorithm>
#include <system_error>

namespace quarlix {

std::shared_ptr<ThreadPool> ThreadPool::Shared() {
  // Neither object owns a thread: what is left of them when the process ends
  // or the library is unloaded goes without joining anything.
  static std::mutex mutex;
  static std::weak_ptr<ThreadPool> shared;
  std::lock_guard lock(mutex);
  auto pool = shared.lock();
  if (!pool) {
    pool = std::make_shared<ThreadPool>(std::max(1u, std::thread::hardware_concurrency()));
    shared = pool;
  }
  return pool;
}

ThreadPool::ThreadPool(unsigned threads) {
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for: waiting callers run the tasks themselves.
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_) thread.join();
  // Without threads, what was queued runs here.
  std::unique_lock lock(mutex_);
  while (RunOne(lock)) {
  }
}

// Runs the first queued task, if any, with the lock released while it runs.
bool ThreadPool::RunOne(std::unique_lock<std::mutex>& lock) {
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
  ++task->ran;
  changed_.notify_all();
  return true;
}

void ThreadPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (!RunOne(lock) && stopping_) return;
  }
}

void ThreadPool::Submit(Task& task) {
  {
    std::lock_guard lock(mutex_);
    if (task.ran == task.submitted) task.failure = nullptr;
    ++task.submitted;
    queue_.push_back(&task);
  }
  changed_.notify_one();
}

void ThreadPool::Wait(Task& task) {
  std::unique_lock lock(mutex_);
  while (task.ran != task.submitted) {
    if (!RunOne(lock)) {
      changed_.wait(lock, [&] { return task.ran == task.submitted || !queue_.empty(); });
    }
  }
  if (task.failure) std::rethrow_exception(task.failure);
}

void ThreadPool::Await(Task& task) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return task.ran == task.submitted; });
  if (task.failure) std::rethrow_exception(task.failure);
}

bool ThreadPool::Done(Task& task) {
  std::lock_guard lock(mutex_);
  return task.ran == task.submitted;
}

}  // namespace quarlix

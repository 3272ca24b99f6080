// A process-wide set of threads that run independent jobs: the segments of one
// file's deflate parse. A thread that waits for a job runs queued jobs itself
// meanwhile, so a job never waits for a thread that is busy elsewhere.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quarlix {

class WorkPool {
 public:
  // A job handed to the pool. It must outlive its run: wait for it before it
  // goes.
  struct Task {
    std::function<void()> work;
    bool done = false;  // guarded by the pool
    std::exception_ptr failure;
  };

  // The pool shared by the whole process: a thread per core, so that the
  // caller's own serial work (reading, writing blocks) overlaps their parsing.
  // Made on first use.
  static WorkPool& Shared();

  explicit WorkPool(unsigned threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Threads that run jobs, counting a waiting caller.
  unsigned Width() const { return static_cast<unsigned>(threads_.size()) + 1; }
  // Queues task to run.
  void Submit(Task& task);
  // Returns once task has run (running queued tasks meanwhile); throws what it
  // threw.
  void Wait(Task& task);
  // Whether task has run, without waiting.
  bool Done(Task& task);

 private:
  void Work();
  bool RunOne(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quarlix

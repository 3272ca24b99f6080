// A process-wide set of threads that run batches of independent jobs: the
// segments of one file's deflate parse. The thread that hands in a batch runs
// jobs of it too and returns when every job has ended, so a batch never waits
// for a thread that is busy elsewhere.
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
  // The pool shared by the whole process: one thread less than there are
  // cores (the caller is the last one). Made on first use.
  static WorkPool& Shared();

  explicit WorkPool(unsigned threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Threads that run jobs, counting the caller.
  unsigned Width() const { return static_cast<unsigned>(threads_.size()) + 1; }
  // Runs every job and returns when all have ended; the first exception a job
  // throws is thrown again here (after the others have ended).
  void RunAll(std::vector<std::function<void()>>& jobs);

 private:
  struct Batch {
    size_t pending = 0;
    std::exception_ptr failure;
  };
  struct Job {
    std::function<void()>* work;
    Batch* batch;
  };
  void Work();
  bool RunOne(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quarlix

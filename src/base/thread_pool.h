// A set of threads that run queued tasks: the one way Quarlix runs work on
// other threads.
//
// A pool is made with the threads it is to have and ends by running what is
// still queued and joining them. A thread that waits for a task runs queued
// tasks itself meanwhile, so a task never waits for a thread that is busy
// elsewhere, and a pool that could start fewer threads than asked (or none)
// still gets every task run by those who wait.
//
// Shared() is the pool of the whole process: the lanes of ordered pipelines
// (base/ordered_pipeline.h), which leave it when they find nothing to take,
// and the segments of one file's deflate parse. It lives while someone holds
// it and ends, its threads joined, when the last holder lets it go: never
// while the process or the library is being unloaded, when a thread can no
// longer be joined.
// The last hold on a pool must not be let go by one of its own tasks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quarlix {

class ThreadPool {
 public:
  // A task handed to the pool. It must outlive its runs: wait for it before it
  // goes, or leave it to the pool's end. It may be submitted again before a run
  // of it has ended; it has run once every submission of it has.
  struct Task {
    std::function<void()> work;
    uint64_t submitted = 0;  // guarded by the pool
    uint64_t ran = 0;        // guarded by the pool
    std::exception_ptr failure;
  };

  // The process's pool, a thread per core so that the caller's own serial
  // work overlaps what the threads do; made when nobody holds it.
  static std::shared_ptr<ThreadPool> Shared();

  // Starts up to threads threads; fewer where the host refuses more.
  explicit ThreadPool(unsigned threads);
  // Runs every task still queued, then joins the threads.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The threads started.
  unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }
  // Threads that run tasks, counting a waiting caller.
  unsigned Width() const { return Threads() + 1; }

  // Queues task to run.
  void Submit(Task& task);
  // Returns once task has run (running queued tasks meanwhile); throws what it
  // threw.
  void Wait(Task& task);
  // Returns once task has run, without running queued tasks meanwhile: for a
  // caller with work of its own to come back to soon, on a pool with threads
  // of its own (Threads() > 0) that run the task.
  void Await(Task& task);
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

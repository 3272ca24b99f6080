// Work done ahead of readers on background threads: decoding the entries a
// reader is likely to open next, so that a program reading a folder's files
// one after the other finds them decoded while it reads the one before.
// Only the newest request counts: handing over new work drops what waits.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quarlix::mount {

class EntryPrefetcher {
 public:
  using Task = std::function<void()>;

  explicit EntryPrefetcher(unsigned threads) : threadCount_(threads == 0 ? 1 : threads) {}
  // Waits for the tasks running; drops those waiting.
  ~EntryPrefetcher();
  EntryPrefetcher(const EntryPrefetcher&) = delete;
  EntryPrefetcher& operator=(const EntryPrefetcher&) = delete;

  unsigned ThreadCount() const { return threadCount_; }

  // Replaces the waiting tasks with tasks. The threads start with the first
  // call, so that none is started before the program becomes a daemon.
  void Replace(std::vector<Task> tasks);

 private:
  void Work();

  const unsigned threadCount_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> waiting_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quarlix::mount

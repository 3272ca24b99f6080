// Filling the records of the files to store while the first of them are
// stored.
//
// The files are counted first. Filling their records, the scan's second walk
// with a status query per file, then runs on a thread of its own, and the
// writer and its helpers take each record as soon as it is filled, so that
// the walk overlaps reading and encoding. A record is handed out only once
// checked: a file of 4 GiB or more stops the walk there. The writer meets a
// failure of the walk where the walk met it, after the entries before it are
// stored; a tree with more files than were counted fails at the end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/thread_pool.h"
#include "ops/entry_to_store.h"
#include "ops/files_to_store.h"

namespace quarlix {

class ScanAhead {
 public:
  // Starts filling records[first..] with files.Collect: on a thread of its
  // own when files.CollectsAhead, otherwise whole before returning (throwing
  // its failure). files need not outlive the ScanAhead; records must.
  ScanAhead(const FilesToStore& files, std::vector<EntryToStore>& records, size_t first);
  // Stops the walk at its next file and waits for it.
  ~ScanAhead();
  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // Returns once records[index] is filled and checked; throws the failure
  // that ended the walk before it.
  void AwaitRecord(size_t index);
  // Returns once the walk is over; throws its failure.
  void AwaitEnd();
  // Calls onFilled with the index after the records handed out, now and each
  // time more are, on the walk's thread, until Follow is called again (with
  // nullptr to stop).
  void Follow(std::function<void(size_t filledEnd)> onFilled);

 private:
  void Walk(size_t first);
  void Filled(size_t end);
  void HandOut(size_t end, bool walkEnded);
  // Waits until done() or the end of the walk; false if the walk ended
  // first, after throwing its failure if it had one.
  template <typename Done>
  bool Await(Done done);

  std::vector<EntryToStore>& records_;
  std::function<void(std::vector<EntryToStore>&, uint32_t, const EntriesFilled&)> collect_;
  size_t checked_ = 0;  // the walk's own: records before it are checked
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> handedOut_{0};  // records before it may be used

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::exception_ptr failure_;
  std::function<void(size_t)> onFilled_;

  ThreadPool::Task walk_;
  std::optional<ThreadPool> pool_;  // last: its end joins the walk
};

}  // namespace quarlix

// The bytes done of the files in all, handed to a caller's
// quarlix_byte_progress_fn once per step of bytes and when all are done.
// Bytes may be added from several threads at once; the caller's function is
// called by one thread at a time, with done growing from call to call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "quarlix/quarlix.h"

namespace quarlix::api {

class ByteProgress {
 public:
  ByteProgress(quarlix_byte_progress_fn progress, void* context)
      : progress_(progress), context_(context) {}

  // The bytes in all; set before any are added.
  void SetTotal(uint64_t total) { total_ = total; }
  // Adds fileBytes to the bytes done and calls the function when they pass a
  // step or reach the total, also when fileBytes is 0 and nothing was
  // reported at the total yet. Fails with "Cancelled!" when the function
  // asks to stop, and at every later call once it has.
  void Add(uint64_t fileBytes);
  // Calls the function with done == total, unless that was its last call.
  void Finish();
  // Held around every call of the function; a caller's other callback that
  // must never run at the same time takes it too.
  std::mutex& CallLock() { return calls_; }

 private:
  void Report(uint64_t done);  // with calls_ held

  const quarlix_byte_progress_fn progress_;
  void* const context_;
  uint64_t total_ = 0;
  std::atomic<uint64_t> done_{0};
  std::mutex calls_;
  bool reported_ = false;  // the function was called
  uint64_t lastDone_ = 0;  // with this
  bool stopped_ = false;   // and asked to stop
};

}  // namespace quarlix::api

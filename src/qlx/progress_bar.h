// A progress bar on standard error, for a person at a terminal: the bytes
// done of the total, the rate and the time left, redrawn at most ten times a
// second on one line, and cleared at the end. Off when standard error is not
// a terminal, or when asked to be quiet.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace quarlix::qlx {

class ProgressBar {
 public:
  // Shown only where enabled and standard error is a terminal.
  explicit ProgressBar(bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool Shown() const { return shown_; }
  // The bytes the run is to do; 0 while not known.
  void SetTotal(uint64_t total) { total_.store(total, std::memory_order_relaxed); }
  // bytes more are done. May be called from several threads at once.
  void Add(uint64_t bytes);
  // Clears the bar's line, so that what follows starts on a clean line.
  void Clear();

 private:
  void Draw(std::chrono::steady_clock::time_point now);

  const bool shown_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<uint64_t> total_{0};
  std::atomic<uint64_t> done_{0};
  std::mutex drawing_;
  std::chrono::steady_clock::time_point lastDrawn_;
  bool drawn_ = false;  // guarded by drawing_
};

}  // namespace quarlix::qlx

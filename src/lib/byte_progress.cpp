#include "lib/byte_progress.h"

#include <algorithm>

#include "base/messages.h"

namespace quarlix::api {
namespace {

// Often enough for a progress bar, seldom enough to cost nothing next to
// writing the bytes.
constexpr uint64_t kStep = 1 << 20;

}  // namespace

void ByteProgress::Add(uint64_t fileBytes) {
  if (progress_ == nullptr) return;
  const uint64_t before = done_.fetch_add(fileBytes, std::memory_order_relaxed);
  const uint64_t after = before + fileBytes;
  if (after / kStep == before / kStep && after < total_) return;
  std::lock_guard lock(calls_);
  // The sum of every thread's bytes so far, which is at least after. An
  // archive whose directory changed since it was opened may hold more than
  // the total promised.
  Report(std::min(done_.load(std::memory_order_relaxed), total_));
}

void ByteProgress::Finish() {
  if (progress_ == nullptr) return;
  std::lock_guard lock(calls_);
  Report(total_);
}

void ByteProgress::Report(uint64_t done) {
  if (stopped_) Fail(MessageId::kCancelled);
  if (reported_ && done <= lastDone_) return;
  reported_ = true;
  lastDone_ = done;
  if (progress_(context_, done, total_) != 0) {
    stopped_ = true;
    Fail(MessageId::kCancelled);
  }
}

}  // namespace quarlix::api

#include "ops/scan_ahead.h"

#include <stdexcept>

#include "archive/archive_format.h"
#include "base/messages.h"

namespace quarlix {
namespace {

// Records are handed out this many at a time, so that the threads taking them
// are woken once per group rather than once per file.
constexpr size_t kHandOutStep = 16;

// Thrown through the walk to end it early.
struct WalkStopped {};

}  // namespace

ScanAhead::ScanAhead(const FilesToStore& files, std::vector<EntryToStore>& records, size_t first)
    : records_(records), collect_(files.Collect), checked_(first), handedOut_(first) {
  if (!files.CollectsAhead) {
    Walk(first);
    if (failure_) std::rethrow_exception(failure_);
    return;
  }
  walk_.work = [this, first] { Walk(first); };
  pool_.emplace(1);
  pool_->Submit(walk_);
}

ScanAhead::~ScanAhead() {
  stopping_ = true;
  pool_.reset();
}

void ScanAhead::Walk(size_t first) {
  try {
    collect_(records_, static_cast<uint32_t>(first), [this](uint32_t end) { Filled(end); });
    // Records filled without a word are checked once the collection is done.
    for (size_t index = checked_; index < records_.size(); ++index) Filled(index + 1);
  } catch (const WalkStopped&) {
  } catch (...) {
    std::lock_guard lock(mutex_);
    failure_ = std::current_exception();
  }
  HandOut(checked_, /*walkEnded=*/true);
}

void ScanAhead::Filled(size_t end) {
  if (stopping_.load(std::memory_order_relaxed)) throw WalkStopped{};
  const EntryToStore& record = records_[end - 1];
  // The format's sizes have 32 bits.
  if (record.FileSize >= kFormatLimit) Fail(MessageId::kFileTooLarge, record.Name);
  checked_ = end;
  if (end - handedOut_.load(std::memory_order_relaxed) >= kHandOutStep) {
    HandOut(end, /*walkEnded=*/false);
  }
}

void ScanAhead::HandOut(size_t end, bool walkEnded) {
  {
    std::lock_guard lock(mutex_);
    handedOut_.store(end, std::memory_order_release);
    ended_ = ended_ || walkEnded;
    if (onFilled_) onFilled_(end);
  }
  changed_.notify_all();
}

template <typename Done>
bool ScanAhead::Await(Done done) {
  // Where no thread could be started, the walk runs here, whole.
  if (pool_ && pool_->Threads() == 0) pool_->Wait(walk_);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done() || ended_; });
  if (done()) return true;
  if (failure_) std::rethrow_exception(failure_);
  return false;
}

void ScanAhead::AwaitRecord(size_t index) {
  if (index < handedOut_.load(std::memory_order_acquire)) return;
  const auto filled = [&] { return index < handedOut_.load(std::memory_order_relaxed); };
  if (!Await(filled)) throw std::logic_error("the files to store were not all collected");
}

void ScanAhead::AwaitEnd() {
  Await([] { return false; });
}

void ScanAhead::Follow(std::function<void(size_t filledEnd)> onFilled) {
  std::lock_guard lock(mutex_);
  onFilled_ = std::move(onFilled);
  if (onFilled_) onFilled_(handedOut_.load(std::memory_order_relaxed));
}

}  // namespace quarlix

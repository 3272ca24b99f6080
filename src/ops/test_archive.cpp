#include "ops/test_archive.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/blowfish.h"
#include "archive/entry_codec.h"
#include "archive/windowed_source.h"
#include "base/messages.h"
#include "base/thread_pool.h"
#include "ops/archive_lock.h"
#include "platform/file.h"

namespace quarlix {
namespace {

// Consecutive entries a worker takes at once, up to kRunBytes of stored bytes
// (at least one entry): runs of tiny entries keep the workers from meeting
// once per entry, the byte bound spreads large ones over the workers.
constexpr size_t kRunLength = 32;
constexpr uint64_t kRunBytes = 256 << 10;

// Workers at most, whatever the cores.
constexpr unsigned kWorkerLimit = 8;

// Thrown inside a worker to drop an entry once the test is stopped.
struct Stopped {};

class Tester {
 public:
  Tester(ByteSource& source, uint32_t archiveType, std::span<const DirectoryEntry> entries,
         const ArchiveKey& key)
      : source_(source),
        archiveType_(archiveType),
        entries_(entries),
        cipher_(key.data(), kArchiveKeyLength),
        results_(entries.size()) {}

  TestSummary Run(OperationEvents& events) {
    // The process's one pool; the results are reported on this thread, which
    // a library caller's callback is promised, so the workers hand them here.
    const std::shared_ptr<ThreadPool> pool = ThreadPool::Shared();
    std::vector<ThreadPool::Task> tasks(std::min(pool->Threads(), kWorkerLimit));
    for (ThreadPool::Task& task : tasks) {
      task.work = [this]() noexcept { Work(); };
      pool->Submit(task);
    }
    // Without threads, this one decodes every entry before reporting them.
    if (tasks.empty()) Work();
    // The workers are done with the entries, or stopped, before the tasks go.
    const auto finish = [&] {
      Stop();
      for (ThreadPool::Task& task : tasks) pool->Await(task);
    };
    try {
      const TestSummary summary = Report(events);
      finish();
      return summary;
    } catch (...) {
      finish();
      throw;
    }
  }

 private:
  struct Result {
    bool done = false;
    uint32_t produced = 0;
    std::optional<FatalError> failure;
  };

  void Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    stopping_.store(true, std::memory_order_relaxed);
  }

  // Reports the results in catalogue order as they come in.
  TestSummary Report(OperationEvents& events) {
    TestSummary summary;
    std::unique_lock lock(mutex_);
    for (size_t index = 0; index < entries_.size(); ++index) {
      resultReady_.wait(lock, [&] { return results_[index].done || failure_; });
      if (failure_) std::rethrow_exception(failure_);
      Result result = std::move(results_[index]);
      lock.unlock();
      const DirectoryEntry& entry = entries_[index];
      const FatalError* failure = result.failure ? &*result.failure : nullptr;
      events.EntryTested(static_cast<uint32_t>(index), NameAsText(entry.Name), entry.Fields.CSize,
                         result.produced, failure);
      ++summary.Entries;
      if (failure != nullptr) ++summary.Damaged;
      lock.lock();
    }
    return summary;
  }

  void Work() {
    WindowedSource window(source_);
    EntryDecoder decoder(cipher_);
    const auto sink = [this](const uint8_t*, size_t) {
      if (stopping_.load(std::memory_order_relaxed)) throw Stopped{};
    };
    std::unique_lock lock(mutex_);
    while (!stopped_ && next_ < entries_.size()) {
      const size_t first = next_;
      size_t end = first;
      for (uint64_t bytes = 0;
           end < entries_.size() && end - first < kRunLength && bytes < kRunBytes; ++end) {
        bytes += StoredLength(entries_[end].Fields.CSize);
      }
      next_ = end;
      lock.unlock();
      window.LoadSmallEntries(
          end - first, [&](size_t i) -> const EntryFields& { return entries_[first + i].Fields; });
      std::vector<Result> run(end - first);
      try {
        for (size_t index = first; index < end; ++index) {
          Result& result = run[index - first];
          const DirectoryEntry& entry = entries_[index];
          const std::string_view name = NameAsText(entry.Name);
          try {
            CheckEntryData(entry.Fields, archiveType_, source_.Size(), name);
            result.produced = decoder.Decode(window, archiveType_, entry.Fields, name, sink);
            // Extraction keeps a file that ends before its USize; a test
            // does not take it as whole.
            if (result.produced != entry.Fields.USize) Fail(MessageId::kEntryDamaged, name);
          } catch (const FatalError& error) {
            result.failure = error;
          }
          result.done = true;
        }
      } catch (const Stopped&) {
        return;
      } catch (...) {
        lock.lock();
        if (!failure_) failure_ = std::current_exception();
        stopped_ = true;
        stopping_.store(true, std::memory_order_relaxed);
        resultReady_.notify_all();
        return;
      }
      lock.lock();
      std::move(run.begin(), run.end(), results_.begin() + static_cast<ptrdiff_t>(first));
      resultReady_.notify_all();
    }
  }

  ByteSource& source_;
  const uint32_t archiveType_;
  const std::span<const DirectoryEntry> entries_;
  const KeyedCipher cipher_;

  std::mutex mutex_;
  std::condition_variable resultReady_;
  std::vector<Result> results_;  // guarded by mutex_
  size_t next_ = 0;              // the first entry no worker has taken
  bool stopped_ = false;
  std::exception_ptr failure_;  // what stopped a worker that is no entry's damage
  std::atomic<bool> stopping_{false};
};

}  // namespace

TestSummary TestEntries(ByteSource& source, uint32_t archiveType,
                        std::span<const DirectoryEntry> entries, const ArchiveKey& key,
                        OperationEvents& events) {
  Tester tester(source, archiveType, entries, key);
  return tester.Run(events);
}

TestSummary TestArchive(const std::string& archivePath, const ArchiveKey& key,
                        OperationEvents& events) {
  // Held until the end: a run that writes the archive waits meanwhile.
  LockedArchive archive = OpenArchiveLocked(archivePath, platform::File::LockKind::kShared,
                                            [&] { events.WaitingForArchive(archivePath); });
  FileSource source(archive.file, archive.size);

  CatalogueSteps steps;
  steps.typeFound = [&](uint32_t type) { events.ArchiveTypeFound(type); };
  steps.countFound = [&](uint32_t count) { events.EntryCountFound(count); };
  steps.refuseEmpty = true;
  steps.readingEntries = [&] { events.ReadingEntries(); };
  const Catalogue catalogue = ReadCatalogue(source, archivePath, steps);
  const CatalogueRecords& records = catalogue.records;
  const TestSummary summary =
      TestEntries(source, catalogue.header.ArchiveType, records.entries, key, events);
  if (records.failure) throw *records.failure;
  return summary;
}

}  // namespace quarlix

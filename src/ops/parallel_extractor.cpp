#include "ops/parallel_extractor.h"

#include <algorithm>
#include <new>
#include <thread>

#include "archive/entry_codec.h"
#include "ops/extraction_path.h"
#include "ops/extraction_target.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

// Entries in progress at most: enough that a slow entry does not hold up the
// other workers, few enough that little is written ahead of a failure.
constexpr size_t kSlotCount = 128;

// Consecutive entries a worker takes at once; Add hands over one such run
// per worker at a time.
constexpr uint64_t kRunLength = 8;

// Folders held open for the entries that follow, at most.
constexpr size_t kOpenFolderLimit = 64;

// Thrown inside a worker to drop an entry once the run has failed or ended.
struct Cancelled {};

// Decodes entries into temporary files beside their destinations; one per
// worker thread.
class ExtractedFileWriter {
 public:
  ExtractedFileWriter(ByteSource& source, uint32_t archiveType, const KeyedCipher& cipher,
                      const std::atomic<bool>& cancelled, OperationEvents& events)
      : source_(source),
        archiveType_(archiveType),
        decoder_(cipher),
        cancelled_(cancelled),
        events_(events) {}

  // Refuses an entry whose stored bytes are out of bounds, before anything is
  // made for it.
  void Check(const EntryFields& fields, std::string_view name) {
    CheckEntryData(fields, archiveType_, source_.Size(), name);
  }

  // Writes the entry's file, named name in folder, closed, under a temporary
  // name; returns the number of bytes written. A file already at name is
  // replaced only if this user could open it for writing, and the new file
  // keeps its permission bits. Throws the entry's failure.
  uint32_t Write(const EntryFields& fields, std::string_view entryName,
                 std::shared_ptr<const platform::Folder> folder, const std::string& name,
                 TemporaryFile& output) {
    CreateEntryFile(std::move(folder), name, entryName, output);
    const uint32_t produced = decoder_.Decode(source_, archiveType_, fields, entryName,
                                              [&](const uint8_t* data, size_t size) {
                                                if (cancelled_.load(std::memory_order_relaxed))
                                                  throw Cancelled{};
                                                if (!output.file().Write(data, size))
                                                  Fail(MessageId::kUnableToWriteToFile, entryName);
                                                events_.FileBytesExtracted(size);
                                              });
    return produced;
  }

 private:
  ByteSource& source_;
  const uint32_t archiveType_;
  EntryDecoder decoder_;
  const std::atomic<bool>& cancelled_;
  OperationEvents& events_;
};

}  // namespace

ParallelExtractor::ParallelExtractor(ByteSource& source, uint32_t archiveType,
                                     const KeyedCipher& cipher, OperationEvents& events,
                                     std::string_view destination)
    : source_(source),
      archiveType_(archiveType),
      cipher_(cipher),
      events_(events),
      destination_(destination),
      workers_(std::min(std::max(1u, std::thread::hardware_concurrency()), 8u)),
      slots_(kSlotCount) {
  pending_.reserve(kRunLength * workers_);
  pool_.emplace(workers_);
  if (pool_->Threads() == 0) throw std::bad_alloc();  // reported as out of memory
  workerTasks_.resize(workers_);
  for (auto& task : workerTasks_) {
    task.work = [this]() noexcept { Work(); };
    pool_->Submit(task);
  }
}

ParallelExtractor::~ParallelExtractor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cancelled_ = true;
  }
  workReady_.notify_all();
  turnReached_.notify_all();
  pool_.reset();
}

void ParallelExtractor::Add(const EntryFields& fields, std::string_view name) {
  if (cancelled_.load(std::memory_order_relaxed)) {
    std::lock_guard lock(mutex_);
    if (failure_) throw *failure_;
  }
  pending_.push_back(Pending{fields, std::string(name)});
  if (pending_.size() >= kRunLength * workers_) Publish();
}

void ParallelExtractor::Publish() {
  std::unique_lock lock(mutex_);
  // Wait until the whole run fits in the ring, so that the workers and this
  // thread meet once per run rather than once per entry.
  slotsFreed_.wait(
      lock, [&] { return failure_ || added_ - committed_ + pending_.size() <= slots_.size(); });
  if (failure_) throw *failure_;
  for (Pending& entry : pending_) {
    Slot& slot = SlotOf(added_++);
    slot.state = Slot::State::kWaiting;
    slot.fields = entry.fields;
    slot.name = std::move(entry.name);
  }
  pending_.clear();
  workReady_.notify_all();
}

void ParallelExtractor::Finish() {
  if (!pending_.empty()) Publish();
  std::unique_lock lock(mutex_);
  slotsFreed_.wait(lock, [&] { return failure_ || committed_ == added_; });
  if (failure_) throw *failure_;
}

void ParallelExtractor::Work() {
  ExtractedFileWriter writer(source_, archiveType_, cipher_, cancelled_, events_);
  // The folder of this worker's last entry: the next entry is most often in
  // it too, and it was made in turn already.
  std::string lastParent;
  std::shared_ptr<const platform::Folder> lastFolder;
  std::unique_lock lock(mutex_);
  for (;;) {
    workReady_.wait(lock, [&] { return stopping_ || (taken_ < added_ && !failure_); });
    if (stopping_) return;
    // A run of consecutive entries; their slots are this worker's until they
    // are marked done: Publish reuses a slot only once its entry is committed.
    const uint64_t first = taken_;
    const uint64_t end = first + std::min(kRunLength, added_ - taken_);
    taken_ = end;
    for (uint64_t index = first; index < end; ++index) SlotOf(index).state = Slot::State::kTaken;
    lock.unlock();

    uint64_t unpublished = first;  // finished entries from here on are not marked done yet
    for (uint64_t index = first; index < end; ++index) {
      Slot& slot = SlotOf(index);
      std::unique_ptr<TemporaryFile> output;
      std::optional<FatalError> failure;
      uint32_t produced = 0;
      try {
        if (cancelled_.load(std::memory_order_relaxed)) throw Cancelled{};
        output = std::make_unique<TemporaryFile>();
        writer.Check(slot.fields, slot.name);
        // A name that is only a root names no file, wherever files go.
        const std::string_view path = StripRoot(slot.name);
        // A name too long for the host fails before any folder is made for it.
        if (!platform::NamesFit(path)) Fail(MessageId::kUnableToCreateFile, slot.name);
        const std::string_view parent = ParentFolder(path);
        std::shared_ptr<const platform::Folder> folder;
        if (lastFolder && parent == lastParent) {
          folder = lastFolder;
        } else {
          lastFolder.reset();
          if (!OpenParentInTurn(index, slot.name, parent, folder, unpublished)) throw Cancelled{};
          lastParent.assign(parent);
          lastFolder = folder;
        }
        produced = writer.Write(slot.fields, slot.name, std::move(folder),
                                std::string(FinalComponent(path)), *output);
      } catch (const FatalError& error) {
        failure = error;
      } catch (const std::bad_alloc&) {
        failure = MakeFatal(MessageId::kOutOfMemory);
      } catch (const Cancelled&) {
        // Only entries after a failure, or left at the end, are cancelled.
      }
      slot.output = std::move(output);
      slot.produced = produced;
      slot.failure = std::move(failure);
    }

    lock.lock();
    MarkDone(unpublished, end, lock);
  }
}

void ParallelExtractor::MarkDone(uint64_t first, uint64_t end, std::unique_lock<std::mutex>& lock) {
  for (uint64_t index = first; index < end; ++index) SlotOf(index).state = Slot::State::kDone;
  if (!committing_) CommitInOrder(lock);
}

bool ParallelExtractor::OpenParentInTurn(uint64_t index, std::string_view entryName,
                                         std::string_view parentPath,
                                         std::shared_ptr<const platform::Folder>& folder,
                                         uint64_t& firstUnpublished) {
  const std::string parent(parentPath);
  std::unique_lock lock(mutex_);
  if (const auto open = openFolders_.find(parent); open != openFolders_.end()) {
    folder = open->second;
    return true;
  }
  bool firstTime = !madeParents_.contains(parent);
  if (firstTime) {
    // A folder is made only once every entry before this one is in place, as
    // when extracting one by one: an earlier entry may be a file at its path.
    // This worker's own finished entries before it go first.
    MarkDone(firstUnpublished, index, lock);
    firstUnpublished = index;
    ++turnWaiters_;
    turnReached_.wait(lock, [&] { return committed_ == index || failure_ || stopping_; });
    --turnWaiters_;
    if (failure_ || stopping_) return false;
    // An entry before this one may have made it meanwhile.
    firstTime = !madeParents_.contains(parent);
  }
  lock.unlock();
  folder = OpenEntryFolder(destination_, parent, entryName);
  // What an earlier run that was killed left in this folder goes now, before
  // any entry after this one may put a file of its own there.
  if (firstTime) RemoveAbandonedTemporaries(*folder);
  lock.lock();
  madeParents_.insert(parent);
  // Few handles: an archive may name any number of folders.
  if (openFolders_.size() >= kOpenFolderLimit) openFolders_.clear();
  openFolders_.emplace(parent, folder);
  return true;
}

void ParallelExtractor::CommitInOrder(std::unique_lock<std::mutex>& lock) {
  committing_ = true;
  while (!failure_ && committed_ < added_ && SlotOf(committed_).state == Slot::State::kDone) {
    // The run of finished entries next in order, moved into place with the
    // lock given up.
    const uint64_t first = committed_;
    uint64_t end = first;
    while (end < added_ && SlotOf(end).state == Slot::State::kDone) ++end;
    lock.unlock();

    std::optional<FatalError> failure;
    uint64_t next = first;
    for (; next < end && !failure; ++next) {
      Slot& slot = SlotOf(next);
      failure = std::move(slot.failure);
      if (!failure && (!slot.output || !slot.output->MoveIntoPlace())) {
        failure = MakeFatal(MessageId::kUnableToCreateFile, slot.name);
      }
      if (!failure) {
        try {
          events_.EntryExtracted(slot.name, slot.fields.CSize, slot.produced);
        } catch (const FatalError& error) {
          failure = error;
        }
      }
      slot.output.reset();  // removes the temporary file if it was not moved
    }

    lock.lock();
    for (uint64_t index = first; index < next; ++index) SlotOf(index).state = Slot::State::kFree;
    if (failure) {
      committed_ = next - 1;  // the failing entry is not in place
      failure_ = std::move(failure);
      cancelled_ = true;
    } else {
      committed_ = next;
    }
    // Publish waits for room for a whole run of runs, Finish for the end.
    if (failure_ || committed_ == added_ ||
        added_ - committed_ + kRunLength * workers_ <= slots_.size()) {
      slotsFreed_.notify_all();
    }
    if (turnWaiters_ > 0) turnReached_.notify_all();
  }
  committing_ = false;
}

}  // namespace quarlix

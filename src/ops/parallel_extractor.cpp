#include "ops/parallel_extractor.h"

#include <algorithm>
#include <new>
#include <thread>

#include "archive/entry_codec.h"
#include "archive/windowed_source.h"
#include "ops/extraction_path.h"
#include "ops/extraction_target.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

// Entries in progress at most: enough that a slow entry does not hold up the
// other workers, few enough that little is written ahead of a failure.
constexpr size_t kSlotCount = 256;

// Consecutive entries a worker takes at once, up to kRunBytes of stored bytes
// (at least one entry); Add hands over kRunLength entries per worker at a time.
// Long runs of tiny entries keep the threads from meeting once per few files;
// the byte bound keeps large entries spread over the workers.
constexpr uint64_t kRunLength = 32;
constexpr uint64_t kRunBytes = 256 << 10;

// Folders held open for the entries that follow, at most.
constexpr size_t kOpenFolderLimit = 64;

// Entries whose stored bytes are at most this long are read together with the
// others of their run, in one read of at most kWindowLimit bytes.
constexpr uint64_t kSmallEntryLimit = 64 << 10;
constexpr uint64_t kWindowLimit = 1 << 20;

// Whether an entry may take long to read or write: the finished entries of its
// run before it are handed over first, so that they are put in place, and
// their rows printed, without waiting for it.
bool TakesLong(const EntryFields& fields) {
  return StoredLength(fields.CSize) > kSmallEntryLimit || fields.USize > kSmallEntryLimit;
}

// Thrown inside a worker to drop an entry once the run has failed or ended.
struct Cancelled {};

// Whether a failure may come of what the entries in progress after the
// failing one take: space, inodes, descriptors or memory. Such an entry is
// extracted again alone before its failure stands.
bool MayComeOfWorkAhead(const FatalError& failure) {
  return failure.Id == MessageId::kUnableToCreateFile ||
         failure.Id == MessageId::kUnableToWriteToFile || failure.Id == MessageId::kOutOfMemory;
}

// Decodes entries into temporary files beside their destinations; one per
// worker thread.
class ExtractedFileWriter {
 public:
  ExtractedFileWriter(ByteSource& source, uint32_t archiveType, const KeyedCipher& cipher,
                      const std::atomic<bool>& cancelled, std::atomic<uint64_t>& bytesRedone,
                      OperationEvents& events)
      : source_(source),
        archiveType_(archiveType),
        decoder_(cipher),
        cancelled_(cancelled),
        bytesRedone_(bytesRedone),
        events_(events) {}

  // Refuses an entry whose stored bytes are out of bounds, before anything is
  // made for it.
  void Check(const EntryFields& fields, std::string_view name) {
    CheckEntryData(fields, archiveType_, source_.Size(), name);
  }

  // Creates the entry's file, named name in folder, without a name or under a
  // temporary one. A file already at name is replaced only if this user could
  // open it for writing, and the new file keeps its permission bits. Throws
  // the entry's failure.
  void Create(const EntryFields& fields, std::string_view entryName,
              std::shared_ptr<const platform::Folder> folder, const std::string& name,
              TemporaryFile& output) {
    CreateEntryFile(std::move(folder), name, entryName, output, /*empty=*/fields.USize == 0);
  }

  // Decodes the entry into output, made by Create; returns the number of
  // bytes written. Throws the entry's failure. written counts the bytes
  // written, also of an entry that fails.
  uint32_t Decode(const EntryFields& fields, std::string_view entryName, TemporaryFile& output,
                  uint64_t& written) {
    const uint32_t produced = decoder_.Decode(source_, archiveType_, fields, entryName,
                                              [&](const uint8_t* data, size_t size) {
                                                if (cancelled_.load(std::memory_order_relaxed))
                                                  throw Cancelled{};
                                                if (!output.file().Write(data, size))
                                                  Fail(MessageId::kUnableToWriteToFile, entryName);
                                                written += size;
                                                ReportWritten(size);
                                              });
    return produced;
  }

 private:
  // Reports bytes written, but for those of entries dropped and extracted
  // again, which were reported the first time.
  void ReportWritten(uint64_t size) {
    uint64_t redone = bytesRedone_.load(std::memory_order_relaxed);
    while (redone > 0) {
      const uint64_t taken = std::min(redone, size);
      if (bytesRedone_.compare_exchange_weak(redone, redone - taken, std::memory_order_relaxed)) {
        size -= taken;
        break;
      }
    }
    if (size > 0) events_.FileBytesExtracted(size);
  }

  ByteSource& source_;
  const uint32_t archiveType_;
  EntryDecoder decoder_;
  const std::atomic<bool>& cancelled_;
  std::atomic<uint64_t>& bytesRedone_;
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
  // The files of entries not put in place go first: where they have a
  // temporary name, they would keep their folders from being removed.
  for (Slot& slot : slots_) slot.output.reset();
  // After a failure, committed_ is the failing entry: the folders on the way
  // to its file stay if it asked for them, as when extracting one by one;
  // those of every entry before it hold their files. Without a failure,
  // every entry handed over is in place, or the run was abandoned early and
  // what stands stays.
  if (failure_) {
    const Slot& failing = SlotOf(committed_);
    std::optional<std::string> keep;
    if (failing.reachedFolder)
      keep = ExtractionKey(ParentFolder(StripRoot(failing.name)), /*folded=*/false);
    RemoveEmptyFoldersMade(keep);
  }
}

void ParallelExtractor::Add(const EntryFields& fields, std::string_view name) {
  if (cancelled_.load(std::memory_order_relaxed)) {
    std::lock_guard lock(mutex_);
    if (failure_) throw *failure_;
  }
  const std::string_view path = StripRoot(name);
  const bool inTurn = NamesAnEarlierFile(ParentFolder(path));
  earlierFiles_.insert(ExtractionKey(path, /*folded=*/true));
  pending_.push_back(Pending{fields, std::string(name), inTurn});
  if (pending_.size() >= kRunLength * workers_) Publish();
}

bool ParallelExtractor::NamesAnEarlierFile(std::string_view path) const {
  if (earlierFiles_.empty()) return false;
  std::string key = ExtractionKey(path, /*folded=*/true);
  while (!key.empty()) {
    if (earlierFiles_.contains(key)) return true;
    const size_t slash = key.find_last_of('/');
    key.resize(slash == std::string::npos ? 0 : slash);
  }
  return false;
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
    slot.inTurn = entry.inTurn;
    slot.reachedFolder = false;
    slot.written = 0;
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
  // The archive as the entries of one run read it: the stored bytes of its
  // small entries, read in one go, and the rest from the archive itself.
  WindowedSource window(source_);
  ExtractedFileWriter writer(window, archiveType_, cipher_, cancelled_, bytesRedone_, events_);
  // The folder of this worker's last entry: the next entry is most often in
  // it too.
  std::string lastParent;
  std::shared_ptr<const platform::Folder> lastFolder;
  uint64_t foldersSeen = 0;  // the folders_ generation lastFolder is of
  std::unique_lock lock(mutex_);
  for (;;) {
    // One by one, an entry is taken only once every entry before it is in place.
    const auto ready = [&] {
      return stopping_ ||
             (taken_ < added_ && !failure_ && !retrying_ && (!oneByOne_ || taken_ == committed_));
    };
    if (!ready()) {
      // Not held while waiting: a folder removed meanwhile (see
      // RetryAloneOnceIdle) would keep its inode while it is held open.
      lastFolder.reset();
      workReady_.wait(lock, ready);
    }
    if (stopping_) return;
    if (foldersSeen != foldersGeneration_) {
      lastFolder.reset();  // it may have been removed
      foldersSeen = foldersGeneration_;
    }
    // A run of consecutive entries; their slots are this worker's until they
    // are marked done: Publish reuses a slot only once its entry is committed.
    const uint64_t first = taken_;
    const uint64_t runLength = oneByOne_ ? 1 : kRunLength;
    uint64_t end = first;
    for (uint64_t bytes = 0; end < added_ && end - first < runLength && bytes < kRunBytes; ++end) {
      bytes += StoredLength(SlotOf(end).fields.CSize);
    }
    taken_ = end;
    for (uint64_t index = first; index < end; ++index) SlotOf(index).state = Slot::State::kTaken;
    lock.unlock();

    // The small entries' stored bytes in one read, when they lie together.
    uint64_t low = UINT64_MAX, high = 0, small = 0;
    for (uint64_t index = first; index < end; ++index) {
      const EntryFields& fields = SlotOf(index).fields;
      const uint64_t stored = StoredLength(fields.CSize);
      if (stored > kSmallEntryLimit) continue;
      low = std::min<uint64_t>(low, fields.DataOffset);
      high = std::max<uint64_t>(high, fields.DataOffset + stored);
      small += stored;
    }
    if (small > 0 && high - low <= kWindowLimit && high - low <= 2 * small + 4096) {
      window.Load(low, high);
    } else {
      window.Clear();
    }

    uint64_t unpublished = first;  // finished entries from here on are not marked done yet
    for (uint64_t index = first; index < end; ++index) {
      Slot& slot = SlotOf(index);
      std::unique_ptr<TemporaryFile> output;
      std::optional<FatalError> failure;
      uint32_t produced = 0;
      if (index > unpublished && TakesLong(slot.fields)) {
        lock.lock();
        MarkDone(unpublished, index, lock);
        lock.unlock();
        unpublished = index;
      }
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
        if (lastFolder && parent == lastParent && !slot.inTurn) {
          folder = lastFolder;
        } else {
          lastFolder.reset();
          if (slot.inTurn && !AwaitTurn(index, unpublished)) throw Cancelled{};
          slot.reachedFolder = true;
          folder = ReachFolder(index, slot.name, parent);
          lastParent.assign(parent);
          lastFolder = folder;
        }
        try {
          const std::string fileName(FinalComponent(path));
          for (int attempt = 0;; ++attempt) {
            try {
              writer.Create(slot.fields, slot.name, folder, fileName, *output);
              break;
            } catch (const FatalError&) {
              if (attempt == 2 || !folder->IsGone()) throw;
            }
            // Removed by another run's clean-up since it was opened: made again.
            ForgetOpenFolders();
            slot.reachedFolder = true;
            folder = lastFolder = ReachFolder(index, slot.name, parent);
            lastParent.assign(parent);
            output = std::make_unique<TemporaryFile>();
          }
          produced = writer.Decode(slot.fields, slot.name, *output, slot.written);
        } catch (const FatalError& error) {
          throw EntryFailure(*output, slot.name, error);
        }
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
  if (retrying_) RetryAloneOnceIdle();
}

void ParallelExtractor::RetryAloneOnceIdle() {
  if (stopping_ || releasing_ > 0) return;
  for (uint64_t index = committed_; index < taken_; ++index) {
    if (SlotOf(index).state == Slot::State::kTaken) return;
  }
  // Every entry from the failing one on is dropped, and taken again.
  uint64_t redone = 0;
  for (uint64_t index = committed_; index < taken_; ++index) {
    Slot& slot = SlotOf(index);
    slot.output.reset();
    slot.failure.reset();
    slot.produced = 0;
    slot.reachedFolder = false;
    redone += slot.written;
    slot.written = 0;
    slot.state = Slot::State::kWaiting;
  }
  bytesRedone_.fetch_add(redone, std::memory_order_relaxed);
  RemoveEmptyFoldersMade(std::nullopt, committed_);
  taken_ = committed_;
  retrying_ = false;
  cancelled_ = false;
  ++foldersGeneration_;
  workReady_.notify_all();
}

bool ParallelExtractor::AwaitTurn(uint64_t index, uint64_t& firstUnpublished) {
  std::unique_lock lock(mutex_);
  // This worker's own finished entries before it go first.
  MarkDone(firstUnpublished, index, lock);
  firstUnpublished = index;
  ++turnWaiters_;
  turnReached_.wait(lock,
                    [&] { return committed_ == index || failure_ || stopping_ || retrying_; });
  --turnWaiters_;
  return !failure_ && !stopping_ && !retrying_;
}

std::shared_ptr<const platform::Folder> ParallelExtractor::ReachFolder(
    uint64_t index, std::string_view entryName, std::string_view parentPath) {
  const std::string path = ExtractionKey(parentPath, /*folded=*/false);
  std::lock_guard lock(folderMutex_);
  if (const auto open = openFolders_.find(path); open != openFolders_.end()) return open->second;
  // Few handles: an archive may name any number of folders.
  if (openFolders_.size() >= kOpenFolderLimit) openFolders_.clear();

  // The nearest open folder on the way, else the destination itself.
  size_t reached = path.size();
  std::shared_ptr<const platform::Folder> folder;
  while (reached > 0) {
    const size_t slash = path.find_last_of('/', reached - 1);
    reached = slash == std::string::npos ? 0 : slash;
    if (reached == 0) break;
    if (const auto open = openFolders_.find(path.substr(0, reached)); open != openFolders_.end()) {
      folder = open->second;
      break;
    }
  }
  const auto reachBelow = [&](const std::string& prefix) {
    auto opened = OpenEntryFolder(destination_, prefix, entryName);
    // What an earlier run that was killed left in a folder that was there
    // already goes before this run puts any file of its own there.
    if (clearedFolders_.insert(prefix).second) RemoveAbandonedTemporaries(*opened);
    return opened;
  };
  if (!folder) {
    const auto open = openFolders_.find("");
    folder = open != openFolders_.end() ? open->second : reachBelow("");
    openFolders_.emplace("", folder);
  }
  // The rest made one by one, each in the folder before it; one that stands
  // already is opened in the folder before it, never through a link, and
  // only a link is followed from the destination, checked.
  while (reached < path.size()) {
    const size_t start = reached == 0 ? 0 : reached + 1;
    reached = std::min(path.find('/', start), path.size());
    const std::string prefix = path.substr(0, reached);
    const std::string name = path.substr(start, reached - start);
    // A folder this run made or cleared before stands: it is only reopened.
    // In a folder that stood before the run, one that stands too is most
    // likely (an earlier extraction): it is opened before one is made.
    const bool cleared = clearedFolders_.contains(prefix);
    std::optional<platform::Folder> standing;
    if (!cleared && !folder->made()) standing = folder->OpenFolder(name);
    if (auto made = cleared || standing ? std::nullopt : folder->MakeFolder(name)) {
      folder = std::make_shared<const platform::Folder>(std::move(*made));
      clearedFolders_.insert(prefix);
      // Few kept: those of entries in place hold their files.
      if (madeFolders_.size() >= 2 * slots_.size()) {
        std::erase_if(madeFolders_, [&](const MadeFolder& made) {
          return made.index < placed_.load(std::memory_order_relaxed);
        });
      }
      madeFolders_.push_back(MadeFolder{index, prefix, folder->Identity()});
    } else if (standing || (standing = folder->OpenFolder(name))) {
      folder = std::make_shared<const platform::Folder>(std::move(*standing));
      // What an earlier run that was killed left in it goes first.
      if (clearedFolders_.insert(prefix).second) RemoveAbandonedTemporaries(*folder);
    } else {
      folder = reachBelow(prefix);
    }
    // Few held open whatever the depth: the folders on the way only while
    // there is room, the one reached always.
    if (reached == path.size() || openFolders_.size() + 1 < kOpenFolderLimit) {
      openFolders_.emplace(prefix, folder);
    }
  }
  return folder;
}

void ParallelExtractor::ForgetOpenFolders() {
  std::lock_guard lock(folderMutex_);
  openFolders_.clear();
}

void ParallelExtractor::RemoveEmptyFoldersMade(const std::optional<std::string>& keep,
                                               uint64_t from) {
  std::lock_guard lock(folderMutex_);
  // Those held open may be among the folders removed.
  openFolders_.clear();
  // The latest first: folders inside others go before them. The folder that
  // holds the one to remove is reached from the one removed before where it
  // can be, so that a deep chain costs one walk from the destination.
  std::optional<platform::Folder> holder;  // the folder that holds the next one, maybe
  std::string holderPath;
  for (auto made = madeFolders_.rbegin(); made != madeFolders_.rend(); ++made) {
    if (made->index < from) continue;
    if (keep && (*keep == made->path ||
                 (keep->starts_with(made->path) && (*keep)[made->path.size()] == '/'))) {
      continue;
    }
    const std::string parent(ParentFolder(made->path));
    if (!holder || holderPath != parent) {
      if (holder && holderPath == made->path) {
        holder = holder->OpenParent();
      } else {
        holder.reset();
      }
      if (!holder &&
          platform::Folder::OpenBelow(destination_, parent, holder,
                                      /*makeMissing=*/false) != platform::Folder::Reach::kOpened) {
        holder.reset();
        continue;
      }
      holderPath = parent;
    }
    if (holder->RemoveEmptyFolder(std::string(FinalComponent(made->path)), made->identity)) {
      // Made again, should an entry need it.
      clearedFolders_.erase(made->path);
      made->path.clear();
    }
  }
  std::erase_if(madeFolders_, [](const MadeFolder& made) { return made.path.empty(); });
}

bool ParallelExtractor::PlaceInItsFolder(uint64_t index, Slot& slot) {
  for (int attempt = 0;; ++attempt) {
    if (PlaceEntryFile(*slot.output) == Placement::kPlaced) return true;
    if (attempt == 2 || !slot.output->folder().IsGone()) return false;
    ForgetOpenFolders();
    const std::string_view parent = ParentFolder(StripRoot(slot.name));
    if (!slot.output->MoveToFolder(ReachFolder(index, slot.name, parent))) return false;
  }
}

void ParallelExtractor::CommitInOrder(std::unique_lock<std::mutex>& lock) {
  committing_ = true;
  std::vector<std::unique_ptr<TemporaryFile>> finished;
  while (!failure_ && !retrying_ && committed_ < added_ &&
         SlotOf(committed_).state == Slot::State::kDone) {
    // The run of finished entries next in order, put in place with the lock
    // given up.
    const uint64_t first = committed_;
    uint64_t end = first;
    while (end < added_ && SlotOf(end).state == Slot::State::kDone) ++end;
    lock.unlock();

    std::optional<FatalError> failure;
    bool retry = false;  // the failing entry is extracted again alone first
    uint64_t next = first;
    for (; next < end && !failure; ++next) {
      Slot& slot = SlotOf(next);
      failure = std::move(slot.failure);
      try {
        if (!failure && (!slot.output || !PlaceInItsFolder(next, slot))) {
          failure = MakeFatal(MessageId::kUnableToCreateFile, slot.name);
        }
      } catch (const FatalError& error) {
        failure = error;
      }
      if (failure) {
        retry = !oneByOne_ && MayComeOfWorkAhead(*failure);
      } else {
        try {
          events_.EntryExtracted(slot.name, slot.fields.CSize, slot.produced);
        } catch (const FatalError& error) {
          failure = error;
        }
      }
      // Let go after the in-order work (see below); removes the file if it
      // was not put in place.
      finished.push_back(std::move(slot.output));
    }

    lock.lock();
    if (retry) {
      // The entries after it are dropped once the workers have left them,
      // the failing one stays done until then (see RetryAloneOnceIdle).
      for (uint64_t index = first; index + 1 < next; ++index) {
        SlotOf(index).state = Slot::State::kFree;
      }
      committed_ = next - 1;
      retrying_ = true;
      oneByOne_ = true;
      cancelled_ = true;
    } else {
      for (uint64_t index = first; index < next; ++index) SlotOf(index).state = Slot::State::kFree;
      if (failure) {
        committed_ = next - 1;  // the failing entry is not in place
        failure_ = std::move(failure);
        cancelled_ = true;
      } else {
        committed_ = next;
      }
    }
    placed_.store(committed_, std::memory_order_relaxed);
    // Publish waits for room for a whole run of runs, Finish for the end.
    if (failure_ || committed_ == added_ ||
        added_ - committed_ + kRunLength * workers_ <= slots_.size()) {
      slotsFreed_.notify_all();
    }
    if (turnWaiters_ > 0) turnReached_.notify_all();
    if (oneByOne_) workReady_.notify_all();  // the next entry may be taken
  }
  committing_ = false;
  // The files placed, and the files they replaced, are closed while the next
  // entries are placed: closing a replaced file frees its space. A failing
  // entry is not extracted again alone before its own file is gone too.
  if (!finished.empty()) {
    ++releasing_;
    lock.unlock();
    finished.clear();
    lock.lock();
    --releasing_;
  }
}

}  // namespace quarlix

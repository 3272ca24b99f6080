#include "ops/parallel_extractor.h"

#include <algorithm>
#include <new>

#include "archive/entry_codec.h"
#include "archive/windowed_source.h"
#include "ops/extraction_path.h"
#include "ops/extraction_target.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

// Entries in progress at most: enough that a slow entry does not hold up the
// other lanes, few enough that little is written ahead of a failure; and the
// stored bytes of the entries in progress at most (one entry alone may have
// more).
constexpr size_t kEntriesAlive = 256;
constexpr uint64_t kStoredBytesAlive = 256 << 20;

// Consecutive entries a lane takes at once, up to kRunBytes of stored bytes
// (at least one entry); Add hands over kRunLength entries per lane at a time.
// Long runs of tiny entries keep the threads from meeting once per few files;
// the byte bound keeps large entries spread over the lanes.
constexpr size_t kRunLength = 32;
constexpr uint64_t kRunBytes = 256 << 10;

// Lanes at most, whatever the cores.
constexpr unsigned kLaneLimit = 8;

constexpr uint64_t kSmallEntryLimit = WindowedSource::kSmallEntryLimit;

// Whether an entry may take long to read or write: the finished entries of its
// run before it are handed over first, so that they are put in place, and
// their rows printed, without waiting for it.
bool TakesLong(const EntryFields& fields) {
  return StoredLength(fields.CSize) > kSmallEntryLimit || fields.USize > kSmallEntryLimit;
}

// Thrown inside the work to drop an entry once the run has failed or ended.
struct Dropped {};

// Whether a failure may come of what the entries in progress after the
// failing one take: space, inodes, descriptors or memory. Such an entry is
// extracted again alone before its failure stands.
bool MayComeOfWorkAhead(const FatalError& failure) {
  return failure.Id == MessageId::kUnableToCreateFile ||
         failure.Id == MessageId::kUnableToWriteToFile || failure.Id == MessageId::kOutOfMemory;
}

}  // namespace

// What a lane keeps from run to run: the archive as the entries of one run
// read it (the stored bytes of its small entries, read in one go, and the
// rest from the archive itself), and a decoder.
class ParallelExtractor::Lane {
 public:
  Lane(ByteSource& source, const KeyedCipher& cipher) : window_(source), decoder_(cipher) {}

  // Reads the stored bytes of the small entries of a run in one read, when
  // they lie together.
  void LoadRun(const PipelineCore::Batch& batch, Pipeline& pipeline) {
    window_.LoadSmallEntries(
        static_cast<size_t>(batch.end() - batch.first()),
        [&](size_t i) -> const EntryFields& { return pipeline.input(batch.first() + i).fields; });
  }

  ByteSource& source() { return window_; }
  EntryDecoder& decoder() { return decoder_; }

 private:
  WindowedSource window_;
  EntryDecoder decoder_;
};

ParallelExtractor::ParallelExtractor(ByteSource& source, uint32_t archiveType,
                                     const KeyedCipher& cipher, OperationEvents& events,
                                     std::string_view destination)
    : source_(source),
      archiveType_(archiveType),
      cipher_(cipher),
      events_(events),
      folders_(std::string(destination)),
      pool_(ThreadPool::Shared()) {
  if (pool_->Threads() == 0) throw std::bad_alloc();  // reported as out of memory
  const unsigned lanes = std::min(pool_->Threads(), kLaneLimit);
  Pipeline::Stages stages;
  stages.work = [this](PipelineCore::Batch& batch, Pipeline& pipeline) { Work(batch, pipeline); };
  stages.sink = [this](uint64_t index, Entry& entry, Extracted& out) { Place(index, entry, out); };
  stages.failed = [this](uint64_t, Entry& entry, Extracted& out,
                         const std::exception_ptr& failure) {
    return RedoesAlone(entry, out, failure);
  };
  // Bytes reported already are not reported again; folders made for the
  // entries dropped go, to be made again as the entries need them.
  stages.dropped = [this](uint64_t, Entry&, Extracted& out) {
    bytesRedone_.fetch_add(out.written, std::memory_order_relaxed);
  };
  stages.rewound = [this](uint64_t from) { folders_.RemoveEmpty(std::nullopt, from); };
  for (unsigned lane = 0; lane < lanes; ++lane) {
    lanes_.push_back(std::make_unique<Lane>(source_, cipher_));
  }
  pipeline_.emplace(*pool_,
                    PipelineCore::Limits{.items = kEntriesAlive,
                                         .bytes = kStoredBytesAlive,
                                         .batchItems = kRunLength,
                                         .batchBytes = kRunBytes,
                                         .pushItems = kRunLength * lanes,
                                         .lanes = lanes},
                    std::move(stages));
}

ParallelExtractor::~ParallelExtractor() {
  pipeline_->Stop();
  const bool failed = pipeline_->Failed();
  // The files of entries not put in place go first: where they have a
  // temporary name, they would keep their folders from being removed.
  pipeline_.reset();
  // After a failure, the folders on the way to the failing entry's file stay
  // if it asked for them, as when extracting one by one; those of every entry
  // before it hold their files. Without a failure, every entry handed over is
  // in place, or the run was abandoned early and what stands stays.
  if (failed) folders_.RemoveEmpty(keepFolder_);
}

void ParallelExtractor::Add(const EntryFields& fields, std::string_view name) {
  const std::string_view path = StripRoot(name);
  const bool inTurn = NamesAnEarlierFile(ParentFolder(path));
  earlierFiles_.insert(ExtractionKey(path, /*folded=*/true));
  pipeline_->Push(Entry{fields, std::string(name), inTurn}, StoredLength(fields.CSize));
}

void ParallelExtractor::Finish() { pipeline_->Finish(); }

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

void ParallelExtractor::Work(PipelineCore::Batch& batch, Pipeline& pipeline) {
  Lane& lane = *lanes_[batch.lane()];
  lane.LoadRun(batch, pipeline);
  // The folder of the lane's last entry: the next entry is most often in it
  // too. Not held past the run: a folder removed meanwhile would keep its
  // inode while it is held open.
  std::string lastParent;
  std::shared_ptr<const platform::Folder> lastFolder;
  for (uint64_t index = batch.first(); index < batch.end(); ++index) {
    Entry& entry = pipeline.input(index);
    Extracted& out = pipeline.output(index);
    if (TakesLong(entry.fields)) batch.HandOver(index);
    try {
      if (batch.Dropping()) throw Dropped{};
      out.output = std::make_unique<TemporaryFile>();
      CheckEntryData(entry.fields, archiveType_, source_.Size(), entry.name);
      // A name that is only a root names no file, wherever files go.
      const std::string_view path = StripRoot(entry.name);
      // A name too long for the host fails before any folder is made for it.
      if (!platform::NamesFit(path)) Fail(MessageId::kUnableToCreateFile, entry.name);
      const std::string_view parent = ParentFolder(path);
      if (!lastFolder || parent != lastParent || entry.inTurn) {
        lastFolder.reset();
        if (entry.inTurn && !batch.AwaitTurn(index)) throw Dropped{};
        out.reachedFolder = true;
        lastFolder = folders_.Reach(index, pipeline.Placed(), entry.name, parent);
        lastParent.assign(parent);
      }
      Extract(batch, pipeline, index, lastFolder);
    } catch (const FatalError& error) {
      batch.Fail(index, std::make_exception_ptr(error));
    } catch (const std::bad_alloc&) {
      batch.Fail(index, std::make_exception_ptr(MakeFatal(MessageId::kOutOfMemory)));
    } catch (const Dropped&) {
      // Only entries after a failure, or left at the end, are dropped.
    }
  }
}

// Creates the entry's file in folder, the one reached for it, and decodes the
// entry into it. A file already at its name is replaced only if this user
// could open it for writing, and the new file keeps its permission bits.
// Should the folder have been removed by another run's clean-up since it was
// opened, it is made again. Throws the entry's failure.
void ParallelExtractor::Extract(PipelineCore::Batch& batch, Pipeline& pipeline, uint64_t index,
                                std::shared_ptr<const platform::Folder>& folder) {
  Lane& lane = *lanes_[batch.lane()];
  Entry& entry = pipeline.input(index);
  Extracted& out = pipeline.output(index);
  const std::string_view path = StripRoot(entry.name);
  try {
    const std::string fileName(FinalComponent(path));
    for (int attempt = 0;; ++attempt) {
      try {
        CreateEntryFile(folder, fileName, entry.name, *out.output,
                        /*empty=*/entry.fields.USize == 0);
        break;
      } catch (const FatalError&) {
        if (attempt == 2 || !folder->IsGone()) throw;
      }
      folders_.Forget();
      out.reachedFolder = true;
      folder = folders_.Reach(index, pipeline.Placed(), entry.name, ParentFolder(path));
      out.output = std::make_unique<TemporaryFile>();
    }
    out.produced = lane.decoder().Decode(lane.source(), archiveType_, entry.fields, entry.name,
                                         [&](const uint8_t* data, size_t size) {
                                           if (batch.Dropping()) throw Dropped{};
                                           if (!out.output->file().Write(data, size)) {
                                             Fail(MessageId::kUnableToWriteToFile, entry.name);
                                           }
                                           out.written += size;
                                           ReportWritten(size);
                                         });
  } catch (const FatalError& error) {
    throw EntryFailure(*out.output, entry.name, error);
  }
}

void ParallelExtractor::ReportWritten(uint64_t size) {
  // Bytes of entries dropped and extracted again were reported the first time.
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

bool ParallelExtractor::PlaceInItsFolder(uint64_t index, const Entry& entry, Extracted& out) {
  for (int attempt = 0;; ++attempt) {
    if (PlaceEntryFile(*out.output) == Placement::kPlaced) return true;
    if (attempt == 2 || !out.output->folder().IsGone()) return false;
    folders_.Forget();
    const std::string_view parent = ParentFolder(StripRoot(entry.name));
    if (!out.output->MoveToFolder(folders_.Reach(index, pipeline_->Placed(), entry.name, parent))) {
      return false;
    }
  }
}

void ParallelExtractor::Place(uint64_t index, Entry& entry, Extracted& out) {
  if (!out.output || !PlaceInItsFolder(index, entry, out)) {
    Fail(MessageId::kUnableToCreateFile, entry.name);
  }
  out.placed = true;
  events_.EntryExtracted(entry.name, entry.fields.CSize, out.produced);
}

bool ParallelExtractor::RedoesAlone(Entry& entry, Extracted& out,
                                    const std::exception_ptr& failure) {
  // Should this failure stand, the folders on the way to the entry's file
  // stay if it asked for them, as when extracting one by one.
  keepFolder_.reset();
  if (out.reachedFolder) keepFolder_ = ExtractionKey(ParentFolder(StripRoot(entry.name)), false);
  // A failure to report the row of an entry in place stands.
  if (out.placed) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const FatalError& error) {
    return MayComeOfWorkAhead(error);
  } catch (...) {
    return false;
  }
}

}  // namespace quarlix

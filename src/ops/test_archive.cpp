#include "ops/test_archive.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/blowfish.h"
#include "archive/entry_codec.h"
#include "archive/windowed_source.h"
#include "base/messages.h"
#include "base/ordered_pipeline.h"
#include "base/thread_pool.h"
#include "ops/archive_lock.h"
#include "platform/file.h"

namespace quarlix {
namespace {

// Consecutive entries a lane takes at once, up to kRunBytes of stored bytes
// (at least one entry): runs of tiny entries keep the lanes from meeting
// once per entry, the byte bound spreads large ones over the lanes.
constexpr size_t kRunLength = 32;
constexpr uint64_t kRunBytes = 256 << 10;

// Lanes at most, whatever the cores.
constexpr unsigned kLaneLimit = 8;

// Thrown inside a lane to drop an entry once the test is stopped.
struct Dropped {};

// Decodes the entries on the process's one pool through the ordered
// pipeline: the lanes decode runs of entries, and each result is reported in
// catalogue order on the calling thread, which a library caller's callback
// is promised (the sink runs on the source's thread).
class Tester {
 public:
  Tester(ByteSource& source, uint32_t archiveType, std::span<const DirectoryEntry> entries,
         const ArchiveKey& key)
      : source_(source),
        archiveType_(archiveType),
        entries_(entries),
        cipher_(key.data(), kArchiveKeyLength) {}

  TestSummary Run(OperationEvents& events) {
    const std::shared_ptr<ThreadPool> pool = ThreadPool::Shared();
    Pipeline::Stages stages;
    stages.work = [this](PipelineCore::Batch& batch, Pipeline& pipeline) { Work(batch, pipeline); };
    stages.sink = [&](uint64_t index, size_t&, Result& result) { Report(index, result, events); };
    Pipeline pipeline(*pool,
                      PipelineCore::Limits{.batchItems = kRunLength,
                                           .batchBytes = kRunBytes,
                                           .pushItems = kRunLength,
                                           .lanes = std::clamp(pool->Threads(), 1u, kLaneLimit),
                                           .sinkOnSource = true},
                      std::move(stages));
    while (lanes_.size() < pipeline.Lanes())
      lanes_.push_back(std::make_unique<Lane>(source_, cipher_));
    for (size_t index = 0; index < entries_.size(); ++index) {
      pipeline.Push(index, StoredLength(entries_[index].Fields.CSize));
    }
    pipeline.Finish();
    return summary_;
  }

 private:
  struct Result {
    uint32_t produced = 0;
    std::optional<FatalError> failure;
  };
  using Pipeline = OrderedPipeline<size_t, Result>;

  // What a lane keeps from batch to batch.
  struct Lane {
    Lane(ByteSource& source, const KeyedCipher& cipher) : window(source), decoder(cipher) {}
    WindowedSource window;
    EntryDecoder decoder;
  };

  void Work(PipelineCore::Batch& batch, Pipeline& pipeline) {
    Lane& lane = *lanes_[batch.lane()];
    lane.window.LoadSmallEntries(batch.end() - batch.first(), [&](size_t i) -> const EntryFields& {
      return entries_[pipeline.input(batch.first() + i)].Fields;
    });
    const auto sink = [&](const uint8_t*, size_t) {
      if (batch.Dropping()) throw Dropped{};
    };
    for (uint64_t index = batch.first(); index < batch.end(); ++index) {
      Result& result = pipeline.output(index);
      result = {};
      const DirectoryEntry& entry = entries_[pipeline.input(index)];
      const std::string_view name = NameAsText(entry.Name);
      try {
        CheckEntryData(entry.Fields, archiveType_, source_.Size(), name);
        result.produced = lane.decoder.Decode(lane.window, archiveType_, entry.Fields, name, sink);
        // Extraction keeps a file that ends before its USize; a test does
        // not take it as whole.
        if (result.produced != entry.Fields.USize) Fail(MessageId::kEntryDamaged, name);
      } catch (const FatalError& error) {
        result.failure = error;
      } catch (const Dropped&) {
        return;
      } catch (...) {
        batch.Fail(index, std::current_exception());
        return;
      }
    }
  }

  void Report(uint64_t index, const Result& result, OperationEvents& events) {
    const DirectoryEntry& entry = entries_[index];
    const FatalError* failure = result.failure ? &*result.failure : nullptr;
    events.EntryTested(static_cast<uint32_t>(index), NameAsText(entry.Name), entry.Fields.CSize,
                       result.produced, failure);
    ++summary_.Entries;
    if (failure != nullptr) ++summary_.Damaged;
  }

  ByteSource& source_;
  const uint32_t archiveType_;
  const std::span<const DirectoryEntry> entries_;
  const KeyedCipher cipher_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  TestSummary summary_;  // the sink's, on the calling thread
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

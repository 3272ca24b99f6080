#include "ops/entry_check.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "archive/blowfish.h"
#include "archive/entry_codec.h"
#include "base/thread_pool.h"

namespace quarlix {
namespace {

// A worker takes a run of consecutive entries at a time: up to this many, or
// up to this many stored bytes, so that the pool is met rarely and the cores
// still share an archive of a few large entries.
constexpr size_t kRunLength = 32;
constexpr uint64_t kRunBytes = 1 << 20;

// The first index of each run, and the end.
std::vector<size_t> RunStarts(const std::vector<DirectoryEntry>& entries) {
  std::vector<size_t> starts = {0};
  uint64_t bytes = 0;
  for (size_t index = 0; index < entries.size(); ++index) {
    if (index - starts.back() == kRunLength || bytes >= kRunBytes) {
      starts.push_back(index);
      bytes = 0;
    }
    bytes += StoredLength(entries[index].Fields.CSize);
  }
  starts.push_back(entries.size());
  return starts;
}

}  // namespace

uint32_t CheckEveryEntry(ArchiveCatalogue& archive, const ArchiveKey& key,
                         const EntryChecked& checked, const StoredBytesChecked& progress) {
  const std::vector<DirectoryEntry>& entries = archive.Entries();
  const KeyedCipher cipher(key.data(), kArchiveKeyLength);
  // Only the failures are kept; most entries have none.
  std::vector<std::optional<FatalError>> failures(entries.size());
  const std::vector<size_t> starts = RunStarts(entries);
  std::vector<ThreadPool::Task> tasks(starts.size() - 1);
  for (size_t run = 0; run + 1 < starts.size(); ++run) {
    tasks[run].work = [&, run] {
      EntryDecoder decoder(cipher);
      for (size_t index = starts[run]; index < starts[run + 1]; ++index) {
        const DirectoryEntry& entry = entries[index];
        const std::string_view name = NameAsText(entry.Name);
        try {
          CheckEntryData(entry.Fields, archive.ArchiveType(), archive.Size(), name);
          const uint32_t produced =
              decoder.Decode(archive.Source(), archive.ArchiveType(), entry.Fields, name,
                             [](const uint8_t*, size_t) {});
          if (produced != entry.Fields.USize) Fail(MessageId::kEntryDamaged, name);
        } catch (const FatalError& failure) {
          failures[index] = failure;
        }
        if (progress) progress(StoredLength(entry.Fields.CSize));
      }
    };
  }
  {
    // The caller decodes too while it waits: one thread fewer than cores.
    ThreadPool pool(std::max(1u, std::thread::hardware_concurrency()) - 1);
    for (auto& task : tasks) pool.Submit(task);
    for (auto& task : tasks) pool.Wait(task);
  }
  uint32_t damaged = 0;
  for (size_t index = 0; index < entries.size(); ++index) {
    if (failures[index]) ++damaged;
    checked(static_cast<uint32_t>(index), failures[index] ? &*failures[index] : nullptr);
  }
  return damaged;
}

}  // namespace quarlix

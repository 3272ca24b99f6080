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

// Entries a worker takes at a time: enough that the pool is met rarely,
// few enough that the cores share a small archive's work.
constexpr size_t kRunLength = 32;

}  // namespace

uint32_t CheckEveryEntry(ArchiveCatalogue& archive, const ArchiveKey& key,
                         const EntryChecked& checked, const StoredBytesChecked& progress) {
  const std::vector<DirectoryEntry>& entries = archive.Entries();
  const KeyedCipher cipher(key.data(), kArchiveKeyLength);
  // Only the failures are kept; most entries have none.
  std::vector<std::optional<FatalError>> failures(entries.size());
  const size_t runs = (entries.size() + kRunLength - 1) / kRunLength;
  std::vector<ThreadPool::Task> tasks(runs);
  for (size_t run = 0; run < runs; ++run) {
    tasks[run].work = [&, run] {
      EntryDecoder decoder(cipher);
      const size_t end = std::min(entries.size(), (run + 1) * kRunLength);
      for (size_t index = run * kRunLength; index < end; ++index) {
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

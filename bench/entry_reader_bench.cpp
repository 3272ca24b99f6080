// Random 4 KiB reads in a large compressed entry, as a mounted archive serves
// them: one reader that keeps inflate checkpoints, beside decoding from the
// entry's start for every read (what a reader without them must do for each
// backward seek). Same entry, same offsets, same run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "archive/archive_keys.h"
#include "archive/blowfish.h"
#include "archive/byte_source.h"
#include "archive/entry_reader.h"

namespace quarlix {
namespace {

constexpr size_t kEntrySize = size_t{64} << 20;
constexpr size_t kPage = 4096;
constexpr int kReads = 64;

struct Entry {
  std::vector<uint8_t> stored;
  EntryFields fields;
};

// Half text-like, half random, in 4 KiB runs: compresses about 2:1.
const Entry& SampleEntry() {
  static const Entry entry = [] {
    std::mt19937 random(1);
    std::vector<uint8_t> data(kEntrySize);
    for (size_t i = 0; i < data.size(); ++i) {
      data[i] = (i / 4096) % 2 == 0 ? static_cast<uint8_t>("abcde fghij\n"[random() % 12])
                                    : static_cast<uint8_t>(random());
    }
    uLongf cSize = compressBound(static_cast<uLong>(data.size()));
    Entry made;
    made.stored.resize(cSize + 8, 0);
    compress(made.stored.data(), &cSize, data.data(), static_cast<uLong>(data.size()));
    made.stored.resize((cSize + 7) / 8 * 8);
    KeyedCipher(FullKey.data(), kArchiveKeyLength).Encrypt(made.stored.data(), made.stored.size());
    made.fields = {static_cast<uint32_t>(cSize), static_cast<uint32_t>(kEntrySize), 0, 1};
    return made;
  }();
  return entry;
}

std::vector<uint64_t> Offsets() {
  std::mt19937 random(2);
  std::vector<uint64_t> offsets(kReads);
  for (uint64_t& offset : offsets) offset = random() % (kEntrySize - kPage);
  return offsets;
}

// freshReader: a new reader for every read, so that each decodes from the
// entry's start; otherwise one reader for all, resuming from its checkpoints.
void RandomPages(benchmark::State& state, bool freshReader) {
  const Entry& entry = SampleEntry();
  const auto offsets = Offsets();
  const KeyedCipher cipher(FullKey.data(), kArchiveKeyLength);
  std::vector<uint8_t> page(kPage);
  for (auto _ : state) {
    MemorySource source(entry.stored);
    auto reader =
        std::make_unique<EntryReader>(source, cipher, EncryptedCompressed, entry.fields, "e");
    for (const uint64_t offset : offsets) {
      if (freshReader) {
        reader =
            std::make_unique<EntryReader>(source, cipher, EncryptedCompressed, entry.fields, "e");
      }
      reader->Seek(offset);
      benchmark::DoNotOptimize(reader->Read(page.data(), page.size()));
    }
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}

void BM_ReaderWithCheckpoints(benchmark::State& state) { RandomPages(state, false); }
BENCHMARK(BM_ReaderWithCheckpoints)->Unit(benchmark::kMillisecond);

void BM_DecodeFromTheStartEachRead(benchmark::State& state) { RandomPages(state, true); }
BENCHMARK(BM_DecodeFromTheStartEachRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarlix

BENCHMARK_MAIN();

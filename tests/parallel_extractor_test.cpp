// Extraction on every core, as the archive sees it: how often each stored
// byte is read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_keys.h"
#include "archive/byte_source.h"
#include "fixtures/archive_builder.h"
#include "fixtures/random_bytes.h"
#include "ops/operation_events.h"
#include "ops/read_archive.h"

namespace quarlix {
namespace {

namespace fs = std::filesystem;

// The archive in memory, counting how often each of its bytes was read.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(const std::string& bytes)
      : bytes_(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())),
        reads_(bytes.size(), 0) {}
  uint64_t Size() const override { return bytes_.Size(); }
  bool HadError() const override { return false; }
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
    const size_t got = bytes_.ReadAt(offset, buffer, size);
    std::lock_guard lock(mutex_);
    for (size_t index = 0; index < got; ++index) ++reads_[offset + index];
    return got;
  }
  // How often the byte at offset was read.
  int ReadsOf(size_t offset) const { return reads_[offset]; }

 private:
  MemorySource bytes_;
  std::mutex mutex_;  // the workers read at once
  std::vector<int> reads_;
};

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ParallelExtractorTest, ReadsNoStoredByteTwice) {
  // Small entries that are read together, run by run, and a large one read
  // on its own, in each way of storing them.
  for (const uint32_t type : {0u, 1u, 2u}) {
    SCOPED_TRACE("archive type " + std::to_string(type));
    fixtures::FixtureArchive archive{.type = type};
    for (int index = 0; index < 100; ++index) {
      archive.entries.push_back({.name = "d/f" + std::to_string(index),
                                 .content = std::string(37 * index + 1, char('a' + index % 26))});
    }
    archive.entries.push_back(
        {.name = "d/large", .content = RandomBytes<std::string>(300 << 10, 7)});
    const auto built = fixtures::BuildArchive(archive);

    std::string sandbox = (fs::temp_directory_path() / "quarlix-parallel-XXXXXX").string();
    ASSERT_NE(::mkdtemp(sandbox.data()), nullptr);
    CountingSource source(built.bytes);
    OperationEvents quiet;  // every event does nothing
    EXPECT_NO_THROW(
        ReadArchive(source, "a.qlx", FullKey, ReadMode::kExtract, quiet, sandbox + "/"));

    for (const auto& entry : archive.entries) {
      EXPECT_EQ(Contents(fs::path(sandbox) / entry.name), entry.content) << entry.name;
    }
    for (size_t offset = 40; offset < built.directoryOffset; ++offset) {
      ASSERT_LE(source.ReadsOf(offset), 1) << "stored byte at " << offset;
    }
    fs::remove_all(sandbox);
  }
}

}  // namespace
}  // namespace quarlix

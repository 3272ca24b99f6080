// The reader loop against an archive that changes while it is read.
#include "ops/read_archive.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <span>
#include <string>

#include "archive/archive_keys.h"
#include "archive/byte_source.h"
#include "fixtures/archive_builder.h"
#include "ops/operation_events.h"

namespace quarlix {
namespace {

namespace fs = std::filesystem;

// Hands out first until a read has reached into the directory, then the bytes
// of then: an archive rewritten between two reads of its directory (another
// process, a network or FUSE file system).
class RewrittenSource final : public ByteSource {
 public:
  RewrittenSource(const std::string& first, const std::string& then, uint64_t directoryOffset)
      : first_(first), then_(then), directoryOffset_(directoryOffset) {}
  uint64_t Size() const override { return first_.size(); }
  bool HadError() const override { return false; }
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
    const std::string& bytes = rewritten_ ? then_ : first_;
    MemorySource source(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    const size_t got = source.ReadAt(offset, buffer, size);
    if (offset + got > directoryOffset_) rewritten_ = true;
    return got;
  }

 private:
  const std::string& first_;
  const std::string& then_;
  uint64_t directoryOffset_;
  bool rewritten_ = false;
};

TEST(ReadArchiveTest, ExtractsTheNamesItChecked) {
  // Names of the same length, so that only the name bytes change.
  const auto checked = fixtures::BuildArchive({.entries = {{.name = "aa/x.txt", .content = "x"}}});
  const auto climbing = fixtures::BuildArchive({.entries = {{.name = "../x.txt", .content = "x"}}});
  ASSERT_EQ(checked.bytes.size(), climbing.bytes.size());

  std::string sandbox = (fs::temp_directory_path() / "quarlix-read-XXXXXX").string();
  ASSERT_NE(::mkdtemp(sandbox.data()), nullptr);
  const fs::path work = fs::path(sandbox) / "work";
  fs::create_directory(work);
  const fs::path before = fs::current_path();
  fs::current_path(work);
  RewrittenSource source(checked.bytes, climbing.bytes, checked.directoryOffset);
  OperationEvents quiet;  // every event does nothing
  EXPECT_NO_THROW(ReadArchive(source, "a.qlx", FullKey, ReadMode::kExtract, quiet));
  fs::current_path(before);

  EXPECT_TRUE(fs::exists(work / "aa" / "x.txt"));
  EXPECT_FALSE(fs::exists(fs::path(sandbox) / "x.txt"));
  fs::remove_all(sandbox);
}

}  // namespace
}  // namespace quarlix

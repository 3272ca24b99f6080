// Reading a file to store: what cannot be opened as a plain file fails as a
// file that cannot be opened, whatever its size was seen to be.
#include "ops/read_and_encode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_keys.h"
#include "base/messages.h"

namespace quarlix {
namespace {

namespace fs = std::filesystem;

// The failure of reading and encoding path as a file of size bytes, if any.
std::optional<MessageId> FailureOfStoring(const std::string& path, uint32_t size) {
  static const ArchiveKey key{};
  const KeyedCipher cipher(key.data(), kArchiveKeyLength);
  EntryEncoder encoder(cipher);
  std::vector<uint8_t> buffer;
  EntryToStore record;
  record.Name = path;
  record.Fields.USize = size;
  try {
    ReadAndEncode(
        record, encoder, buffer, [](const uint8_t*, size_t) {}, [] {});
  } catch (const FatalError& error) {
    return error.Id;
  }
  return std::nullopt;
}

TEST(ReadAndEncodeTest, ADirectoryInAFilesPlaceCannotBeOpened) {
  const fs::path folder = fs::temp_directory_path() / "quarlix-read-and-encode-test";
  fs::remove_all(folder);
  fs::create_directories(folder / "directory");
  std::ofstream(folder / "file", std::ios::binary) << "hello";
  const struct {
    const char* name;
    uint32_t size;
    std::optional<MessageId> failure;
  } cases[] = {
      {"file", 5, std::nullopt},
      {"file", 6, MessageId::kErrorReadingFile},  // shorter than scanned
      {"directory", 0, MessageId::kCouldNotOpenFile},
      {"directory", 4096, MessageId::kCouldNotOpenFile},
      {"directory", 3 << 20, MessageId::kCouldNotOpenFile},
      {"missing", 0, MessageId::kCouldNotOpenFile},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOfStoring((folder / c.name).string(), c.size), c.failure)
        << c.name << ", " << c.size << " bytes";
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quarlix

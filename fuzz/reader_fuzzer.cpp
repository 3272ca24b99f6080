// libFuzzer entry point for the archive reader.
//
// Each input is taken as a whole archive held in memory and read the ways the
// tool reads one: listed, then decoded entry by entry with each archive key
// (nothing in an archive says which key it was made with). A FatalError is the
// reader refusing a damaged archive and is the expected outcome for most
// inputs. Anything else escapes to libFuzzer and is a finding; in particular
// std::bad_alloc, because the reader must never allocate by a size that the
// archive claims — for inputs of at most a few dozen KiB it has no reason to
// run out of memory. Run with -malloc_limit_mb so that a large allocation that
// happens to succeed is reported too.
//
// The same input is then read through the library's public interface, as a
// program using libquarlix would: opened from memory, every entry looked up by
// name and streamed. Its failures come back as status codes; anything thrown
// through the C interface, or a crash, is a finding.
//
// Last, the archive is extracted through the library into a scratch folder
// that stands alone in a folder of its own (below TMPDIR). Whether or not the
// extraction succeeds, the files found there must be exactly those of the
// entries it reported in place, each holding the bytes quarlix_stream gives
// for the last of them with that path, and nothing may appear beside the
// scratch folder. A difference is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_keys.h"
#include "archive/archive_reader.h"
#include "archive/byte_source.h"
#include "base/messages.h"
#include "ops/operation_events.h"
#include "ops/read_archive.h"
#include "quarlix/quarlix.h"

namespace {

void Read(std::span<const uint8_t> bytes, const quarlix::ArchiveKey& key, quarlix::ReadMode mode) {
  quarlix::MemorySource source(bytes);
  quarlix::OperationEvents events;
  try {
    quarlix::ReadArchive(source, "fuzz-input", key, mode, events);
  } catch (const quarlix::FatalError&) {
    // A refused archive: the reader did its job.
  }
}

// Entries of a plain archive are not enciphered, so one key decodes them as
// well as the other: a second pass would find nothing new.
bool IsPlainArchive(std::span<const uint8_t> bytes) {
  quarlix::MemorySource source(bytes);
  const quarlix::HeaderFields header = quarlix::ReadHeaderFields(source);
  return header.got == quarlix::kHeaderSize && header.archiveType == quarlix::Plain;
}

int Discard(void*, const void*, size_t) { return 0; }

void ReadThroughLibrary(std::span<const uint8_t> bytes, const unsigned char* key) {
  quarlix_archive* archive = nullptr;
  if (quarlix_open_memory(bytes.data(), bytes.size(), key, &archive) != QUARLIX_OK) return;
  const uint32_t count = quarlix_entry_count(archive);
  for (uint32_t index = 0; index < count; ++index) {
    size_t length = 0;
    const char* name = quarlix_entry_name(archive, index, &length);
    uint32_t found = 0;
    const quarlix_status lookup = quarlix_find(archive, name, length, &found);
    // A stored name holding a NUL byte is refused by name, as the library
    // says; every other name finds its entry or an earlier one of that name.
    if (std::memchr(name, '\0', length) != nullptr) {
      if (lookup != QUARLIX_ERROR_ARGUMENT) __builtin_trap();
    } else if (lookup != QUARLIX_OK || found > index) {
      __builtin_trap();
    }
    quarlix_stream(archive, index, Discard, nullptr, nullptr);
  }
  quarlix_close(archive);
}

[[noreturn]] void Finding(const char* what, const std::string& path) {
  std::fprintf(stderr, "reader_fuzzer: %s: '%s'\n", what, path.c_str());
  __builtin_trap();
}

// A folder made for this process, holding only the extraction's destination.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarlix-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Finding("cannot make a scratch folder", pattern);
    fence_ = pattern;
    destination_ = fence_ / "destination";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(fence_, ignored);
  }

  const std::filesystem::path& Fence() const { return fence_; }
  const std::filesystem::path& Destination() const { return destination_; }

  // An empty destination, and nothing else in the fence.
  void Clear() {
    for (const auto& item : std::filesystem::directory_iterator(fence_))
      std::filesystem::remove_all(item.path());
    std::filesystem::create_directory(destination_);
  }

 private:
  std::filesystem::path fence_;
  std::filesystem::path destination_;
};

// Where extraction puts a file: the extraction name without empty and "."
// components.
std::string PlacedPath(std::string_view relative) {
  std::string path;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!path.empty()) path += '/';
      path += part;
    }
    start = end + 1;
  }
  return path;
}

struct PlacedEntries {
  std::mutex mutex;  // the callback may run on a worker thread
  uint32_t count = 0;
};

int CountPlaced(void* context, uint32_t index, const char*, uint32_t, uint32_t) {
  auto& placed = *static_cast<PlacedEntries*>(context);
  std::lock_guard lock(placed.mutex);
  if (index != placed.count) Finding("entries placed out of order", std::to_string(index));
  ++placed.count;
  return 0;
}

// Compares the decoded bytes with a file's, piece by piece.
struct FileComparison {
  std::ifstream file;
  std::vector<char> piece;
  bool same = true;
};

int CompareWithFile(void* context, const void* data, size_t size) {
  auto& comparison = *static_cast<FileComparison*>(context);
  comparison.piece.resize(size);
  comparison.file.read(comparison.piece.data(), static_cast<std::streamsize>(size));
  if (static_cast<size_t>(comparison.file.gcount()) != size ||
      std::memcmp(comparison.piece.data(), data, size) != 0) {
    comparison.same = false;
    return 1;
  }
  return 0;
}

bool FileHoldsEntry(quarlix_archive* archive, uint32_t index, const std::filesystem::path& file) {
  FileComparison comparison;
  comparison.file.open(file, std::ios::binary);
  if (!comparison.file) return false;
  if (quarlix_stream(archive, index, CompareWithFile, &comparison, nullptr) != QUARLIX_OK) {
    return false;
  }
  return comparison.same && comparison.file.peek() == std::ifstream::traits_type::eof();
}

void ExtractThroughLibrary(std::span<const uint8_t> bytes, const unsigned char* key) {
  static ScratchFolder scratch;
  quarlix_archive* archive = nullptr;
  if (quarlix_open_memory(bytes.data(), bytes.size(), key, &archive) != QUARLIX_OK) return;
  scratch.Clear();
  PlacedEntries placed;
  const quarlix_status status =
      quarlix_extract_all(archive, scratch.Destination().string().c_str(), CountPlaced, &placed);
  if (status == QUARLIX_OK && placed.count != quarlix_entry_count(archive)) {
    Finding("a successful extraction left out entries", std::to_string(placed.count));
  }

  // Each path's file comes from the last entry placed there.
  std::map<std::string, uint32_t> expected;
  for (uint32_t index = 0; index < placed.count; ++index) {
    const char* relative = nullptr;
    size_t length = 0;
    if (quarlix_entry_extraction_name(archive, index, &relative, &length) != QUARLIX_OK) {
      Finding("an entry without a place was placed", quarlix_entry_name(archive, index, nullptr));
    }
    expected[PlacedPath(std::string_view(relative, length))] = index;
  }

  for (const auto& item : std::filesystem::recursive_directory_iterator(scratch.Destination())) {
    if (item.is_directory() && !item.is_symlink()) continue;
    const std::string path = item.path().lexically_relative(scratch.Destination()).generic_string();
    const auto found = expected.find(path);
    if (!item.is_regular_file() || item.is_symlink()) Finding("not a plain file", path);
    if (found == expected.end()) Finding("a file that no placed entry names", path);
    if (!FileHoldsEntry(archive, found->second, item.path())) Finding("wrong bytes", path);
    expected.erase(found);
  }
  if (!expected.empty()) Finding("a placed entry has no file", expected.begin()->first);
  for (const auto& item : std::filesystem::directory_iterator(scratch.Fence())) {
    if (item.path() != scratch.Destination()) Finding("written outside", item.path().string());
  }
  quarlix_close(archive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  Read(bytes, quarlix::FullKey, quarlix::ReadMode::kList);
  Read(bytes, quarlix::FullKey, quarlix::ReadMode::kDecodeOnly);
  if (!IsPlainArchive(bytes)) Read(bytes, quarlix::DemoKey, quarlix::ReadMode::kDecodeOnly);
  ReadThroughLibrary(bytes, quarlix_full_key());
  ExtractThroughLibrary(bytes, quarlix_full_key());
  return 0;
}

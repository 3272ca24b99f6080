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
#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/archive_format.h"
#include "archive/archive_keys.h"
#include "archive/byte_source.h"
#include "archive/little_endian.h"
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
  return bytes.size() >= quarlix::kHeaderSize &&
         quarlix::DecodeFixed32(bytes.data() + quarlix::kArchiveTypeAt) == quarlix::Plain;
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
    if (quarlix_find(archive, name, length, &found) != QUARLIX_OK || found > index)
      __builtin_trap();
    quarlix_stream(archive, index, Discard, nullptr, nullptr);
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
  return 0;
}

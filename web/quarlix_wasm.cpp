// The page's binding: what the worker cannot do through the C interface's
// exported functions alone. It uses only the public header.
#include <emscripten.h>
#include <zlib.h>

#include <cstring>

#include "quarlix/quarlix.h"

namespace {

// Posts the writer's progress to the page from the worker (see worker.js).
EM_JS(void, report_stored, (uint32_t index), {
  if (Module.onStored) Module.onStored(index);
});

int Stored(void*, uint32_t index, const char*, uint32_t, uint32_t) {
  report_stored(index);
  return 0;
}

// Hands each entry's result of a test to the worker (see worker.js), whose
// answer goes on or stops the test.
EM_JS(int, report_tested, (uint32_t index, int status, const char* message),
      { return Module.onTested ? Module.onTested(index, status, message) : 0; });

int Tested(void*, uint32_t index, const char*, quarlix_status status, const char* message) {
  return report_tested(index, status, message);
}

// Reads the archive's bytes through the worker (see worker.js), which keeps
// a window of the file in memory: the core's reads of a few KiB at a time
// then cost a copy each, not a read of the file. The offset goes as a double,
// exact for any file a browser holds.
EM_JS(int, read_archive, (double offset, void* buffer, size_t size, size_t* got),
      { return Module.readArchive(offset, buffer, size, got); });

int ReadArchive(void*, uint64_t offset, void* buffer, size_t size, size_t* got) {
  return read_archive(static_cast<double>(offset), buffer, size, got);
}

// Hands each piece of a decoded entry to the worker, and keeps the pieces'
// CRC-32 in context.
EM_JS(int, report_piece, (const void* data, size_t size),
      { return Module.onPiece ? Module.onPiece(data, size) : 0; });

int Piece(void* context, const void* data, size_t size) {
  auto* crc = static_cast<uint32_t*>(context);
  *crc =
      static_cast<uint32_t>(crc32(*crc, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
  return report_piece(data, size);
}

}  // namespace

extern "C" {

// Decodes entry index, handing its bytes to the worker a piece at a time
// (Module.onPiece); *crc receives their CRC-32.
EMSCRIPTEN_KEEPALIVE quarlix_status quarlix_web_stream(quarlix_archive* archive, uint32_t index,
                                                       uint32_t* crc) {
  *crc = 0;
  return quarlix_stream(archive, index, Piece, crc, nullptr);
}

// Opens the archive the worker reads (Module.readArchive), of size bytes,
// named name in messages.
EMSCRIPTEN_KEEPALIVE quarlix_status quarlix_web_open(double size, const char* name,
                                                     const unsigned char* key,
                                                     quarlix_archive** archive) {
  return quarlix_open_callbacks(ReadArchive, static_cast<uint64_t>(size), nullptr, name, key,
                                archive);
}

// The whole directory in one call, for a table of many entries: each entry's
// name as the listing shows it (up to its first zero byte), followed by a
// zero byte, into names when they fit in capacity; CSize and USize of each
// entry into sizes, two words an entry, which has room for them. Returns the
// number of name bytes the entries need.
EMSCRIPTEN_KEEPALIVE size_t quarlix_web_directory(const quarlix_archive* archive, char* names,
                                                  size_t capacity, uint32_t* sizes) {
  const uint32_t count = quarlix_entry_count(archive);
  size_t needed = 0;
  for (uint32_t index = 0; index < count; ++index) {
    const char* name = quarlix_entry_name(archive, index, nullptr);
    const size_t length = std::strlen(name) + 1;
    if (needed + length <= capacity) std::memcpy(names + needed, name, length);
    needed += length;
    quarlix_entry_sizes(archive, index, &sizes[2 * index], &sizes[2 * index + 1], nullptr);
  }
  return needed;
}

// Tests every entry, reporting each one's result as it is known; *damaged
// receives the number of entries that failed.
EMSCRIPTEN_KEEPALIVE quarlix_status quarlix_web_test(quarlix_archive* archive, uint32_t* damaged) {
  return quarlix_test(archive, Tested, nullptr, damaged);
}

// Commits the writer, reporting each entry as its bytes are written.
EMSCRIPTEN_KEEPALIVE quarlix_status quarlix_web_commit(quarlix_writer* writer) {
  const quarlix_status status = quarlix_writer_set_progress(writer, Stored, nullptr);
  if (status != QUARLIX_OK) return status;
  return quarlix_writer_commit(writer);
}
}

// Reading one entry's bytes through the C interface: whole into the caller's
// buffer, streamed to a callback, or piece by piece from any offset as the
// caller asks (a reader is an EntryReader over the archive handle's source
// and cipher).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "archive/entry_codec.h"
#include "archive/entry_reader.h"
#include "lib/api_status.h"
#include "lib/archive_handle.h"
#include "quarlix/quarlix.h"

// A reader borrows its archive handle, whose error record its calls fill, so the archive must
// outlive it; only the EntryReader is owned.
struct quarlix_reader {
  quarlix_archive* archive = nullptr;
  std::unique_ptr<quarlix::EntryReader> entry;
};

namespace quarlix::api {

// The largest piece quarlix_stream hands over.
constexpr size_t kStreamPieceSize = 1 << 20;

// Decodes one entry, checked first, into sink.
uint32_t DecodeEntry(quarlix_archive& archive, const DirectoryEntry& entry, const ByteSink& sink) {
  const std::string_view name = NameAsText(entry.Name);
  // Checks the entry's fields against the archive's type and the source's size before any byte is
  // decoded.
  CheckEntryData(entry.Fields, archive.archiveType, archive.source->Size(), name);
  EntryDecoder decoder(*archive.cipher);
  // Returns what Decode returns, which quarlix_stream reports as produced.
  return decoder.Decode(*archive.source, archive.archiveType, entry.Fields, name, sink);
}

}  // namespace quarlix::api

using quarlix::api::Guard;
using quarlix::api::kStreamPieceSize;
using quarlix::api::Require;

extern "C" {

quarlix_status quarlix_read(quarlix_archive* archive, uint32_t index, void* buffer, size_t capacity,
                            size_t* produced) {
  // Zeroed first, so any failure, a buffer too small included, reports 0 bytes.
  if (produced != nullptr) *produced = 0;
  return Guard(quarlix::api::ErrorOf(archive), [&] {
    const quarlix::DirectoryEntry& entry = quarlix::api::EntryAt(archive, index);
    Require(buffer != nullptr || capacity == 0, "buffer");
    auto* out = static_cast<uint8_t*>(buffer);
    size_t filled = 0;
    quarlix::api::DecodeEntry(*archive, entry, [&](const uint8_t* data, size_t size) {
      // Compared as size > capacity - filled, which cannot wrap since filled never passes
      // capacity: with capacity 100, filled 80 and a piece of 30, 30 > 20 fails, and produced
      // stays 0 though 80 bytes were copied.
      if (size > capacity - filled) {
        quarlix::Fail(quarlix::MessageId::kBufferTooSmall, quarlix::NameAsText(entry.Name));
      }
      std::memcpy(out + filled, data, size);
      filled += size;
    });
    if (produced != nullptr) *produced = filled;
  });
}

quarlix_status quarlix_stream(quarlix_archive* archive, uint32_t index, quarlix_data_fn sink,
                              void* context, uint32_t* produced) {
  if (produced != nullptr) *produced = 0;
  return Guard(quarlix::api::ErrorOf(archive), [&] {
    const quarlix::DirectoryEntry& entry = quarlix::api::EntryAt(archive, index);
    Require(sink != nullptr, "sink");
    const uint32_t total =
        quarlix::api::DecodeEntry(*archive, entry, [&](const uint8_t* data, size_t size) {
          // Small entries are decoded whole: the caller still gets pieces.
          for (size_t done = 0; done < size; done += kStreamPieceSize) {
            // A 2.5 MiB piece goes to sink as 1 MiB, 1 MiB and 0.5 MiB.
            const size_t piece = std::min(kStreamPieceSize, size - done);
            // Any nonzero answer stops the decode as cancelled.
            if (sink(context, data + done, piece) != 0) {
              quarlix::Fail(quarlix::MessageId::kCancelled);
            }
          }
        });
    if (produced != nullptr) *produced = total;
  });
}

quarlix_status quarlix_reader_open(quarlix_archive* archive, uint32_t index,
                                   quarlix_reader** reader) {
  if (reader != nullptr) *reader = nullptr;
  return Guard(quarlix::api::ErrorOf(archive), [&] {
    const quarlix::DirectoryEntry& entry = quarlix::api::EntryAt(archive, index);
    Require(reader != nullptr, "reader");
    const std::string_view name = quarlix::NameAsText(entry.Name);
    // The same check DecodeEntry makes, done once at open rather than on every read.
    quarlix::CheckEntryData(entry.Fields, archive->archiveType, archive->source->Size(), name);
    auto opened = std::make_unique<quarlix_reader>();
    opened->archive = archive;
    // The name is handed over as its own string rather than as a view into the entry.
    opened->entry = std::make_unique<quarlix::EntryReader>(
        *archive->source, *archive->cipher, archive->archiveType, entry.Fields, std::string(name));
    *reader = opened.release();
  });
}

quarlix_status quarlix_reader_read(quarlix_reader* reader, void* buffer, size_t size, size_t* got) {
  if (got != nullptr) *got = 0;
  // Errors go to the owning archive's error record; a null reader has none.
  return Guard(reader == nullptr ? nullptr : &reader->archive->error, [&] {
    Require(reader != nullptr, "reader");
    Require(buffer != nullptr || size == 0, "buffer");
    // Unlike produced elsewhere, got is required: the count read is the call's result.
    Require(got != nullptr, "got");
    *got = reader->entry->Read(static_cast<uint8_t*>(buffer), size);
  });
}

quarlix_status quarlix_reader_seek(quarlix_reader* reader, uint64_t offset) {
  return Guard(reader == nullptr ? nullptr : &reader->archive->error, [&] {
    Require(reader != nullptr, "reader");
    reader->entry->Seek(offset);
  });
}

uint64_t quarlix_reader_tell(const quarlix_reader* reader) {
  // A null reader reads as position 0, the same as a reader at the start.
  return reader == nullptr ? 0 : reader->entry->Position();
}

// Frees the reader and its EntryReader, never the archive it borrowed; a null reader is allowed.
void quarlix_reader_close(quarlix_reader* reader) { delete reader; }

}  // extern "C"

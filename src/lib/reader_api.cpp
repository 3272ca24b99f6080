// Reading one entry piece by piece, as the caller asks: a reader of the C
// interface is an EntryReader over the archive handle's source and cipher.
#include <memory>
#include <string>

#include "archive/entry_codec.h"
#include "archive/entry_reader.h"
#include "lib/api_status.h"
#include "lib/archive_handle.h"
#include "quarlix/quarlix.h"

struct quarlix_reader {
  quarlix_archive* archive = nullptr;
  std::unique_ptr<quarlix::EntryReader> entry;
};

using quarlix::api::Guard;
using quarlix::api::Require;

extern "C" {

quarlix_status quarlix_reader_open(quarlix_archive* archive, uint32_t index,
                                   quarlix_reader** reader) {
  if (reader != nullptr) *reader = nullptr;
  return Guard(quarlix::api::SlotOf(archive), [&] {
    const quarlix::DirectoryEntry& entry = quarlix::api::EntryAt(archive, index);
    Require(reader != nullptr, "reader");
    const std::string_view name = quarlix::NameAsText(entry.Name);
    quarlix::CheckEntryData(entry.Fields, archive->archiveType, archive->source->Size(), name);
    auto opened = std::make_unique<quarlix_reader>();
    opened->archive = archive;
    opened->entry = std::make_unique<quarlix::EntryReader>(
        *archive->source, *archive->cipher, archive->archiveType, entry.Fields, std::string(name));
    *reader = opened.release();
  });
}

quarlix_status quarlix_reader_read(quarlix_reader* reader, void* buffer, size_t size, size_t* got) {
  if (got != nullptr) *got = 0;
  return Guard(reader == nullptr ? nullptr : &reader->archive->error, [&] {
    Require(reader != nullptr, "reader");
    Require(buffer != nullptr || size == 0, "buffer");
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
  return reader == nullptr ? 0 : reader->entry->Position();
}

void quarlix_reader_close(quarlix_reader* reader) { delete reader; }

}  // extern "C"

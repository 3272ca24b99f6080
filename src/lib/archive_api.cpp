// Opening an archive through the C interface, and what it tells of its
// entries: an open archive keeps its file, its header and its whole
// catalogue; entries are decoded on demand with a decoder of their own
// (lib/reader_api.cpp), so several threads may read one archive at once.
#include <cstring>
#include <memory>
#include <string>

#include "archive/archive_format.h"
#include "archive/archive_keys.h"
#include "archive/archive_reader.h"
#include "archive/blowfish.h"
#include "archive/byte_source.h"
#include "lib/api_status.h"
#include "lib/archive_handle.h"
#include "lib/callback_source.h"
#include "ops/archive_lock.h"
#include "ops/extraction_path.h"
#include "platform/file.h"
#include "quarlix/quarlix.h"

namespace quarlix::api {
namespace {

// Opens the archive's file, under a shared lock when locked is set.
void OpenFile(quarlix_archive& archive, bool locked) {
  if (locked) {
    LockedArchive opened = OpenArchiveLocked(archive.path, platform::File::LockKind::kShared);
    archive.file.emplace(std::move(opened.file));
    archive.source = std::make_unique<FileSource>(*archive.file, opened.size);
    return;
  }
  auto file = platform::File::OpenForReading(archive.path);
  if (!file) Fail(MessageId::kCouldNotOpenFile, archive.path);
  const auto size = file->Size();
  if (!size) Fail(MessageId::kCouldNotOpenFile, archive.path);
  archive.file.emplace(std::move(*file));
  archive.source = std::make_unique<FileSource>(*archive.file, *size);
}

// Reads the header and the whole catalogue, with the reader's checks and
// messages. A count that the rest of the file cannot hold fails as reading
// its records would, without allocating for it.
void LoadCatalogue(quarlix_archive& archive) {
  ByteSource& source = *archive.source;

  CatalogueSteps steps;
  steps.countMustFit = true;
  Catalogue catalogue = ReadCatalogue(source, archive.path, steps);
  if (catalogue.records.failure) throw *catalogue.records.failure;
  archive.archiveType = catalogue.header.ArchiveType;
  archive.entries = std::move(catalogue.records.entries);
  // Looked up by name: the first entry of a name is the one found.
  archive.byName.reserve(archive.entries.size());
  for (size_t index = 0; index < archive.entries.size(); ++index) {
    archive.byName.emplace(archive.entries[index].Name, static_cast<uint32_t>(index));
  }
}

std::unique_ptr<quarlix_archive> StartArchive(const char* path, const unsigned char* key) {
  auto archive = std::make_unique<quarlix_archive>();
  archive->path = path;
  std::memcpy(archive->key.data(), key == nullptr ? FullKey.data() : key, kArchiveKeyLength);
  archive->cipher.emplace(archive->key.data(), kArchiveKeyLength);
  return archive;
}

}  // namespace

const DirectoryEntry& EntryAt(const quarlix_archive* archive, uint32_t index) {
  Require(archive != nullptr, "archive");
  Require(index < archive->entries.size(), "index");
  return archive->entries[index];
}

}  // namespace quarlix::api

using quarlix::api::Guard;
using quarlix::api::Require;

extern "C" {

namespace {

quarlix_status OpenArchive(const char* path, const unsigned char* key, quarlix_archive** archive,
                           bool locked) {
  if (archive != nullptr) *archive = nullptr;
  return Guard(nullptr, [&] {
    Require(path != nullptr, "path");
    Require(archive != nullptr, "archive");
    auto opened = quarlix::api::StartArchive(path, key);
    quarlix::api::OpenFile(*opened, locked);
    quarlix::api::LoadCatalogue(*opened);
    *archive = opened.release();
  });
}

}  // namespace

quarlix_status quarlix_open(const char* path, const unsigned char* key, quarlix_archive** archive) {
  return OpenArchive(path, key, archive, false);
}

quarlix_status quarlix_open_locked(const char* path, const unsigned char* key,
                                   quarlix_archive** archive) {
  return OpenArchive(path, key, archive, true);
}

quarlix_status quarlix_open_memory(const void* data, size_t size, const unsigned char* key,
                                   quarlix_archive** archive) {
  if (archive != nullptr) *archive = nullptr;
  return Guard(nullptr, [&] {
    Require(data != nullptr || size == 0, "data");
    Require(archive != nullptr, "archive");
    auto opened = quarlix::api::StartArchive("memory", key);
    opened->source = std::make_unique<quarlix::MemorySource>(
        std::span<const uint8_t>(static_cast<const uint8_t*>(data), size));
    quarlix::api::LoadCatalogue(*opened);
    *archive = opened.release();
  });
}

quarlix_status quarlix_open_callbacks(quarlix_read_at_fn read_at, uint64_t size, void* context,
                                      const char* name, const unsigned char* key,
                                      quarlix_archive** archive) {
  if (archive != nullptr) *archive = nullptr;
  return Guard(nullptr, [&] {
    Require(read_at != nullptr, "read_at");
    Require(archive != nullptr, "archive");
    auto opened = quarlix::api::StartArchive(name == nullptr ? "archive" : name, key);
    opened->source = std::make_unique<quarlix::api::CallbackSource>(read_at, size, context);
    quarlix::api::LoadCatalogue(*opened);
    *archive = opened.release();
  });
}

void quarlix_close(quarlix_archive* archive) { delete archive; }

const char* quarlix_archive_error(const quarlix_archive* archive) {
  return archive == nullptr ? "" : archive->error.Get();
}

int quarlix_os_error(const quarlix_archive* archive) {
  return archive == nullptr ? quarlix::api::ThreadSystemError() : archive->error.SystemError();
}

uint32_t quarlix_archive_type(const quarlix_archive* archive) {
  return archive == nullptr ? 0 : archive->archiveType;
}

uint32_t quarlix_entry_count(const quarlix_archive* archive) {
  return archive == nullptr ? 0 : static_cast<uint32_t>(archive->entries.size());
}

const char* quarlix_entry_name(const quarlix_archive* archive, uint32_t index, size_t* length) {
  const char* found = nullptr;
  Guard(quarlix::api::ErrorOf(archive), [&] {
    const std::string& name = quarlix::api::EntryAt(archive, index).Name;
    if (length != nullptr) *length = name.size();
    found = name.c_str();
  });
  return found;
}

quarlix_status quarlix_entry_sizes(const quarlix_archive* archive, uint32_t index, uint32_t* c_size,
                                   uint32_t* u_size, uint32_t* data_offset) {
  return Guard(quarlix::api::ErrorOf(archive), [&] {
    const quarlix::EntryFields& fields = quarlix::api::EntryAt(archive, index).Fields;
    if (c_size != nullptr) *c_size = fields.CSize;
    if (u_size != nullptr) *u_size = fields.USize;
    if (data_offset != nullptr) *data_offset = fields.DataOffset;
  });
}

quarlix_status quarlix_entry_extraction_name(const quarlix_archive* archive, uint32_t index,
                                             const char** relative, size_t* length) {
  if (relative != nullptr) *relative = nullptr;
  if (length != nullptr) *length = 0;
  return Guard(quarlix::api::ErrorOf(archive), [&] {
    using quarlix::Fail;
    using quarlix::MessageId;
    const std::string& stored = quarlix::api::EntryAt(archive, index).Name;
    Require(relative != nullptr, "relative");
    const std::string_view name = quarlix::NameAsText(stored);
    quarlix::CheckExtractionName(name);
    const std::string_view rest = quarlix::StripRoot(name);
    if (rest.empty()) Fail(MessageId::kUnableToCreateFile, name);
    // The rest ends where the name as text ends: at the stored name's end or
    // at its first zero byte, so a zero byte follows it either way.
    *relative = stored.c_str() + (name.size() - rest.size());
    if (length != nullptr) *length = rest.size();
  });
}

quarlix_status quarlix_find(const quarlix_archive* archive, const char* name, size_t length,
                            uint32_t* index) {
  return Guard(quarlix::api::ErrorOf(archive), [&] {
    Require(archive != nullptr, "archive");
    Require(name != nullptr || length == 0, "name");
    Require(index != nullptr, "index");
    const std::string_view wanted(name == nullptr ? "" : name, length);
    // A zero byte would end the name wherever it is passed on as text.
    Require(wanted.find('\0') == std::string_view::npos, "name");
    const auto found = archive->byName.find(wanted);
    if (found == archive->byName.end()) quarlix::Fail(quarlix::MessageId::kNoSuchEntry, wanted);
    *index = found->second;
  });
}

}  // extern "C"

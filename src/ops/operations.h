// The operations on archives that the command lines and the library run. Each
// takes what it works on explicitly, reports what it does to the events, and
// throws FatalError on failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_keys.h"
#include "ops/entry_to_store.h"
#include "ops/files_to_store.h"
#include "ops/operation_events.h"
#include "ops/read_archive.h"

namespace quarlix {

// Lists (ReadMode::kList) or extracts (kExtract, below the current folder) the
// archive at archivePath, holding it locked against writers meanwhile.
void ListOrExtractArchive(const std::string& archivePath, const ArchiveKey& key, ReadMode mode,
                          OperationEvents& events);
// Extracts the entries of archivePath that choice takes below destination
// (empty for the current directory, otherwise an existing folder and its
// separator), with every check, event and failure of extraction.
void ExtractArchive(const std::string& archivePath, const ArchiveKey& key,
                    std::string_view destination, const ExtractionChoice& choice,
                    OperationEvents& events);
// Creates archivePath from every file under folder, each stored name
// beginning with the folder as given.
void CreateArchive(const std::string& archivePath, const ArchiveKey& key, const std::string& folder,
                   OperationEvents& events);
// Adds every file under folder to the existing archivePath, named as create
// names them.
void AddToArchive(const std::string& archivePath, const ArchiveKey& key, const std::string& folder,
                  OperationEvents& events);
// Creates archivePath from every file under folder, names relative to the
// folder (a folder dropped on the program).
void PackFolder(const std::string& folder, const std::string& archivePath, const ArchiveKey& key,
                OperationEvents& events);

// Every file under directory, counted now and collected by the scanner; the
// directory must outlive the result. The archive at archivePath, if one is
// there, is left out by identity: an archive never stores itself, whatever
// name or link the scan reaches it by. Names are those to store
// (ops/stored_names.h), beginning with the directory when storesFolderName,
// else the whole scanned path, from which the caller leaves the directory out.
// A name that extraction would refuse fails, as a directory with a ".." does
// before the scan when storesFolderName.
FilesToStore FilesUnder(const std::string& directory, const std::string& archivePath,
                        bool storesFolderName);

// Creates archivePath from files, leaving out prefixLength bytes at the front
// of every stored name; as create does, with the same events and failures.
void StoreNewArchive(const std::string& archivePath, const ArchiveKey& key,
                     const FilesToStore& files, size_t prefixLength, OperationEvents& events);
// Where WriteNewArchive puts an archive's bytes: write takes them in order
// from offset 0; writeAt, last, puts the header's directory offset at its
// place. Each fails with the archive's messages.
struct ArchiveOutput {
  std::function<void(const uint8_t* data, size_t size)> Write;
  std::function<void(uint64_t offset, const uint8_t* data, size_t size)> WriteAt;
};
// The bytes of a new archive of files, as StoreNewArchive writes them, into
// output; archiveName names it in the messages. Reports the same events,
// except the end of the operation.
void WriteNewArchive(const std::string& archiveName, const ArchiveKey& key,
                     const FilesToStore& files, size_t prefixLength, OperationEvents& events,
                     const ArchiveOutput& output);
// Adds files to the existing archivePath in place, as add does.
void AddFilesToArchive(const std::string& archivePath, const ArchiveKey& key,
                       const FilesToStore& files, OperationEvents& events);

}  // namespace quarlix

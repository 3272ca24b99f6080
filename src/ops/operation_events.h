// What the operations report while they run: the summary lines, each entry
// listed, extracted or stored, and the end of each operation. The caller
// provides the receiver: the command line prints them (cli/console.h), the
// library hands them to its users' callbacks.
//
// Events arrive one at a time, in the order the console shows them, but not
// always on the caller's thread: extraction reports its entries from worker
// threads. A receiver may throw a FatalError to stop the operation (the
// library does so to cancel); the operation then ends as on any failure.
// Every event does nothing unless overridden.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarlix {

struct FatalError;

class OperationEvents {
 public:
  virtual ~OperationEvents() = default;

  // Whether storing must report, and write, only on the thread that runs the
  // operation (a library caller's callbacks); otherwise its rows, bytes and
  // writes may come from the pool's threads, one at a time.
  virtual bool OnCallersThreadOnly() const { return false; }

  // The archive at archivePath is locked by another run, which this one now
  // waits for.
  virtual void WaitingForArchive(std::string_view /*archivePath*/) {}

  // The archive's type, read (list, extract) or about to be written (create, add).
  virtual void ArchiveTypeFound(uint32_t /*archiveType*/) {}
  // The number of entries in the archive (list, extract) or of files to store (create).
  virtual void EntryCountFound(uint32_t /*fileCount*/) {}
  // The number of files to add (add).
  virtual void AddCountFound(uint32_t /*addCount*/) {}
  // Adding passed one of its two checks of the old archive: the magic, and
  // the directory's count.
  virtual void OldArchiveChecked() {}

  // The entries follow: listed or extracted ones, or stored ones.
  virtual void ReadingEntries() {}
  virtual void StoringEntries() {}

  // An entry of the archive listed, or decoded and checked (uSize is what
  // decoding produced).
  virtual void EntryListed(std::string_view /*name*/, uint32_t /*cSize*/, uint32_t /*uSize*/) {}
  // An entry's file is in place.
  virtual void EntryExtracted(std::string_view /*name*/, uint32_t /*cSize*/, uint32_t /*uSize*/) {}
  // A file is being stored under name: it was read whole (uSize bytes) or
  // failed while it was encoded or written. EntryStored follows once its
  // stored bytes are written.
  virtual void EntryStoring(std::string_view /*name*/, uint32_t /*uSize*/) {}
  virtual void EntryStored(std::string_view /*name*/, uint32_t /*uSize*/, uint32_t /*cSize*/) {}

  // Bytes done within the files, for progress: fileBytes more of the file
  // being stored were encoded and written to the archive (in pieces within a
  // large file, its whole USize by EntryStored); or fileBytes more of an
  // entry's file were written to disk. Unlike the other events, the extracted
  // bytes come from the workers, several at once.
  virtual void FileBytesStored(uint64_t /*fileBytes*/) {}
  virtual void FileBytesExtracted(uint64_t /*fileBytes*/) {}

  // An entry decoded and checked by a test, nothing written: its place in
  // the directory, its name and CSize, and the bytes decoding produced, or
  // the failure that stopped its decoding (nullptr when it decoded whole).
  // Reported in directory order on the thread that runs the test; a damaged
  // entry does not stop it.
  virtual void EntryTested(uint32_t /*index*/, std::string_view /*name*/, uint32_t /*cSize*/,
                           uint32_t /*produced*/, const FatalError* /*failure*/) {}
  // An entry left out of an archive being rewritten (delete, compact), in
  // directory order, before the new archive is written.
  virtual void EntryRemoved(uint32_t /*index*/, std::string_view /*name*/) {}
  // More stored bytes copied into a rewritten archive, for progress.
  virtual void StoredBytesCopied(uint64_t /*bytes*/) {}

  enum class Outcome { kListed, kExtracted, kCreated, kAdded };
  // The operation completed.
  virtual void OperationDone(Outcome /*outcome*/) {}
};

}  // namespace quarlix

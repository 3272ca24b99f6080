// Reading entries too large for the cache, through the library's pull
// readers: a reader keeps its place and its inflate checkpoints between
// reads, so a sequential pass decodes the entry once and a read anywhere
// resumes from the nearest checkpoint instead of the entry's start. Readers
// are kept per entry, not per open file, and shared by every file opened on
// it; the least recently used idle ones are closed beyond a bound.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "quarlix/quarlix.h"

namespace quarlix::mount {

class EntryReaders {
 public:
  // archive must stay open while the readers live.
  explicit EntryReaders(quarlix_archive* archive) : archive_(archive) {}
  ~EntryReaders();
  EntryReaders(const EntryReaders&) = delete;
  EntryReaders& operator=(const EntryReaders&) = delete;

  // Copies the bytes at [offset, offset + size) of entry, whose USize is
  // entrySize, cut at its end, to out and returns their number; -1 if the
  // entry is damaged there (or yields fewer bytes than its size), with the
  // message in *error.
  int64_t Read(uint32_t entry, uint32_t entrySize, uint64_t offset, unsigned char* out, size_t size,
               std::string* error);

 private:
  struct Kept {
    uint32_t entry = 0;
    quarlix_reader* reader = nullptr;
    bool busy = false;
  };
  using Place = std::list<Kept>::iterator;

  // A reader of entry for a read at offset, marked busy: the idle one that
  // has least to decode to get there, a new one while the entry has few, or
  // the first to become idle. Null if no reader could be opened.
  Place Take(uint32_t entry, uint64_t offset, std::string* error);
  void Give(Place place);

  quarlix_archive* const archive_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::list<Kept> kept_;  // most recently used first
};

}  // namespace quarlix::mount

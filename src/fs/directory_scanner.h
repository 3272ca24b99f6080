// Finding the files to store: every file under a directory, at any depth,
// depth-first in the host's listing order, in two passes. CountFiles counts;
// the caller makes room for exactly that many records; CollectFiles walks again
// in the same order and fills them.
//
// Names that begin with a dot are skipped, with everything under them. A path
// is its parent's path, the host's separator and the name. A path whose status
// cannot be read counts as a file of size 0 (it fails later, when opened).
// FIFOs, sockets and devices are skipped, and a directory that is its own
// ancestor through a symbolic link is not entered again. Files named in a
// LeftOutFiles are skipped by identity, whatever name or link reaches them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace quarlix {

// Files a scan leaves out, known by their identity on the host (device and
// inode, or volume and file index), not by name: an archive being written
// into the tree it stores must not store itself, whether the scan reaches it
// by its own name, through a linked folder or through a link to the file.
class LeftOutFiles {
 public:
  // Leaves out the file that path names (or leads to through a link), if it
  // exists and the host tells its identity.
  void Add(const std::string& path);

  // Whether a listing of the folder with this identity may hold a left-out
  // file under its own name: its plain files then need a status query.
  bool MayHoldOne(const platform::FileIdentity& folder) const;
  bool Holds(const platform::FileIdentity& file) const;

 private:
  std::vector<platform::FileIdentity> files_;
  // The folders that hold them; an identity of zero stands for any folder.
  std::vector<platform::FileIdentity> folders_;
};

// A file the scan found.
struct ScanRecord {
  std::string FileName;        // the path as the scan built it
  uint64_t FileSize = 0;       // the file's whole size as its status reported it
  bool ReadableByAll = false;  // as its status reported it (platform::FileStatus)
};

// The number of files under path. Throws "Couldn't open directory" for a
// directory that cannot be listed.
uint32_t CountFiles(const std::string& path, const LeftOutFiles& leftOut = {});

// Fills records[nextIndex, capacity) with the files under path and returns the
// index after the last one filled. A tree that no longer matches the count
// (more files, or fewer at the end of the walk) throws "changed during the scan".
// onFilled, if set, is called with the index after each record as it is filled,
// so that a caller can use the records filled so far while the walk goes on.
uint32_t CollectFiles(const std::string& path, std::vector<ScanRecord>& records, uint32_t capacity,
                      uint32_t nextIndex, const LeftOutFiles& leftOut = {},
                      const std::function<void(uint32_t filledEnd)>& onFilled = {});

}  // namespace quarlix

// The mounted archive as FUSE sees it: the tree of its names, read-only,
// files decoded on demand through the library. Several FUSE threads call in
// at once: the archive handle is read positionally, decoded entries are
// shared through the cache, and entries too large for the cache are read
// through pull readers kept per entry. Where the kernel allows it, opening a
// file sends it nothing, and once files are looked up, folders are listed
// with their names' attributes: a file of a listed folder read whole then
// costs its reads only.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>

#include "entry_cache.h"
#include "entry_prefetcher.h"
#include "entry_readers.h"
#include "mount_tree.h"
#include "quarlix/quarlix.h"

namespace quarlix::mount {

// What every node shows besides its size and kind.
struct NodeOwner {
  uid_t uid = 0;
  gid_t gid = 0;
  timespec modified{};  // the archive's modification time
  mode_t umask = 0;     // permissions taken away from every node
};

class ArchiveFilesystem {
 public:
  // archive and tree must outlive the filesystem.
  // archiveBytes is what statfs reports as the size; started runs once the
  // mount serves requests (after going into the background).
  ArchiveFilesystem(quarlix_archive* archive, const MountTree& tree, NodeOwner owner,
                    uint64_t cacheBytes, uint64_t archiveBytes, std::function<void()> started);

  // The operations, to pass to fuse_main with this object as user data.
  static fuse_operations Operations();

  int GetAttr(const char* path, struct stat* status);
  // Lists the folder at path from place offset on, with each name's
  // attributes if the kernel asks for them (attributes) and files have been
  // looked up: the kernel then makes an inode for every name listed, which
  // only pays where the names are used after the listing; a program that
  // lists folders only (ls -R) is not made to pay for it.
  int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                 bool attributes) const;
  int Open(const char* path, fuse_file_info* info) const;
  int Read(const char* path, char* buffer, size_t size, off_t offset);
  int StatFilesystem(struct statvfs* status) const;
  void Started(const fuse_conn_info& connection);

 private:
  void Describe(uint32_t node, struct stat* status) const;
  int ReadCached(uint32_t node, char* buffer, size_t size, uint64_t offset);
  // Decodes the entry of node whole; null if it is damaged, which is
  // reported when report is set.
  DecodedEntryPtr Decode(uint32_t node, bool report);
  // Has the files stored after node's entry decoded into the cache ahead.
  void PrefetchAfter(uint32_t node);
  // Writes message to standard error the first time entry fails.
  void ReportDamage(uint32_t entry, const std::string& message);

  quarlix_archive* const archive_;
  const MountTree& tree_;
  const NodeOwner owner_;
  const uint64_t archiveBytes_;
  const std::function<void()> started_;
  bool zeroMessageOpens_ = false;  // set once, before the first open
  std::atomic<bool> filesLookedUp_{false};
  EntryCache cache_;
  EntryReaders readers_;
  std::mutex reportedMutex_;
  std::unordered_set<uint32_t> reported_;
  EntryPrefetcher prefetcher_;  // last: its tasks use the members above
};

}  // namespace quarlix::mount

// The mounted archive as FUSE sees it: the tree of its names, read-only,
// files decoded on demand through the library. Several FUSE threads call in
// at once: the archive handle is read positionally, decoded entries are
// shared through the cache, and each open file of an entry too large for the
// cache has its own decode cursor.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_set>

#include "entry_cache.h"
#include "entry_prefetcher.h"
#include "mount_tree.h"
#include "quarlix/quarlix.h"

namespace quarlix::mount {

// What every node shows besides its size and kind.
struct NodeOwner {
  uid_t uid = 0;
  gid_t gid = 0;
  timespec modified{};  // the archive's modification time
};

class ArchiveFilesystem {
 public:
  // archive and tree must outlive the filesystem.
  ArchiveFilesystem(quarlix_archive* archive, const MountTree& tree, NodeOwner owner,
                    uint64_t cacheBytes);

  // The operations, to pass to fuse_main with this object as user data.
  static fuse_operations Operations();

  int GetAttr(const char* path, struct stat* status) const;
  int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill) const;
  int Open(const char* path, fuse_file_info* info);
  int Read(char* buffer, size_t size, off_t offset, fuse_file_info* info);
  void Release(fuse_file_info* info);

 private:
  void Describe(uint32_t node, struct stat* status) const;
  int ReadCached(uint32_t node, char* buffer, size_t size, uint64_t offset);
  // Decodes the entry of node whole; null if it is damaged, which is
  // reported when report is set.
  DecodedEntryPtr Decode(uint32_t node, bool report);
  // Has the files after node in its folder decoded into the cache ahead.
  void PrefetchAfter(uint32_t node);
  // Writes message to standard error the first time entry fails.
  void ReportDamage(uint32_t entry, const std::string& message);

  quarlix_archive* const archive_;
  const MountTree& tree_;
  const NodeOwner owner_;
  EntryCache cache_;
  std::mutex reportedMutex_;
  std::unordered_set<uint32_t> reported_;
  EntryPrefetcher prefetcher_;  // last: its tasks use the members above
};

}  // namespace quarlix::mount

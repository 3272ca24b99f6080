#include "archive_filesystem.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "mount_messages.h"

namespace quarlix::mount {
namespace {

// Files read ahead after one that is read: enough to keep every core busy
// while the reader works through the ones before.
constexpr size_t kFilesAhead = 16;

ArchiveFilesystem& Self() {
  return *static_cast<ArchiveFilesystem*>(fuse_get_context()->private_data);
}

void* Init(fuse_conn_info* connection, fuse_config* config) {
  // Reads of up to 1 MiB, and read-ahead as large: fewer round trips through
  // the kernel for every file read whole. (max_write also sets how many pages
  // one request may carry, reads included.)
  connection->max_readahead = std::max<unsigned>(connection->max_readahead, 1u << 20);
  connection->max_write = std::max<unsigned>(connection->max_write, 1u << 20);
  // Listing a folder may give every name with its attributes: a program that
  // lists a folder and then opens its files sends no lookup for them.
  // (ReadFolder chooses when they are given.)
  connection->want |= connection->capable & FUSE_CAP_READDIRPLUS;
  connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  // Nothing changes under the mount: the kernel may keep names, attributes
  // and file contents as long as it likes.
  config->use_ino = 1;
  config->kernel_cache = 1;
  config->entry_timeout = 86400;
  config->attr_timeout = 86400;
  config->negative_timeout = 86400;
  Self().Started(*connection);
  return fuse_get_context()->private_data;
}

int GetAttrCall(const char* path, struct stat* status, fuse_file_info* /*info*/) {
  return Self().GetAttr(path, status);
}

int ReadDirCall(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                fuse_file_info* /*info*/, fuse_readdir_flags flags) {
  return Self().ReadFolder(path, buffer, fill, offset, (flags & FUSE_READDIR_PLUS) != 0);
}

int OpenCall(const char* path, fuse_file_info* info) { return Self().Open(path, info); }

int ReadCall(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* /*info*/) {
  return Self().Read(path, buffer, size, offset);
}

int StatFsCall(const char* /*path*/, struct statvfs* status) {
  return Self().StatFilesystem(status);
}

}  // namespace

ArchiveFilesystem::ArchiveFilesystem(quarlix_archive* archive, const MountTree& tree,
                                     NodeOwner owner, uint64_t cacheBytes, uint64_t archiveBytes,
                                     std::function<void()> started)
    : archive_(archive),
      tree_(tree),
      owner_(owner),
      archiveBytes_(archiveBytes),
      started_(std::move(started)),
      cache_(cacheBytes),
      readers_(archive),
      prefetcher_(std::min(std::thread::hardware_concurrency(), 8u)) {}

fuse_operations ArchiveFilesystem::Operations() {
  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttrCall;
  operations.readdir = ReadDirCall;
  operations.open = OpenCall;
  operations.read = ReadCall;
  operations.statfs = StatFsCall;
  return operations;
}

void ArchiveFilesystem::Started(const fuse_conn_info& connection) {
  zeroMessageOpens_ = (connection.capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
  if (started_) started_();
}

void ArchiveFilesystem::Describe(uint32_t node, struct stat* status) const {
  const TreeNode& item = tree_.Node(node);
  std::memset(status, 0, sizeof *status);
  status->st_ino = node + 1;
  status->st_uid = owner_.uid;
  status->st_gid = owner_.gid;
  status->st_atim = owner_.modified;
  status->st_mtim = owner_.modified;
  status->st_ctim = owner_.modified;
  status->st_blksize = 4096;
  if (item.isFolder) {
    status->st_mode = S_IFDIR | (0555 & ~owner_.umask);
    status->st_nlink = 2 + item.subfolders;
  } else {
    status->st_mode = S_IFREG | (0444 & ~owner_.umask);
    status->st_nlink = 1;
    status->st_size = item.size;
    status->st_blocks = (off_t{item.size} + 511) / 512;
  }
}

int ArchiveFilesystem::GetAttr(const char* path, struct stat* status) {
  const int64_t node = tree_.Find(path);
  if (node < 0) return -ENOENT;
  if (!tree_.Node(static_cast<uint32_t>(node)).isFolder &&
      !filesLookedUp_.load(std::memory_order_relaxed)) {
    filesLookedUp_.store(true, std::memory_order_relaxed);
  }
  Describe(static_cast<uint32_t>(node), status);
  return 0;
}

int ArchiveFilesystem::ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill,
                                  off_t offset, bool attributes) const {
  const int64_t node = tree_.Find(path);
  if (node < 0) return -ENOENT;
  const TreeNode& folder = tree_.Node(static_cast<uint32_t>(node));
  if (!folder.isFolder) return -ENOTDIR;
  // Place n of the listing is ".", "..", then the children in order; each
  // name is given with the place of the next, so that a folder larger than
  // the kernel's buffer is listed over several calls, each from its offset.
  const fuse_fill_dir_flags fillFlags = attributes && filesLookedUp_.load(std::memory_order_relaxed)
                                            ? FUSE_FILL_DIR_PLUS
                                            : fuse_fill_dir_flags{};
  const uint64_t places = folder.children.size() + 2;
  for (uint64_t place = static_cast<uint64_t>(std::max<off_t>(offset, 0)); place < places;
       ++place) {
    const uint32_t shown = place < 2 ? static_cast<uint32_t>(node) : folder.children[place - 2];
    const char* name = place == 0 ? "." : place == 1 ? ".." : tree_.Node(shown).name.c_str();
    struct stat status;
    Describe(shown, &status);
    if (fill(buffer, name, &status, static_cast<off_t>(place + 1), fillFlags) != 0) break;
  }
  return 0;
}

int ArchiveFilesystem::Open(const char* path, fuse_file_info* info) const {
  const int64_t node = tree_.Find(path);
  if (node < 0) return -ENOENT;
  if (tree_.Node(static_cast<uint32_t>(node)).isFolder) return -EISDIR;
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  // Reads find their entry by path and keep nothing per open file: where the
  // kernel can, it opens files (keeping their cached pages) without asking.
  if (zeroMessageOpens_) return -ENOSYS;
  info->keep_cache = 1;
  return 0;
}

int ArchiveFilesystem::Read(const char* path, char* buffer, size_t size, off_t offset) {
  const int64_t node = path == nullptr ? -1 : tree_.Find(path);
  if (node < 0) return -ENOENT;
  const TreeNode& item = tree_.Node(static_cast<uint32_t>(node));
  if (item.isFolder) return -EISDIR;
  if (offset < 0) return -EINVAL;
  if (static_cast<uint64_t>(offset) >= item.size || size == 0) return 0;
  if (offset == 0) PrefetchAfter(static_cast<uint32_t>(node));
  if (item.size <= cache_.Capacity()) {
    return ReadCached(static_cast<uint32_t>(node), buffer, size, static_cast<uint64_t>(offset));
  }
  std::string error;
  const int64_t copied = readers_.Read(item.entry, item.size, static_cast<uint64_t>(offset),
                                       reinterpret_cast<unsigned char*>(buffer), size, &error);
  if (copied < 0) {
    ReportDamage(item.entry, error);
    return -EIO;
  }
  return static_cast<int>(copied);
}

int ArchiveFilesystem::StatFilesystem(struct statvfs* status) const {
  std::memset(status, 0, sizeof *status);
  status->f_bsize = 4096;
  status->f_frsize = 4096;
  status->f_blocks = (archiveBytes_ + 4095) / 4096;
  status->f_files = tree_.NodeCount();
  status->f_namemax = 255;
  status->f_flag = ST_RDONLY;
  return 0;
}

int ArchiveFilesystem::ReadCached(uint32_t node, char* buffer, size_t size, uint64_t offset) {
  const TreeNode& item = tree_.Node(node);
  const DecodedEntryPtr decoded =
      cache_.Get(item.entry, item.size, [&] { return Decode(node, true); });
  if (!decoded) return -EIO;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(size, decoded->size - offset));
  std::memcpy(buffer, decoded->bytes.get() + offset, count);
  return static_cast<int>(count);
}

DecodedEntryPtr ArchiveFilesystem::Decode(uint32_t node, bool report) {
  const TreeNode& item = tree_.Node(node);
  auto entry = std::make_shared<DecodedEntry>();
  entry->bytes.reset(new unsigned char[item.size]);
  const quarlix_status status =
      quarlix_read(archive_, item.entry, entry->bytes.get(), item.size, &entry->size);
  if (status != QUARLIX_OK) {
    if (report) ReportDamage(item.entry, quarlix_last_error());
    return nullptr;
  }
  if (entry->size != item.size) {
    if (report) {
      ReportDamage(item.entry, MountText(MountMessage::kEntryShort,
                                         quarlix_entry_name(archive_, item.entry, nullptr)));
    }
    return nullptr;
  }
  return entry;
}

void ArchiveFilesystem::PrefetchAfter(uint32_t node) {
  // The entries stored after this one, in the order a program reading the
  // tree in its listed order meets them; only files that take a small part
  // of the cache, so that work ahead never pushes out much of what was read.
  const uint64_t largest = cache_.Capacity() / 8;
  const uint32_t count = quarlix_entry_count(archive_);
  std::vector<EntryPrefetcher::Task> tasks;
  bool missing = false;
  for (uint32_t entry = tree_.Node(node).entry + 1; entry < count && tasks.size() < kFilesAhead;
       ++entry) {
    const uint32_t number = tree_.NodeOfEntry(entry);
    if (number == 0) continue;
    const TreeNode& next = tree_.Node(number);
    if (next.size == 0 || next.size > largest) continue;
    // Work is handed over in batches: when the nearer half lacks a file.
    if (tasks.size() < kFilesAhead / 2) missing = missing || !cache_.Holds(entry);
    tasks.push_back([this, number] {
      const TreeNode& file = tree_.Node(number);
      cache_.Get(file.entry, file.size, [&] { return Decode(number, false); });
    });
  }
  // Nothing to do ahead: the waiting work stays and no thread is woken.
  if (!missing) return;
  try {
    prefetcher_.Replace(std::move(tasks));
  } catch (...) {
    // No thread could be started: files are decoded when read.
  }
}

void ArchiveFilesystem::ReportDamage(uint32_t entry, const std::string& message) {
  {
    std::lock_guard lock(reportedMutex_);
    if (!reported_.insert(entry).second) return;
  }
  ReportError(message);
}

}  // namespace quarlix::mount

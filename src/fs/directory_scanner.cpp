#include "fs/directory_scanner.h"

#include <algorithm>

#include "base/messages.h"
#include "platform/directory_listing.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

using platform::FileIdentity;
using platform::FileStatus;

bool IsKnown(const FileIdentity& identity) { return identity.index != 0; }

// The folder that holds path: "." for a bare name, the root itself for a file
// at a root ("/x", "C:\\x").
std::string FolderOf(const std::string& path) {
  const size_t end = platform::FinalComponentAt(path);
  if (end == 0) return ".";
  size_t folderEnd = end - 1;
  while (folderEnd > 0 && platform::IsSeparator(path[folderEnd - 1])) --folderEnd;
  if (folderEnd == 0 || path[folderEnd - 1] == ':') return path.substr(0, end);
  return path.substr(0, folderEnd);
}

// Walks the tree under one top directory and calls visit(path, status) for
// each file, in scan order. Both passes use it, so they see the same order.
// Without needSizes, a file the listing shows as a regular file is visited
// with an empty status and no status query: counting needs no sizes.
template <typename Visit>
class TreeWalker {
 public:
  TreeWalker(Visit visit, bool needSizes, const LeftOutFiles& leftOut)
      : visit_(std::move(visit)), needSizes_(needSizes), leftOut_(leftOut) {}

  void Walk(const std::string& top) {
    ancestors_.push_back(platform::QueryStatus(top).identity);
    WalkDirectory(top);
  }

 private:
  bool IsAncestor(const FileIdentity& identity) const {
    // An identity of zero means the host could not tell; such a directory is
    // walked, as there is nothing to compare.
    return IsKnown(identity) &&
           std::find(ancestors_.begin(), ancestors_.end(), identity) != ancestors_.end();
  }

  void WalkDirectory(const std::string& path) {
    platform::DirectoryListing listing(path);
    if (!listing.IsOpen()) Fail(MessageId::kCouldNotOpenDirectory, path);
    std::string name;
    std::string child;
    bool isPlainFile = false;
    // Counting takes the listing's word for plain files; in a folder that may
    // hold a left-out file, each needs its identity.
    const bool mayHoldLeftOut = leftOut_.MayHoldOne(ancestors_.back());
    const bool queryPlainFiles = needSizes_ || mayHoldLeftOut;
    while (listing.Next(name, isPlainFile)) {
      if (name.empty() || name.front() == '.') continue;
      child.assign(path).push_back(platform::HostSeparator());
      child.append(name);
      if (isPlainFile && !queryPlainFiles) {
        visit_(child, FileStatus{});
        continue;
      }
      const FileStatus status = listing.StatusOf(name, child);
      switch (status.kind) {
        case FileStatus::Kind::kDirectory:
          if (IsAncestor(status.identity)) break;  // a symbolic-link loop
          ancestors_.push_back(status.identity);
          WalkDirectory(child);
          ancestors_.pop_back();
          break;
        case FileStatus::Kind::kOther:
          break;  // FIFOs, sockets and devices are not stored: opening a FIFO would hang
        case FileStatus::Kind::kRegular:
          // Left out only where counting looks too, so both passes agree.
          if ((mayHoldLeftOut || !isPlainFile) && leftOut_.Holds(status.identity)) break;
          visit_(child, status);
          break;
        case FileStatus::Kind::kUnreadable:
          visit_(child, status);
          break;
      }
    }
  }

  Visit visit_;
  const bool needSizes_;
  const LeftOutFiles& leftOut_;
  std::vector<FileIdentity> ancestors_;
};

template <typename Visit>
void WalkTree(const std::string& top, bool needSizes, const LeftOutFiles& leftOut, Visit visit) {
  TreeWalker<Visit>(std::move(visit), needSizes, leftOut).Walk(top);
}

}  // namespace

void LeftOutFiles::Add(const std::string& path) {
  const std::string target = platform::ResolveLinks(path);
  const FileStatus file = platform::QueryStatus(target);
  if (file.kind != FileStatus::Kind::kRegular || !IsKnown(file.identity)) return;
  files_.push_back(file.identity);
  // A file with other names (hard links) may be listed in any folder.
  folders_.push_back(file.links > 1 ? FileIdentity{}
                                    : platform::QueryStatus(FolderOf(target)).identity);
}

bool LeftOutFiles::MayHoldOne(const FileIdentity& folder) const {
  // A folder whose identity the host does not tell, or a file that may be in
  // any folder, needs every folder looked at.
  return std::any_of(folders_.begin(), folders_.end(), [&](const FileIdentity& holder) {
    return !IsKnown(holder) || !IsKnown(folder) || holder == folder;
  });
}

bool LeftOutFiles::Holds(const FileIdentity& file) const {
  return IsKnown(file) && std::find(files_.begin(), files_.end(), file) != files_.end();
}

uint32_t CountFiles(const std::string& path, const LeftOutFiles& leftOut) {
  uint32_t count = 0;
  WalkTree(path, /*needSizes=*/false, leftOut,
           [&](const std::string&, const FileStatus&) { ++count; });
  return count;
}

uint32_t CollectFiles(const std::string& path, std::vector<ScanRecord>& records, uint32_t capacity,
                      uint32_t nextIndex, const LeftOutFiles& leftOut,
                      const std::function<void(uint32_t filledEnd)>& onFilled) {
  const uint32_t bound = std::min<uint32_t>(capacity, static_cast<uint32_t>(records.size()));
  WalkTree(path, /*needSizes=*/true, leftOut,
           [&](const std::string& file, const FileStatus& status) {
             if (nextIndex >= bound) Fail(MessageId::kTreeChanged, path);
             ScanRecord& record = records[nextIndex++];
             record.FileName = file;
             record.FileSize = status.size;
             record.ReadableByAll = status.readableByAll;
             if (onFilled) onFilled(nextIndex);
           });
  if (nextIndex != bound) Fail(MessageId::kTreeChanged, path);
  return nextIndex;
}

}  // namespace quarlix

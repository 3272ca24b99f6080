/*
 * Builds the mount's tree in one pass over the archive's entries, in entry order. Each entry's
 * extraction name from the library is split into components, the folders above it are found or
 * created one level at a time through the path index, and its file node is added or taken over.
 * Each node's full path is stored once in paths_ and indexed in byPath_, so Find and Child are
 * single hash lookups.
 */
#include "mount_tree.h"

#include "mount_messages.h"

namespace quarlix::mount {
namespace {

// The components of a relative name split at '/', without empty and "."
// components, which name no file or folder of their own.
std::vector<std::string_view> Components(std::string_view name) {
  // For example "a//./b/" gives "a" and "b"; "" and "." give nothing.
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The <= lets the text after the last '/' be taken too; start ends at size + 1.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

MountTree::MountTree(const quarlix_archive* archive,
                     const std::function<void(const std::string&)>& report) {
  const uint32_t count = quarlix_entry_count(archive);
  nodes_.reserve(size_t{count} + 1);
  // 0 marks an entry as not shown until it is placed, since the root is never a file node.
  nodeOfEntry_.assign(count, 0);
  byPath_.reserve(size_t{count} + 1);
  TreeNode root;
  root.isFolder = true;
  nodes_.push_back(std::move(root));
  paths_.emplace_back("/");
  byPath_.emplace(paths_.back(), 0);

  // Entries of one folder mostly follow each other: the folder of the last
  // entry placed, by the text of its name before the last '/', is kept.
  std::string lastParent;
  int64_t lastFolder = -1;
  for (uint32_t entry = 0; entry < count; ++entry) {
    size_t storedLength = 0;
    const char* stored = quarlix_entry_name(archive, entry, &storedLength);
    const std::string_view storedName(stored, storedLength);
    const char* relative = nullptr;
    size_t length = 0;
    const quarlix_status status = quarlix_entry_extraction_name(archive, entry, &relative, &length);
    // Names with a ".." component are reported as climbing out; any other failure of the library
    // yields no components and is reported as an empty name below.
    if (status == QUARLIX_ERROR_UNSAFE_NAME) {
      report(MountText(MountMessage::kNameClimbsOut, storedName));
      continue;
    }
    const std::vector<std::string_view> parts = status == QUARLIX_OK
                                                    ? Components(std::string_view(relative, length))
                                                    : std::vector<std::string_view>{};
    if (parts.empty()) {
      report(MountText(MountMessage::kNameEmpty, storedName));
      continue;
    }
    // Checked on the relative name, because Components has already dropped the empty component
    // after a final '/'.
    if (std::string_view(relative, length).back() == '/') {
      report(MountText(MountMessage::kNameEndsInSlash, storedName));
      continue;
    }
    uint32_t size = 0;
    quarlix_entry_sizes(archive, entry, nullptr, &size, nullptr);

    const std::string_view name(relative, length);
    const size_t lastSlash = name.rfind('/');
    const std::string_view parent =
        lastSlash == std::string_view::npos ? std::string_view() : name.substr(0, lastSlash);
    // For "docs/a.txt" then "docs/b.txt" both parents are "docs", so the second reuses the folder
    // found for the first without a walk; "docs//b.txt" has a different parent text and walks
    // again to the same folder.
    const bool sameFolder = lastFolder >= 0 && parent == lastParent;
    uint32_t folder = sameFolder ? static_cast<uint32_t>(lastFolder) : 0;
    bool conflict = false;
    // Every component but the last must be a folder: a missing one is created, and a file in its
    // place stops the walk as a conflict.
    for (size_t at = 0; !sameFolder && at + 1 < parts.size() && !conflict; ++at) {
      const int64_t child = Child(folder, parts[at]);
      if (child < 0) {
        folder = AddNode(folder, parts[at], true);
      } else if (nodes_[child].isFolder) {
        folder = static_cast<uint32_t>(child);
      } else {
        conflict = true;
      }
    }
    // After a conflict no folder is remembered, so the next entry with the same parent walks again
    // and is reported too.
    lastFolder = conflict ? -1 : int64_t{folder};
    lastParent = parent;
    const int64_t existing = conflict ? -1 : Child(folder, parts.back());
    if (conflict || (existing >= 0 && nodes_[existing].isFolder)) {
      report(MountText(MountMessage::kNameConflicts, storedName));
      continue;
    }
    const uint32_t file =
        existing >= 0 ? static_cast<uint32_t>(existing) : AddNode(folder, parts.back(), false);
    // The entry whose file node is taken over is marked as not shown.
    if (existing >= 0) nodeOfEntry_[nodes_[file].entry] = 0;
    nodes_[file].entry = entry;
    nodes_[file].size = size;
    nodeOfEntry_[entry] = file;
  }
}

int64_t MountTree::Find(std::string_view path) const {
  const auto found = byPath_.find(path);
  return found == byPath_.end() ? -1 : int64_t{found->second};
}

int64_t MountTree::Child(uint32_t folder, std::string_view name) const {
  std::string path = paths_[folder];
  // The root's path is "/", so its child "b" becomes "/b", not "//b"; folder "/a" with "b" gives
  // "/a/b".
  if (path.size() > 1) path += '/';
  path += name;
  return Find(path);
}

uint32_t MountTree::AddNode(uint32_t folder, std::string_view name, bool isFolder) {
  const uint32_t number = static_cast<uint32_t>(nodes_.size());
  TreeNode node;
  node.name = std::string(name);
  node.isFolder = isFolder;
  nodes_.push_back(std::move(node));
  nodes_[folder].children.push_back(number);
  if (isFolder) ++nodes_[folder].subfolders;
  std::string path = paths_[folder];
  if (path.size() > 1) path += '/';
  path += name;
  paths_.push_back(std::move(path));
  byPath_.emplace(paths_.back(), number);
  return number;
}

}  // namespace quarlix::mount

// The folder tree shown by the mount, made from the archive's entry names as
// extraction would place them: the root dropped, "." and empty components
// skipped, a name with a ".." component left out. Of two entries with the
// same name the later wins. An entry whose path needs a folder where a file
// is, or a file where a folder is, is left out.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarlix/quarlix.h"

namespace quarlix::mount {

struct TreeNode {
  std::string name;  // the last component; "" for the root
  bool isFolder = false;
  uint32_t entry = 0;              // files: the archive entry shown
  uint32_t size = 0;               // files: the entry's USize
  std::vector<uint32_t> children;  // folders: node numbers, in order of appearance
  uint32_t subfolders = 0;         // folders: how many of the children are folders
};

class MountTree {
 public:
  // Builds the tree of every entry of archive; report is called once with the
  // text of each entry left out.
  MountTree(const quarlix_archive* archive, const std::function<void(const std::string&)>& report);

  // The node number of path ("/" or "/a/b", as FUSE gives it), or -1.
  int64_t Find(std::string_view path) const;
  const TreeNode& Node(uint32_t number) const { return nodes_[number]; }
  size_t NodeCount() const { return nodes_.size(); }
  // The file node that shows entry, or 0 (the root) if none does: the entry
  // was left out, or a later one of the same name is shown instead.
  uint32_t NodeOfEntry(uint32_t entry) const { return nodeOfEntry_[entry]; }

 private:
  // The child of folder named name, or -1.
  int64_t Child(uint32_t folder, std::string_view name) const;
  uint32_t AddNode(uint32_t folder, std::string_view name, bool isFolder);

  std::vector<TreeNode> nodes_;  // node 0 is the root
  std::vector<uint32_t> nodeOfEntry_;
  std::deque<std::string> paths_;  // each node's path, "/a/b"; a deque keeps them in place
  std::unordered_map<std::string_view, uint32_t> byPath_;  // views into paths_
};

}  // namespace quarlix::mount

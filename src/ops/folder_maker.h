// The folders that extracted entries go in: made as entries need them, each
// in the folder made before it, and held open so that the entries in them are
// made there directly; removed again when the entries they were made for are
// dropped. Thread-safe.
//
// A folder that stood before the run is cleared, the first time it is
// reached, of the temporary files a killed run left in it. Each folder made
// is recorded with the index of the entry it was made for, so that the
// folders of entries that are not put in place can be removed, and only
// folders this run made, still empty.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/folder.h"

namespace quarlix {

class FolderMaker {
 public:
  // Folders are made below destination ("" for the current directory).
  explicit FolderMaker(std::string destination) : destination_(std::move(destination)) {}
  FolderMaker(const FolderMaker&) = delete;
  FolderMaker& operator=(const FolderMaker&) = delete;

  // The folder at parentPath below the destination for the entry at index,
  // making the missing folders, each in the one before it. Entries before
  // placed are in place: the folders made for them hold their files. Throws
  // the entry's failure, naming entryName, if the folder cannot be reached
  // below the destination.
  std::shared_ptr<const platform::Folder> Reach(uint64_t index, uint64_t placed,
                                                std::string_view entryName,
                                                std::string_view parentPath);
  // Forgets the folders held open: one of them was removed meanwhile.
  void Forget();
  // Removes the folders made for the entry at from or later that are still
  // empty, but for keep and the folders on the way to it.
  void RemoveEmpty(const std::optional<std::string>& keep, uint64_t from = 0);

 private:
  // A folder made by this run for the entry at index.
  struct Made {
    uint64_t index;
    std::string path;
    std::optional<platform::FileIdentity> identity;  // so that only this folder is removed
  };
  std::shared_ptr<const platform::Folder> OpenBelow(const std::string& prefix,
                                                    std::string_view entryName);

  const std::string destination_;
  std::mutex mutex_;  // guards what follows; held while a folder is made
  // The folders used last, held open for the entries in them, by their path
  // with '/' between the components.
  std::unordered_map<std::string, std::shared_ptr<const platform::Folder>> open_;
  std::unordered_set<std::string> cleared_;  // made by this run, or cleared of leftovers
  std::vector<Made> made_;                   // made by this run for entries not yet in place
};

}  // namespace quarlix

// The names in one directory of the host, as the host lists them.
#pragma once

#include <memory>
#include <string>

#include "platform/paths.h"

namespace quarlix::platform {

// Lists the names in one directory, in the host's order, "." and ".." included
// where the host lists them.
class DirectoryListing {
 public:
  explicit DirectoryListing(const std::string& path);
  ~DirectoryListing();
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  bool IsOpen() const;
  // The next name; false at the end or on a failure to read further.
  // isPlainFile is true when the listing itself shows a regular file (not a
  // link, a directory or a device), so that no status query is needed to
  // count it; false when it shows something else or the host does not tell.
  bool Next(std::string& name, bool& isPlainFile);
  // The status of the listed name, at path (the listing's directory, the
  // separator and name), as QueryStatus(path) gives it; looked up from the
  // open listing where the host allows, so the path is not walked again.
  FileStatus StatusOf(const std::string& name, const std::string& path) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarlix::platform

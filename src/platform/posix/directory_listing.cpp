// Directory listings on POSIX hosts.
#include "platform/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/host_status.h"

namespace quarlix::platform {

// Holds the stream opendir gave, or null when the folder could not be opened; every method checks
// for null first, so a failed listing yields no names.
struct DirectoryListing::State {
  DIR* dir = nullptr;
};

DirectoryListing::DirectoryListing(const std::string& path) : state_(std::make_unique<State>()) {
  state_->dir = ::opendir(path.c_str());
}

DirectoryListing::~DirectoryListing() {
  if (state_->dir != nullptr) ::closedir(state_->dir);
}

bool DirectoryListing::IsOpen() const { return state_->dir != nullptr; }

bool DirectoryListing::Next(std::string& name, bool& isPlainFile) {
  if (state_->dir == nullptr) return false;
  const dirent* entry = ::readdir(state_->dir);
  if (entry == nullptr) return false;
  name = entry->d_name;
  // Anything else, links included, counts as not plain, so a caller must ask StatusOf before
  // passing it over.
  isPlainFile = entry->d_type == DT_REG;  // DT_UNKNOWN where the file system does not tell
  return true;
}

// Follows links (flags 0), relative to the listing's own descriptor; path is used only without a
// descriptor, and a failed query gives the default status, kUnreadable.
FileStatus DirectoryListing::StatusOf(const std::string& name, const std::string& path) const {
  const int directory = state_->dir != nullptr ? ::dirfd(state_->dir) : -1;
  if (directory < 0) return QueryStatus(path);
  struct stat info;
  if (::fstatat(directory, name.c_str(), &info, 0) != 0) return FileStatus{};
  return posix::StatusFrom(info);
}

}  // namespace quarlix::platform

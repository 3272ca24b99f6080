// Directory listings on Windows hosts.
#include "platform/directory_listing.h"

#include <cwchar>

#include "platform/paths.h"
#include "platform/windows/host_api.h"

namespace quarlix::platform {

using windows::HostPath;

// find is the search handle, open tells whether the folder could be listed, and data holds the
// entry last found.
struct DirectoryListing::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  bool open = false;
  bool pending = false;  // data holds a name not handed out yet
  WIN32_FIND_DATAW data;
};

DirectoryListing::DirectoryListing(const std::string& path) : state_(std::make_unique<State>()) {
  std::string pattern = path;
  // The search pattern names every entry: "C:\dir" becomes "C:\dir\*", while "C:\dir\" only gains
  // the "*".
  if (pattern.empty() || !platform::IsSeparator(pattern.back())) pattern.push_back('\\');
  pattern.push_back('*');
  state_->find = ::FindFirstFileW(HostPath(pattern).c_str(), &state_->data);
  if (state_->find != INVALID_HANDLE_VALUE) {
    state_->open = true;
    // FindFirstFileW has already filled data with the first entry, so Next hands that one out
    // before calling FindNextFileW.
    state_->pending = true;
  } else {
    // Only a directory with nothing in it at all (a drive's root) matches no name.
    state_->open = ::GetLastError() == ERROR_FILE_NOT_FOUND;
  }
}

DirectoryListing::~DirectoryListing() {
  if (state_->find != INVALID_HANDLE_VALUE) ::FindClose(state_->find);
}

bool DirectoryListing::IsOpen() const { return state_->open; }

bool DirectoryListing::Next(std::string& name, bool& isPlainFile) {
  // An open listing that matched nothing has no handle, so it ends here at once.
  if (state_->find == INVALID_HANDLE_VALUE) return false;
  if (!state_->pending && !::FindNextFileW(state_->find, &state_->data)) return false;
  state_->pending = false;
  name = windows::Narrow(state_->data.cFileName, std::wcslen(state_->data.cFileName));
  // A plain file has none of the directory, reparse point or device attributes.
  isPlainFile = (state_->data.dwFileAttributes & windows::kNotPlain) == 0;
  return true;
}

FileStatus DirectoryListing::StatusOf(const std::string&, const std::string& path) const {
  return QueryStatus(path);
}

}  // namespace quarlix::platform

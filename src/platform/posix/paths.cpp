// Calls by path on POSIX hosts.
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/host_status.h"

namespace quarlix::platform {

char HostSeparator() { return '/'; }

bool ColonIsAPlainCharacter() { return true; }

bool ReservesDeviceNames() { return false; }

bool FoldsNames() { return false; }

// Checks each name between slashes against NAME_MAX, including the last one. For "ab/cde": the
// first name is "ab" (2 bytes), and start moves to 3. Then find returns npos, which is capped at
// 6, so the next name is "cde" (3 bytes). Start becomes 7 and the loop ends.
bool NamesFit(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end - start > NAME_MAX) return false;
    start = end + 1;
  }
  return true;
}

FileStatus QueryStatus(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return FileStatus{};
  return posix::StatusFrom(info);
}

bool PathExists(const std::string& path) {
  struct stat info;
  // lstat, not stat, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

std::string ResolveLinks(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;  // a dangling link is replaced
  std::string result(resolved);
  // realpath with a null buffer allocates with malloc, so the result is copied first and the
  // buffer freed.
  std::free(resolved);
  return result;
}

}  // namespace quarlix::platform

// Calls by path on Windows hosts.
#include "platform/paths.h"

#include <algorithm>

#include "platform/windows/host_api.h"

namespace quarlix::platform {

using windows::HostPath;
using windows::kShareAll;

char HostSeparator() { return '\\'; }

bool NamesFit(std::string_view path) {
  constexpr size_t kLongestName = 255;  // UTF-16 units, as NTFS and the API allow
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view name = path.substr(start, end - start);
    // A UTF-8 name of that many bytes or fewer is no longer in UTF-16.
    if (name.size() > kLongestName && windows::Widen(name).size() > kLongestName) return false;
    start = end + 1;
  }
  return true;
}

bool ColonIsAPlainCharacter() { return false; }

bool ReservesDeviceNames() { return true; }

bool FoldsNames() { return true; }

FileStatus QueryStatus(const std::string& path) {
  FileStatus status;
  // Opening the path follows symbolic links and junctions to their target, as
  // stat does; a directory opens only with backup semantics.
  const std::wstring hostPath = HostPath(path);
  const HANDLE handle = ::CreateFileW(hostPath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
      status.kind = FileStatus::Kind::kOther;  // a console, pipe or other device name
    } else if (::GetFileInformationByHandle(handle, &info)) {
      status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                        ? FileStatus::Kind::kDirectory
                        : FileStatus::Kind::kRegular;
      status.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
      status.identity = windows::IdentityFrom(info);
      status.links = info.nNumberOfLinks;
    }
    ::CloseHandle(handle);
    if (status.kind != FileStatus::Kind::kUnreadable) return status;
  }
  // A file that another process holds without sharing cannot be opened, but its
  // attributes can still be read; it has no identity then. A link whose target
  // could not be opened stays unreadable.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(hostPath.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return status;
  }
  status.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? FileStatus::Kind::kDirectory
                    : FileStatus::Kind::kRegular;
  status.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return status;
}

bool PathExists(const std::string& path) {
  // The attributes of a link are its own, so a dangling link exists too.
  return ::GetFileAttributesW(HostPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Symbolic links are rare on Windows and need privileges to make: an archive
// path is taken as it stands.
std::string ResolveLinks(const std::string& path) { return path; }

}  // namespace quarlix::platform

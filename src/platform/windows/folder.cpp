// Folders on Windows hosts.
#include "platform/folder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/directory_listing.h"
#include "platform/paths.h"
#include "platform/windows/host_api.h"

namespace quarlix::platform {

using windows::HostPath;
using windows::kShareAll;

// A folder on Windows is its path: every call goes by name. Reparse points
// (symbolic links, junctions) on the way below the current directory are
// refused outright, as their target is not checked.
std::optional<Folder> Folder::Open(const std::string& path) {
  std::string named = path;
  if (!named.empty() && !IsSeparator(named.back())) named.push_back('\\');
  return Folder(0, std::move(named));
}

Folder::Reach Folder::OpenBelow(const std::string& base, const std::string& relativePath,
                                std::optional<Folder>& folder, bool makeMissing) {
  folder.reset();
  std::string prefix = base;
  if (!prefix.empty() && !IsSeparator(prefix.back())) prefix.push_back('\\');
  size_t start = 0;
  while (start < relativePath.size()) {
    size_t end = relativePath.find_first_of("/\\", start);
    if (end == std::string::npos) end = relativePath.size();
    const std::string name = relativePath.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    prefix += name;
    const std::wstring hostPath = HostPath(prefix);
    DWORD attributes = ::GetFileAttributesW(hostPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && makeMissing) {
      ::CreateDirectoryW(hostPath.c_str(), nullptr);
      attributes = ::GetFileAttributesW(hostPath.c_str());
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Reach::kThroughLinkOutside;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Reach::kFailed;
    }
    prefix += '\\';
  }
  folder = Folder(0, prefix);
  return Reach::kOpened;
}

Folder::Folder(Folder&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), made_(other.made_) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  handle_ = other.handle_;
  path_ = std::move(other.path_);
  made_ = other.made_;
  return *this;
}

Folder::~Folder() = default;

// Made by name and then looked at by name: should a reparse point or a file
// stand there by then, nothing is opened and OpenBelow decides. A folder that
// stood already is never handed out as made.
std::optional<Folder> Folder::MakeFolder(const std::string& name) const {
  const std::string path = path_ + name;
  const std::wstring hostPath = HostPath(path);
  if (!::CreateDirectoryW(hostPath.c_str(), nullptr)) return std::nullopt;
  const DWORD attributes = ::GetFileAttributesW(hostPath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::nullopt;
  }
  Folder made(0, path + '\\');
  made.made_ = true;
  return made;
}

std::optional<Folder> Folder::OpenFolder(const std::string& name) const {
  const std::string path = path_ + name;
  const DWORD attributes = ::GetFileAttributesW(HostPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::nullopt;
  }
  return Folder(0, path + '\\');
}

// A folder is its path here: the parent is the path's.
std::optional<Folder> Folder::OpenParent() const {
  std::string path = path_;
  if (!path.empty()) path.pop_back();
  const size_t separator = path.find_last_of("/\\");
  if (separator == std::string::npos) return std::nullopt;
  path.resize(separator + 1);
  return Folder(0, std::move(path));
}

bool Folder::RemoveEmptyFolder(const std::string& name,
                               std::optional<FileIdentity> identity) const {
  if (identity && IdentityOf(name) != identity) return false;
  return ::RemoveDirectoryW(HostPath(path_ + name).c_str()) != 0;
}

std::optional<FileIdentity> Folder::Identity() const {
  if (path_.empty()) return IdentityOf(".");
  std::string path = path_;
  path.pop_back();
  const size_t separator = path.find_last_of("/\\");
  const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  const std::string parent =
      separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
  return Folder(0, parent).IdentityOf(name);
}

bool Folder::IsGone() const {
  return !path_.empty() && ::GetFileAttributesW(HostPath(path_).c_str()) == INVALID_FILE_ATTRIBUTES;
}

// Files without names are a POSIX feature: CreateNew and a temporary name serve.
std::optional<File> Folder::CreateUnnamed(uint32_t) const { return std::nullopt; }

Folder::Linked Folder::Link(File&, const std::string&) const { return Linked::kFailed; }

// With the right to delete, which a move of the open file needs (Replace).
// Windows files carry no POSIX permission bits: mode has nothing to give.
std::optional<File> Folder::CreateNew(const std::string& name, uint32_t) const {
  const HANDLE handle =
      windows::OpenFile(path_ + name, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return File(windows::Stored(handle));
}

std::optional<FileIdentity> Folder::IdentityOf(const std::string& name) const {
  const HANDLE handle = ::CreateFileW(
      HostPath(path_ + name).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  std::optional<FileIdentity> identity;
  if (::GetFileInformationByHandle(handle, &info)) {
    identity = windows::IdentityFrom(info);
  }
  ::CloseHandle(handle);
  return identity;
}

bool Folder::Replace(const std::string& from, const std::string& to) const {
  return ::MoveFileExW(HostPath(path_ + from).c_str(), HostPath(path_ + to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

namespace {

// path as a rename by handle takes it: the full path in the NT form.
std::wstring NtPath(const std::string& path) {
  const std::wstring hostPath = HostPath(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(hostPath.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  if (full.starts_with(L"\\\\?\\")) return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

}  // namespace

// Moved through its own handle, so that its lock holds until it has its new
// name: a run clearing the folder of dead runs' temporaries meanwhile leaves
// it alone. Windows refuses to replace a file that is open, as the file at to
// is for a moment while another run checks it or has just moved its own file
// there: the move is tried again then, but not over a read-only file or a
// folder, which stay refused.
bool Folder::Replace(File& file, const std::string&, const std::string& to) const {
  const std::wstring target = NtPath(path_ + to);
  if (target.empty()) return false;
  const size_t nameBytes = target.size() * sizeof(wchar_t);
  const size_t size = offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t);
  std::vector<uint64_t> buffer((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, target.c_str(), nameBytes + sizeof(wchar_t));
  constexpr int kAttempts = 16;  // waits of 1, 2, 4, ... ms, at most 100: about 1 s in all
  for (int attempt = 1;; ++attempt) {
    if (::SetFileInformationByHandle(windows::Handle(file.handle_), FileRenameInfo, info,
                                     static_cast<DWORD>(size))) {
      return true;
    }
    const DWORD error = ::GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        attempt == kAttempts) {
      return false;
    }
    const DWORD attributes = ::GetFileAttributesW(HostPath(path_ + to).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | windows::kNotPlain)) != 0) {
      return false;
    }
    ::Sleep(std::min<DWORD>(DWORD{1} << (attempt - 1), 100));
  }
}

bool Folder::Remove(const std::string& name) const {
  return ::DeleteFileW(HostPath(path_ + name).c_str()) != 0;
}

bool Folder::ForEachName(const std::function<void(const std::string& name)>& visit) const {
  DirectoryListing listing(path_.empty() ? std::string(".") : path_);
  if (!listing.IsOpen()) return false;
  std::string name;
  bool isPlainFile = false;
  while (listing.Next(name, isPlainFile)) {
    if (name != "." && name != "..") visit(name);
  }
  return true;
}

bool Folder::RemoveAbandoned(const std::string& name) const {
  return windows::RemoveAbandonedFile(path_ + name);
}

bool Folder::Exchange(const std::string&, const std::string&) const { return false; }

// A new file takes its access rights and owner from its folder, and nothing is
// given to it afterwards (File::TakeOwnerAndPermissions): nothing to tell.
bool Folder::NewFileHas(uint32_t, const std::pair<uint32_t, uint32_t>&) const { return false; }
void Folder::Learn(uint32_t, const File::Found&) const {}

Folder::Existing Folder::Inspect(const std::string& name) const {
  Existing existing;
  const std::string path = path_ + name;
  const DWORD attributes = ::GetFileAttributesW(HostPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & windows::kNotPlain) != 0) {
    return existing;
  }
  const HANDLE handle = windows::OpenFile(path, GENERIC_WRITE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    existing.kind = Existing::Kind::kNotWritable;
    return existing;
  }
  ::CloseHandle(handle);
  existing.kind = Existing::Kind::kWritable;
  return existing;
}

}  // namespace quarlix::platform

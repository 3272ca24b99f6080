// Files on Windows hosts: opening, reading, writing and what is kept with them.
//
// A File holds a HANDLE opened for synchronous I/O. ReadFile and WriteFile with
// an OVERLAPPED offset move the file pointer of such a handle, so ReadAt and
// WriteAt put it back afterwards.
#include "platform/file.h"

#include <algorithm>

#include "platform/windows/host_api.h"

namespace quarlix::platform {

using windows::At;
using windows::Handle;
using windows::HostPath;
using windows::kNoHandle;
using windows::kShareAll;
using windows::OpenFile;
using windows::Stored;

namespace {

// The most one ReadFile or WriteFile call moves: their counts are 32-bit, and a
// smaller piece keeps a single call within what every device accepts.
constexpr size_t kMaxTransfer = size_t{1} << 30;

DWORD Piece(size_t remaining) { return static_cast<DWORD>(std::min(remaining, kMaxTransfer)); }

std::optional<int64_t> Position(HANDLE handle) {
  LARGE_INTEGER zero = {};
  LARGE_INTEGER position;
  if (!::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return std::nullopt;
  return position.QuadPart;
}

bool MoveTo(HANDLE handle, int64_t position) {
  LARGE_INTEGER target;
  target.QuadPart = position;
  return ::SetFilePointerEx(handle, target, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

std::optional<File> File::OpenForReading(const std::string& path) {
  // Without backup semantics a directory does not open; the check below is for
  // hosts that let it through all the same.
  const HANDLE handle = OpenFile(path, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  File file(Stored(handle));
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return file;
}

std::optional<File> File::OpenExpectedFile(const std::string& path) {
  // A directory does not open here anyway; the check is OpenForReading's.
  return OpenForReading(path);
}

std::optional<File> File::OpenForUpdate(const std::string& path) {
  const HANDLE handle = OpenFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return File(Stored(handle));
}

std::optional<File> File::CreateNew(const std::string& path) {
  const HANDLE handle = OpenFile(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return File(Stored(handle));
}

std::optional<File> File::CreateScratch(const std::string& path) {
  const HANDLE handle =
      ::CreateFileW(HostPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return File(Stored(handle));
}

File::File(File&& other) noexcept : handle_(other.handle_), error_(other.error_.load()) {
  other.handle_ = kNoHandle;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::CloseHandle(Handle(handle_));
    handle_ = other.handle_;
    error_ = other.error_.load();
    other.handle_ = kNoHandle;
  }
  return *this;
}

File::~File() {
  if (handle_ != kNoHandle) ::CloseHandle(Handle(handle_));
}

size_t File::Read(void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD got = 0;
    if (!::ReadFile(Handle(handle_), static_cast<char*>(buffer) + done, Piece(size - done), &got,
                    nullptr)) {
      error_ = true;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

size_t File::ReadAt(uint64_t offset, void* buffer, size_t size) {
  const auto position = Position(Handle(handle_));
  if (!position) {
    error_ = true;
    return 0;
  }
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    DWORD got = 0;
    if (!::ReadFile(Handle(handle_), static_cast<char*>(buffer) + done, Piece(size - done), &got,
                    &at)) {
      // A read that starts at or past the end fails with this code instead of
      // reading nothing.
      if (::GetLastError() != ERROR_HANDLE_EOF) error_ = true;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  if (!MoveTo(Handle(handle_), *position)) error_ = true;
  return done;
}

bool File::Write(const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD put = 0;
    if (!::WriteFile(Handle(handle_), static_cast<const char*>(data) + done, Piece(size - done),
                     &put, nullptr) ||
        put == 0) {
      return false;
    }
    done += put;
  }
  return true;
}

bool File::WriteAt(uint64_t offset, const void* data, size_t size) {
  const auto position = Position(Handle(handle_));
  if (!position) return false;
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + done);
    DWORD put = 0;
    if (!::WriteFile(Handle(handle_), static_cast<const char*>(data) + done, Piece(size - done),
                     &put, &at) ||
        put == 0) {
      break;
    }
    done += put;
  }
  return MoveTo(Handle(handle_), *position) && done == size;
}

std::optional<uint64_t> File::Size() {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(Handle(handle_), &size)) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

bool File::IsDirectory() {
  BY_HANDLE_FILE_INFORMATION info;
  return ::GetFileInformationByHandle(Handle(handle_), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool File::Truncate(uint64_t size) {
  // SetEndOfFile cuts at the file pointer; the pointer is put back afterwards.
  const auto position = Position(Handle(handle_));
  if (!position || size > static_cast<uint64_t>(INT64_MAX) ||
      !MoveTo(Handle(handle_), static_cast<int64_t>(size))) {
    return false;
  }
  const bool cut = ::SetEndOfFile(Handle(handle_)) != 0;
  return MoveTo(Handle(handle_), *position) && cut;
}

bool File::Sync() { return ::FlushFileBuffers(Handle(handle_)) != 0; }

void File::StartWriteback(uint64_t, uint64_t) {
  // Windows has no call that starts writing without waiting; Sync does it all.
}

void File::CopyPermissionsFrom(const std::string&) {
  // Access rights live in the ACL, which a new file inherits from its
  // directory. The only permission bit, read-only, is not worth copying: a
  // read-only file cannot be replaced by a move.
}

std::optional<File::Found> File::TakeOwnerAndPermissions(
    uint32_t, const std::optional<std::pair<uint32_t, uint32_t>>&) {
  // Access rights live in the ACL and owners in the security descriptor,
  // which a new file takes from its folder.
  return std::nullopt;
}

std::optional<FileIdentity> File::Identity() {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(Handle(handle_), &info)) return std::nullopt;
  return windows::IdentityFrom(info);
}

bool File::Close() {
  const HANDLE handle = Handle(handle_);
  handle_ = kNoHandle;
  return ::CloseHandle(handle) != 0;
}

}  // namespace quarlix::platform

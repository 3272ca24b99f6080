// Advisory file locks on Windows hosts (LockFileEx), and the removal of a
// file that a run which died left locked no longer.
#include "platform/file.h"
#include "platform/windows/host_api.h"

namespace quarlix::platform {

using windows::Handle;
using windows::HostPath;
using windows::kNoHandle;

namespace {

// Advisory locks cover one byte far past the end of any archive: Windows
// locks are enforced on reads and writes, and this byte is never read or
// written, so a lock keeps out only the runs that ask for it.
constexpr uint64_t kLockOffset = uint64_t{1} << 62;

bool LockHandle(HANDLE handle, DWORD flags) {
  OVERLAPPED at = windows::At(kLockOffset);
  return ::LockFileEx(handle, flags, 0, 1, 0, &at) != 0;
}

}  // namespace

bool File::Lock(LockKind kind) {
  return LockHandle(Handle(handle_), kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
}

bool File::TryLock(LockKind kind) {
  return LockHandle(Handle(handle_), (kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) |
                                         LOCKFILE_FAIL_IMMEDIATELY);
}

void File::ReleaseWhereReplacingNeedsIt() {
  // MoveFileEx refuses to replace a file that is open, even one shared for deletion.
  if (handle_ != kNoHandle) ::CloseHandle(Handle(handle_));
  handle_ = kNoHandle;
}

bool windows::RemoveAbandonedFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(HostPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  const HANDLE handle = windows::OpenFile(path, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool abandoned = LockHandle(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
  ::CloseHandle(handle);
  return abandoned && ::DeleteFileW(HostPath(path).c_str()) != 0;
}

}  // namespace quarlix::platform

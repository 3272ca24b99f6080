// A file of the host, opened in binary mode, and its advisory locks.
//
// Paths are narrow strings. On POSIX hosts they are the bytes the host gives
// and takes, whatever they are. On Windows they are UTF-8, turned into the
// host's UTF-16 inside the platform layer; a path that is not valid UTF-8 is
// taken in the ANSI code page (names that narrow Windows programs stored).
// Nothing else in Quarlix calls the host directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quarlix::platform {

// Whether a file held open keeps its bytes, readable by this process, when a
// run beside it removes its name: on POSIX hosts; on Windows a temporary file
// is locked instead, so that no other run removes it.
#ifdef _WIN32
inline constexpr bool kOpenFileOutlivesItsName = false;
#else
inline constexpr bool kOpenFileOutlivesItsName = true;
#endif

// Identifies a file or directory on the host, so a walk can tell a directory
// it is already inside (a symbolic-link loop) from a new one.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A file opened in binary mode. Move-only; closed on destruction if still open.
class File {
 public:
  static std::optional<File> OpenForReading(const std::string& path);
  // Opens for reading what is expected to be a plain file, without asking its
  // status: one call to the host fewer per file. A directory may open too
  // (on POSIX; its reads then fail): IsDirectory() tells.
  static std::optional<File> OpenExpectedFile(const std::string& path);
  // Read and write, no creation, no truncation.
  static std::optional<File> OpenForUpdate(const std::string& path);
  // Creates a new file that did not exist (exclusive), with the host's default
  // permissions for new files.
  static std::optional<File> CreateNew(const std::string& path);
  // Creates a scratch file in the folder of path that the host removes when it
  // is closed or its process ends, however it ends. Where the host can, the
  // file never has a name at all; otherwise it is made at path (exclusive).
  static std::optional<File> CreateScratch(const std::string& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Reads up to size bytes at the current position; returns how many were
  // read. Fewer than size means the end of the file or an error (see HadError).
  size_t Read(void* buffer, size_t size);
  // Reads up to size bytes at offset, without moving the current position.
  size_t ReadAt(uint64_t offset, void* buffer, size_t size);
  bool HadError() const { return error_.load(std::memory_order_relaxed); }

  // Writes all size bytes at the current position.
  bool Write(const void* data, size_t size);
  // Writes all size bytes at offset, without moving the current position.
  bool WriteAt(uint64_t offset, const void* data, size_t size);

  std::optional<uint64_t> Size();
  // Whether the file is a directory (false when that cannot be told).
  bool IsDirectory();
  bool Truncate(uint64_t size);
  // Makes everything written so far durable on the device.
  bool Sync();
  // Starts writing a range already written to the device, without waiting,
  // so that a later Sync has less left to wait for. Does nothing where the
  // host has no such call.
  void StartWriteback(uint64_t offset, uint64_t size);
  // Gives the file the permission bits of the file at path, where the host has them.
  void CopyPermissionsFrom(const std::string& path);
  // Gives the file the permission bits mode (0777 masks them) and, when
  // owner is given, that owner and group, where the host has them: the owner
  // only where this process may give it (root), else the group only, if it
  // is one of this user's. What the file has already is left as it is.
  // Returns what the file was found to have before, where the host tells it.
  struct Found {
    uint32_t mode = 0;  // permission bits
    uint32_t group = 0;
  };
  std::optional<Found> TakeOwnerAndPermissions(
      uint32_t mode, const std::optional<std::pair<uint32_t, uint32_t>>& owner);

  // Advisory locks, dropped by the host when the file is closed or its
  // process ends. Lock waits until the lock is held; TryLock takes the lock
  // only if nobody holds one in the way. False if the lock is not held
  // (the host refused it, or for TryLock another holds it).
  enum class LockKind { kShared, kExclusive };
  bool Lock(LockKind kind);
  bool TryLock(LockKind kind = LockKind::kExclusive);
  // Closes the file, and so drops its lock, where the host cannot replace a
  // file that is held open (Windows); elsewhere the file and its lock stay
  // until it is closed. Called just before the file is replaced.
  void ReleaseWhereReplacingNeedsIt();
  // The identity of the open file; nullopt if the host cannot tell.
  std::optional<FileIdentity> Identity();

  // Closes the file; false if the close reported a failure.
  bool Close();
  // Whether the file is still open (not closed by Close or
  // ReleaseWhereReplacingNeedsIt).
  bool IsOpen() const { return handle_ != -1; }

 private:
  friend class Folder;
  explicit File(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
  // Set by a failed read; atomic, as threads may read one file at offsets of
  // their own at the same time.
  std::atomic<bool> error_{false};
};

}  // namespace quarlix::platform

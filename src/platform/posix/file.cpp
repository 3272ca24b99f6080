// Files on POSIX hosts: opening, reading, writing and what is kept with them.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/host_status.h"

namespace quarlix::platform {

using posix::Fd;

namespace {

// The directory part of path, without its final separator ("." for a bare name).
std::string DirectoryPart(const std::string& path) {
  // Only '/' is looked for: "a/b/c" gives "a/b", "/c" gives "/" and "c" gives ".".
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::optional<File> File::OpenForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Wrapped at once, so that every return below closes the descriptor through the destructor.
  File file(fd);
  // A directory opens on POSIX but is no file to read: the reason given is
  // the one reading it would give.
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::nullopt;
  if (S_ISDIR(info.st_mode)) {
    // Closed before errno is set, so that close cannot overwrite EISDIR; the empty File left
    // behind closes nothing.
    file = File(-1);
    errno = EISDIR;
    return std::nullopt;
  }
  return file;
}

// The same open without the directory check: a directory opens and is returned.
std::optional<File> File::OpenExpectedFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return File(fd);
}

std::optional<File> File::OpenForUpdate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return File(fd);
}

std::optional<File> File::CreateNew(const std::string& path) {
  // O_EXCL fails on any name already there, a symbolic link included; 0666 is then narrowed by the
  // umask.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  return File(fd);
}

std::optional<File> File::CreateScratch(const std::string& path) {
#if defined(O_TMPFILE)
  // The file is made unnamed in the folder of path; path's final name is not used on this branch.
  const int unnamed = ::open(DirectoryPart(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return File(unnamed);
#endif
  // A file system without unnamed files: the name goes as soon as it is made.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  ::unlink(path.c_str());
  return File(fd);
}

// other keeps -1, so its destructor closes nothing; its error flag is copied.
File::File(File&& other) noexcept : handle_(other.handle_), error_(other.error_.load()) {
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // This file's own descriptor is closed before it takes the other's; moving onto itself changes
    // nothing.
    if (handle_ >= 0) ::close(Fd(handle_));
    handle_ = other.handle_;
    error_ = other.error_.load();
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) ::close(Fd(handle_));
}

// Loops until size bytes, end of file or an error, retrying on EINTR; a short count alone does not
// tell these apart, but error_ does, since end of file leaves it unset.
size_t File::Read(void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(Fd(handle_), static_cast<char*>(buffer) + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error_ = true;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// offset + done resumes after each partial read without moving the file position: offset 100, size
// 50 and a first read of 20 bytes read next at 120 for 30.
size_t File::ReadAt(uint64_t offset, void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(Fd(handle_), static_cast<char*>(buffer) + done, size - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error_ = true;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// False on an error or a write of no bytes; bytes already written stay, and error_ is not set.
bool File::Write(const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(Fd(handle_), static_cast<const char*>(data) + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool File::WriteAt(uint64_t offset, const void* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::pwrite(Fd(handle_), static_cast<const char*>(data) + done, size - done,
                                 static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

std::optional<uint64_t> File::Size() {
  struct stat info;
  if (::fstat(Fd(handle_), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

bool File::IsDirectory() {
  struct stat info;
  return ::fstat(Fd(handle_), &info) == 0 && S_ISDIR(info.st_mode);
}

bool File::Truncate(uint64_t size) {
  return ::ftruncate(Fd(handle_), static_cast<off_t>(size)) == 0;
}

bool File::Sync() { return ::fsync(Fd(handle_)) == 0; }

void File::StartWriteback(uint64_t offset, uint64_t size) {
#if defined(__linux__)
  // Only a hint: a failure shows again, if it matters, in the Sync that follows.
  ::sync_file_range(Fd(handle_), static_cast<off_t>(offset), static_cast<off_t>(size),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)size;
#endif
}

// stat follows links; the set-id and sticky bits are copied too, and a failure of either call is
// ignored.
void File::CopyPermissionsFrom(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) ::fchmod(Fd(handle_), info.st_mode & 07777);
}

// mode is cut to 0777, so set-id and sticky bits are never given; what is returned is the file's
// mode and group as found, before any change.
std::optional<File::Found> File::TakeOwnerAndPermissions(
    uint32_t mode, const std::optional<std::pair<uint32_t, uint32_t>>& owner) {
  const int fd = Fd(handle_);
  const auto bits = static_cast<mode_t>(mode & 0777);
  struct stat info;
  // Without a status the bits are set blind and nothing is reported.
  if (::fstat(fd, &info) != 0) {
    ::fchmod(fd, bits);
    return std::nullopt;
  }
  // The owner first: a change of owner clears set-id bits, which are not
  // given anyway.
  if (owner && (info.st_uid != owner->first || info.st_gid != owner->second)) {
    const auto user = static_cast<uid_t>(owner->first);
    const auto group = static_cast<gid_t>(owner->second);
    // Where the owner cannot be changed, the group alone is tried (-1 keeps the user), and that
    // failure is ignored.
    if (::fchown(fd, user, group) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), group);
  }
  if ((info.st_mode & 07777) != bits) ::fchmod(fd, bits);
  return Found{static_cast<uint32_t>(info.st_mode & 07777), static_cast<uint32_t>(info.st_gid)};
}

std::optional<FileIdentity> File::Identity() {
  struct stat info;
  if (::fstat(Fd(handle_), &info) != 0) return std::nullopt;
  return posix::IdentityOf(info);
}

// handle_ is cleared first, so the destructor never closes the descriptor again, even when close
// fails.
bool File::Close() {
  const int fd = Fd(handle_);
  handle_ = -1;
  return ::close(fd) == 0;
}

}  // namespace quarlix::platform

// The platform layer on POSIX hosts.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#if defined(__linux__)
#include <linux/openat2.h>
#endif

#include "fs/platform.h"

namespace quarlix::platform {
namespace {

int Fd(intptr_t handle) { return static_cast<int>(handle); }

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// The directory part of path, without its final separator ("." for a bare name).
std::string DirectoryPart(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

#if defined(O_PATH)
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Opens the folder at path below the folder at base through openat2's
// RESOLVE_BENEATH: links are followed only while they stay below base. -1
// with errno ENOSYS where the kernel has no openat2.
int OpenBeneath(int base, const std::string& path) {
#if defined(__linux__) && defined(SYS_openat2)
  open_how how = {};
  how.flags = static_cast<uint64_t>(kFolderFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
  }
#else
  (void)base;
  (void)path;
  errno = ENOSYS;
  return -1;
#endif
}

// Opens the folder name within the folder parent without following a link.
// A link there counts as leading outside: without openat2 nothing tells
// where it leads once the tree may change.
int OpenComponent(int parent, const std::string& name, Folder::Reach& reach) {
  const int fd = ::openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd >= 0) return fd;
  struct stat info;
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    reach = Folder::Reach::kThroughLinkOutside;
  }
  return -1;
}

}  // namespace

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

bool RemoveAbandonedFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  struct stat named;
  // Only the file that was locked, should the name have been taken over since.
  const bool abandoned =
      ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(path.c_str(), &named) == 0 && IdentityOf(named) == IdentityOf(opened);
  const bool removed = abandoned && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

char HostSeparator() { return '/'; }

bool ColonIsAPlainCharacter() { return true; }

namespace {

FileStatus StatusFrom(const struct stat& info) {
  FileStatus status;
  if (S_ISDIR(info.st_mode)) {
    status.kind = FileStatus::Kind::kDirectory;
  } else if (S_ISREG(info.st_mode)) {
    status.kind = FileStatus::Kind::kRegular;
  } else {
    status.kind = FileStatus::Kind::kOther;
  }
  status.size = static_cast<uint64_t>(info.st_size);
  status.identity = IdentityOf(info);
  status.links = static_cast<uint64_t>(info.st_nlink);
  return status;
}

}  // namespace

FileStatus QueryStatus(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return FileStatus{};
  return StatusFrom(info);
}

bool PathExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// A POSIX terminal shows the bytes it is given in its own character set.
bool WriteToConsole(std::FILE*, std::string_view) { return false; }

std::string ResolveLinks(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;  // a dangling link is replaced
  std::string result(resolved);
  std::free(resolved);
  return result;
}

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool ReplaceFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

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
  isPlainFile = entry->d_type == DT_REG;  // DT_UNKNOWN where the file system does not tell
  return true;
}

FileStatus DirectoryListing::StatusOf(const std::string& name, const std::string& path) const {
  const int directory = state_->dir != nullptr ? ::dirfd(state_->dir) : -1;
  if (directory < 0) return QueryStatus(path);
  struct stat info;
  if (::fstatat(directory, name.c_str(), &info, 0) != 0) return FileStatus{};
  return StatusFrom(info);
}

std::optional<File> File::OpenForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  File file(fd);
  // A directory opens on POSIX but is no file to read.
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  return file;
}

std::optional<File> File::OpenForUpdate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return File(fd);
}

std::optional<File> File::CreateNew(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  return File(fd);
}

std::optional<File> File::CreateScratch(const std::string& path) {
#if defined(O_TMPFILE)
  const int unnamed = ::open(DirectoryPart(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return File(unnamed);
#endif
  // A file system without unnamed files: the name goes as soon as it is made.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  ::unlink(path.c_str());
  return File(fd);
}

File::File(File&& other) noexcept : handle_(other.handle_), error_(other.error_.load()) {
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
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

void File::CopyPermissionsFrom(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) ::fchmod(Fd(handle_), info.st_mode & 07777);
}

void File::SetPermissions(uint32_t mode) {
  ::fchmod(Fd(handle_), static_cast<mode_t>(mode & 07777));
}

void File::SetOwner(uint32_t user, uint32_t group) {
  struct stat info;
  if (::fstat(Fd(handle_), &info) != 0 || (info.st_uid == user && info.st_gid == group)) return;
  // The owner only where this process may give it (root), else the group only,
  // if it is one of this user's; else the file stays as it was made.
  if (::fchown(Fd(handle_), static_cast<uid_t>(user), static_cast<gid_t>(group)) == 0) return;
  if (::fchown(Fd(handle_), static_cast<uid_t>(-1), static_cast<gid_t>(group)) != 0) return;
}

bool File::Lock(LockKind kind) {
  const int operation = kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH;
  for (;;) {
    if (::flock(Fd(handle_), operation) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void File::ReleaseWhereReplacingNeedsIt() {
  // A file held open is replaced by rename all the same.
}

bool File::TryLock() { return ::flock(Fd(handle_), LOCK_EX | LOCK_NB) == 0; }

std::optional<FileIdentity> File::Identity() {
  struct stat info;
  if (::fstat(Fd(handle_), &info) != 0) return std::nullopt;
  return IdentityOf(info);
}

bool File::Close() {
  const int fd = Fd(handle_);
  handle_ = -1;
  return ::close(fd) == 0;
}

std::optional<Folder> Folder::Open(const std::string& path) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), kFolderFlags);
  if (fd < 0) return std::nullopt;
  std::string named = path;
  if (!named.empty() && named.back() != '/') named.push_back('/');
  return Folder(fd, std::move(named));
}

Folder::Reach Folder::OpenBelow(const std::string& base, const std::string& relativePath,
                                std::optional<Folder>& folder) {
  folder.reset();
  const int current = ::open(base.empty() ? "." : base.c_str(), kFolderFlags);
  if (current < 0) return Reach::kFailed;
  std::string named = base;
  if (!named.empty() && named.back() != '/') named.push_back('/');
  Folder root(current, named);
  // Mostly the folder is there already: one call reaches it.
  bool haveOpenat2 = true;
  if (!relativePath.empty()) {
    const int whole = OpenBeneath(current, relativePath);
    if (whole >= 0) {
      folder = Folder(whole, named + relativePath + "/");
      return Reach::kOpened;
    }
    if (errno == EXDEV) return Reach::kThroughLinkOutside;
    if (errno == ENOSYS) haveOpenat2 = false;
  }
  // Component by component, so that each missing folder is made in the folder
  // just opened, never through a name that could have changed meanwhile.
  std::optional<Folder> parent;
  size_t start = 0;
  while (start < relativePath.size()) {
    size_t end = relativePath.find('/', start);
    if (end == std::string::npos) end = relativePath.size();
    const std::string name = relativePath.substr(start, end - start);
    const std::string prefix = relativePath.substr(0, end);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    const int parentFd = Fd(parent ? parent->handle_ : root.handle_);
    Reach reach = Reach::kFailed;
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
      if (haveOpenat2) {
        // The whole prefix from the current directory: a link on the way is
        // followed only while it stays below it.
        fd = OpenBeneath(current, prefix);
        if (fd < 0 && errno == ENOSYS) haveOpenat2 = false;
        if (fd < 0 && errno == EXDEV) return Reach::kThroughLinkOutside;
      }
      if (!haveOpenat2) fd = OpenComponent(parentFd, name, reach);
      if (fd < 0 && reach == Reach::kThroughLinkOutside) return reach;
      if (fd < 0 && attempt == 0 && ::mkdirat(parentFd, name.c_str(), 0777) != 0 &&
          errno != EEXIST) {
        return Reach::kFailed;
      }
    }
    if (fd < 0) return Reach::kFailed;
    parent = Folder(fd, named + prefix + "/");
  }
  if (parent) {
    folder = std::move(parent);
  } else {
    folder = std::move(root);
  }
  return Reach::kOpened;
}

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(Fd(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ >= 0) ::close(Fd(handle_));
}

std::optional<File> Folder::CreateNew(const std::string& name) const {
  const int fd =
      ::openat(Fd(handle_), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  return File(fd);
}

std::optional<FileIdentity> Folder::IdentityOf(const std::string& name) const {
  struct stat info;
  if (::fstatat(Fd(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return platform::IdentityOf(info);
}

bool Folder::Replace(const std::string& from, const std::string& to) const {
  return ::renameat(Fd(handle_), from.c_str(), Fd(handle_), to.c_str()) == 0;
}

bool Folder::Remove(const std::string& name) const {
  return ::unlinkat(Fd(handle_), name.c_str(), 0) == 0;
}

Folder::Existing Folder::Inspect(const std::string& name) const {
  Existing existing;
  struct stat info;
  if (::fstatat(Fd(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode)) {
    return existing;
  }
  // Opening for writing asks the host exactly what a user's own write would:
  // permission bits, ownership, access lists, a read-only mount.
  const int fd =
      ::openat(Fd(handle_), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    existing.kind = Existing::Kind::kNotWritable;
    return existing;
  }
  ::close(fd);
  existing.kind = Existing::Kind::kWritable;
  existing.mode = static_cast<uint32_t>(info.st_mode & 0777);
  existing.owner = {static_cast<uint32_t>(info.st_uid), static_cast<uint32_t>(info.st_gid)};
  return existing;
}

}  // namespace quarlix::platform

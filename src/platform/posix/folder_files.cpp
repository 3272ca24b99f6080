// Files in folders held open on POSIX hosts: made, linked, replaced, listed
// and inspected with the *at calls within the folder's descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/folder.h"
#include "platform/posix/host_status.h"

namespace quarlix::platform {

using posix::Fd;

#if defined(O_TMPFILE)
namespace {

// Whether linkat takes a descriptor itself: for every caller since Linux 6.10,
// before that only for one that may read any file. Learnt from the first link.
std::atomic<bool> linksDescriptors{true};

// Whether the descriptors' entries in /proc can be linked instead.
bool ProcDescriptorsReachable() {
  static const bool reachable = ::access("/proc/self/fd", X_OK) == 0;
  return reachable;
}

}  // namespace
#endif

std::optional<File> Folder::CreateUnnamed(uint32_t mode) const {
#if defined(O_TMPFILE)
  // A file that could never be named would be lost work.
  if (!linksDescriptors.load(std::memory_order_relaxed) && !ProcDescriptorsReachable()) {
    return std::nullopt;
  }
  const int fd =
      ::openat(Fd(handle_), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode & 0777));
  if (fd >= 0) return File(fd);
#endif
  return std::nullopt;
}

Folder::Linked Folder::Link(File& file, const std::string& name) const {
#if defined(O_TMPFILE)
  const int fd = Fd(file.handle_);
  if (linksDescriptors.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", Fd(handle_), name.c_str(), AT_EMPTY_PATH) == 0) return Linked::kLinked;
    if (errno == EEXIST) return Linked::kNameTaken;
    if (errno != ENOENT && errno != EPERM) return Linked::kFailed;
    // A folder removed meanwhile refuses the link too; that says nothing of
    // what linkat takes.
    if (IsGone()) return Linked::kFailed;
    linksDescriptors.store(false, std::memory_order_relaxed);
  }
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, path, Fd(handle_), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return Linked::kLinked;
  }
  return errno == EEXIST ? Linked::kNameTaken : Linked::kFailed;
#else
  (void)file;
  (void)name;
  return Linked::kFailed;
#endif
}

std::optional<File> Folder::CreateNew(const std::string& name, uint32_t mode) const {
  const int fd =
      ::openat(Fd(handle_), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               static_cast<mode_t>(mode & 0777));
  if (fd < 0) return std::nullopt;
  return File(fd);
}

std::optional<FileIdentity> Folder::IdentityOf(const std::string& name) const {
  struct stat info;
  if (::fstatat(Fd(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return posix::IdentityOf(info);
}

bool Folder::Replace(const std::string& from, const std::string& to) const {
  return ::renameat(Fd(handle_), from.c_str(), Fd(handle_), to.c_str()) == 0;
}

bool Folder::Exchange(const std::string& a, const std::string& b) const {
#if defined(RENAME_EXCHANGE)
  return ::renameat2(Fd(handle_), a.c_str(), Fd(handle_), b.c_str(), RENAME_EXCHANGE) == 0;
#else
  (void)a;
  (void)b;
  return false;
#endif
}

// A file is moved by name, open or not, and an open file at to is replaced.
bool Folder::Replace(File&, const std::string& from, const std::string& to) const {
  return Replace(from, to);
}

bool Folder::Remove(const std::string& name) const {
  return ::unlinkat(Fd(handle_), name.c_str(), 0) == 0;
}

bool Folder::ForEachName(const std::function<void(const std::string& name)>& visit) const {
  // The folder itself, reopened for reading through its own descriptor: never
  // through its path, which may lead elsewhere by now.
  const int fd = ::openat(Fd(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
#if defined(__linux__)
  // Read straight from the descriptor: opendir's checks of it cost three
  // calls a folder, as much as listing a small one.
  alignas(dirent64) char buffer[16384];
  bool whole = true;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) {
      whole = got == 0;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") visit(entry->d_name);
      at += entry->d_reclen;
    }
  }
  ::close(fd);
  return whole;
#else
  DIR* const listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  bool whole = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      whole = errno == 0;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") visit(entry->d_name);
  }
  ::closedir(listing);
  return whole;
#endif
}

bool Folder::RemoveAbandoned(const std::string& name) const {
  const int fd =
      ::openat(Fd(handle_), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  struct stat named;
  // Only the file that was locked, should the name have been taken over since.
  const bool abandoned = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                         ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         ::fstatat(Fd(handle_), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                         posix::IdentityOf(named) == posix::IdentityOf(opened);
  const bool removed = abandoned && ::unlinkat(Fd(handle_), name.c_str(), 0) == 0;
  ::close(fd);
  return removed;
}

namespace {

// What the host tells of this process in /proc/self/status, read once: it
// does not change during a run.
struct ProcessStatus {
  // Whether it may open any file for writing whatever its permission bits (it
  // holds CAP_DAC_OVERRIDE, as root does); false where that cannot be told.
  bool overridesPermissionBits = false;
};

const ProcessStatus& ThisProcess() {
  static const ProcessStatus process = [] {
    ProcessStatus status;
    std::FILE* file = std::fopen("/proc/self/status", "re");
    if (file == nullptr) return status;
    char line[256];
    unsigned long long value = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
      if (std::sscanf(line, "CapEff: %llx", &value) == 1) {
        constexpr unsigned long long kDacOverride = 1ULL << 1;
        status.overridesPermissionBits = (value & kDacOverride) != 0;
      }
    }
    std::fclose(file);
    return status;
  }();
  return process;
}

bool OverridesPermissionBits() { return ThisProcess().overridesPermissionBits; }

// Whether this user may open the regular file named name, with status info,
// for writing. The host's own answer (faccessat with AT_EACCESS: permission
// bits, ownership, groups, access lists) is asked for only where the status
// cannot give it: a process that overrides permission bits may write it, and
// the owner's bits are the owner's whole answer. Either way a file on a
// read-only mount, or an immutable one, is refused once the new file is made
// or put in its place, with the same failure.
bool MayWrite(int folder, const std::string& name, const struct stat& info) {
  static const uid_t user = ::geteuid();
  if (OverridesPermissionBits()) return true;
  if (info.st_uid == user) return (info.st_mode & S_IWUSR) != 0;
  return ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// What stands, from its status and whether this user may write it.
Folder::Existing ExistingFrom(const struct stat& info, bool writable) {
  using Kind = Folder::Existing::Kind;
  Folder::Existing existing;
  if (!S_ISREG(info.st_mode)) return existing;
  if (!writable) {
    existing.kind = Kind::kNotWritable;
    return existing;
  }
  existing.kind = Kind::kWritable;
  existing.mode = static_cast<uint32_t>(info.st_mode & 0777);
  existing.owner = {static_cast<uint32_t>(info.st_uid), static_cast<uint32_t>(info.st_gid)};
  existing.identity = posix::IdentityOf(info);
  return existing;
}

}  // namespace

// newFile_ holds a mode's bits above the group's 32, and a bit above both
// that says one is learnt.
constexpr uint64_t kLearnt = uint64_t{1} << 48;

bool Folder::NewFileHas(uint32_t mode, const std::pair<uint32_t, uint32_t>& owner) const {
  // Made by this process's user; with the bits and the group that an earlier
  // file made here with these bits got.
  static const uid_t user = ::geteuid();
  const uint64_t learnt = kLearnt | (uint64_t{mode & 07777} << 32) | owner.second;
  return owner.first == user && newFile_.load(std::memory_order_relaxed) == learnt;
}

void Folder::Learn(uint32_t mode, const File::Found& found) const {
  // Bits the umask or a default access list took away must be given each
  // time: nothing to learn then.
  if (found.mode != (mode & 07777)) return;
  newFile_.store(kLearnt | (uint64_t{found.mode} << 32) | found.group, std::memory_order_relaxed);
}

Folder::Existing Folder::Inspect(const std::string& name) const {
  struct stat info;
  if (::fstatat(Fd(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode)) {
    return {};
  }
  return ExistingFrom(info, MayWrite(Fd(handle_), name, info));
}

}  // namespace quarlix::platform

// Advisory file locks on POSIX hosts (flock), and the removal of a file that
// a run which died left locked no longer.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/posix/host_status.h"

namespace quarlix::platform {

using posix::Fd;

bool File::Lock(LockKind kind) {
  const int operation = kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH;
  for (;;) {
    if (::flock(Fd(handle_), operation) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool File::TryLock(LockKind kind) {
  return ::flock(Fd(handle_), (kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

void File::ReleaseWhereReplacingNeedsIt() {
  // A file held open is replaced by rename all the same.
}

bool RemoveAbandonedFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  struct stat named;
  // Only the file that was locked, should the name have been taken over since.
  const bool abandoned =
      ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(path.c_str(), &named) == 0 && posix::IdentityOf(named) == posix::IdentityOf(opened);
  const bool removed = abandoned && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

}  // namespace quarlix::platform

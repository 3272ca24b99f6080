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

}  // namespace quarlix::platform

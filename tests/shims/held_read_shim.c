// Loaded with LD_PRELOAD into quarlix by the order check: holds the first
// large read of the archive until the test says so, as a slow disk or a
// network file system would, so that the test can see what the run has
// already put in place and printed meanwhile.
//
//   QUARLIX_HOLD_READS_OF=BYTES  the first pread of at least BYTES waits
//   QUARLIX_HOLD_UNTIL=PATH      until a file stands at PATH (60 s at most)
//
// While it waits the shim makes PATH.held, so the test knows the read began.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static atomic_int held;

static void HoldIfFirstLarge(size_t size) {
  const char* bytes = getenv("QUARLIX_HOLD_READS_OF");
  const char* until = getenv("QUARLIX_HOLD_UNTIL");
  if (bytes == NULL || until == NULL || size < strtoull(bytes, NULL, 10)) return;
  if (atomic_exchange(&held, 1) != 0) return;
  char started[PATH_MAX];
  snprintf(started, sizeof started, "%s.held", until);
  const int marker = open(started, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (marker >= 0) close(marker);
  const struct timespec pause = {0, 10 * 1000 * 1000};
  for (int waited = 0; waited < 6000 && access(until, F_OK) != 0; ++waited) {
    nanosleep(&pause, NULL);
  }
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (real == NULL) real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  HoldIfFirstLarge(size);
  return real(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  static ssize_t (*real)(int, void*, size_t, off64_t);
  if (real == NULL) real = (ssize_t(*)(int, void*, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
  HoldIfFirstLarge(size);
  return real(fd, buffer, size, offset);
}

// Loaded with LD_PRELOAD into quarlix by the full-disk check: gives the
// current directory the room of a small file system, counted as one counts
// it: the files and folders that stand below ".", and the files and folders
// there held open that have no name (never had one, or were removed). Making
// a file or folder, or writing a file, beyond that room fails with ENOSPC.
//
//   QUARLIX_ROOM_INODES=N  files and folders at most (the directory itself aside)
//   QUARLIX_ROOM_BYTES=N   bytes of files at most
//   QUARLIX_HOLD_FIRST=1   the first file made waits until something was
//                          refused (5 s at most), so that the entries after
//                          it take the room meanwhile
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#define SHIM_WRAPS_OPEN
#include "open_wrappers.h"

#define kTracked 4096

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;  // held while room is counted and taken
static unsigned char made[kTracked];                       // descriptors of files this process made
static atomic_int refused;
static atomic_int held;

static uint64_t Limit(const char* name) {
  const char* value = getenv(name);
  return value == NULL ? UINT64_MAX : strtoull(value, NULL, 10);
}

static uint64_t inodes;
static uint64_t bytes;
static int Count(const char* path, const struct stat* info, int kind, struct FTW* walk) {
  (void)path;
  (void)kind;
  if (walk->level == 0) return 0;
  ++inodes;
  if (S_ISREG(info->st_mode)) bytes += (uint64_t)info->st_size;
  return 0;
}

// Counts what takes room now, with mutex held.
static void CountRoomTaken(void) {
  inodes = 0;
  bytes = 0;
  nftw(".", Count, 32, FTW_PHYS);
  struct stat here;
  DIR* open = opendir("/proc/self/fd");
  if (open == NULL || stat(".", &here) != 0) abort();
  for (struct dirent* entry; (entry = readdir(open)) != NULL;) {
    struct stat info;
    if (entry->d_name[0] == '.' || fstat(atoi(entry->d_name), &info) != 0) continue;
    if (info.st_dev != here.st_dev || info.st_nlink > (S_ISDIR(info.st_mode) ? 1 : 0)) continue;
    ++inodes;  // held open without a name, on this file system
    if (S_ISREG(info.st_mode)) bytes += (uint64_t)info.st_size;
  }
  closedir(open);
}

static void HoldIfFirst(void) {
  if (getenv("QUARLIX_HOLD_FIRST") == NULL || atomic_exchange(&held, 1) != 0) return;
  const struct timespec pause = {0, 5 * 1000 * 1000};
  for (int waited = 0; waited < 1000 && !atomic_load(&refused); ++waited) nanosleep(&pause, NULL);
}

// Whether one more inode fits; with mutex held.
static int InodeFits(void) {
  CountRoomTaken();
  if (inodes < Limit("QUARLIX_ROOM_INODES")) return 1;
  atomic_store(&refused, 1);
  errno = ENOSPC;
  return 0;
}

static void Track(int fd) {
  if (fd >= 0 && fd < kTracked) made[fd] = 1;
}

static int Creates(int flags) {
  return (flags & O_TMPFILE) == O_TMPFILE || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
}

static int OpenAt(const char* symbol, int directory, const char* path, int flags, mode_t mode) {
  int (*real)(int, const char*, int, ...) =
      (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, symbol);
  if (!Creates(flags)) return real(directory, path, flags, mode);
  HoldIfFirst();
  pthread_mutex_lock(&mutex);
  int fd = -1;
  if (InodeFits()) {
    fd = real(directory, path, flags, mode);
    Track(fd);
  }
  const int error = errno;
  pthread_mutex_unlock(&mutex);
  errno = error;
  return fd;
}

int mkdirat(int directory, const char* path, mode_t mode) {
  static int (*real)(int, const char*, mode_t);
  if (real == NULL) real = (int (*)(int, const char*, mode_t))dlsym(RTLD_NEXT, "mkdirat");
  pthread_mutex_lock(&mutex);
  const int result = InodeFits() ? real(directory, path, mode) : -1;
  const int error = errno;
  pthread_mutex_unlock(&mutex);
  errno = error;
  return result;
}

int mkdir(const char* path, mode_t mode) { return mkdirat(AT_FDCWD, path, mode); }

// Whether size more bytes of a file this process made fit; with mutex held.
static int BytesFit(int fd, size_t size) {
  if (fd < 0 || fd >= kTracked || !made[fd]) return 1;
  CountRoomTaken();
  if (bytes + size <= Limit("QUARLIX_ROOM_BYTES")) return 1;
  atomic_store(&refused, 1);
  errno = ENOSPC;
  return 0;
}

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (fd < 0 || fd >= kTracked || !made[fd]) return real(fd, data, size);
  pthread_mutex_lock(&mutex);
  const ssize_t result = BytesFit(fd, size) ? real(fd, data, size) : -1;
  const int error = errno;
  pthread_mutex_unlock(&mutex);
  errno = error;
  return result;
}

int close(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  if (fd >= 0 && fd < kTracked) {
    pthread_mutex_lock(&mutex);
    made[fd] = 0;
    const int result = real(fd);
    pthread_mutex_unlock(&mutex);
    return result;
  }
  return real(fd);
}

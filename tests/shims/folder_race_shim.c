// Loaded with LD_PRELOAD into quarlix by the race checks: changes a folder at
// the exact moment a race with another process would, so that a run that
// trusts what it checked earlier is caught every time.
//
//   QUARLIX_SWAP_ON_LISTING=NAME   swaps a folder whose path ends in /NAME for
//                                  a link when it is about to be listed
//   QUARLIX_SWAP_AFTER_MKDIR=NAME  the same right after a folder NAME is made
//   QUARLIX_SWAP_TO=PATH           the folder the link leads to
//   QUARLIX_REMOVE_FOLDER=NAME     removes the (empty) folder NAME, as another
//                                  run cleaning up would, when a file is about
//   QUARLIX_REMOVE_AT=create|link  to be made in it, or linked in it
//
// The folder swapped away is kept, renamed NAME.swapped. Each change is made once.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "open_wrappers.h"

static int swapped;
static int removed;

static int EndsWithComponent(const char* path, const char* name) {
  const size_t pathLength = strlen(path);
  const size_t nameLength = strlen(name);
  if (pathLength > 0 && path[pathLength - 1] == '/') return 0;
  return pathLength >= nameLength && strcmp(path + pathLength - nameLength, name) == 0 &&
         (pathLength == nameLength || path[pathLength - nameLength - 1] == '/');
}

// Renames the folder at path (relative to directory) away and puts a link to
// QUARLIX_SWAP_TO in its place.
static void Swap(int directory, const char* path) {
  const char* target = getenv("QUARLIX_SWAP_TO");
  if (target == NULL || swapped) return;
  swapped = 1;
  char away[PATH_MAX];
  snprintf(away, sizeof away, "%s.swapped", path);
  if (renameat(directory, path, directory, away) != 0) abort();
  if (symlinkat(target, directory, path) != 0) abort();
}

DIR* opendir(const char* path) {
  static DIR* (*real)(const char*);
  if (real == NULL) real = (DIR * (*)(const char*)) dlsym(RTLD_NEXT, "opendir");
  const char* name = getenv("QUARLIX_SWAP_ON_LISTING");
  char trimmed[PATH_MAX];
  snprintf(trimmed, sizeof trimmed, "%s", path);
  for (size_t n = strlen(trimmed); n > 1 && trimmed[n - 1] == '/'; --n) trimmed[n - 1] = '\0';
  if (name != NULL && EndsWithComponent(trimmed, name)) Swap(AT_FDCWD, trimmed);
  return real(path);
}

// Swaps the folder that the descriptor fd, about to be listed, is.
static void SwapOnListing(int fd) {
  const char* name = getenv("QUARLIX_SWAP_ON_LISTING");
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t got = readlink(link, path, sizeof path - 1);
  if (name != NULL && got > 0) {
    path[got] = '\0';
    if (EndsWithComponent(path, name)) Swap(AT_FDCWD, path);
  }
}

DIR* fdopendir(int fd) {
  static DIR* (*real)(int);
  if (real == NULL) real = (DIR * (*)(int)) dlsym(RTLD_NEXT, "fdopendir");
  SwapOnListing(fd);
  return real(fd);
}

// A folder listed straight from its descriptor: swapped before its first read.
ssize_t getdents64(int fd, void* buffer, size_t size) {
  static ssize_t (*real)(int, void*, size_t);
  if (real == NULL) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "getdents64");
  if (lseek(fd, 0, SEEK_CUR) == 0) SwapOnListing(fd);
  return real(fd, buffer, size);
}

int mkdirat(int directory, const char* path, mode_t mode) {
  static int (*real)(int, const char*, mode_t);
  if (real == NULL) real = (int (*)(int, const char*, mode_t))dlsym(RTLD_NEXT, "mkdirat");
  const int made = real(directory, path, mode);
  const char* name = getenv("QUARLIX_SWAP_AFTER_MKDIR");
  if (made == 0 && name != NULL && EndsWithComponent(path, name)) Swap(directory, path);
  return made;
}

// Removes the folder that fd is, if its path ends in QUARLIX_REMOVE_FOLDER
// and this is the moment.
static void RemoveFolderOf(int fd, const char* moment) {
  const char* name = getenv("QUARLIX_REMOVE_FOLDER");
  const char* at = getenv("QUARLIX_REMOVE_AT");
  if (at == NULL || strcmp(at, moment) != 0) return;
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t got = readlink(link, path, sizeof path - 1);
  if (name == NULL || removed || got <= 0) return;
  path[got] = '\0';
  if (EndsWithComponent(path, name) && rmdir(path) == 0) removed = 1;
}

int linkat(int from, const char* fromPath, int to, const char* toPath, int flags) {
  static int (*real)(int, const char*, int, const char*, int);
  if (real == NULL)
    real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  RemoveFolderOf(to, "link");
  return real(from, fromPath, to, toPath, flags);
}

static int OpenAt(const char* symbol, int directory, const char* path, int flags, mode_t mode) {
  int (*real)(int, const char*, int, ...) =
      (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, symbol);
  if ((flags & O_TMPFILE) == O_TMPFILE) RemoveFolderOf(directory, "create");
  return real(directory, path, flags, mode);
}

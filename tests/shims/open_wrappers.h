// The open calls a shim stands in for, each handing its arguments to the
// shim's own OpenAt (symbol: the call to pass them on to). The mode is read
// only where the flags create a file, as the C library reads it. open and
// open64 too where the shim defines SHIM_WRAPS_OPEN before including this.
#pragma once

#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

static int OpenAt(const char* symbol, int directory, const char* path, int flags, mode_t mode);

#define SHIM_OPEN_MODE(flags)                   \
  mode_t mode = 0;                              \
  if (((flags) & (O_CREAT | O_TMPFILE)) != 0) { \
    va_list rest;                               \
    va_start(rest, flags);                      \
    mode = va_arg(rest, mode_t);                \
    va_end(rest);                               \
  }

int openat(int directory, const char* path, int flags, ...) {
  SHIM_OPEN_MODE(flags)
  return OpenAt("openat", directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  SHIM_OPEN_MODE(flags)
  return OpenAt("openat64", directory, path, flags, mode);
}

#if defined(SHIM_WRAPS_OPEN)
int open(const char* path, int flags, ...) {
  SHIM_OPEN_MODE(flags)
  return OpenAt("openat", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  SHIM_OPEN_MODE(flags)
  return OpenAt("openat64", AT_FDCWD, path, flags, mode);
}
#endif

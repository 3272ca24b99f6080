// What the POSIX units of the platform layer share: handles as descriptors,
// and what a stat call tells as the layer's own types.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/file.h"
#include "platform/paths.h"

namespace quarlix::platform::posix {

inline int Fd(intptr_t handle) { return static_cast<int>(handle); }

inline FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

inline FileStatus StatusFrom(const struct stat& info) {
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
  constexpr mode_t kReadByAll = S_IRUSR | S_IRGRP | S_IROTH;
  status.readableByAll = (info.st_mode & kReadByAll) == kReadByAll;
  return status;
}

}  // namespace quarlix::platform::posix

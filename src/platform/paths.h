// Host paths: their separators, and calls on the host's file system by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace quarlix::platform {

// The separator the scanner joins paths with: '/' on POSIX, '\' on Windows.
char HostSeparator();

// Whether c separates the components of a host path: '/' on every host, and
// the host's own separator.
inline bool IsSeparator(char c) { return c == '/' || c == HostSeparator(); }

// Where the last component of a host path begins: just after its last
// separator, or 0 when it has none.
inline size_t FinalComponentAt(std::string_view path) {
  size_t at = path.size();
  while (at > 0 && !IsSeparator(path[at - 1])) --at;
  return at;
}

// Whether ':' is a character of file names like any other: on POSIX hosts; on
// Windows it names a drive or a stream of another file.
bool ColonIsAPlainCharacter();

// Whether the host takes some names for devices wherever they stand (CON,
// NUL, COM1, ... on Windows), so that no file or folder can have them: on
// Windows, not on POSIX hosts.
bool ReservesDeviceNames();

// Whether the host takes names that differ only in ASCII case, or in trailing
// dots and spaces, for one: Windows does, POSIX hosts do not.
bool FoldsNames();

// name as a host that folds names compares it: ASCII letters in lower case,
// without the dots and spaces at its end ("Read Me. " and "read me" name one
// file on Windows). The same on every host, for names that are to differ
// wherever they are used.
std::string FoldName(std::string_view name);

// Whether every name along path (split at '/' and at the host's separator) is
// short enough for the host to make: 255 bytes on POSIX hosts, 255 UTF-16
// units on Windows. A path of any length works otherwise.
bool NamesFit(std::string_view path);

struct FileStatus {
  enum class Kind {
    kUnreadable,  // the status query failed (missing path, dangling link, no access)
    kRegular,
    kDirectory,
    kOther,  // FIFO, socket, device: never stored
  };
  Kind kind = Kind::kUnreadable;
  uint64_t size = 0;
  FileIdentity identity;
  uint64_t links = 1;  // the names the file has (hard links); 1 where the host does not tell
  // Whether every user may read it (POSIX read permission for its owner, its
  // group and all others); false where the host does not tell.
  bool readableByAll = false;
};

// The status of path, following symbolic links.
FileStatus QueryStatus(const std::string& path);

// Whether anything exists at path, a dangling symbolic link included.
bool PathExists(const std::string& path);

// The file that writing to path reaches: path itself, or, where path is a
// symbolic link, the file it leads to, so that a new archive replaces that file
// and not the link.
std::string ResolveLinks(const std::string& path);

}  // namespace quarlix::platform

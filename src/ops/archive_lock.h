// Runs on one archive take turns: every run that writes an archive (create,
// pack, add) holds an exclusive lock on it from its first read to its last
// write, and listing and extraction hold a shared one. The locks are the
// host's advisory locks, which it drops when a process ends, so a killed run
// never leaves one behind. A run that has to wait says so (the events'
// WaitingForArchive), and the command line tells a person at a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace quarlix {

// Opens the archive at path for reading and locks it, waiting for any run
// that holds a lock in the way. A run that replaced the archive meanwhile
// leaves path naming another file: that file is then opened and locked
// instead, so the caller always holds the file that path names. nullopt if it
// cannot be opened. Where the host refuses locks (some network file systems)
// the archive is opened all the same, unlocked. waiting, if given, is called
// once before the first wait.
std::optional<platform::File> OpenLockedArchive(const std::string& path,
                                                platform::File::LockKind kind,
                                                const std::function<void()>& waiting = {});

// An archive's file, open and locked, and its size.
struct LockedArchive {
  platform::File file;
  uint64_t size = 0;
};

// OpenLockedArchive, failing with "Could not open file" where the archive
// cannot be opened or its size read. shownAs names it in the message (path
// when empty).
LockedArchive OpenArchiveLocked(const std::string& path, platform::File::LockKind kind,
                                const std::function<void()>& waiting = {},
                                std::string_view shownAs = {});

}  // namespace quarlix

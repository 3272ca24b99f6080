// The host's file-system calls, behind one small interface. One unit per host
// implements it (platform_posix.cpp, platform_windows.cpp), chosen by the build;
// nothing else in Quarlix calls the host directly.
//
// Paths are narrow strings. On POSIX hosts they are the bytes the host gives
// and takes, whatever they are. On Windows they are UTF-8, turned into the
// host's UTF-16 inside this layer; a path that is not valid UTF-8 is taken in
// the ANSI code page (names that narrow Windows programs stored).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarlix::platform {

// The separator the scanner joins paths with: '/' on POSIX, '\' on Windows.
char HostSeparator();

// Whether ':' is a character of file names like any other: on POSIX hosts; on
// Windows it names a drive or a stream of another file.
bool ColonIsAPlainCharacter();

// The program's arguments in the form paths take here: argv as it is on POSIX
// hosts; on Windows the wide command line as UTF-8 (argv is in the ANSI code
// page there and loses characters it cannot show).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Writes text, held as paths are, to stream when stream is an interactive
// console that shows characters rather than bytes (Windows), so that a person
// sees the characters the text names. False, with nothing written, when
// stream is anything else: then the caller writes the bytes themselves.
bool WriteToConsole(std::FILE* stream, std::string_view text);

// Identifies a directory on the host, so a walk can tell a directory it is
// already inside (a symbolic-link loop) from a new one.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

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
};

// The status of path, following symbolic links.
FileStatus QueryStatus(const std::string& path);

// Whether anything exists at path, a dangling symbolic link included.
bool PathExists(const std::string& path);

// The file that writing to path reaches: path itself, or, where path is a
// symbolic link, the file it leads to, so that a new archive replaces that file
// and not the link.
std::string ResolveLinks(const std::string& path);

// Creates one directory; false if it could not be created.
bool MakeDirectory(const std::string& path);

// Removes a file (or a symbolic link itself); false if nothing was removed.
bool RemoveFile(const std::string& path);

// Moves from over to, replacing whatever file or link stands at to, in one step
// where the host allows it. False if it failed; from then still exists.
bool ReplaceFile(const std::string& from, const std::string& to);

// Whether standard output is a terminal (not a file or a pipe).
bool StandardOutputIsTerminal();

// Makes a write to a closed pipe fail with an error instead of ending the
// process, so that a run whose reader went away still puts its files in place.
void IgnoreBrokenPipe();

// Removes the file at path if it is a regular file that no living process
// holds locked (see File::TryLock): the temporary file of a run that died.
// False if nothing was removed.
bool RemoveAbandonedFile(const std::string& path);

// Lists the names in one directory, in the host's order, "." and ".." included
// where the host lists them.
class DirectoryListing {
 public:
  explicit DirectoryListing(const std::string& path);
  ~DirectoryListing();
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  bool IsOpen() const;
  // The next name; false at the end or on a failure to read further.
  // isPlainFile is true when the listing itself shows a regular file (not a
  // link, a directory or a device), so that no status query is needed to
  // count it; false when it shows something else or the host does not tell.
  bool Next(std::string& name, bool& isPlainFile);
  // The status of the listed name, at path (the listing's directory, the
  // separator and name), as QueryStatus(path) gives it; looked up from the
  // open listing where the host allows, so the path is not walked again.
  FileStatus StatusOf(const std::string& name, const std::string& path) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A file opened in binary mode. Move-only; closed on destruction if still open.
class File {
 public:
  static std::optional<File> OpenForReading(const std::string& path);
  // Read and write, no creation, no truncation.
  static std::optional<File> OpenForUpdate(const std::string& path);
  // Creates a new file that did not exist (exclusive), with the host's default
  // permissions for new files.
  static std::optional<File> CreateNew(const std::string& path);
  // Creates a scratch file in the folder of path that the host removes when it
  // is closed or its process ends, however it ends. Where the host can, the
  // file never has a name at all; otherwise it is made at path (exclusive).
  static std::optional<File> CreateScratch(const std::string& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Reads up to size bytes at the current position; returns how many were
  // read. Fewer than size means the end of the file or an error (see HadError).
  size_t Read(void* buffer, size_t size);
  // Reads up to size bytes at offset, without moving the current position.
  size_t ReadAt(uint64_t offset, void* buffer, size_t size);
  bool HadError() const { return error_.load(std::memory_order_relaxed); }

  // Writes all size bytes at the current position.
  bool Write(const void* data, size_t size);
  // Writes all size bytes at offset, without moving the current position.
  bool WriteAt(uint64_t offset, const void* data, size_t size);

  std::optional<uint64_t> Size();
  bool Truncate(uint64_t size);
  // Makes everything written so far durable on the device.
  bool Sync();
  // Starts writing a range already written to the device, without waiting,
  // so that a later Sync has less left to wait for. Does nothing where the
  // host has no such call.
  void StartWriteback(uint64_t offset, uint64_t size);
  // Gives the file the permission bits of the file at path, where the host has them.
  void CopyPermissionsFrom(const std::string& path);
  // Gives the file these permission bits (07777 masks them), where the host has them.
  void SetPermissions(uint32_t mode);
  // Gives the file this owner and group, where the host has them and this
  // process may give them (root; a user only a group of theirs); else nothing.
  void SetOwner(uint32_t user, uint32_t group);

  // Advisory locks, dropped by the host when the file is closed or its
  // process ends. Lock waits until the lock is held; TryLock takes an
  // exclusive lock only if nobody holds one. False if the lock is not held
  // (the host refused it, or for TryLock another holds it).
  enum class LockKind { kShared, kExclusive };
  bool Lock(LockKind kind);
  bool TryLock();
  // Closes the file, and so drops its lock, where the host cannot replace a
  // file that is held open (Windows); elsewhere the file and its lock stay
  // until it is closed. Called just before the file is replaced.
  void ReleaseWhereReplacingNeedsIt();
  // The identity of the open file; nullopt if the host cannot tell.
  std::optional<FileIdentity> Identity();

  // Closes the file; false if the close reported a failure.
  bool Close();

 private:
  friend class Folder;
  explicit File(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
  // Set by a failed read; atomic, as threads may read one file at offsets of
  // their own at the same time.
  std::atomic<bool> error_{false};
};

// A folder held open, in which files are made, replaced and removed by name,
// whatever happens to the path that led to it afterwards. Move-only; threads
// may use one folder at the same time.
class Folder {
 public:
  // Opens the folder at path as it stands, links followed ("" is the current
  // directory); nullopt if it cannot be opened.
  static std::optional<Folder> Open(const std::string& path);

  enum class Reach {
    kOpened,
    kThroughLinkOutside,  // a component is a link that leads out of the current directory
    kFailed,              // a component is not a folder, or could not be made or opened
  };
  // Opens the folder at relativePath ('/' separates, and the host's separator
  // too; no ".." components; "" for base itself) below the folder base ("" for
  // the current directory), making every missing folder on the way. Never
  // leaves base: a link on the way that leads out of it is refused (where the
  // host cannot tell where a link leads, every link is refused).
  static Reach OpenBelow(const std::string& base, const std::string& relativePath,
                         std::optional<Folder>& folder);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // Creates a new file (exclusive) named name in the folder, with the host's
  // default permissions for new files; a link at name is never followed.
  std::optional<File> CreateNew(const std::string& name) const;
  // The identity of what stands at name, links not followed.
  std::optional<FileIdentity> IdentityOf(const std::string& name) const;
  // Moves from over to, both in this folder, replacing a file or link at to.
  bool Replace(const std::string& from, const std::string& to) const;
  bool Remove(const std::string& name) const;

  // What replacing the entry at name would replace.
  struct Existing {
    enum class Kind {
      kNone,  // nothing, or something that is not a regular file (a link is replaced, not followed)
      kWritable,     // a regular file that this user could open for writing
      kNotWritable,  // a regular file that this user could not open for writing
    };
    Kind kind = Kind::kNone;
    uint32_t mode = 0;  // its permission bits, for kWritable
    // Its owner and group, for kWritable, where the host has them.
    std::optional<std::pair<uint32_t, uint32_t>> owner;
  };
  Existing Inspect(const std::string& name) const;

  // The path the folder was opened by, with a trailing separator ("" for the
  // current directory): for messages and for listing it.
  const std::string& path() const { return path_; }

 private:
  Folder(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_;
  std::string path_;
};

}  // namespace quarlix::platform

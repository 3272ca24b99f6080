// A folder of the host held open, in which files are made, replaced and
// removed by name.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/file.h"

namespace quarlix::platform {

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
  // host cannot tell where a link leads, every link is refused). With
  // makeMissing false, a missing folder fails instead of being made.
  static Reach OpenBelow(const std::string& base, const std::string& relativePath,
                         std::optional<Folder>& folder, bool makeMissing = true);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // Makes the folder name in this one and opens it, never through a link.
  // nullopt if anything stands at name already, it cannot be made, or what
  // stands there once made is not a plain folder: OpenBelow then reaches it or
  // says why. A folder given is one this call made (see made()).
  std::optional<Folder> MakeFolder(const std::string& name) const;
  // Whether this folder was made by MakeFolder: nothing stood in it then, so
  // whatever stands in it later was put there by this process or by another
  // run beside it.
  bool made() const { return made_; }
  // Opens the folder name that stands in this one, never through a link:
  // nullopt if name is a link, not a folder, or missing.
  std::optional<Folder> OpenFolder(const std::string& name) const;
  // Opens the folder that holds this one, whatever its path is by now;
  // nullopt where the host cannot tell.
  std::optional<Folder> OpenParent() const;
  // Removes the folder name if it is empty and, when identity is given, is
  // that folder; false if nothing was removed.
  bool RemoveEmptyFolder(const std::string& name,
                         std::optional<FileIdentity> identity = std::nullopt) const;
  // The identity of this folder itself.
  std::optional<FileIdentity> Identity() const;
  // Whether this folder has been removed since it was opened (another run
  // cleaning up, say): nothing can be made in it any more.
  bool IsGone() const;

  // Creates a new file (exclusive) named name in the folder, with the
  // permission bits mode as the host's default for new files lets them
  // through (on POSIX hosts the umask); a link at name is never followed.
  std::optional<File> CreateNew(const std::string& name, uint32_t mode = 0666) const;
  // Whether a file made here by CreateNew(name, mode) has the permission bits
  // mode and the owner and group owner from its first moment, so that nothing
  // is left to give it (File::TakeOwnerAndPermissions): as an earlier file
  // made here with mode was found to have (see Learn); false where that
  // cannot be told.
  bool NewFileHas(uint32_t mode, const std::pair<uint32_t, uint32_t>& owner) const;
  // Learns what a file made here by CreateNew(name, mode) was found to have,
  // before anything was given to it (File::TakeOwnerAndPermissions).
  void Learn(uint32_t mode, const File::Found& found) const;
  // Creates a file in the folder that has no name, with the permission bits
  // mode as the host's default for new files lets them through (on POSIX
  // hosts the umask): it is gone however the run ends unless Link names it.
  // nullopt where the host or the file system has no such files (then
  // CreateNew serves), or it cannot be made.
  std::optional<File> CreateUnnamed(uint32_t mode = 0666) const;
  enum class Linked {
    kLinked,
    kNameTaken,  // something stands at the name already; it is untouched
    kFailed,
  };
  // Gives file, made by CreateUnnamed in this folder, the name name here, in
  // one step, only if nothing stands there yet.
  Linked Link(File& file, const std::string& name) const;
  // The identity of what stands at name, links not followed.
  std::optional<FileIdentity> IdentityOf(const std::string& name) const;
  // Moves from over to, both in this folder, replacing a file or link at to.
  bool Replace(const std::string& from, const std::string& to) const;
  // Swaps what stands at a and at b, both in this folder, in one step; false
  // where the host cannot (then Replace serves), or either is missing.
  bool Exchange(const std::string& a, const std::string& b) const;
  // The same for file, made by CreateNew here and open under the name from:
  // it stays open, and so keeps its lock, until it has the name to. While
  // another process holds the file at to open for a moment (Windows refuses
  // to replace it then), the move is tried again, for up to about a second.
  bool Replace(File& file, const std::string& from, const std::string& to) const;
  bool Remove(const std::string& name) const;

  // Calls visit with each name in this folder, as the host lists them ("."
  // and ".." left out), listed through the folder held open: whatever now
  // stands at the path it was opened by is never listed instead. False if
  // the folder could not be listed to its end.
  bool ForEachName(const std::function<void(const std::string& name)>& visit) const;
  // Removes the file name in this folder if it is a regular file that no
  // living process holds locked (see File::TryLock): the temporary file of a
  // run that died. A link at name is never followed. False if nothing was
  // removed.
  bool RemoveAbandoned(const std::string& name) const;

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
    std::optional<FileIdentity> identity;  // of the regular file found, for kWritable
  };
  Existing Inspect(const std::string& name) const;

  // The path the folder was opened by, with a trailing separator ("" for the
  // current directory): for messages and for listing it.
  const std::string& path() const { return path_; }

 private:
  Folder(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_;
  std::string path_;
  bool made_ = false;
  // A file made here lately with permission bits that came out whole: those
  // bits, and the group it got (see Learn); 0 until one is learnt.
  mutable std::atomic<uint64_t> newFile_{0};
};

}  // namespace quarlix::platform

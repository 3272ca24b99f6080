// A file written completely beside its destination and then put in its place
// in one step, so the destination is either the old file or the complete new
// one. Removed again if it is never committed.
//
// Where the host allows, the file has no name until it is whole and is then
// linked under the destination's name: nothing is left of it however the run
// ends. Otherwise, and to replace a file already there, it has a temporary
// name, moved over the destination. Every temporary name begins with
// ".quarlix-" and ends with ".tmp", and its file is held locked until it has
// been moved (or removed), so that a run can tell the files that a killed run
// left behind from those of a run still going; except a file made to replace
// another where an open file outlives its name (CreateForReplacing), which
// cannot be lost while it is held open: should its temporary name be removed
// by a run cleaning up, it is named again.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/folder.h"

namespace quarlix {

class TemporaryFile {
 public:
  // Creates the temporary file beside destination, a path; false if it cannot be created.
  bool Create(const std::string& destination);
  // Creates it in folder, for the destination named name there; without a
  // name where the host allows, when unnamed is true.
  bool Create(std::shared_ptr<const platform::Folder> folder, const std::string& name,
              bool unnamed = false);
  // Creates it in folder to replace the file at name, with the permission
  // bits mode where the host lets them through (see
  // File::TakeOwnerAndPermissions for the rest), under a temporary name, not
  // locked where the host can name the file again (see Commit): should a run
  // beside this one take that name for a dead run's and remove it, the file,
  // still held open, is named again.
  bool CreateForReplacing(std::shared_ptr<const platform::Folder> folder, const std::string& name,
                          uint32_t mode);
  // For an empty file in folder, for the destination named name there: nothing
  // is made until PlaceIfNameFree, which makes a new name's file straight
  // under it, whole from its first moment. Counts as unnamed until then.
  void CreateEmpty(std::shared_ptr<const platform::Folder> folder, const std::string& name);
  // For such a file whose name is taken: makes it under a temporary name, for
  // MoveIntoPlace. False if it cannot be made.
  bool MakeEmptyForReplacing();
  ~TemporaryFile();

  platform::File& file() { return *file_; }
  const platform::Folder& folder() const { return *folder_; }
  const std::string& destination() const { return destination_; }
  // Whether the file has no name yet (see PlaceIfNameFree).
  bool unnamed() const { return unnamed_; }
  // Whether the file is empty and not made yet (see CreateEmpty).
  bool emptyToMake() const { return unnamed_ && !file_; }

  // Where the host can, and the file at the destination is still the one
  // with identity when this is put in place, the two are exchanged rather
  // than this renamed over it, and the replaced file, under the temporary
  // name, is removed when this is destroyed: what a rename over it would
  // free is freed then, wherever that happens.
  void ExchangeWith(platform::FileIdentity identity) { replacedIdentity_ = identity; }

  // Gives the file the permission bits mode and, when given, the owner and
  // group of the file it replaces (see File::TakeOwnerAndPermissions).
  void TakeOver(uint32_t mode, const std::optional<std::pair<uint32_t, uint32_t>>& owner);

  // Flushes to the device (when durable), moves the file over the destination
  // and closes it. False if any step failed; the file is then removed.
  bool Commit(bool durable);

  // Commit(false), for a file finished earlier: it stays open, and so
  // locked, until it is moved.
  bool MoveIntoPlace() { return Commit(false); }

  // For a file without a name: gives it the destination's name where nothing
  // stands there yet, and closes it. kNameTaken leaves the file as it was, for
  // MoveIntoPlace (an empty file not made yet: for Create first).
  enum class Placed { kPlaced, kNameTaken, kFailed };
  Placed PlaceIfNameFree();

  // For a file without a name whose folder was removed meanwhile: makes
  // folder, the same folder made again, the one it is placed in. False once
  // the file has a name.
  bool MoveToFolder(std::shared_ptr<const platform::Folder> folder);

 private:
  // Links the file without a name under a fresh temporary name_.
  bool LinkUnderTemporaryName();
  // Gives the unnamed file a temporary name, locked.
  bool NameForReplacing();
  // For the file named unlocked by CreateForReplacing whose name a run
  // beside this one removed: writes its bytes to a fresh file, locked, under
  // a fresh temporary name (a file that has lost its name cannot be linked
  // again). False if its name still stands, or the copy failed.
  bool NameAgainIfRemoved();

  std::shared_ptr<const platform::Folder> folder_;
  std::optional<platform::File> file_;
  std::string name_;         // the temporary name in folder_
  std::string destination_;  // the destination's name in folder_
  bool onDisk_ = false;      // name_ names a file of ours that was not moved into place
  bool unnamed_ = false;     // file_ has no name at all
  bool unlocked_ = false;    // name_ names file_ without a lock (see CreateForReplacing)
  // The file this one replaces, to be exchanged with it (see ExchangeWith).
  std::optional<platform::FileIdentity> replacedIdentity_;
  // The permission bits the file was made with, where they were asked for.
  std::optional<uint32_t> madeWithMode_;
  // What TakeOver gave the file, for a copy of it.
  uint32_t mode_ = 0;
  std::optional<std::pair<uint32_t, uint32_t>> owner_;
  bool tookOver_ = false;
};

// A scratch file in the folder of besidePath, for bytes that are read back
// and never kept: it has no name where the host allows, and is gone however
// the run ends. nullopt if it cannot be created.
std::optional<platform::File> CreateScratchFile(const std::string& besidePath);

// Removes the temporary files that runs which died left in folder; those of
// runs still going are locked and stay.
void RemoveAbandonedTemporaries(const platform::Folder& folder);
// The same in the folder that holds path.
void RemoveAbandonedTemporariesBeside(const std::string& path);

}  // namespace quarlix

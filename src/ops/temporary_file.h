// A file written completely under a temporary name beside its destination and
// then moved over it in one step, so the destination is either the old file or
// the complete new one. Removed again if it is never committed.
//
// Every temporary name begins with ".quarlix-" and ends with ".tmp", and its
// file is held locked while its run lives, so that a later run can tell the
// files that a killed run left behind from those of a run still going.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/folder.h"

namespace quarlix {

class TemporaryFile {
 public:
  // Creates the temporary file beside destination, a path; false if it cannot be created.
  bool Create(const std::string& destination);
  // Creates it in folder, for the destination named name there.
  bool Create(std::shared_ptr<const platform::Folder> folder, const std::string& name);
  ~TemporaryFile();

  platform::File& file() { return *file_; }

  // Flushes to the device (when durable), closes, and moves the file over the
  // destination. False if any step failed; the temporary file is then removed.
  bool Commit(bool durable);

  // Commit(false), for a file finished earlier: it stays open, and so
  // locked, until it is moved.
  bool MoveIntoPlace() { return Commit(false); }

 private:
  std::shared_ptr<const platform::Folder> folder_;
  std::optional<platform::File> file_;
  std::string name_;         // the temporary name in folder_
  std::string destination_;  // the destination's name in folder_
  bool onDisk_ = false;      // name_ names a file of ours that was not moved into place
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

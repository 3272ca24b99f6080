// Comparing an archive with a folder: which files extracting the archive
// there would add, which it would replace with other bytes, and which files
// of the folder the archive lacks.
#pragma once

#include <string>
#include <vector>

#include "archive/archive_keys.h"
#include "ops/archive_catalogue.h"

namespace quarlix {

struct Difference {
  enum class Kind {
    kOnlyInArchive,  // no file of the entry's name in the folder
    kOnlyInFolder,   // a file under the folder that no entry names
    kDiffers,        // the file's bytes are not the entry's
  };
  Kind kind;
  // The entry's stored name, or the file's path below the folder with '/'.
  std::string name;
};

// The differences between the files extracting archive into folder would
// leave (the last entry of each name, decoded with key) and the files under
// folder as create would find them. Entries in the archive's order, then the
// folder's files in the order of their names. Throws FatalError where an
// entry does not decode or the folder cannot be read.
std::vector<Difference> CompareWithFolder(ArchiveCatalogue& archive, const ArchiveKey& key,
                                          const std::string& folder);

}  // namespace quarlix

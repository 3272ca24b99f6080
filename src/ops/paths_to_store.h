// The files to store for a list of paths, files and folders, as a command
// line names them: each folder's files under the folder's stored name (as
// create stores a folder), each file under its own. Paths may be taken from
// a base folder, their names then relative to it; files may be left out by
// pattern; and the files may be put in the order of their names, so that the
// same tree gives the same archive whatever order the host lists it in.
#pragma once

#include <string>
#include <vector>

#include "ops/files_to_store.h"

namespace quarlix {

struct PathsToStore {
  std::vector<std::string> Paths;  // as typed, relative to Base when one is given
  std::string Base;                // the folder Paths are in; empty for the current one
  // Files whose stored name, one of its folders or one of its components
  // matches one of these patterns (ops/name_patterns.h) are left out.
  std::vector<std::string> Excludes;
  bool SortByName = false;  // by the bytes of the stored names, '/' between folders
};

// Counts and collects the files now (the archive at archivePath left out,
// as create leaves it out). Throws FatalError: "Could not open file" for a
// path that is neither a file nor a folder, the scanner's and the stored
// names' failures otherwise.
FilesToStore FilesOfPaths(const PathsToStore& paths, const std::string& archivePath);

// Whether one of patterns leaves storedName out (see PathsToStore).
bool ExcludedName(const std::vector<std::string>& patterns, std::string_view storedName);

}  // namespace quarlix

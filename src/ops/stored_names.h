// The names files are stored under. Every stored name must come back out: a
// name that extraction would refuse is refused before anything is written.
//
// A scan's paths begin with the folder as it was typed. Stored, that folder
// loses what only says where the scan started, as tar does: leading "./" and
// "../" components go ("../data/a.txt" is stored as "data/a.txt"), and a
// separator typed twice, or a trailing one the scan adds to, is stored once.
#pragma once

#include <string>
#include <string_view>

#include "ops/entry_to_store.h"

namespace quarlix {

// Throws "Unsafe file name" for a name that is empty or would climb out when
// extracted (a ".." component).
void CheckStoredName(std::string_view name);

// The stored form of the typed folder, with '/' between its components and at
// its end ("" for the current folder). A root stays. Throws "Unsafe file
// name", naming folder, when a ".." is left after the leading ones.
std::string StoredFolderName(std::string_view folder);

// Throws "Unsafe file name", naming its path, for record, a file that a scan
// of a folder of scannedPrefix bytes found (the folder and the separator
// after it), when its path below the folder would climb out: a name of the
// file or a folder on the way that extraction splits at a '\\' ("x\\..").
void CheckScannedFile(const EntryToStore& record, size_t scannedPrefix);

// Checks record (CheckScannedFile) and gives it the name storedFolder (its
// folder's StoredFolderName, or "" to leave the folder out) and the path below
// the folder. Where the name changes, the file is still read from its path
// (SourcePath).
void NameScannedFile(EntryToStore& record, size_t scannedPrefix, std::string_view storedFolder);

}  // namespace quarlix

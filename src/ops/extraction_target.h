// Where an extracted entry's file is made: its folder, opened below the
// destination without ever leaving it through a link, and the temporary file
// in that folder that becomes the entry's file once it is whole.
//
// The file is made without a name where the host allows, and linked under the
// entry's name when whole: in a folder this run made, no status query, lock or
// rename is needed, and nothing of it is left however the run ends. In a
// folder that stood before, one status query tells whether a file stands at
// the name; one that does is checked before anything is decoded, and the new
// file, given its permission bits as it is made and a temporary name at once,
// is renamed over it when whole.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/messages.h"
#include "ops/temporary_file.h"
#include "platform/folder.h"

namespace quarlix {

// Opens (making what is missing) the folder parent below destination ("" for
// the current directory). Throws, naming entryName, when a link on the way
// leads outside destination or the folder cannot be made or opened.
std::shared_ptr<const platform::Folder> OpenEntryFolder(const std::string& destination,
                                                        const std::string& parent,
                                                        std::string_view entryName);

// Creates output in folder for the file name there. A file already at name
// that this user could not open for writing is not replaced; one that is
// replaced passes its permission bits on before any byte is visible under a
// name, so the new file is never readable by more users than the old one, and
// its owner and group where this run may give them (root replacing a user's
// file leaves it the user's). Set-id bits are not passed on. Throws, naming
// entryName, when the file cannot be created. An empty file (empty: nothing is
// written to output) is made only when placed.
void CreateEntryFile(std::shared_ptr<const platform::Folder> folder, const std::string& name,
                     std::string_view entryName, TemporaryFile& output, bool empty = false);

// Puts the whole file of output, made by CreateEntryFile, in its place.
enum class Placement {
  kPlaced,
  kRefused,  // a file this user could not open for writing stands there: it is untouched
  kFailed,
};
Placement PlaceEntryFile(TemporaryFile& output);

// The failure to report for an entry whose file in output was not finished
// because of failure: that the file there cannot be replaced, as when
// creating the file, before anything was decoded, had refused it.
FatalError EntryFailure(const TemporaryFile& output, std::string_view entryName,
                        FatalError failure);

}  // namespace quarlix

// Where an extracted entry's file is made: its folder, opened below the
// destination without ever leaving it through a link, and the temporary file
// in that folder that becomes the entry's file once it is whole.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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
// replaced passes its permission bits on before any byte is written, so the
// new file is never readable by more users than the old one, and its owner and
// group where this run may give them (root replacing a user's file leaves it
// the user's). Set-id bits are not passed on. Throws, naming
// entryName, when the file cannot be created.
void CreateEntryFile(std::shared_ptr<const platform::Folder> folder, const std::string& name,
                     std::string_view entryName, TemporaryFile& output);

}  // namespace quarlix

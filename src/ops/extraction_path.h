// Where an extracted entry may be written. Stored names come from the archive
// and may be hostile: a name that climbs out with ".." is refused, and a name
// that starts at a root lands below the current directory instead, as tar does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/messages.h"

namespace quarlix {

// Whether any component of name is "..", with components split at '/' and at
// '\' whatever the host.
bool HasParentComponent(std::string_view name);

// name without its leading separators and drive prefixes ("/etc/x", "\\x" and
// "C:/x" give "etc/x", "x" and "x"). A drive prefix is one only when a
// separator follows it: "n:notes.txt" stays as it is.
std::string_view StripRoot(std::string_view name);

// Whether extracting name would climb out of the destination: a ".."
// component, also once a drive prefix is dropped ("C:..\\x").
bool ClimbsOut(std::string_view name);

// Whether component, one name between separators, is one that Windows takes
// for a device wherever it stands: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1
// to LPT9 (also with a superscript 1, 2 or 3 as the digit), CONIN$ and
// CONOUT$, in any case, with any extension ("aux.txt", "nul.tar.gz"), and
// with spaces before the extension or the end ("nul ", "con .txt").
bool NamesADevice(std::string_view component);

// Refuses a stored name that extraction may not use: "Unsafe file name" for
// one that climbs out of the folder it is extracted to (ClimbsOut), and on
// Windows, where a ':' in a name is a drive or a stream of another file, one
// that still holds a ':' once its root is dropped ("a:b"), and one with a
// file or folder name that is a device's (NamesADevice: "a/CON",
// "nul/x.txt"). The name is then extracted to StripRoot(name) below that
// folder.
void CheckExtractionName(std::string_view name);
// The refusal CheckExtractionName fails with for name; nullopt if extraction
// on this host takes it.
std::optional<MessageId> ExtractionRefusal(std::string_view name);

// Where an extracted file goes, '/' separates folders on every host, and the
// host's own separator too: '\\' on Windows, where "a\\b.txt" is b.txt in a.
// Elsewhere a backslash is a character of the name.

// The folders part of path ("" for a bare name).
std::string_view ParentFolder(std::string_view path);
// The name after the last separator of path (path itself for a bare name).
std::string_view FinalComponent(std::string_view path);

// path as extraction keys it: split at '/' (and the host's separator),
// without empty and "." components, joined again with '/'. Folded, each
// component is also in lower case (ASCII) and without trailing dots and
// spaces: names a host may take for one (Windows does) give one key.
std::string ExtractionKey(std::string_view path, bool folded);

// The key under which extraction on this host writes the file of the stored
// name: two names of one key land on one file (the later one is kept).
// Folded where the host folds names (platform::FoldsNames).
std::string ExtractedFileKey(std::string_view name);

}  // namespace quarlix

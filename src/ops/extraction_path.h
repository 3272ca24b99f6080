// Where an extracted entry may be written. Stored names come from the archive
// and may be hostile: a name that climbs out with ".." is refused, and a name
// that starts at a root lands below the current directory instead, as tar does.
#pragma once

#include <string>
#include <string_view>

namespace quarlix {

// Whether any component of name is "..", with components split at '/' and at
// '\' whatever the host.
bool HasParentComponent(std::string_view name);

// Refuses ("Unsafe entry name") a stored name that climbs out of the folder it
// is extracted to: one with a ".." component as it stands or once its root or
// drive is dropped, so that "C:../x" cannot climb out once "C:" has gone.
void CheckExtractionName(std::string_view name);

// name without its leading separators and drive prefixes ("/etc/x", "\\x" and
// "C:/x" give "etc/x", "x" and "x").
std::string_view StripRoot(std::string_view name);

// Where an extracted file goes, '/' separates folders on every host, and the
// host's own separator too: '\\' on Windows, where "a\\b.txt" is b.txt in a.
// Elsewhere a backslash is a character of the name.

// The folders part of path ("" for a bare name).
std::string_view ParentFolder(std::string_view path);
// The name after the last separator of path (path itself for a bare name).
std::string_view FinalComponent(std::string_view path);

}  // namespace quarlix

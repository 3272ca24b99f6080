// The entries of an archive that a later entry hides on every host: the
// later file replaces the earlier one wherever the archive is extracted, and
// the mount shows the later one. Compact drops them, and the archive travels:
// unlike the entries that extraction on this host replaces (HiddenEntries,
// ops/archive_catalogue.h, which folds case where the host does), names are
// compared as every host takes them, after the root is dropped and split at
// '/' alone, without empty and "." components ("a.txt", "./a.txt", "/a.txt"
// are one name, and "a//b" and "a/b"); case, '\' and everything else count,
// so no host that tells two names apart loses one of them to another. On a
// host that neither folds case nor splits at '\' the two agree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_format.h"

namespace quarlix {

// The name of a stored name as hiding compares it (see above).
std::string HidingKey(std::string_view storedName);

// One flag per entry, in directory order: whether a later entry hides it on
// every host.
std::vector<bool> HiddenOnEveryHost(std::span<const DirectoryEntry> entries);

}  // namespace quarlix

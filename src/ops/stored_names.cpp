/*
 * Checks and forms the names that scanned files are stored under, refusing through Fail any name
 * that ClimbsOut judges would climb out when extracted. StoredFolderName turns the typed folder
 * into its stored form, and NameScannedFile, after the same check as CheckScannedFile, swaps a
 * record's scanned folder prefix for that form, keeping the scanned path as SourcePath.
 */
#include "ops/stored_names.h"

#include "base/messages.h"
#include "ops/extraction_path.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

using platform::IsSeparator;

// Whether a, with the host's separators read as '/', is b.
bool SameWithSlashes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Each byte must be equal, or be a host separator facing a '/' in b; "x\\" matches "x/" only
    // where the host reads '\\' as a separator.
    if (a[i] != b[i] && !(IsSeparator(a[i]) && b[i] == '/')) return false;
  }
  return true;
}

}  // namespace

void CheckStoredName(std::string_view name) {
  if (name.empty() || ClimbsOut(name)) Fail(MessageId::kUnsafeStoredName, name);
}

std::string StoredFolderName(std::string_view folder) {
  std::string stored;
  size_t at = 0;
  while (at < folder.size() && IsSeparator(folder[at])) ++at;
  if (at > 0) stored.push_back('/');
  bool leading = true;  // only "." and ".." met since the root
  while (at < folder.size()) {
    size_t end = at;
    while (end < folder.size() && !IsSeparator(folder[end])) ++end;
    const std::string_view component = folder.substr(at, end - at);
    at = end;
    while (at < folder.size() && IsSeparator(folder[at])) ++at;
    // Only components before the first other one are dropped, so "./../data/./x" becomes
    // "data/./x/"; a later ".." stays, and the check below refuses it.
    if (leading && (component == "." || component == "..")) continue;
    leading = false;
    stored.append(component).push_back('/');
  }
  if (ClimbsOut(stored)) Fail(MessageId::kUnsafeStoredName, folder);
  return stored;
}

void CheckScannedFile(const EntryToStore& record, size_t scannedPrefix) {
  const std::string_view below = std::string_view(record.Name).substr(scannedPrefix);
  if (ClimbsOut(below)) Fail(MessageId::kUnsafeStoredName, record.Name);
}

void NameScannedFile(EntryToStore& record, size_t scannedPrefix, std::string_view storedFolder) {
  CheckScannedFile(record, scannedPrefix);
  const std::string_view below = std::string_view(record.Name).substr(scannedPrefix);
  if (SameWithSlashes(std::string_view(record.Name).substr(0, scannedPrefix), storedFolder)) {
    return;  // stored as it was scanned: most often
  }
  std::string name;
  name.reserve(storedFolder.size() + below.size());
  name.append(storedFolder).append(below);
  if (record.SourcePath.empty()) record.SourcePath = record.Name;
  record.Name = std::move(name);
}

}  // namespace quarlix

/*
 * Turns typed paths into the entries to store, plus a callback that copies them out. Each folder
 * is counted, then scanned into its own range of one shared vector; each regular file becomes one
 * entry; any other path fails. Excluded names are dropped next, the rest optionally sorted, and
 * only then is the count checked against the format limit. The archive itself is left out of every
 * scan.
 */
#include "ops/paths_to_store.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/messages.h"
#include "fs/directory_scanner.h"
#include "ops/name_patterns.h"
#include "ops/stored_names.h"
#include "platform/paths.h"

namespace quarlix {
namespace {

// Patterns and sorting see the same '/'-separated form on every host.
std::string WithSlashes(std::string name) {
  std::replace(name.begin(), name.end(), platform::HostSeparator(), '/');
  return name;
}

}  // namespace

bool ExcludedName(const std::vector<std::string>& patterns, std::string_view storedName) {
  for (const std::string& pattern : patterns) {
    if (PatternSelects(pattern, storedName)) return true;
    // A pattern without a '/' stands for a name anywhere on the way.
    if (pattern.find('/') != std::string::npos) continue;
    size_t start = 0;
    while (start <= storedName.size()) {
      // find returns npos for the last component, which min turns into its end; for "a/b" the
      // steps are "a" (start 0), "b" (start 2), then start 4 ends the loop.
      const size_t slash = std::min(storedName.find('/', start), storedName.size());
      // slash > start skips the empty components of a leading or doubled '/'.
      if (slash > start && PatternSelects(pattern, storedName.substr(start, slash - start))) {
        return true;
      }
      start = slash + 1;
    }
  }
  return false;
}

FilesToStore FilesOfPaths(const PathsToStore& paths, const std::string& archivePath) {
  LeftOutFiles leftOut;
  leftOut.Add(archivePath);
  auto records = std::make_shared<std::vector<EntryToStore>>();
  for (const std::string& typed : paths.Paths) {
    const std::string path =
        paths.Base.empty() ? typed : paths.Base + platform::HostSeparator() + typed;
    const platform::FileStatus status = platform::QueryStatus(path);
    if (status.kind == platform::FileStatus::Kind::kDirectory) {
      const std::string storedFolder = StoredFolderName(typed);
      // Counting first lets the vector grow once, so CollectEntries fills exactly [first, first +
      // count).
      const uint32_t count = CountFiles(path, leftOut);
      const size_t first = records->size();
      records->resize(first + count);
      CollectEntries(path, *records, static_cast<uint32_t>(first),
                     static_cast<uint32_t>(first + count), leftOut);
      // Every scanned path begins with the folder and one separator.
      for (size_t index = first; index < records->size(); ++index) {
        // path.size() + 1 drops the folder path and its separator, leaving the name inside the
        // folder.
        NameScannedFile((*records)[index], path.size() + 1, storedFolder);
      }
    } else if (status.kind == platform::FileStatus::Kind::kRegular) {
      // A file's stored name is its typed path, as a folder's would be.
      std::string name = StoredFolderName(typed);
      while (!name.empty() && name.back() == '/') name.pop_back();
      CheckStoredName(name);
      EntryToStore record;
      record.Name = std::move(name);
      record.SourcePath = path;
      record.FileSize = status.size;
      record.Fields.USize = static_cast<uint32_t>(status.size);
      record.EmptyForAll = status.size == 0 && status.readableByAll;
      records->push_back(std::move(record));
    } else {
      Fail(MessageId::kCouldNotOpenFile, path);
    }
  }
  if (!paths.Excludes.empty()) {
    std::erase_if(*records, [&](const EntryToStore& record) {
      return ExcludedName(paths.Excludes, WithSlashes(record.Name));
    });
  }
  if (paths.SortByName) {
    std::stable_sort(records->begin(), records->end(),
                     [](const EntryToStore& left, const EntryToStore& right) {
                       return WithSlashes(left.Name) < WithSlashes(right.Name);
                     });
  }
  // Checked after exclusion, so files left out do not count toward the limit.
  if (uint64_t{records->size()} >= kFormatLimit) Fail(MessageId::kArchiveTooLarge, archivePath);
  return FilesToStore{
      static_cast<uint32_t>(records->size()),
      [records](std::vector<EntryToStore>& into, uint32_t first, const EntriesFilled& filled) {
        for (size_t index = 0; index < records->size(); ++index) {
          into[first + index] = (*records)[index];
          if (filled) filled(static_cast<uint32_t>(first + index + 1));
        }
      },
      /*CollectsAhead=*/false};
}

}  // namespace quarlix

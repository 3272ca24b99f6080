/*
 * Runs each operation the parsed options select, in a fixed order, giving each the archive path,
 * the key, the directory where needed, and the shared event sink.
 */
#include "cli/run_operations.h"

#include "ops/operations.h"

namespace quarlix {

void RunOperations(const RunState& state, OperationEvents& events) {
  const RunOptions& options = state.Options;
  const ArchiveKey& key = *state.CurrentKey;
  if (options.Decompress || options.List) {
    // With d both flags are set, so extracting takes precedence over listing.
    ListOrExtractArchive(state.ArchivePath, key,
                         options.Decompress ? ReadMode::kExtract : ReadMode::kList, events);
  }
  if (options.Compress) CreateArchive(state.ArchivePath, key, state.DirectoryPath, events);
  if (options.Add) AddToArchive(state.ArchivePath, key, state.DirectoryPath, events);
  // PackFolder takes the directory before the archive path, unlike the calls above.
  if (options.PackDropped) PackFolder(state.DirectoryPath, state.ArchivePath, key, events);
}

}  // namespace quarlix

/*
 * Runs each operation the options ask for, in a fixed order: listing or extraction, creation,
 * adding, then packing a dropped folder.
 */
#include "ops/operations.h"

namespace quarlix {

void RunOperations(const RunState& state, OperationEvents& events) {
  const RunOptions& options = state.Options;
  if (options.Decompress || options.List) ListOrExtract(state, events);
  if (options.Compress) CreateArchive(state, events);
  if (options.Add) AddToArchive(state, events);
  if (options.PackDropped) PackDroppedDirectory(state, events);
}

}  // namespace quarlix

// The four operations, run in a fixed order by RunOperations. Each reads the
// run state, reports what it does to the events, and throws FatalError on failure.
#pragma once

#include "ops/operation_events.h"
#include "ops/run_state.h"

namespace quarlix {

// Lists (l) or extracts (d, or a single archive argument) ArchivePath.
void ListOrExtract(const RunState& state, OperationEvents& events);
// Creates ArchivePath from every file under DirectoryPath (c).
void CreateArchive(const RunState& state, OperationEvents& events);
// Adds every file under DirectoryPath to the existing ArchivePath (a).
void AddToArchive(const RunState& state, OperationEvents& events);
// Packs a dropped directory into DirectoryPath.qlx, names relative to it.
void PackDroppedDirectory(const RunState& state, OperationEvents& events);

// Runs the selected operations: list or extract, create, add, pack.
void RunOperations(const RunState& state, OperationEvents& events);

}  // namespace quarlix

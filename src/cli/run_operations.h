// The fixed command line's run: the operations its letters select, in the
// order they have always run (list or extract, create, add, pack).
#pragma once

#include "cli/run_state.h"
#include "ops/operation_events.h"

namespace quarlix {

void RunOperations(const RunState& state, OperationEvents& events);

}  // namespace quarlix

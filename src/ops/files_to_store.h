// The files an operation is to store, as its caller names them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ops/entry_to_store.h"

namespace quarlix {

// How many files, and how to fill their records[first, first + Count) once
// the summary lines are out (see EntryToStore). Collect calls filled, if set,
// each time one more record is filled. With CollectsAhead, Collect runs while
// the records filled so far are stored, as the source of the store's pipeline
// (ops/entry_storer.h); otherwise it runs whole before the first entry is
// stored.
struct FilesToStore {
  uint32_t Count = 0;
  std::function<void(std::vector<EntryToStore>& records, uint32_t first,
                     const EntriesFilled& filled)>
      Collect;
  bool CollectsAhead = false;
};

}  // namespace quarlix

// The page's binding: what the worker cannot do through the C interface's
// exported functions alone. It uses only the public header.
#include <emscripten.h>

#include "quarlix/quarlix.h"

namespace {

// Posts the writer's progress to the page from the worker (see worker.js).
EM_JS(void, report_stored, (uint32_t index), {
  if (Module.onStored) Module.onStored(index);
});

int Stored(void*, uint32_t index, const char*, uint32_t, uint32_t) {
  report_stored(index);
  return 0;
}

}  // namespace

extern "C" {

// Commits the writer, reporting each entry as its bytes are written.
EMSCRIPTEN_KEEPALIVE quarlix_status quarlix_web_commit(quarlix_writer* writer) {
  const quarlix_status status = quarlix_writer_set_progress(writer, Stored, nullptr);
  if (status != QUARLIX_OK) return status;
  return quarlix_writer_commit(writer);
}
}

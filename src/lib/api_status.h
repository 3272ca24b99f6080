// How the C interface turns the core's failures into status codes and
// messages: the message of the last failure is kept for the calling thread and
// for the handle it happened on.
#pragma once

#include <mutex>
#include <string>

#include "base/messages.h"
#include "quarlix/quarlix.h"

namespace quarlix::api {

// The last failure's message of one handle. Set under a lock, as several
// threads may read one archive at once.
class ErrorSlot {
 public:
  void Set(const std::string& message);
  const char* Get() const { return message_.c_str(); }

 private:
  std::mutex mutex_;
  std::string message_;
};

quarlix_status StatusOf(MessageId id);

// Keeps the failure's message for the thread (and slot, if any) and returns
// its status.
quarlix_status Record(ErrorSlot* slot, quarlix_status status, const std::string& message);

// Runs body, which throws the core's failures, and returns QUARLIX_OK or the
// failure's status with its message recorded. Nothing escapes to C.
template <typename Body>
quarlix_status Guard(ErrorSlot* slot, Body&& body) noexcept {
  try {
    body();
    return QUARLIX_OK;
  } catch (const FatalError& error) {
    try {
      return Record(slot, StatusOf(error.Id), error.Text());
    } catch (...) {
      return QUARLIX_ERROR_NO_MEMORY;
    }
  } catch (...) {
    // std::bad_alloc, or a thread that could not be started.
    try {
      return Record(slot, QUARLIX_ERROR_NO_MEMORY,
                    std::string(MessageText(MessageId::kOutOfMemory)));
    } catch (...) {
      return QUARLIX_ERROR_NO_MEMORY;
    }
  }
}

// Fails with "Invalid argument: what" unless condition holds.
void Require(bool condition, const char* what);

}  // namespace quarlix::api

// How the C interface turns the core's failures into status codes and
// messages: the message of the last failure is kept for the calling thread and
// for the handle it happened on.
#pragma once

#include <mutex>
#include <string>

#include "base/messages.h"
#include "quarlix/quarlix.h"

namespace quarlix::api {

// The last call's failure on one handle: its message and the operating
// system's reason. Set and read under a lock, as several threads may read one
// archive at once; a reader gets a copy of its own.
class HandleError {
 public:
  void Set(const std::string& message, int systemError);
  void Clear();
  // The message, copied for the calling thread: valid until the thread's next
  // call into the library.
  const char* Get() const;
  int SystemError() const;

 private:
  mutable std::mutex mutex_;
  std::string message_;
  int systemError_ = 0;
};

quarlix_status StatusOf(MessageId id);

// Keeps the failure's message and reason for the thread (and handle, if any)
// and returns its status.
quarlix_status Record(HandleError* handleError, quarlix_status status, const std::string& message,
                      int systemError) noexcept;
// A call that succeeded: the thread's and the handle's failure are forgotten.
void ClearRecord(HandleError* handleError) noexcept;
// The calling thread's last failure's reason (errno), 0 after a success.
int ThreadSystemError() noexcept;
// Where each call begins: errno is cleared, so that a failure's reason comes
// from this call.
void BeginCall() noexcept;

// Runs body, which throws the core's failures, and returns QUARLIX_OK or the
// failure's status with its message recorded. Nothing escapes to C.
template <typename Body>
quarlix_status Guard(HandleError* handleError, Body&& body) noexcept {
  BeginCall();
  try {
    body();
    ClearRecord(handleError);
    return QUARLIX_OK;
  } catch (const FatalError& error) {
    try {
      return Record(handleError, StatusOf(error.Id), error.Text(), error.SystemError);
    } catch (...) {
      return Record(handleError, QUARLIX_ERROR_NO_MEMORY, {}, 0);
    }
  } catch (...) {
    // std::bad_alloc, or a thread that could not be started.
    return Record(handleError, QUARLIX_ERROR_NO_MEMORY, {}, 0);
  }
}

// Fails with "Invalid argument: what" unless condition holds.
void Require(bool condition, const char* what);

}  // namespace quarlix::api

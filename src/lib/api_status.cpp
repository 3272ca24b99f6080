/*
 * Turns the core's failures into C status codes and keeps their messages where C callers can read
 * them. Record stores a failure's message and errno for the calling thread and, when a handle is
 * given, in that handle's HandleError under its mutex. ClearRecord forgets both after a success.
 * StatusOf picks the status a message id fails with, and quarlix_status_string gives fixed text
 * for each status.
 */
#include "lib/api_status.h"

#include <cerrno>

namespace quarlix::api {
namespace {

// The calling thread's last failure, and the copy of a handle's message
// last handed to it.
thread_local std::string threadError;
// The errno that came with the thread's last recorded failure, read by ThreadSystemError; it is
// reset to 0 by ClearRecord.
thread_local int threadSystemError = 0;
// One copy per thread: a later Get on the same thread, for any handle, overwrites it and ends the
// pointer handed out before.
thread_local std::string handedOut;

}  // namespace

void HandleError::Set(const std::string& message, int systemError) {
  std::lock_guard lock(mutex_);
  message_ = message;
  systemError_ = systemError;
}

void HandleError::Clear() {
  std::lock_guard lock(mutex_);
  message_.clear();
  systemError_ = 0;
}

const char* HandleError::Get() const {
  std::lock_guard lock(mutex_);
  // Copied while the lock is held, so a Set from another thread cannot change the bytes behind the
  // returned pointer once the lock is released.
  handedOut = message_;
  return handedOut.c_str();
}

int HandleError::SystemError() const {
  std::lock_guard lock(mutex_);
  return systemError_;
}

quarlix_status StatusOf(MessageId id) {
  switch (id) {
    case MessageId::kUsage:
    case MessageId::kInvalidArgument:
    case MessageId::kCannotRemoveEveryEntry:
    case MessageId::kUnsafeStoredName:
    case MessageId::kStoredNameNotAFile:
    case MessageId::kStoredNameTwice:
    case MessageId::kStoredNameNotOnHost:
      return QUARLIX_ERROR_ARGUMENT;
    case MessageId::kCouldNotOpenFile:
    case MessageId::kUnableToCreateFile:
    case MessageId::kCouldNotOpenDirectory:
      return QUARLIX_ERROR_OPEN;
    case MessageId::kNotValidArchive:
    case MessageId::kUnexpectedEndOfFile:
    case MessageId::kUnknownArchiveType:
    case MessageId::kOffsetExceedsFileSize:
    case MessageId::kNoFilesInArchive:
      return QUARLIX_ERROR_FORMAT;
    case MessageId::kEntryDataOutsideArchive:
    case MessageId::kEntryLargerThanStoredData:
    case MessageId::kEntryDamaged:
      return QUARLIX_ERROR_DAMAGED;
    case MessageId::kErrorReadingFile:
    case MessageId::kUnableToWriteToFile:
    case MessageId::kErrorCompressingData:
    case MessageId::kTreeChanged:
      return QUARLIX_ERROR_IO;
    case MessageId::kUnsafeEntryName:
    case MessageId::kEntryThroughLink:
    case MessageId::kColonInEntryName:
    case MessageId::kDeviceNameInEntryName:
      return QUARLIX_ERROR_UNSAFE_NAME;
    case MessageId::kFileTooLarge:
    case MessageId::kArchiveTooLarge:
      return QUARLIX_ERROR_TOO_LARGE;
    case MessageId::kNoFilesFound:
    case MessageId::kNoSuchEntry:
      return QUARLIX_ERROR_NOT_FOUND;
    case MessageId::kBufferTooSmall:
      return QUARLIX_ERROR_BUFFER_TOO_SMALL;
    case MessageId::kCancelled:
      return QUARLIX_ERROR_CANCELLED;
    case MessageId::kOutOfMemory:
      return QUARLIX_ERROR_NO_MEMORY;
    case MessageId::kWriterFinished:
      return QUARLIX_ERROR_STATE;
    case MessageId::kAddNeedsCompressedArchive:
      return QUARLIX_ERROR_UNSUPPORTED;
    case MessageId::kWaitingForArchive:  // never a failure
      break;
  }
  // Reached for kWaitingForArchive and for any value outside the listed ids, so such ids still
  // report a failure.
  return QUARLIX_ERROR_IO;
}

quarlix_status Record(HandleError* handleError, quarlix_status status, const std::string& message,
                      int systemError) noexcept {
  // Without memory for the message, the message of running out of it, which
  // needs none.
  try {
    // Guard's out-of-memory path passes an empty message, so Record(h, QUARLIX_ERROR_NO_MEMORY,
    // {}, 0) stores the out-of-memory text instead.
    threadError = message.empty() ? std::string(MessageText(MessageId::kOutOfMemory)) : message;
    threadSystemError = systemError;
    if (handleError != nullptr) handleError->Set(threadError, systemError);
  } catch (...) {
    // The copy failed, so the thread's and the handle's messages are emptied rather than left
    // holding an earlier failure; the status is still returned.
    threadError.clear();
    threadSystemError = systemError;
    if (handleError != nullptr) handleError->Clear();
  }
  return status;
}

void ClearRecord(HandleError* handleError) noexcept {
  threadError.clear();
  threadSystemError = 0;
  if (handleError != nullptr) handleError->Clear();
}

void BeginCall() noexcept { errno = 0; }

int ThreadSystemError() noexcept { return threadSystemError; }

// Fail throws, and Guard turns kInvalidArgument into QUARLIX_ERROR_ARGUMENT; for example,
// Require(path != nullptr, "path") with a null path makes the call return that status.
void Require(bool condition, const char* what) {
  if (!condition) Fail(MessageId::kInvalidArgument, what);
}

}  // namespace quarlix::api

extern "C" {

// Empty after a successful call on this thread; the pointer stays valid until this thread's next
// Record or ClearRecord.
const char* quarlix_last_error(void) { return quarlix::api::threadError.c_str(); }

const char* quarlix_status_string(quarlix_status status) {
  switch (status) {
    case QUARLIX_OK:
      return "success";
    case QUARLIX_ERROR_ARGUMENT:
      return "invalid argument";
    case QUARLIX_ERROR_OPEN:
      return "cannot open or create a file or folder";
    case QUARLIX_ERROR_FORMAT:
      return "not an archive, or its header or directory is damaged";
    case QUARLIX_ERROR_DAMAGED:
      return "entry data damaged, or wrong key";
    case QUARLIX_ERROR_IO:
      return "read or write failed";
    case QUARLIX_ERROR_UNSAFE_NAME:
      return "unsafe entry name";
    case QUARLIX_ERROR_TOO_LARGE:
      return "beyond the format's 32-bit sizes";
    case QUARLIX_ERROR_NOT_FOUND:
      return "not found";
    case QUARLIX_ERROR_BUFFER_TOO_SMALL:
      return "buffer too small";
    case QUARLIX_ERROR_CANCELLED:
      return "cancelled";
    case QUARLIX_ERROR_NO_MEMORY:
      return "out of memory";
    case QUARLIX_ERROR_STATE:
      return "writer already committed or failed";
    case QUARLIX_ERROR_UNSUPPORTED:
      return "unsupported";
  }
  // Reached only for a value outside the listed statuses.
  return "unknown status";
}

}  // extern "C"

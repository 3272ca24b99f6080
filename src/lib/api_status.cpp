#include "lib/api_status.h"

namespace quarlix::api {
namespace {

thread_local std::string threadError;

}  // namespace

void ErrorSlot::Set(const std::string& message) {
  std::lock_guard lock(mutex_);
  message_ = message;
}

quarlix_status StatusOf(MessageId id) {
  switch (id) {
    case MessageId::kUsage:
    case MessageId::kInvalidArgument:
    case MessageId::kUnsafeStoredName:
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
  return QUARLIX_ERROR_IO;
}

quarlix_status Record(ErrorSlot* slot, quarlix_status status, const std::string& message) {
  threadError = message;
  if (slot != nullptr) slot->Set(message);
  return status;
}

void Require(bool condition, const char* what) {
  if (!condition) Fail(MessageId::kInvalidArgument, what);
}

}  // namespace quarlix::api

extern "C" const char* quarlix_last_error(void) { return quarlix::api::threadError.c_str(); }

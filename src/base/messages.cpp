/*
 * Maps each message id to its fixed text and builds the failure record from it: MakeFatal copies
 * the text, sets exit code 1, keeps the optional argument and, for failures the operating system
 * refused, the current errno. Fail throws that record, and Text fills in the placeholder when the
 * message is shown. MessageWith takes the same path to get formatted text without throwing.
 */
#include "base/messages.h"

#include <cerrno>

namespace quarlix {

std::string_view MessageText(MessageId id) {
  // Each case returns a string literal, so the returned view stays valid for the whole run; each
  // text holds the placeholder at most once.
  switch (id) {
    case MessageId::kUsage:
      return "Usage: Quarlix -[acdl] filename.qlx [directory]\n"
             "(a=add, c=compress, d=decompress, l=list, -q=demoversion) With switches -c and -a "
             "you'll need to specify a directory name in which the files are.";
    case MessageId::kCouldNotOpenFile:
      return "Could not open file '%arg'";
    case MessageId::kNotValidArchive:
      return "'%arg' is not a valid Refractor2 FinkelArchive 1.0 file.";
    case MessageId::kUnexpectedEndOfFile:
      return "Unexpected end of file!";
    case MessageId::kErrorReadingFile:
      return "Error reading file!";
    case MessageId::kUnknownArchiveType:
      return "Unknown archive type in file '%arg'! Type must be 0, 1 or 2.";
    case MessageId::kOffsetExceedsFileSize:
      return "Offset exceeds file size!";
    case MessageId::kNoFilesInArchive:
      return "No files in archive!";
    case MessageId::kUnableToCreateFile:
      return "Unable to create file '%arg'";
    case MessageId::kUnableToWriteToFile:
      return "Unable to write to file '%arg'";
    case MessageId::kCouldNotOpenDirectory:
      return "Couldn't open directory '%arg'";
    case MessageId::kNoFilesFound:
      return "No files Found!";
    case MessageId::kOutOfMemory:
      return "Out of memory!";
    case MessageId::kErrorCompressingData:
      return "Error compressing data. This shouldn't happen.";
    case MessageId::kUnsafeEntryName:
      return "Unsafe file name '%arg' in archive! Nothing was extracted.";
    case MessageId::kEntryDataOutsideArchive:
      return "Data of file '%arg' lies outside the archive!";
    case MessageId::kEntryLargerThanStoredData:
      return "File '%arg' is larger than its stored data!";
    case MessageId::kEntryDamaged:
      return "Error uncompressing file '%arg'! The archive is damaged or the key is wrong.";
    case MessageId::kEntryThroughLink:
      return "File '%arg' would be written through a link that leads outside the current "
             "directory! It was not extracted.";
    case MessageId::kColonInEntryName:
      return "File name '%arg' in archive holds a ':', which Windows does not allow in names! "
             "Nothing was extracted.";
    case MessageId::kDeviceNameInEntryName:
      return "File name '%arg' in archive holds a device name such as CON, NUL or COM1, which "
             "Windows does not allow in names! Nothing was extracted.";
    case MessageId::kFileTooLarge:
      return "File '%arg' is too large! Files must be smaller than 4 GiB.";
    case MessageId::kArchiveTooLarge:
      return "Archive '%arg' would grow too large! Archives must be smaller than 4 GiB.";
    case MessageId::kTreeChanged:
      return "Files under '%arg' changed during the scan!";
    case MessageId::kAddNeedsCompressedArchive:
      return "Cannot add to '%arg'! Files can only be added to archives of type 2.";
    case MessageId::kCannotRemoveEveryEntry:
      return "Cannot remove every file from '%arg'! An archive holds at least one file.";
    case MessageId::kInvalidArgument:
      return "Invalid argument: %arg";
    case MessageId::kNoSuchEntry:
      return "No file '%arg' in archive!";
    case MessageId::kBufferTooSmall:
      return "Buffer too small for file '%arg'!";
    case MessageId::kCancelled:
      return "Cancelled!";
    case MessageId::kWriterFinished:
      return "The writer of '%arg' has already been committed or has failed.";
    case MessageId::kWaitingForArchive:
      return "Waiting for another run to finish with '%arg'...";
    case MessageId::kUnsafeStoredName:
      return "Unsafe file name '%arg'! Stored names must not be empty or hold a '..' component.";
    case MessageId::kStoredNameNotAFile:
      return "File name '%arg' cannot be extracted! Stored names must be relative and end in a "
             "file's name.";
    case MessageId::kStoredNameTwice:
      return "File name '%arg' is already stored by this writer!";
    case MessageId::kStoredNameNotOnHost:
      return "File name '%arg' cannot be extracted on this host! Windows allows no ':' in names "
             "and no device name such as CON, NUL or COM1.";
  }
  // Reached only for a value outside the enumerators, which yields empty text.
  return "";
}

std::string MessageWith(MessageId id, std::string_view argument) {
  // The record is built only for its Text, so the errno lookup in SystemErrorOf runs and its
  // result is dropped.
  return MakeFatal(id, argument).Text();
}

std::string FatalError::Text() const {
  std::string text = Message;
  // Without an argument the placeholder stays in the text as it is, e.g. kCouldNotOpenFile with no
  // argument reads Could not open file '%arg'.
  if (Argument) {
    // Only the first placeholder is replaced, and the inserted text is not
    // searched again.
    const auto at = text.find("%arg");
    // 4 is the length of the placeholder; with argument a.txt, Could not open file '%arg' becomes
    // Could not open file 'a.txt'.
    if (at != std::string::npos) text.replace(at, 4, *Argument);
  }
  return text;
}

namespace {

// errno for the failures that the operating system refused, 0 otherwise.
int SystemErrorOf(MessageId id) {
  // Only the open, create, read and write failures carry errno; every other id reports 0, so an
  // errno left by an unrelated earlier call is not attached.
  switch (id) {
    case MessageId::kCouldNotOpenFile:
    case MessageId::kErrorReadingFile:
    case MessageId::kUnableToCreateFile:
    case MessageId::kUnableToWriteToFile:
    case MessageId::kCouldNotOpenDirectory:
      // errno is read when the record is built, so MakeFatal has to be called before any other
      // call that may change errno.
      return errno;
    default:
      return 0;
  }
}

}  // namespace

FatalError MakeFatal(MessageId id) {
  // Fields in declaration order: text, exit code 1, no argument, id, system error.
  return FatalError{std::string(MessageText(id)), 1, {}, id, SystemErrorOf(id)};
}

FatalError MakeFatal(MessageId id, std::string_view argument) {
  // The argument is copied into the record, so the view passed in need not outlive it.
  return FatalError{std::string(MessageText(id)), 1, std::string(argument), id, SystemErrorOf(id)};
}

// Thrown by value, so a handler catching FatalError receives the whole record, including Id and
// SystemError.
void Fail(MessageId id) { throw MakeFatal(id); }

void Fail(MessageId id, std::string_view argument) { throw MakeFatal(id, argument); }

}  // namespace quarlix

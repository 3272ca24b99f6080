// Every failure message of Quarlix, in one table, and the failure record.
//
// The core never prints a failure or ends the process: it throws a FatalError.
// The command line's main hands it to ReportFatal, which prints it and ends the
// process (every failure ends with exit code 1); the library returns it to its
// caller as a status code and the message's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarlix {

enum class MessageId {
  kUsage,
  kCouldNotOpenFile,  // %arg: the archive, or a file to store
  kNotValidArchive,   // %arg: the archive
  kUnexpectedEndOfFile,
  kErrorReadingFile,
  kUnknownArchiveType,  // %arg: the archive
  kOffsetExceedsFileSize,
  kNoFilesInArchive,
  kUnableToCreateFile,     // %arg: the entry's name
  kUnableToWriteToFile,    // %arg: the entry's name, or the archive
  kCouldNotOpenDirectory,  // %arg: the directory
  kNoFilesFound,
  kOutOfMemory,
  kErrorCompressingData,
  // Refusals that keep a hostile or damaged archive from doing harm.
  kUnsafeEntryName,            // %arg: the entry's name
  kEntryDataOutsideArchive,    // %arg: the entry's name
  kEntryLargerThanStoredData,  // %arg: the entry's name
  kEntryDamaged,               // %arg: the entry's name
  kEntryThroughLink,           // %arg: the entry's name
  kColonInEntryName,           // %arg: the entry's name
  kDeviceNameInEntryName,      // %arg: the entry's name
  // Limits of the format's 32-bit sizes and offsets.
  kFileTooLarge,     // %arg: the file to store
  kArchiveTooLarge,  // %arg: the archive
  // The directory tree changed between the two scanning passes.
  kTreeChanged,  // %arg: the directory
  // Adding to an archive whose entries are not compressed and enciphered.
  kAddNeedsCompressedArchive,  // %arg: the archive
  // Removing entries would leave an archive without any, which no reader takes.
  kCannotRemoveEveryEntry,  // %arg: the archive
  // Failures that only a program using the library meets.
  kInvalidArgument,  // %arg: what was wrong
  kNoSuchEntry,      // %arg: the name looked for
  kBufferTooSmall,   // %arg: the entry's name
  kCancelled,
  kWriterFinished,       // %arg: the archive
  kUnsafeStoredName,     // %arg: the name to store
  kStoredNameNotAFile,   // %arg: the name to store
  kStoredNameTwice,      // %arg: the name to store
  kStoredNameNotOnHost,  // %arg: the name to store
  // Not a failure: shown to a person at a terminal while a run waits.
  kWaitingForArchive,  // %arg: the archive
};

// The text of a message, possibly holding the placeholder "%arg".
std::string_view MessageText(MessageId id);

// The text of a message with its first "%arg" replaced by argument.
std::string MessageWith(MessageId id, std::string_view argument);

// The failure record: the message, the exit code and the optional text that
// replaces "%arg". Thrown by the core, caught and reported by main.
struct FatalError {
  std::string Message;
  int ExitCode = 1;
  std::optional<std::string> Argument;
  // Which message it is, for callers that act on the kind of failure.
  MessageId Id = MessageId::kUsage;
  // The operating system's reason (errno) of a failure to open, create, read
  // or write, as it stood when the failure was built; 0 for the others.
  int SystemError = 0;

  // The message with its first "%arg" replaced by Argument, if one is given.
  std::string Text() const;
};

FatalError MakeFatal(MessageId id);
FatalError MakeFatal(MessageId id, std::string_view argument);

// Builds the record and throws it.
[[noreturn]] void Fail(MessageId id);
[[noreturn]] void Fail(MessageId id, std::string_view argument);

}  // namespace quarlix

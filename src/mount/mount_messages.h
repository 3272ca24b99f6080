// Every text quarlix-mount prints of its own, in one table. Failures of the
// archive itself are reported in the library's words.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quarlix::mount {

enum class MountMessage {
  kUsage,
  kVersion,
  kMissingOperands,
  kExtraOperand,
  kUnknownOption,
  kMissingValue,
  kBadKey,
  kBadCacheSize,
  kTwoKeys,
  kNameClimbsOut,
  kNameEmpty,
  kNameEndsInSlash,
  kNameConflicts,
  kEntryShort,
  kCannotOpenFile,
  kWrongKey,
  kBadUmask,
};

// The text of id with the first "%arg" replaced by argument.
std::string MountText(MountMessage id, std::string_view argument = {});

// Writes "quarlix-mount: " and text as one line to where error lines go:
// standard error until SendErrorsTo says otherwise.
void ReportError(std::string_view text);

// From now on, error lines go to the open file logFile (kept open for good),
// or to syslog when logFile is null: for a mount gone into the background.
void SendErrorsTo(std::FILE* logFile);

// Routes libfuse's own messages through ReportError.
void ReportFuseMessages();

}  // namespace quarlix::mount

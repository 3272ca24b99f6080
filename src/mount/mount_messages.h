// Every text quarlix-mount prints of its own, in one table. Failures of the
// archive itself are reported in the library's words.
#pragma once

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
  kNameConflicts,
  kEntryShort,
  kCannotStatArchive,
};

// The text of id with the first "%arg" replaced by argument.
std::string MountText(MountMessage id, std::string_view argument = {});

// Writes "quarlix-mount: " and text as one line to standard error.
void ReportError(std::string_view text);

}  // namespace quarlix::mount

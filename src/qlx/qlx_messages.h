// Every text qlx prints of its own, in one table: the help of each verb, the
// failures of its command line, the lines of its reports. Failures of the
// archive and the files are shown in the core's words (base/messages.h).
#pragma once

#include <string>
#include <string_view>

namespace quarlix::qlx {

enum class QlxMessage {
  // Help, one text per verb and one for the program.
  kUsage,
  kUsageList,
  kUsageExtract,
  kUsageCat,
  kUsageTest,
  kUsageInfo,
  kUsageDiff,
  kUsageCreate,
  kUsageAdd,
  kUsageDelete,
  kUsageCompact,
  kVersion,  // %arg: the version
  // Failures of the command line (exit code 2).
  kNoVerb,
  kUnknownVerb,       // %arg: the word
  kUnknownOption,     // %arg: the option
  kOptionNotForVerb,  // %arg: the option
  kMissingValue,      // %arg: the option
  kUnexpectedValue,   // %arg: the option
  kBadKey,            // %arg: the value
  kTwoKeys,
  kBadNumber,  // %arg: the value
  kBadSort,    // %arg: the value
  kMissingArchive,
  kMissingNames,
  kMissingPaths,
  kMissingFolder,
  kExtraOperand,     // %arg: the argument
  kNotAFolder,       // %arg: the path
  kNotFound,         // %arg: a pattern or name that selected no entry
  kArchiveInItself,  // %arg: the archive
  // Lines of the reports.
  kListHeader,
  kOnlyInArchive,    // %arg: the entry's name
  kOnlyInFolder,     // %arg: the file's path
  kFilesDiffer,      // %arg: the entry's name
  kDamagedCount,     // %arg: the number, then kOf the entries tested
  kEntryOk,          // %arg: the entry's name
  kInfoType,         // %arg: the type and its description
  kInfoEntries,      // %arg: the number
  kInfoStored,       // %arg: bytes
  kInfoFiles,        // %arg: bytes
  kInfoRatio,        // %arg: a percentage
  kInfoArchiveSize,  // %arg: bytes
  kInfoHidden,       // %arg: the number
  kInfoUnused,       // %arg: bytes
  kInfoKey,          // %arg: which key the entries decode with
  kKeyFull,
  kKeyDemo,
  kKeyGiven,
  kKeyNone,
  kKeyNotNeeded,
  kKeyUnknown,
  kTypePlain,
  kTypeEncrypted,
  kTypeCompressed,
  kOutputLost,
  kOf,  // %arg: the whole that a part is of
  // The progress bar's words.
  kProgressRate,  // %arg: bytes a second
  kProgressLeft,  // %arg: minutes and seconds
};

// The text of id with its first "%arg" replaced by argument.
std::string QlxText(QlxMessage id, std::string_view argument = {});

}  // namespace quarlix::qlx

// qlx extract and qlx cat: the files of chosen entries, written below a
// folder by the core's extraction, or their bytes to standard output.
#include <string>
#include <vector>

#include "base/messages.h"
#include "ops/archive_catalogue.h"
#include "ops/name_patterns.h"
#include "ops/operations.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "qlx/qlx_messages.h"
#include "qlx/verbs.h"

namespace quarlix::qlx {
namespace {

// The folder extracted files go below, as a prefix of their paths: "" for the
// current folder, otherwise an existing folder and a separator.
std::string DestinationPrefix(const std::string& folder) {
  if (folder.empty()) return {};
  if (platform::QueryStatus(folder).kind != platform::FileStatus::Kind::kDirectory) {
    throw UsageFailure{QlxText(QlxMessage::kNotAFolder, folder)};
  }
  const char last = folder.back();
  if (last == '/' || last == platform::HostSeparator()) return folder;
  return folder + '/';
}

}  // namespace

int ExtractVerb(const Invocation& invocation, Output& output) {
  const std::string& archivePath = ArchiveOperand(invocation);
  const std::string destination = DestinationPrefix(invocation.directory);
  NamePatterns patterns({invocation.operands.begin() + 1, invocation.operands.end()});
  output.StartBar(!invocation.quiet);
  QlxEvents events(output, invocation.verbose, invocation.quiet);

  ExtractionChoice choice;
  uint64_t total = 0;
  if (!patterns.Empty()) {
    choice.Takes = [&](uint32_t, std::string_view name, const EntryFields& fields) {
      if (!patterns.Selects(name)) return false;
      total += fields.USize;
      output.Bar().SetTotal(total);
      return true;
    };
  } else {
    choice.Takes = [&](uint32_t, std::string_view, const EntryFields& fields) {
      total += fields.USize;
      output.Bar().SetTotal(total);
      return true;
    };
  }
  choice.StripComponents = invocation.stripComponents;
  choice.KeepExisting = invocation.keepOld;
  ExtractArchive(archivePath, invocation.key, destination, choice, events);

  int code = kExitDone;
  for (const std::string& unused : patterns.Unused()) {
    output.Message(QlxText(QlxMessage::kNotFound, unused));
    code = kExitFailed;
  }
  return code;
}

int CatVerb(const Invocation& invocation, Output& output) {
  const std::string& archivePath = ArchiveOperand(invocation);
  if (invocation.operands.size() < 2) throw UsageFailure{QlxText(QlxMessage::kMissingNames)};
  QlxEvents events(output, invocation.verbose, invocation.quiet);
  const auto archive = ArchiveCatalogue::Open(archivePath, events);
  platform::WriteStandardOutputAsBytes();

  int code = kExitDone;
  const std::vector<DirectoryEntry>& entries = archive->Entries();
  for (size_t operand = 1; operand < invocation.operands.size(); ++operand) {
    const std::string& wanted = invocation.operands[operand];
    // The last entry of the name: the one extraction leaves in place.
    size_t found = entries.size();
    for (size_t index = entries.size(); index-- > 0;) {
      if (NameAsText(entries[index].Name) == wanted) {
        found = index;
        break;
      }
    }
    if (found == entries.size()) {
      output.Message(QlxText(QlxMessage::kNotFound, wanted));
      code = kExitFailed;
      continue;
    }
    archive->Decode(static_cast<uint32_t>(found), invocation.key,
                    [&](const uint8_t* data, size_t size) { output.Bytes(data, size); });
  }
  return code;
}

}  // namespace quarlix::qlx

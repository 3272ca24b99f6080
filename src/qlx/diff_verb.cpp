// qlx diff: what differs between an archive and a folder, as diff -r says it.
#include <string>

#include "ops/archive_catalogue.h"
#include "ops/folder_comparison.h"
#include "qlx/qlx_messages.h"
#include "qlx/verbs.h"

namespace quarlix::qlx {

int DiffVerb(const Invocation& invocation, Output& output) {
  const std::string& archivePath = ArchiveOperand(invocation);
  // A missing folder operand is reported as a usage failure before the archive is opened.
  if (invocation.operands.size() < 2) throw UsageFailure{QlxText(QlxMessage::kMissingFolder)};
  RequireAtMost(invocation, 2);
  QlxEvents events(output, invocation.verbose, invocation.quiet);
  const auto archive = ArchiveCatalogue::Open(archivePath, events);
  const auto differences = CompareWithFolder(*archive, invocation.key, invocation.operands[1]);
  std::string out;
  // One message line per difference, in the order CompareWithFolder returns them; all lines go out
  // in one Data call after the loop.
  for (const Difference& difference : differences) {
    const std::string shown = output.Shown(difference.name);
    switch (difference.kind) {
      case Difference::Kind::kOnlyInArchive:
        out += QlxText(QlxMessage::kOnlyInArchive, shown);
        break;
      case Difference::Kind::kOnlyInFolder:
        out += QlxText(QlxMessage::kOnlyInFolder, shown);
        break;
      case Difference::Kind::kDiffers:
        out += QlxText(QlxMessage::kFilesDiffer, shown);
        break;
    }
  }
  output.Data(out);
  // Like diff's status: kExitFound when anything differs, kExitDone when the archive and folder
  // match.
  return differences.empty() ? kExitDone : kExitFound;
}

}  // namespace quarlix::qlx

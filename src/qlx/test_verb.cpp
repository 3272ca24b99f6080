// qlx test: every entry decoded and checked on every core, nothing written;
// each damaged entry named.
#include <string>

#include "ops/archive_catalogue.h"
#include "ops/entry_check.h"
#include "qlx/qlx_messages.h"
#include "qlx/verbs.h"

namespace quarlix::qlx {

int TestVerb(const Invocation& invocation, Output& output) {
  const std::string& archivePath = ArchiveOperand(invocation);
  RequireAtMost(invocation, 1);
  QlxEvents events(output, invocation.verbose, invocation.quiet);
  const auto archive = ArchiveCatalogue::Open(archivePath, events);
  output.StartBar(!invocation.quiet);
  uint64_t total = 0;
  for (const DirectoryEntry& entry : archive->Entries()) total += StoredLength(entry.Fields.CSize);
  output.Bar().SetTotal(total);

  const auto& entries = archive->Entries();
  const uint32_t damaged = CheckEveryEntry(
      *archive, invocation.key,
      [&](uint32_t index, const FatalError* failure) {
        if (failure != nullptr) {
          output.Failure(*failure);
        } else if (invocation.verbose) {
          output.Data(QlxText(QlxMessage::kEntryOk, output.Shown(NameAsText(entries[index].Name))));
        }
      },
      [&](uint64_t bytes) { output.Bar().Add(bytes); });
  if (damaged == 0) return kExitDone;
  output.Message(
      QlxText(QlxMessage::kDamagedCount,
              std::to_string(damaged) + QlxText(QlxMessage::kOf, std::to_string(entries.size()))));
  return kExitFound;
}

}  // namespace quarlix::qlx

// Listing and extracting the archive a run names (l, d).
#include "base/messages.h"
#include "ops/archive_lock.h"
#include "ops/operations.h"
#include "ops/read_archive.h"
#include "platform/file.h"

namespace quarlix {

void ListOrExtract(const RunState& state, OperationEvents& events) {
  // Held until the end: a run that writes the archive waits meanwhile.
  auto file = OpenLockedArchive(state.ArchivePath, platform::File::LockKind::kShared,
                                [&] { events.WaitingForArchive(state.ArchivePath); });
  if (!file) Fail(MessageId::kCouldNotOpenFile, state.ArchivePath);
  const auto size = file->Size();
  if (!size) Fail(MessageId::kCouldNotOpenFile, state.ArchivePath);
  FileSource source(*file, *size);
  ReadArchive(source, state.ArchivePath, *state.CurrentKey,
              state.Options.Decompress ? ReadMode::kExtract : ReadMode::kList, events);
}

}  // namespace quarlix

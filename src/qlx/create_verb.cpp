// qlx create and qlx add: files and folders stored in a new archive, or added
// to an existing one in place, by the operations quarlix -c and -a run.
#include <string>

#include "ops/operations.h"
#include "ops/paths_to_store.h"
#include "qlx/qlx_messages.h"
#include "qlx/verbs.h"

namespace quarlix::qlx {
namespace {

// The files the command's paths name, the progress bar's total set.
FilesToStore FilesOfOperands(const Invocation& invocation, Output& output) {
  const std::string& archivePath = ArchiveOperand(invocation);
  if (invocation.operands.size() < 2) throw UsageFailure{QlxText(QlxMessage::kMissingPaths)};
  PathsToStore paths;
  paths.Paths.assign(invocation.operands.begin() + 1, invocation.operands.end());
  paths.Base = invocation.directory;
  paths.Excludes = invocation.excludes;
  paths.SortByName = invocation.sortByName;
  FilesToStore files = FilesOfPaths(paths, archivePath);
  output.StartBar(!invocation.quiet);
  // The total is known once the files are collected, before the first is stored.
  auto collect = std::move(files.Collect);
  files.Collect = [collect, &output](std::vector<EntryToStore>& records, uint32_t first,
                                     const EntriesFilled& filled) {
    collect(records, first, filled);
    uint64_t total = 0;
    for (size_t index = first; index < records.size(); ++index) total += records[index].FileSize;
    output.Bar().SetTotal(total);
  };
  return files;
}

}  // namespace

int CreateVerb(const Invocation& invocation, Output& output) {
  const FilesToStore files = FilesOfOperands(invocation, output);
  QlxEvents events(output, invocation.verbose, invocation.quiet);
  StoreNewArchive(invocation.operands.front(), invocation.key, files, 0, events);
  return kExitDone;
}

int AddVerb(const Invocation& invocation, Output& output) {
  const FilesToStore files = FilesOfOperands(invocation, output);
  QlxEvents events(output, invocation.verbose, invocation.quiet);
  AddFilesToArchive(invocation.operands.front(), invocation.key, files, events);
  return kExitDone;
}

}  // namespace quarlix::qlx

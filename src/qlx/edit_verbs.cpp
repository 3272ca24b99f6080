// qlx delete and qlx compact: the archive written anew without the entries
// chosen, or without hidden entries and unused bytes, and moved over the old
// one in one step; kept entries' stored bytes copied as they are.
#include <string>

#include "ops/name_patterns.h"
#include "ops/rewrite_archive.h"
#include "qlx/qlx_messages.h"
#include "qlx/verbs.h"

namespace quarlix::qlx {
namespace {

// With verbose, each entry removed named on standard output; the stored
// bytes copied on the progress bar.
class RewriteEvents final : public OperationEvents {
 public:
  RewriteEvents(Output& output, const Invocation& invocation)
      : output_(output),
        waiting_(output, invocation.verbose, invocation.quiet),
        verbose_(invocation.verbose) {}

  void WaitingForArchive(std::string_view archivePath) override {
    waiting_.WaitingForArchive(archivePath);
  }
  void EntryRemoved(uint32_t, std::string_view name) override {
    if (verbose_) output_.Data(output_.Shown(name) + "\n");
  }
  void StoredBytesCopied(uint64_t bytes) override { output_.Bar().Add(bytes); }

 private:
  Output& output_;
  QlxEvents waiting_;
  const bool verbose_;
};

}  // namespace

int DeleteVerb(const Invocation& invocation, Output& output) {
  const std::string& archivePath = ArchiveOperand(invocation);
  if (invocation.operands.size() < 2) throw UsageFailure{QlxText(QlxMessage::kMissingNames)};
  NamePatterns patterns({invocation.operands.begin() + 1, invocation.operands.end()});
  output.StartBar(!invocation.quiet);
  RewriteEvents events(output, invocation);
  DeleteEntries(
      archivePath, [&](uint32_t, std::string_view name) { return patterns.Selects(name); }, events);
  int code = kExitDone;
  for (const std::string& unused : patterns.Unused()) {
    output.Message(QlxText(QlxMessage::kNotFound, unused));
    code = kExitFailed;
  }
  return code;
}

int CompactVerb(const Invocation& invocation, Output& output) {
  const std::string& archivePath = ArchiveOperand(invocation);
  RequireAtMost(invocation, 1);
  output.StartBar(!invocation.quiet);
  RewriteEvents events(output, invocation);
  CompactArchive(archivePath, events);
  return kExitDone;
}

}  // namespace quarlix::qlx

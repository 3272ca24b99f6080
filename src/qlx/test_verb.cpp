// qlx test: every entry decoded on every core and checked, nothing written;
// each damaged entry named.
#include <string>

#include "ops/test_archive.h"
#include "qlx/qlx_messages.h"
#include "qlx/verbs.h"

namespace quarlix::qlx {
namespace {

// Each damaged entry named on standard error (and, with verbose, each sound
// one on standard output); the stored bytes tested on the progress bar.
class TestEvents final : public OperationEvents {
 public:
  TestEvents(Output& output, const Invocation& invocation)
      : output_(output),
        waiting_(output, invocation.verbose, invocation.quiet),
        verbose_(invocation.verbose) {}

  void WaitingForArchive(std::string_view archivePath) override {
    waiting_.WaitingForArchive(archivePath);
  }
  void EntryTested(uint32_t, std::string_view name, uint32_t cSize, uint32_t,
                   const FatalError* failure) override {
    output_.Bar().Add(StoredLength(cSize));
    if (failure != nullptr) {
      output_.Failure(*failure);
    } else if (verbose_) {
      output_.Data(QlxText(QlxMessage::kEntryOk, output_.Shown(name)));
    }
  }

 private:
  Output& output_;
  QlxEvents waiting_;
  const bool verbose_;
};

}  // namespace

int TestVerb(const Invocation& invocation, Output& output) {
  const std::string& archivePath = ArchiveOperand(invocation);
  RequireAtMost(invocation, 1);
  output.StartBar(!invocation.quiet);
  TestEvents events(output, invocation);
  const TestSummary summary = TestArchive(archivePath, invocation.key, events);
  if (summary.Damaged == 0) return kExitDone;
  output.Message(QlxText(
      QlxMessage::kDamagedCount,
      std::to_string(summary.Damaged) + QlxText(QlxMessage::kOf, std::to_string(summary.Entries))));
  return kExitFound;
}

}  // namespace quarlix::qlx

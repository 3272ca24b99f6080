// The operations' events as the console shows them: the summary lines, the
// tables and their rows, and the closing line of each operation.
#pragma once

#include "cli/console.h"
#include "ops/operation_events.h"

namespace quarlix {

class ConsoleEvents final : public OperationEvents {
 public:
  // notices: where a run that waits for another says so, or nullptr.
  explicit ConsoleEvents(Console& console, Console* notices = nullptr)
      : console_(console), notices_(notices) {}

  void WaitingForArchive(std::string_view archivePath) override;
  void ArchiveTypeFound(uint32_t archiveType) override;
  void EntryCountFound(uint32_t fileCount) override;
  void AddCountFound(uint32_t addCount) override;
  void OldArchiveChecked() override;
  void ReadingEntries() override;
  void StoringEntries() override;
  void EntryListed(std::string_view name, uint32_t cSize, uint32_t uSize) override;
  void EntryExtracted(std::string_view name, uint32_t cSize, uint32_t uSize) override;
  void EntryStoring(std::string_view name, uint32_t uSize) override;
  void EntryStored(std::string_view name, uint32_t uSize, uint32_t cSize) override;
  void OperationDone(Outcome outcome) override;

 private:
  Console& console_;
  Console* notices_;
};

}  // namespace quarlix

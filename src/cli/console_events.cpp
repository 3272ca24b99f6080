#include "cli/console_events.h"

#include "base/messages.h"

namespace quarlix {

void ConsoleEvents::ArchiveTypeFound(uint32_t archiveType) { console_.TypeLine(archiveType); }

void ConsoleEvents::EntryCountFound(uint32_t fileCount) { console_.CountLine(fileCount); }

void ConsoleEvents::AddCountFound(uint32_t addCount) { console_.AddCountLine(addCount); }

// Adding prints this at each of its two checks of the old archive, with no
// line end; scripts may match on it.
void ConsoleEvents::OldArchiveChecked() { console_.Write("got here"); }

void ConsoleEvents::ReadingEntries() { console_.ListTableHeader(); }

void ConsoleEvents::StoringEntries() { console_.StoreTableHeader(); }

void ConsoleEvents::EntryListed(std::string_view name, uint32_t cSize, uint32_t uSize) {
  console_.ListRow(name, cSize, uSize);
}

void ConsoleEvents::EntryExtracted(std::string_view name, uint32_t cSize, uint32_t uSize) {
  console_.ListRow(name, cSize, uSize);
}

// A stored entry's row comes in two parts, so that a failure while the file is
// encoded or written is printed after its name and USize.
void ConsoleEvents::EntryStoring(std::string_view name, uint32_t uSize) {
  console_.RowName(name);
  console_.RowNumber(uSize);
}

void ConsoleEvents::EntryStored(std::string_view, uint32_t, uint32_t cSize) {
  console_.RowNumber(cSize);
  console_.LineEnd();
}

void ConsoleEvents::WaitingForArchive(std::string_view archivePath) {
  if (notices_ == nullptr) return;
  // What standard output holds goes first, so that a terminal that shows both
  // shows them in order.
  console_.Flush();
  notices_->Write(MessageWith(MessageId::kWaitingForArchive, notices_->Shown(archivePath)));
  notices_->LineEnd();
}

void ConsoleEvents::OperationDone(Outcome outcome) {
  switch (outcome) {
    case Outcome::kListed:
      console_.LineEnd();
      console_.Write("Files listed, not uncompressed!\n");
      break;
    case Outcome::kExtracted:
      console_.LineEnd();
      console_.Write("Files successfully uncompressed!\n");
      break;
    case Outcome::kCreated:
      console_.Write("\nFiles successfully compressed!\n");
      break;
    case Outcome::kAdded:
      console_.Write("\nFiles successfully added!\n");
      break;
  }
}

}  // namespace quarlix

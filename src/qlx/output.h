// Where qlx writes: data (listings, file bytes, reports) to standard output,
// messages to standard error as "qlx: TEXT". Names from an archive may hold
// control characters: written to a terminal they are shown as \xHH, so that a
// name cannot drive the terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/messages.h"
#include "ops/operation_events.h"
#include "qlx/progress_bar.h"

namespace quarlix::qlx {

class Output {
 public:
  Output();

  // Writes text to standard output as it is.
  void Data(std::string_view text);
  void Bytes(const uint8_t* data, size_t size);
  // name as standard output shows it.
  std::string Shown(std::string_view name) const;
  // Writes "qlx: " and text as one line to standard error, the progress bar
  // cleared first.
  void Message(std::string_view text);
  // The failure's message, its name shown as standard error shows names.
  void Failure(const FatalError& error);
  // Flushes standard output; false if anything written to it was lost.
  bool Finish();

  ProgressBar& Bar() { return *bar_; }
  // Makes the progress bar, off unless enabled.
  void StartBar(bool enabled);

 private:
  const bool outOnTerminal_;
  const bool errOnTerminal_;
  bool lost_ = false;
  std::unique_ptr<ProgressBar> bar_;
};

// The operations' events as qlx shows them: with verbose, each entry
// extracted or stored named on standard output; the bytes done on the
// progress bar; a wait for another run said on standard error (at a
// terminal, unless quiet).
class QlxEvents final : public OperationEvents {
 public:
  QlxEvents(Output& output, bool verbose, bool quiet)
      : output_(output), verbose_(verbose), quiet_(quiet) {}

  void WaitingForArchive(std::string_view archivePath) override;
  void EntryExtracted(std::string_view name, uint32_t cSize, uint32_t uSize) override;
  void EntryStored(std::string_view name, uint32_t uSize, uint32_t cSize) override;
  void FileBytesStored(uint64_t fileBytes) override { output_.Bar().Add(fileBytes); }
  void FileBytesExtracted(uint64_t fileBytes) override { output_.Bar().Add(fileBytes); }

 private:
  void Name(std::string_view name);

  Output& output_;
  const bool verbose_;
  const bool quiet_;
};

}  // namespace quarlix::qlx

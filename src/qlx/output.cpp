/*
 * Sends data to standard output and messages to standard error, clearing the shared progress bar
 * before a write that could land on its line. After one short write to standard output, lost_
 * makes every later Data and Bytes do nothing, and Finish reports the loss. QlxEvents turns
 * operation events into these calls: names as data when verbose, byte counts to the bar.
 */
#include "qlx/output.h"

#include <cstdio>
#include <memory>

#include "platform/program.h"

namespace quarlix::qlx {
namespace {

std::string ShownOn(bool terminal, std::string_view name) {
  if (!terminal) return std::string(name);
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Only at a terminal, a byte below 0x20, or 0x7F, becomes \xHH, so a tab is written as \x09;
    // bytes from 0x80 up pass unchanged.
    if (byte < 0x20 || byte == 0x7F) {
      constexpr char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

Output::Output()
    : outOnTerminal_(platform::StandardOutputIsTerminal()),
      errOnTerminal_(platform::StandardErrorIsTerminal()),
      bar_(std::make_unique<ProgressBar>(false)) {}

void Output::StartBar(bool enabled) { bar_ = std::make_unique<ProgressBar>(enabled); }

void Output::Data(std::string_view text) {
  Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Output::Bytes(const uint8_t* data, size_t size) {
  if (lost_ || size == 0) return;
  if (outOnTerminal_) bar_->Clear();
  if (std::fwrite(data, 1, size, stdout) != size) lost_ = true;
}

std::string Output::Shown(std::string_view name) const { return ShownOn(outOnTerminal_, name); }

void Output::Message(std::string_view text) {
  bar_->Clear();
  // Flushing standard output first keeps earlier data ahead of the message when both reach one
  // terminal.
  std::fflush(stdout);
  std::string line = "qlx: ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Output::Failure(const FatalError& error) {
  FatalError shown = error;
  // The argument is escaped by standard error's terminal test, since Message writes there.
  if (shown.Argument) shown.Argument = ShownOn(errOnTerminal_, *shown.Argument);
  Message(shown.Text());
}

bool Output::Finish() {
  bar_->Clear();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) lost_ = true;
  return !lost_;
}

void QlxEvents::WaitingForArchive(std::string_view archivePath) {
  if (quiet_ || !platform::StandardErrorIsTerminal()) return;
  output_.Message(MessageWith(MessageId::kWaitingForArchive, archivePath));
}

void QlxEvents::EntryExtracted(std::string_view name, uint32_t, uint32_t) { Name(name); }

void QlxEvents::EntryStored(std::string_view name, uint32_t, uint32_t) { Name(name); }

void QlxEvents::Name(std::string_view name) {
  if (!verbose_) return;
  output_.Data(output_.Shown(name) + "\n");
}

}  // namespace quarlix::qlx

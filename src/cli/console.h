// The console texts and layouts that the operations share.
//
// All text goes to standard output. On a terminal a line end is "\n" followed
// by a flush, so a person sees every row as it is made; a "\n" inside a fixed
// text is written without one. Into a pipe or a file, the stream's own buffer
// hands rows on in blocks, flushed at a line end when the last flush was 0.1 s
// ago or more, and else by a timer thread 0.1 s after the last flush: no row
// (nor the banner) waits longer than that, whatever the run does next, and
// there is no system call per row. Numbers
// are unsigned 32-bit decimals. A Console made without a stream writes nothing
// (the fuzzer uses it).
//
// Names come from archives and may be hostile. On a terminal, a control
// character of a name (a byte below 0x20, or 0x7F) is shown as "\xNN", so no
// name can move the cursor or retitle the window; elsewhere names are written
// as the bytes they are. A failed write does not stop the run: it is
// remembered, and the run then ends with exit code 1 (see HadOutputError).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quarlix {

class Console {
 public:
  // onTerminal: out is a terminal: control characters of names are shown
  // escaped, and every line end flushes.
  explicit Console(std::FILE* out, bool onTerminal = false) : out_(out), onTerminal_(onTerminal) {}
  // Stops the timer; what is still buffered is left to the stream.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Text as it stands; a "\n" within it is not flushed. Writes from several
  // threads take turns (the operations' events do).
  void Write(std::string_view text);
  // "\n" and a flush (off a terminal, at most 0.1 s later, see above).
  void LineEnd();
  // Hands on everything written so far.
  void Flush();

  // "Quarlix 1.0 - ...\n\n", first in every run; off a terminal handed on
  // within 0.1 s, as a row is, on a terminal by its line ends.
  void Banner();
  // "ArchiveType\t\t: 2 (Encrypted and compressed)" and a line end.
  void TypeLine(uint32_t archiveType);
  // "FileCount\t\t: N" and two line ends.
  void CountLine(uint32_t fileCount);
  // "Files to add\t: N" and two line ends.
  void AddCountLine(uint32_t addCount);
  // The header of the list table (CSize, USize) or of the create/add table
  // (USize, CSize), each with its own "\n" and no flush.
  void ListTableHeader();
  void StoreTableHeader();
  // Row pieces: the name left-aligned in 62 characters (a longer name is written
  // whole), a number right-aligned in 8.
  void RowName(std::string_view name);
  void RowNumber(uint32_t value);
  // A whole row of the list table: name, CSize, USize and a line end.
  void ListRow(std::string_view name, uint32_t cSize, uint32_t uSize);

  // A name as it is to be shown: escaped on a terminal, else as it is.
  std::string Shown(std::string_view name) const;
  // Whether any text could not be written so far.
  bool HadOutputError() const { return outputError_.load(std::memory_order_relaxed); }

 private:
  // Off a terminal: flushes now if the last flush was 0.1 s ago, else has
  // the timer flush by then.
  void FlushSoon();
  void FlushLocked();  // with mutex_ held
  void RunTimer();

  std::FILE* out_;
  bool onTerminal_;
  std::atomic<bool> outputError_{false};  // set by the timer too

  std::mutex mutex_;  // guards what follows; held while flushing
  std::condition_variable timerWake_;
  std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
  bool unflushed_ = false;  // text written since the last flush waits for the timer
  bool closing_ = false;
  std::thread timer_;  // started when it is first needed
};

}  // namespace quarlix

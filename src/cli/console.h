// The console texts and layouts that the operations share.
//
// All text goes to standard output. On a terminal a line end is "\n" followed
// by a flush, so a person sees every row as it is made; a "\n" inside a fixed
// text is written without one. Into a pipe or a file, line ends flush at most
// every 0.1 s, between which the stream's own buffer hands rows on in blocks:
// a reader still sees the run go on, without a system call per row. Numbers
// are unsigned 32-bit decimals. A Console made without a stream writes nothing
// (the fuzzer uses it).
//
// Names come from archives and may be hostile. On a terminal, a control
// character of a name (a byte below 0x20, or 0x7F) is shown as "\xNN", so no
// name can move the cursor or retitle the window; elsewhere names are written
// as the bytes they are. A failed write does not stop the run: it is
// remembered, and the run then ends with exit code 1 (see HadOutputError).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quarlix {

class Console {
 public:
  // onTerminal: out is a terminal: control characters of names are shown
  // escaped, and every line end flushes.
  explicit Console(std::FILE* out, bool onTerminal = false) : out_(out), onTerminal_(onTerminal) {}

  // Text as it stands; a "\n" within it is not flushed.
  void Write(std::string_view text);
  // "\n" and a flush (off a terminal, only if the last was 0.1 s ago).
  void LineEnd();
  // Hands on everything written so far.
  void Flush();

  // "Quarlix 1.0 - ...\n\n", first in every run, no flush of its own.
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
  bool HadOutputError() const { return outputError_; }

 private:
  std::FILE* out_;
  bool onTerminal_;
  bool outputError_ = false;
  std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
};

}  // namespace quarlix

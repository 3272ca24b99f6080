/*
 * Writes the console output: a banner, archive summary lines, and table rows with names padded to
 * 62 columns and numbers right-aligned in 8. On a terminal each line end flushes at once, and
 * control bytes in names show as \x escapes. Elsewhere flushes are batched: a timer thread,
 * started on first need, flushes a pending row within 100 ms. The mutex guards the last flush
 * time, the pending flag and closing_, which the destructor sets before waking and joining the
 * timer.
 */
#include "cli/console.h"

#include <charconv>
#include <string>
#include <system_error>

#include "platform/program.h"

namespace quarlix {
namespace {

constexpr std::string_view kBanner =
    "Quarlix 1.0 - archive tool for Refractor2 FinkelArchive 1.0 files\n\n";
// Off a terminal, how long a row may wait in the stream's buffer at most.
constexpr std::chrono::milliseconds kFlushInterval{100};
constexpr size_t kNameWidth = 62;
constexpr size_t kNumberWidth = 8;
// Padding for the fields of a row.
constexpr std::string_view kSpaces =
    "                                                                ";
static_assert(kSpaces.size() >= kNameWidth);

std::string_view TypeDescription(uint32_t archiveType) {
  switch (archiveType) {
    case 0:
      return " (Straight forward)";
    case 1:
      return " (Encrypted, not compressed)";
    default:
      return " (Encrypted and compressed)";
  }
}

}  // namespace

// closing_ is set under the lock before the notify, so the timer either sees it before it waits or
// is woken by the notify, and the join cannot hang.
Console::~Console() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  timerWake_.notify_one();
  if (timer_.joinable()) timer_.join();
}

void Console::Write(std::string_view text) {
  if (out_ == nullptr || text.empty()) return;
  // A Windows console shows characters: names are written to it as such.
  // Anywhere else, and on other hosts, the stored bytes are written.
  if (platform::WriteToConsole(out_, text)) return;
  // The stream takes turns between threads, the timer's flush among them.
  if (std::fwrite(text.data(), 1, text.size(), out_) != text.size()) outputError_ = true;
}

void Console::LineEnd() {
  Write("\n");
  if (onTerminal_) {
    Flush();
  } else {
    FlushSoon();
  }
}

void Console::Flush() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

void Console::FlushLocked() {
  if (out_ != nullptr && (std::fflush(out_) != 0 || std::ferror(out_) != 0)) outputError_ = true;
  lastFlush_ = std::chrono::steady_clock::now();
  unflushed_ = false;
}

// Flushes now if the last flush is at least 100 ms old. Otherwise it marks a row pending and
// leaves it to the timer, starting the thread the first time. If the thread cannot start, it
// flushes at once.
void Console::FlushSoon() {
  if (out_ == nullptr) return;
  std::lock_guard lock(mutex_);
  if (std::chrono::steady_clock::now() - lastFlush_ >= kFlushInterval) return FlushLocked();
  if (unflushed_) return;  // the timer is due already
  unflushed_ = true;
  if (timer_.joinable()) return timerWake_.notify_one();
  try {
    timer_ = std::thread([this] { RunTimer(); });
  } catch (const std::system_error&) {
    FlushLocked();  // no timer: nothing may wait for one
  }
}

// Sleeps until a row is pending, then until 100 ms after the last flush. Each wake rechecks both,
// since a flush from another thread may have cleared the pending flag or moved the last flush time
// meanwhile.
void Console::RunTimer() {
  std::unique_lock lock(mutex_);
  while (!closing_) {
    if (!unflushed_) {
      timerWake_.wait(lock);
    } else if (const auto due = lastFlush_ + kFlushInterval;
               std::chrono::steady_clock::now() < due) {
      timerWake_.wait_until(lock, due);
    } else {
      FlushLocked();
    }
  }
}

void Console::Banner() {
  Write(kBanner);
  if (!onTerminal_) FlushSoon();
}

void Console::TypeLine(uint32_t archiveType) {
  Write("ArchiveType\t\t: ");
  Write(std::to_string(archiveType));
  Write(TypeDescription(archiveType));
  LineEnd();
}

void Console::CountLine(uint32_t fileCount) {
  Write("FileCount\t\t: ");
  Write(std::to_string(fileCount));
  LineEnd();
  // The second line end leaves a blank line before the table.
  LineEnd();
}

void Console::AddCountLine(uint32_t addCount) {
  Write("Files to add\t: ");
  Write(std::to_string(addCount));
  LineEnd();
  LineEnd();
}

void Console::ListTableHeader() {
  Write("FileName                                                         CSize   USize\n");
}

void Console::StoreTableHeader() {
  Write("FileName                                                         USize   CSize\n");
}

void Console::RowName(std::string_view name) {
  if (!onTerminal_) {
    Write(name);
    if (name.size() < kNameWidth) Write(kSpaces.substr(0, kNameWidth - name.size()));
    return;
  }
  // Padding counts the escaped form: a name of a, a tab and b shows as a\x09b, six columns,
  // followed by 56 spaces.
  const std::string shown = Shown(name);
  Write(shown);
  if (shown.size() < kNameWidth) Write(kSpaces.substr(0, kNameWidth - shown.size()));
}

std::string Console::Shown(std::string_view name) const {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (onTerminal_ && (byte < 0x20 || byte == 0x7F)) {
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

// A uint32_t has at most 10 digits, so 16 bytes always suffice. 1234 gets four spaces before it,
// while 4294967295 overruns the 8 columns with no padding.
void Console::RowNumber(uint32_t value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const size_t length = static_cast<size_t>(end - digits);
  if (length < kNumberWidth) Write(kSpaces.substr(0, kNumberWidth - length));
  Write(std::string_view(digits, length));
}

void Console::ListRow(std::string_view name, uint32_t cSize, uint32_t uSize) {
  RowName(name);
  RowNumber(cSize);
  RowNumber(uSize);
  LineEnd();
}

}  // namespace quarlix

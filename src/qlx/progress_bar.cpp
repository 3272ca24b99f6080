/*
 * Counts the bytes done from any number of threads and redraws one line on standard error,
 * starting with a carriage return. It draws no sooner than 300 ms after construction and 100 ms
 * after the last draw. Add lets only the thread that wins the try-lock draw, so workers never
 * wait. Clear takes the same mutex and blanks the line, and drawn_ keeps it from writing when
 * nothing is on screen; the destructor clears too.
 */
#include "qlx/progress_bar.h"

#include <cstdio>
#include <string>

#include "platform/program.h"
#include "qlx/qlx_messages.h"

namespace quarlix::qlx {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// Nothing is drawn for a run that ends sooner than this.
constexpr auto kFirstDrawAfter = std::chrono::milliseconds(300);
constexpr int kBarWidth = 24;
// The line is padded to this width, so that a shorter line covers a longer
// one before it without a terminal's control sequences (which not every
// Windows console takes).
constexpr size_t kLineWidth = 79;

// Divides by 1024 up to TiB: 1536 gives "1.5 KiB", while 1000 stays "1000 B" with no decimal.
std::string Bytes(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

std::string Duration(double seconds) {
  // Rounded to the nearest second: 125.4 gives "2:05".
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

}  // namespace

ProgressBar::ProgressBar(bool enabled)
    : shown_(enabled && platform::StandardErrorIsTerminal()),
      start_(std::chrono::steady_clock::now()),
      lastDrawn_(start_) {}

ProgressBar::~ProgressBar() { Clear(); }

void ProgressBar::Add(uint64_t bytes) {
  // Counted even when the bar is not shown.
  done_.fetch_add(bytes, std::memory_order_relaxed);
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < kFirstDrawAfter) return;
  // Whoever finds the bar free and due draws it; the others go on.
  std::unique_lock lock(drawing_, std::try_to_lock);
  if (!lock.owns_lock() || now - lastDrawn_ < kRedrawEvery) return;
  Draw(now);
}

void ProgressBar::Draw(std::chrono::steady_clock::time_point now) {
  lastDrawn_ = now;
  const uint64_t done = done_.load(std::memory_order_relaxed);
  const uint64_t total = total_.load(std::memory_order_relaxed);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string line = "\r";
  if (total > 0) {
    const double part =
        done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    // Half done fills 12 of the 24 cells; done past total is held at 100%.
    const int filled = static_cast<int>(part * kBarWidth);
    line += '[';
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(kBarWidth - filled), ' ');
    line += "] ";
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%% ", static_cast<int>(part * 100));
    line += percent;
    line += Bytes(static_cast<double>(done));
    line += QlxText(QlxMessage::kOf, Bytes(static_cast<double>(total)));
  } else {
    line += Bytes(static_cast<double>(done));
  }
  line += QlxText(QlxMessage::kProgressRate, Bytes(rate));
  // total > done implies a known, nonzero total, so the estimate never divides by a zero rate.
  if (total > done && rate > 0) {
    line += QlxText(QlxMessage::kProgressLeft, Duration(static_cast<double>(total - done) / rate));
  }
  // Padded to kLineWidth + 1 characters, the carriage return included, so the line covers 79
  // visible columns.
  if (line.size() < kLineWidth + 1) line.append(kLineWidth + 1 - line.size(), ' ');
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Clear() {
  if (!shown_) return;
  std::lock_guard lock(drawing_);
  if (!drawn_) return;
  const std::string blank = "\r" + std::string(kLineWidth, ' ') + "\r";
  std::fputs(blank.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace quarlix::qlx

// A byte source that keeps one window of another in memory: the reads inside
// it are served from there, the rest from the source itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "archive/archive_format.h"
#include "archive/byte_source.h"

namespace quarlix {

// Lets a run of small entries be read from an archive with one read. Not for
// several threads at once; the source must outlive it.
class WindowedSource final : public ByteSource {
 public:
  explicit WindowedSource(ByteSource& source) : source_(source) {}

  // Reads the bytes from offset up to end into the window, as far as the
  // source holds them.
  void Load(uint64_t offset, uint64_t end);
  // Entries whose stored bytes are at most this long are read together with
  // the others of their run, in one read of at most kWindowLimit bytes.
  static constexpr uint64_t kSmallEntryLimit = 64 << 10;
  static constexpr uint64_t kWindowLimit = 1 << 20;
  // Loads the stored bytes of the small entries of a run of count entries
  // (fieldsAt(i) for i below count) in one read, when they lie together and
  // little else lies between them; otherwise empties the window.
  void LoadSmallEntries(size_t count, const std::function<const EntryFields&(size_t)>& fieldsAt);
  // Empties the window: every read goes to the source.
  void Clear() { loaded_ = 0; }

  uint64_t Size() const override { return source_.Size(); }
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override;
  bool HadError() const override { return source_.HadError(); }

 private:
  ByteSource& source_;
  std::vector<uint8_t> bytes_;
  uint64_t start_ = 0;
  size_t loaded_ = 0;
};

}  // namespace quarlix

// An archive read through the caller's function instead of a file or memory:
// a network stream, a descriptor, an entry of another archive.
#pragma once

#include <atomic>
#include <cstdint>

#include "archive/byte_source.h"
#include "quarlix/quarlix.h"

namespace quarlix::api {

class CallbackSource final : public ByteSource {
 public:
  CallbackSource(quarlix_read_at_fn readAt, uint64_t size, void* context)
      : readAt_(readAt), size_(size), context_(context) {}
  uint64_t Size() const override { return size_; }
  // Nothing past the declared size is asked for: the archive is read as a
  // file of that size would be.
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
    if (offset >= size_) return 0;
    if (size > size_ - offset) size = static_cast<size_t>(size_ - offset);
    size_t got = 0;
    if (readAt_(context_, offset, buffer, size, &got) != 0 || got > size) {
      failed_ = true;
      return 0;
    }
    return got;
  }
  // Once a read has failed, every short read is reported as a failure.
  bool HadError() const override { return failed_; }

 private:
  quarlix_read_at_fn readAt_;
  uint64_t size_;
  void* context_;
  std::atomic<bool> failed_ = false;
};

}  // namespace quarlix::api

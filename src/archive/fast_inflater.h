// Inflating whole deflate data held in memory with a decoder faster than
// zlib's, where the build has one (libdeflate). Entries small enough are
// decoded this way; the others, and every entry on a build without one, are
// streamed through zlib (archive/entry_inflater.h holds both to the same
// rules). Both give the same bytes for all sound deflate data and refuse the
// same damaged data: data that is broken, ends early or holds more bytes than
// the room given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quarlix {

class FastInflater {
 public:
  // Whether this build has the faster decoder; if not, Inflate must not be called.
  static bool Available();

  FastInflater();
  ~FastInflater();
  FastInflater(const FastInflater&) = delete;
  FastInflater& operator=(const FastInflater&) = delete;

  struct Inflated {
    size_t consumed = 0;  // bytes of in up to the end of the deflate data
    size_t produced = 0;
  };
  // Inflates the raw deflate data at the start of in (bytes after its end
  // are left alone) into out, which has room for capacity bytes. Nothing if
  // the data is damaged, ends early or holds more than capacity bytes.
  // Throws std::bad_alloc if the decoder cannot be made.
  std::optional<Inflated> InflateRaw(const uint8_t* in, size_t inSize, uint8_t* out,
                                     size_t capacity);

 private:
  [[maybe_unused]] void* decoder_ = nullptr;  // unused where zlib decodes every entry
};

}  // namespace quarlix

// The project's own zlib stream encoder: for every input, the very bytes of
// zlib's compress2 at level 6 (header 78 9C, deflate blocks, Adler-32), fed in
// pieces of any size. Memory stays small: the window, a piece, a block of
// symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/deflate_block_writer.h"
#include "archive/lazy_match_parser.h"

namespace quarlix::flate {

class DeflateEncoder {
 public:
  DeflateEncoder() = default;
  DeflateEncoder(const DeflateEncoder&) = delete;
  DeflateEncoder& operator=(const DeflateEncoder&) = delete;

  // Starts a new stream; appends its header to out.
  void Begin(std::vector<uint8_t>& out);
  // Takes the next size bytes of input, appending what is ready of the stream.
  void Feed(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
  // Ends the stream: appends the rest and the Adler-32.
  void Finish(std::vector<uint8_t>& out);

 private:
  void Parse(bool final, std::vector<uint8_t>& out);
  InputView View() const { return {input_.data(), inputBase_, inputBase_ + input_.size()}; }

  LazyMatchParser parser_;
  BlockWriter writer_;
  std::vector<uint8_t> input_;  // input from position inputBase_ on
  uint64_t inputBase_ = 0;
  std::vector<Symbol> symbols_;
  uint32_t adler_ = 1;
};

// The whole zlib stream of size bytes at data.
std::vector<uint8_t> CompressZlib(const uint8_t* data, size_t size);

}  // namespace quarlix::flate

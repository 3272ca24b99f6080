#include "ops/read_and_encode.h"

#include <zlib.h>

#include <algorithm>

#include "archive/archive_format.h"
#include "base/messages.h"
#include "platform/file.h"

namespace quarlix {
namespace {

// Files are read and fed to the encoder in pieces of this size. Every thread
// that encodes holds a piece, and the encoder a copy of what it has not yet
// parsed: 1 MiB pieces cost a create of tree A about 3 MiB more at its peak,
// for no speed.
constexpr size_t kReadPieceSize = 256 << 10;

}  // namespace

uint64_t StoredBound(uint64_t size) {
  return StoredLength(static_cast<uint32_t>(
      std::min<uint64_t>(compressBound(static_cast<uLong>(size)), UINT32_MAX - 7)));
}

uint64_t ReadAndEncode(const EntryToStore& record, EntryEncoder& encoder,
                       std::vector<uint8_t>& buffer, const ByteSink& sink,
                       const std::function<void()>& onEncodeFailure,
                       const std::function<void(size_t fileBytes)>& onFed) {
  const std::string& path = record.SourcePath.empty() ? record.Name : record.SourcePath;
  std::optional<platform::File> file;
  if (!record.Bytes && !record.EmptyForAll) {
    // One open and one read for a small file: whether a directory took the
    // file's place is asked only when a read fails, or nothing is to be read.
    file = platform::File::OpenExpectedFile(path);
    if (!file || (record.Fields.USize == 0 && file->IsDirectory())) {
      Fail(MessageId::kCouldNotOpenFile, path);
    }
  }
  buffer.resize(kReadPieceSize);
  try {
    encoder.Begin();
  } catch (const FatalError&) {
    onEncodeFailure();
    throw;
  }
  for (uint64_t done = 0; done < record.Fields.USize;) {
    const size_t piece =
        static_cast<size_t>(std::min<uint64_t>(kReadPieceSize, record.Fields.USize - done));
    const uint8_t* data = buffer.data();
    if (record.Bytes) {
      data = record.Bytes->data() + done;
    } else if (file->Read(buffer.data(), piece) != piece) {
      if (file->IsDirectory()) Fail(MessageId::kCouldNotOpenFile, path);
      Fail(MessageId::kErrorReadingFile);
    }
    done += piece;
    try {
      encoder.Feed(data, piece, sink);
    } catch (const FatalError&) {
      onEncodeFailure();
      throw;
    }
    if (onFed) onFed(piece);
  }
  file.reset();
  try {
    return encoder.Finish(sink);
  } catch (const FatalError&) {
    onEncodeFailure();
    throw;
  }
}

}  // namespace quarlix

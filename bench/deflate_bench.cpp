// The own deflate encoder against zlib on the files of a tree: checks that
// every file's stream is identical to compress2 at level 6 and times both on
// one thread (CPU time of this thread, so other work on the machine counts
// little), each reused from file to file as quarlix reuses its encoders, and
// the parallel encoder on every core (wall time).
//
//   deflate_bench DIR [RUNS]
//   deflate_bench DIR RUNS own|zlib|none
//
// Prints the encoder in use (as the start-up self-check decided), the count of
// identical streams, and the times: best of RUNS (default 3) passes, the two
// encoders alternating file by file.
//
// With own, zlib or none, every file is read first and then only that encoder
// runs, RUNS times over all files (none: nothing), with no check: for
// profilers and instruction counters, which then see one encoder alone (none
// gives what reading the files costs).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/deflate_encoder.h"
#include "archive/deflate_self_check.h"
#include "base/thread_pool.h"

namespace {

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// zlib's level 6 on a stream that is reset for every file, as quarlix keeps
// one per thread: the same bytes as compress2, without its set-up per call.
class Zlib {
 public:
  Zlib() { deflateInit(&stream_, 6); }
  ~Zlib() { deflateEnd(&stream_); }
  const std::vector<uint8_t>& Compress(const std::vector<uint8_t>& data) {
    deflateReset(&stream_);
    out_.resize(deflateBound(&stream_, static_cast<uLong>(data.size())));
    stream_.next_in = const_cast<uint8_t*>(data.data());
    stream_.avail_in = static_cast<uInt>(data.size());
    stream_.next_out = out_.data();
    stream_.avail_out = static_cast<uInt>(out_.size());
    deflate(&stream_, Z_FINISH);
    out_.resize(out_.size() - stream_.avail_out);
    return out_;
  }

 private:
  z_stream stream_{};
  std::vector<uint8_t> out_;
};

// The own serial encoder, one kept for every file, fed in pieces as quarlix
// feeds it.
class Own {
 public:
  const std::vector<uint8_t>& Compress(const std::vector<uint8_t>& data) {
    out_.clear();
    encoder_.Begin(out_);
    for (size_t at = 0; at < data.size(); at += 1 << 20) {
      encoder_.Feed(data.data() + at, std::min<size_t>(1 << 20, data.size() - at), out_);
    }
    encoder_.Finish(out_);
    return out_;
  }

 private:
  quarlix::flate::DeflateEncoder encoder_;
  std::vector<uint8_t> out_;
};

std::vector<uint8_t> Parallel(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  const auto pool = quarlix::ThreadPool::Shared();
  quarlix::flate::DeflateEncoder encoder(pool.get());
  encoder.Begin(out);
  for (size_t at = 0; at < data.size(); at += 1 << 20) {
    encoder.Feed(data.data() + at, std::min<size_t>(1 << 20, data.size() - at), out);
  }
  encoder.Finish(out);
  return out;
}

std::vector<std::filesystem::path> FilesOf(const char* dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// One encoder alone over files already in memory.
template <typename Encoder>
int RunAlone(const std::vector<std::vector<uint8_t>>& contents, int runs) {
  Encoder encoder;
  size_t outBytes = 0;
  const double start = ThreadSeconds();
  for (int run = 0; run < runs; ++run) {
    for (const auto& data : contents) outBytes += encoder.Compress(data).size();
  }
  std::printf("seconds: %.3f\nout_bytes: %zu\n", ThreadSeconds() - start, outBytes);
  return 0;
}

struct Nothing {
  const std::vector<uint8_t>& Compress(const std::vector<uint8_t>& data) { return data; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [RUNS [own|zlib|none]]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::vector<std::filesystem::path> files = FilesOf(argv[1]);
  if (argc > 3) {
    const std::string only = argv[3];
    std::vector<std::vector<uint8_t>> contents;
    for (const auto& file : files) contents.push_back(ReadFile(file));
    if (only == "own") return RunAlone<Own>(contents, runs);
    if (only == "zlib") return RunAlone<Zlib>(contents, runs);
    if (only == "none") return RunAlone<Nothing>(contents, runs);
    std::fprintf(stderr, "unknown encoder: %s (own, zlib or none)\n", only.c_str());
    return 2;
  }
  Zlib zlib;
  Own ownEncoder;

  std::printf("%s\n", quarlix::flate::EncoderInUse().c_str());
  double bestZlib = 1e30, bestOwn = 1e30, bestParallel = 1e30;
  size_t identical = 0, identicalParallel = 0;
  uint64_t bytes = 0;
  for (int run = 0; run < runs; ++run) {
    double zlibTime = 0, ownTime = 0, parallelTime = 0;
    identical = identicalParallel = 0;
    bytes = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      const std::vector<uint8_t> data = ReadFile(files[i]);
      bytes += data.size();
      std::vector<uint8_t> expected, own;
      // Alternating which goes first, so that caches favour neither.
      for (int turn = 0; turn < 2; ++turn) {
        const double start = ThreadSeconds();
        if ((turn + i) % 2 == 0) {
          expected = zlib.Compress(data);
          zlibTime += ThreadSeconds() - start;
        } else {
          own = ownEncoder.Compress(data);
          ownTime += ThreadSeconds() - start;
        }
      }
      identical += own == expected;
      const double start = WallSeconds();
      identicalParallel += Parallel(data) == expected;
      parallelTime += WallSeconds() - start;
    }
    bestZlib = std::min(bestZlib, zlibTime);
    bestOwn = std::min(bestOwn, ownTime);
    bestParallel = std::min(bestParallel, parallelTime);
  }
  std::printf("files: %zu, %.1f MiB; identical to compress2: %zu (serial), %zu (parallel)\n",
              files.size(), static_cast<double>(bytes) / (1 << 20), identical, identicalParallel);
  std::printf("zlib_seconds: %.3f\nown_seconds: %.3f\nparallel_wall_seconds: %.3f\n", bestZlib,
              bestOwn, bestParallel);
  std::printf(
      "own/zlib, one thread: %.3fx; parallel on %u threads, wall: %.3fx of zlib's CPU time\n",
      bestOwn / bestZlib, quarlix::ThreadPool::Shared()->Width(), bestParallel / bestZlib);
  return identical == files.size() && identicalParallel == files.size() ? 0 : 1;
}

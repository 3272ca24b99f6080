// The file system's own cost of the files an extraction makes, with no archive
// and no decoding, on two threads (each its own folders), in one of several
// ways of making a file:
//
//   direct     each straight under its name (open, write, close): a half
//              written file stands under its name, so no safe extractor can
//              do this; it is the least the file system takes;
//   temporary  under a temporary name, then renamed over its name;
//   locked     as temporary, with the status query, lock and identity check
//              that tell a live run's temporary file from a dead one's;
//   unnamed    made without a name in its folder (O_TMPFILE) and linked under
//              its name once whole (linkat): never partial, nothing left after
//              a kill, no lock and no rename (Linux only).
//
// Folders are made with mkdirat in the folder made before them and files are
// opened relative to their folder's descriptor, as quarlix does.
//
// Shapes: B, 20,000 files of 4,500 bytes in 200 folders (tree B); T, 50,000
// files of 100 bytes in 5,010 folders three levels deep (10, 10 x 10,
// 10 x 10 x 49; tree T); L, 101,000 files in 1,010 folders (10, 10 x 100), every
// other one empty and the rest of 32 bytes (tree L); S, 10,400 files of 3,800
// bytes in 800 folders three levels deep (8, 8 x 9, 8 x 9 x 10; tree S).
// Empty files are made straight under their names in the unnamed way, as
// quarlix makes them: an empty file cannot be partial.
//
//   file_creation_floor DIR MODE [THREADS] [SHAPE]
//
// DIR must be a new, empty folder on the disk under test.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

enum class Mode { kDirect, kTemporary, kLocked, kUnnamed };

struct Shape {
  int topFolders;      // folders in DIR
  int middleFolders;   // in each top folder
  int leafFolders;     // in each middle folder
  int filesPerFolder;  // in every folder
  size_t fileSize;
  bool everyOtherEmpty = false;
};

// B: 200 folders of 100 files. T: 5,010 folders holding 10 files each
// (50,100 files), about T's 50,000 files of 0 to 200 bytes.
constexpr Shape kShapeB{200, 0, 0, 100, 4500};
constexpr Shape kShapeT{10, 10, 49, 10, 100};
constexpr Shape kShapeL{10, 100, 0, 100, 32, true};
constexpr Shape kShapeS{8, 9, 10, 13, 3800};

bool Linked(int fd, int folder, const char* name) {
#if defined(O_TMPFILE)
  if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW) == 0;
#else
  (void)fd, (void)folder, (void)name;
  return false;
#endif
}

bool WriteFile(int folder, const std::string& name, int serial, const std::vector<char>& bytes,
               Mode mode) {
  const auto written = [&](int fd) {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  };
  constexpr int kNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (mode == Mode::kDirect || (mode == Mode::kUnnamed && bytes.empty())) {
    const int fd = ::openat(folder, name.c_str(), kNew, 0666);
    if (fd < 0) return false;
    const bool ok = written(fd);
    return ::close(fd) == 0 && ok;
  }
  if (mode == Mode::kUnnamed) {
#if defined(O_TMPFILE)
    const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool ok = written(fd) && Linked(fd, folder, name.c_str());
    return ::close(fd) == 0 && ok;
#else
    return false;
#endif
  }
  const std::string temporary =
      std::string(".quarlix-").append(std::to_string(serial)).append(".tmp");
  struct stat info;
  if (mode == Mode::kLocked) {
    // What is at the name already (nothing, here).
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return false;
  }
  const int fd = ::openat(folder, temporary.c_str(), kNew, 0666);
  if (fd < 0) return false;
  bool ok = true;
  if (mode == Mode::kLocked) {
    struct stat named;
    ok = ::fstat(fd, &info) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
         ::fstatat(folder, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_ino == info.st_ino;
  }
  ok = ok && written(fd);
  ok = ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0 && ok;
  return ::close(fd) == 0 && ok;
}

// Makes the folder name in parent with its files; returns its descriptor
// (-1 on failure).
int MakeFolder(int parent, const std::string& name, const Shape& shape,
               const std::vector<char>& bytes, Mode mode) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0) return -1;
  const int folder = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return -1;
  const std::vector<char> none;
  for (int file = 0; file < shape.filesPerFolder; ++file) {
    const bool empty = shape.everyOtherEmpty && file % 2 == 1;
    if (!WriteFile(folder, std::string("f").append(std::to_string(file)), file,
                   empty ? none : bytes, mode)) {
      ::close(folder);
      return -1;
    }
  }
  return folder;
}

bool MakeTree(int root, int thread, int threads, const Shape& shape, Mode mode) {
  const std::vector<char> bytes(shape.fileSize, 'x');
  for (int top = thread; top < shape.topFolders; top += threads) {
    const int topFolder =
        MakeFolder(root, std::string("d").append(std::to_string(top)), shape, bytes, mode);
    if (topFolder < 0) return false;
    for (int middle = 0; middle < shape.middleFolders; ++middle) {
      const int middleFolder = MakeFolder(
          topFolder, std::string("d").append(std::to_string(middle)), shape, bytes, mode);
      if (middleFolder < 0) return false;
      for (int leaf = 0; leaf < shape.leafFolders; ++leaf) {
        const int leafFolder = MakeFolder(
            middleFolder, std::string("d").append(std::to_string(leaf)), shape, bytes, mode);
        if (leafFolder < 0) return false;
        ::close(leafFolder);
      }
      ::close(middleFolder);
    }
    ::close(topFolder);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view modeName = argc > 2 ? argv[2] : "";
  const std::string_view shapeName = argc > 4 ? argv[4] : "B";
  Mode mode;
  if (modeName == "direct") {
    mode = Mode::kDirect;
  } else if (modeName == "temporary") {
    mode = Mode::kTemporary;
  } else if (modeName == "locked") {
    mode = Mode::kLocked;
  } else if (modeName == "unnamed") {
    mode = Mode::kUnnamed;
  } else {
    argc = 0;
  }
  if (argc < 3 || (shapeName != "B" && shapeName != "T" && shapeName != "L" && shapeName != "S")) {
    std::fprintf(
        stderr,
        "usage: file_creation_floor DIR direct|temporary|locked|unnamed [THREADS] [B|T|L|S]\n");
    return 2;
  }
  const Shape& shape = shapeName == "T"   ? kShapeT
                       : shapeName == "L" ? kShapeL
                       : shapeName == "S" ? kShapeS
                                          : kShapeB;
  const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  const int root = ::open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::perror("file_creation_floor");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  std::vector<char> ok(static_cast<size_t>(threads), 0);
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back(
        [&, i] { ok[static_cast<size_t>(i)] = MakeTree(root, i, threads, shape, mode); });
  }
  for (auto& worker : workers) worker.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const char result : ok) {
    if (!result) {
      std::perror("file_creation_floor");
      return 1;
    }
  }
  const int folders = shape.topFolders * (1 + shape.middleFolders * (1 + shape.leafFolders));
  std::printf("shape %.*s, %d files in %d folders, %.*s, %d threads: %.3f s\n",
              static_cast<int>(shapeName.size()), shapeName.data(), folders * shape.filesPerFolder,
              folders, static_cast<int>(modeName.size()), modeName.data(), threads, seconds);
  return 0;
}
